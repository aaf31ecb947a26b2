// CVHeldSearch: search data that wait apart until the package they came
// with is checked.
//
// Any thread; the holds of one area are shared with other threads and
// processes through their lock (see Lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/system/CVExtractGuard.h"

namespace _korva_vi {

// Search data that came in an archive together with a map package wait
// apart until the package scan decides on that package: they go in with it
// when it is taken in, and are dropped when it is refused, so that a refused
// package never changes the installed city's search data.
//
// They wait in `area` + P + ".held/" + digest + "/" (`area` a folder below a
// guard's root, "" or ending in '/'; P a package name, so no city's own
// folder is ever named so). The digest is the MD5 of the whole package file
// they came with, taken when they are held, and the scan takes them in only
// with a file of the same digest, taken over the very file it checked and
// moves into place (for a patch, the patch it merged): a file that only
// copies the package's head and size (its stored digest and length) never
// matches, nor does a later, other file of the same name (a download, say).
// A package name has one hold at most; a package that is only put off keeps
// it.
//
// Whatever is in the way of a hold (a file, a link, a folder) is removed
// without following it. Letting a package out with its hold and the scan's
// use of the holds exclude each other through Lock, so that a scan never
// drops a hold whose package is on its way out.
//
// A hold keeps an archive's search data from going in with another content
// than their package. It is no seal against whoever can write the area: a
// hold made there by hand under a genuine package's digest goes in with
// that package, as search data written straight into the search folder
// would.
class CVHeldSearch {
 public:
  static constexpr const char* kSuffix = ".held";
  // No package file is larger (the engine's file layer reads below 2 GiB):
  // a larger file has no digest, and none of it is read for one.
  static constexpr std::uint64_t kLargestPackage = 0x7FFFFFFFu;
  // The digest that names a hold of the package file at `path`: the MD5 of
  // all of it, in lower-case hexadecimal. MD5 suffices: a file made to
  // collide with one that passes the package check could as well bring its
  // own search data in the same archive. Empty when it is no plain file, is
  // larger than kLargestPackage or cannot be read through.
  static std::string Digest(const std::string& path);
  // The same of the open file `fd`, read from its start. With `going`, the
  // read stops (empty) as soon as it answers false between two chunks of a
  // MiB, so that a teardown never waits for a whole file.
  static std::string Digest(int fd, const std::function<bool()>& going = nullptr);
  // The same of the plain file `relative` below the root of `root`.
  static std::string Digest(CVExtractGuard& root, const std::string& relative,
                            const std::function<bool()>& going = nullptr);
  // Holds `files` (below the root of `source`, on the root's volume; they
  // are moved) for package `package` with `digest`, in place of everything
  // held for that package. No files make an empty hold: the package came
  // from an archive without search data. False when something cannot be
  // moved; nothing is held then.
  static bool Hold(CVExtractGuard& root, const std::string& area, const std::string& package,
                   const std::string& digest, CVExtractGuard& source,
                   const std::vector<std::string>& files);
  // Gives `files` (below the root of `source`, on the root's volume; they
  // are moved) back to the hold of `package` with `digest` that they were
  // taken in from, beside whatever it holds: an install that took them did
  // not go through. False when one cannot be moved; those moved stay held.
  static bool GiveBack(CVExtractGuard& root, const std::string& area, const std::string& package,
                       const std::string& digest, CVExtractGuard& source,
                       const std::vector<std::string>& files);
  // Whether anything is held (or in the way of a hold) for `package`.
  static bool Holds(CVExtractGuard& root, const std::string& area, const std::string& package);
  enum TakeInResult { kNothingHeld, kNoSearchData, kTakenIn, kFailed };
  // Moves what is held for `package` with `digest` into the folder `to`
  // (below the root, ending in '/'), replacing files of the same names.
  // The holds of the package stay (the one taken from, emptied): the
  // caller drops them (DropAll) once the package that took them in is in
  // for good, so that an install that does not go through loses none.
  // kFailed when the hold cannot be read or moved whole: it is then left
  // held as it was.
  static TakeInResult TakeIn(CVExtractGuard& root, const std::string& area,
                             const std::string& package, const std::string& digest,
                             const std::string& to);
  // Drops what is held for `package` with `digest`; a hold of another file
  // of that name stays.
  static void Drop(CVExtractGuard& root, const std::string& area, const std::string& package,
                   const std::string& digest);
  // Drops everything held for `package`, whatever its digest; true when
  // that is on the disk for sure (a caller that notes the holds to drop
  // lets its note go only then).
  static bool DropAll(CVExtractGuard& root, const std::string& area, const std::string& package);
  // Drops the holds in `area` of every package for which `waiting` (called
  // with the package name) answers false: their package file is gone.
  template <typename Waiting>
  static void DropUnclaimed(CVExtractGuard& root, const std::string& area, Waiting waiting) {
    for (const std::string& package : HeldPackages(root, area)) {
      if (!waiting(package)) DropAll(root, area, package);
    }
  }

  // How long one piece of work (a scan with the scan it runs after it, an
  // archive let out) waits for the lock in all, however often it takes it:
  // each Lock given the same patience waits only for what is left of it, and
  // none once `going` (when given) answers false.
  class Patience {
   public:
    static constexpr int kMilliseconds = 5000;
    explicit Patience(std::function<bool()> going = nullptr);
    // Whether no more is waited: its time is up, or `going` answers false.
    bool Over() const;

   private:
    std::chrono::steady_clock::time_point m_end;
    std::function<bool()> m_going;
  };

  // Holds the area against the other users of its holds (another thread or
  // process) while it lives: an exclusive lock on the area's folder, made
  // when missing. Taken around a hold and the package it is for being let
  // out, and around a scan's use of the holds; never nested. Its users hold
  // it for a few renames, so it is never waited for without end: once
  // `patience` is over the wait is given up (a lock that is free is still
  // taken) and Held() is false; the caller then leaves the holds alone.
  class Lock {
   public:
    Lock(CVExtractGuard& root, const std::string& area, const Patience& patience = Patience());
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return m_fd >= 0; }

   private:
    int m_fd = -1;
  };

 private:
  // The packages with something at P + kSuffix in `area`.
  static std::vector<std::string> HeldPackages(CVExtractGuard& root, const std::string& area);
};

}  // namespace _korva_vi
