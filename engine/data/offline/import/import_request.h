// One request of the offline import: a call of OnUsrcityImport (or a scan
// or an unpacking asked for directly), a value of its own. It keeps its
// flags, the archives it took, what it found and installed, the files it
// looks at again once they have held still, and says its end once.
//
// A request is served whole, on one thread (the unzip thread's, or the
// caller's for a direct call), under the import mutex; nothing in it is
// shared with another request.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVHeldSearch.h"

namespace _korva_vi::offline_import {

// An archive, as queued: its folder (the path of one of the two) and name.
struct ArchiveName {
  CVString folder;
  CVString name;
  bool operator==(const ArchiveName& other) const {
    return folder == other.folder && name == other.name;
  }
};

struct ImportRequest {
  // The caller's flags: with notify, the request scans the second folder
  // and tells its progress and end (messages 101, 102 and 6); with the
  // delete flag, files refused are removed.
  int notify = 0;
  int deleteFailed = 0;
  // The caller's id of it (0: none), given back with its end, so that a
  // caller whose earlier request was cut off never takes this end for that
  // one's.
  std::uint32_t id = 0;

  // The archives it took (their records carry the import mark until it
  // ends).
  std::vector<ArchiveName> archives;

  // What it was asked about (its archives and the package files of the
  // folder it scans: the second with notify, else the first): how many it
  // found and how many of them it installed.
  int found = 0;
  int installed = 0;
  // Its archives unpacked and judged (not put off).
  int unpacked = 0;

  // Files it looked at once: its later scans leave them alone (by folder,
  // true for the second, and name).
  std::set<std::pair<bool, std::string>> looked;

  // A file put off only because it is fresh, looked at again by this
  // request once it has held still.
  struct LookAgain {
    bool archive = false;    // an archive (else a package file)
    CVString folder;         // the path of its folder (one of the two)
    std::string name;        // its file name
    CVFileIdentity watched;  // as the import last saw it
    // When the import began to watch it so, on its steady clock.
    std::chrono::steady_clock::time_point since;
    // When it will have held still: waited for on a steady clock, so that
    // the wait is bounded by the settle time whatever the wall clock does.
    std::chrono::steady_clock::time_point due;
    bool counted = false;  // among what the request was asked about
  };
  std::vector<LookAgain> later;
  // Set while the request looks again: what is put off now waits for a
  // later request.
  bool lookingAgain = false;

  // How long its scans wait for the holds' lock in all.
  CVHeldSearch::Patience patience;
};

}  // namespace _korva_vi::offline_import
