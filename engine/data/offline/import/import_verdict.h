// The offline import's one verdict on a file, whatever brought it: a
// package or an archive, copied in by a person, finished by a download or
// let out of an archive. The steps that look at a file (open, copy, merge,
// unpack, check) say what they found (ImportLook); Judge alone turns that
// into install, put off (why, and when to look again) or refuse (why); the
// steps that carry the verdict out (move, records, removal) never decide.
//
// The rules, in order:
// - A file that could not be opened (no permission, no descriptor left,
//   gone meanwhile) is put off: nothing was read, so nothing is known of it.
// - Something other than a plain file at the name (a link, a pipe, a
//   folder) is refused as itself, by its own identity.
// - A file that changed while it was read (its identity at the open and
//   when the import was done differ) is put off, whatever it holds, and
//   looked at again once it has held still.
// - Work the import could not finish (no room, a write that failed, a name
//   taken in its work folder, a lock held elsewhere, a stop) is no verdict
//   on the file: put off until a later import.
// - A file that fails its check is refused only once the import itself has
//   watched it hold still (the same identity) for the settle time on its
//   own steady clock; until then a writer may not be done with it: put off
//   and looked at again once it has held still. File times only ever make
//   a file fresher (a time less than the settle time ago lengthens the
//   wait), never settled: they may come from another clock. A file the
//   import itself just made holds still by construction and is judged at
//   once.
// - A file that passes its check is installed, however new.
//
// Any thread; plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/system/CVFile.h"

namespace _korva_vi::offline_import {

// When a file last changed, on a wall clock, against the settle time.
struct SettleRule {
  // Now, in nanoseconds since the epoch, as CLOCK_REALTIME counts (the
  // clock file times are kept in).
  using WallClock = std::int64_t (*)();

  std::chrono::milliseconds settle{0};
  WallClock clock = nullptr;

  // Nanoseconds until `file` will have held still for the settle time since
  // its last change (the later of its modification and status change
  // times; a time ahead of the clock, kept from a copy made on another
  // clock, says nothing and is left out); 0 when it has, or when no file
  // was opened (inode 0). Any time a file system can hold is compared
  // without overflow.
  std::int64_t TimeLeft(const CVFileIdentity& file) const;
  bool Settling(const CVFileIdentity& file) const { return TimeLeft(file) > 0; }
};

// What the steps found when they looked at one file.
struct ImportLook {
  enum class Found {
    kPasses,    // its check passed
    kFails,     // what it holds fails its check (`why`)
    kNoFile,    // no plain file at its name: a link, a pipe, a folder (`seen` is its own identity)
    kUnopened,  // it could not be opened (`why`)
    kNotNow,    // the import could not finish looking at it (`why`)
  };
  Found found = Found::kUnopened;
  std::string why;
  // The file as its open saw it (inode 0: nothing was opened) and when the
  // import was done reading it.
  CVFileIdentity seen;
  CVFileIdentity left;
  // The import itself made it a moment ago (the map package it unpacked
  // from an archive into its own work folder): it holds still by
  // construction.
  bool ours = false;
  // How long the import itself has watched `seen` hold still before it was
  // read, on its steady clock (0: it had not watched it).
  std::chrono::nanoseconds stillFor{0};
  // The refusal rests on the city directory as it is now (no city of its
  // name or of its head's id): a directory that changes may answer anew.
  bool byDirectory = false;
};

// What a step found, said in one word.
inline ImportLook Found(ImportLook::Found found, std::string why = std::string()) {
  ImportLook look;
  look.found = found;
  look.why = std::move(why);
  return look;
}
inline ImportLook Passes() { return Found(ImportLook::Found::kPasses); }
inline ImportLook Fails(std::string why) {
  return Found(ImportLook::Found::kFails, std::move(why));
}
inline ImportLook NotNow(std::string why) {
  return Found(ImportLook::Found::kNotNow, std::move(why));
}

struct ImportVerdict {
  enum class Kind { kInstall, kPutOff, kRefuse };
  Kind kind = Kind::kPutOff;
  std::string why;
  // The file the verdict is on: only this file is ever removed (inode 0:
  // none, and nothing is removed).
  CVFileIdentity file;
  // Put off while fresh: nanoseconds until it will have held still, after
  // which the same import looks at it again; -1: a later import does.
  std::int64_t lookAgainIn = -1;
};

ImportVerdict Judge(const ImportLook& look, const SettleRule& rule);

}  // namespace _korva_vi::offline_import
