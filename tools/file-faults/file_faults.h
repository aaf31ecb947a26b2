// A test program's seam below every file operation: the program defines
// the C library's file calls itself (the dynamic linker resolves the
// engine's calls, and those of the platform library, to these first), so
// that a test can count the operations a piece of work makes, fail the
// Nth of them with an error, stop the process there as a crash would, or
// cut the power there (CutAt, below).
// minizip reads through the engine's own read (CVExtractGuard), and the
// records' save writes, syncs and renames through the calls below, so both
// are covered. A stream's read (fread, fgets) counts as one operation: the
// C library's own streams read their descriptor through a call of its own,
// unseen below. Calls on standard input, output and error, and on anything
// but plain files and folders (the run loop's wake-ups), are not counted.
// Counted: open, openat, read, pread, write, pwrite, copy_file_range,
// ftruncate, truncate, fallocate, fsync, fdatasync, rename, renameat,
// renameat2, link, linkat, unlink, unlinkat, mkdir, mkdirat, fread, fgets.
// rmdir, remove and mkstemp are seen by a power cut's record but never
// counted, so that counts stay what they were; fcntl is never counted, and
// changed only where a test refuses open-file-description locks.
//
// A program has the seam by linking korva_file_faults and using the calls
// below (which brings in the object that defines the C library's calls).
// Disarmed, every call goes straight through. Any thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace file_faults {

struct Plan {
  std::atomic<bool> armed{false};
  std::atomic<long> seen{0};      // operations counted since armed
  std::atomic<long> failAt{0};    // the one that fails (0: none)
  std::atomic<int> error{EIO};    // what it fails with
  std::atomic<bool> kill{false};  // the process is killed there instead
  // Set while no piece of work runs: called before each removal of a name
  // (with that name), and asked before each read whether it fails (with
  // its descriptor), armed or not.
  std::function<void(const char* name)> beforeUnlink;
  std::function<bool(int fd)> failRead;
  // Set: renameat2 with any flag answers this (EINVAL, ENOSYS), as a file
  // system without such renames does (one without hard links answers
  // linkat with EPERM: see CVFile::SetRenameFlagsRefusedForTesting for the
  // engine's own calls).
  std::atomic<int> renameFlagsRefused{0};
  // Set: fcntl's open-file-description locks (F_OFD_SETLK, F_OFD_SETLKW,
  // F_OFD_GETLK) answer EINVAL, as a file system without them does (never
  // counted).
  std::atomic<bool> ofdLocksRefused{false};
  // Set while no piece of work runs: asked before each rename with the
  // name it moves to; an error number fails it (uncounted), 0 lets it be.
  std::function<int(const char* to)> failRename;
  // Set while no piece of work runs: asked before each fstat with its
  // descriptor; true fails it with EIO (uncounted).
  std::function<bool(int fd)> failStat;
  // Set while no piece of work runs: asked at each fsync and fdatasync
  // with its descriptor; true fails it with EIO (still counted: the counts
  // stay what they were), and a power cut's record takes nothing of it as
  // synced.
  std::function<bool(int fd)> failSync;
  // Set while no piece of work runs: told, on the calling thread and armed
  // or not, of the bytes each write put in a file (write, pwrite,
  // copy_file_range: the descriptor written) and of each sync that
  // succeeded (fsync, fdatasync: the descriptor synced), so that a test
  // can tell which data a sync wrote back, and under which lock.
  std::function<void(int fd, long bytes)> wrote;
  std::function<void(int fd)> synced;
  // How long KilledAt and CutAt wait for their child before they kill it
  // and fail the test: sanitizer builds on two loaded cores are slow.
  std::chrono::seconds childBound{120};
  // Set before Arm: each counted operation while armed also notes what the
  // disk went through since the one before it (Steps).
  std::atomic<bool> noteSteps{false};
};

Plan& plan();

// What the disk went through between the points just before two counted
// operations: the earlier operation itself, and whatever uncounted call
// came after it.
struct Step {
  // A name, or a file's data, may have changed: a write, truncation,
  // creation, move, link or removal, whether it succeeded or not (an
  // open that may create or truncate counts; a read never does).
  bool changed = false;
  // A file or folder was synced.
  bool synced = false;
};
// The steps of the last run armed with the plan's noteSteps set, one for
// each counted operation: element k - 1 leads to the point just before
// operation k (the first leads from where counting began, and is always
// `changed`). Two points with nothing changed between them leave a killed
// process's disk the same; with nothing synced either, a power cut's too.
std::vector<Step> Steps();

// Counts from 0 and fails the `failAt`th operation (0: none) with
// `error`, or kills the process there with `kill`. Steps start afresh.
void Arm(long failAt, int error = EIO, bool kill = false);
// Stops counting; the number of operations counted.
inline long Disarm() {
  plan().armed = false;
  return plan().seen.load();
}

// The threads of this process now, and their names.
std::size_t Threads();
std::vector<std::string> ThreadNames();

// Runs `work` in a child process killed at its `n`th file operation, after
// `setUp` ran there uncounted; whether the child was killed there. Only
// the forking thread lives on in a child: whatever threads `work` needs,
// `setUp` or `work` starts. The calling process must have no other thread
// (the test fails otherwise, and nothing runs). A child that has not ended
// after the plan's bound is killed, and the test fails.
bool KilledAt(long n, const std::function<void()>& work,
              const std::function<void()>& setUp = nullptr);

// How a power cut decides what of the work's unsynced changes stands.
struct CutModel {
  enum class Kind {
    // As a journal that commits in order: what a sync made durable, and
    // every earlier change it waits on (see CutAt).
    kOrdered,
    // Only what a sync made durable for sure; of the rest, a choice made
    // from `seed` stands (see CutAt).
    kStrict,
  };
  Kind kind = Kind::kOrdered;
  std::uint64_t seed = 0;
  // kStrict: whether a file's move between two folders may leave neither
  // name (a file system that writes the two folders back apart), or only
  // both names, or one of them (one that may replay the new name alone).
  bool neither = true;
};

// Runs `work` in a child process as KilledAt does, with the power cut at
// its `n`th file operation: `setUp` runs there uncounted, then every file
// operation below the folder `root` is recorded, and at the `n`th counted
// operation (counted as Arm counts, below the root or not) every thread's
// file operations stop (a thread that reaches the seam waits there for
// ever), everything below `root` that was not yet durable is undone in
// place (by `model`), and the child is killed. True when the child was cut
// there; false when it ended otherwise (its work made fewer operations),
// or did not end within the plan's bound, or its cut could not put the
// disk back (in these two the test fails too). Once it answers, `root`
// holds what the file system would hold after the power came back. The
// calling process must have one thread, as for KilledAt.
//
// What is durable, as a journaled file system keeps it (kOrdered):
// - A file's data as of its last fsync or fdatasync, or as they were when
//   the record began. A file written (write, pwrite, copy_file_range),
//   truncated (ftruncate, truncate, O_TRUNC) or grown (fallocate) since
//   goes back to exactly that length and content; one made while
//   recording and never synced goes back to empty, whatever its name
//   does. Writes through a memory map are not seen. A sync that failed
//   (Plan::failSync) made nothing durable.
// - A change of names, once every folder it touched has been synced
//   (fsync on a descriptor of that folder) after it. The changes: a file
//   or folder made (open with O_CREAT, mkstemp, mkdir), a name added
//   (link, linkat, also an O_TMPFILE file named through /proc/self/fd/N or
//   AT_EMPTY_PATH), a name removed (unlink, unlinkat, remove, rmdir), a
//   name moved, replacing another or not (rename, renameat, renameat2 with
//   RENAME_NOREPLACE), two names swapped (RENAME_EXCHANGE). A move between
//   two folders is one change: after the cut it stands whole or not at
//   all. Changes reach the disk in order: when one becomes durable, every
//   earlier one that touched a folder it touches becomes durable first, so
//   that what stands after the cut is a state the disk could have reached.
// - Nothing below `root` that calls the seam does not see made (a stream
//   opened by name, a symbolic link): it goes.
//
// kStrict keeps only what the calls promise, and lets the rest fall
// either way, as a disk that writes back in any order may:
// - A change of names is durable once every folder it touched was synced
//   after it, and for nothing else: a sync carries no earlier change of
//   another folder. A sync of a folder makes every earlier change of that
//   folder alone durable.
// - A file's move between two folders is two changes, its new name in the
//   one and its old name gone from the other, each durable once its own
//   folder was synced: the cut may leave both names, or neither (unless
//   the model's `neither` is false: the new name then stands wherever the
//   old one went). A
//   folder's move between two folders, and an exchange between two
//   folders, stay one change (a folder never has two names; an exchange
//   never loses a file) that stands whole or not at all.
// - Each change not durable at the cut stands or not by a choice made
//   from the seed, in the order made: a later one may stand without an
//   earlier one, of the same folder or not.
// - A file whose data changed since its last sync comes back, by a choice
//   made from the seed, as it was synced, as it is at the cut, or torn:
//   at its length at the cut, its synced data then zeros past them.
// The choices depend on the seed and on the order of the work's calls
// alone: a work that calls the same way is cut the same way by a seed.
//
// The cut puts each folder below `root` back to its durable names in
// place: every file and folder keeps its inode, so code that tells files
// apart by device and inode, or names folders after their own inode, sees
// the same ones. A file whose last name goes while recording gets a name
// in a hidden folder beside `root` (`<root>.cut-shadow-<pid>`) just
// before, never while it still has its own (the code under test treats a
// file of two names apart); so a descriptor still open on it shows one
// link, not none. A folder removed while recording is moved there instead
// (and refused with ENOTEMPTY, as the kernel does, unless empty). The
// parent removes that folder once the child is gone. `root` must lie on
// one file system; a cut that wants back a file moved out of it fails.
bool CutAt(long n, const std::string& root, const std::function<void()>& work,
           const std::function<void()>& setUp = nullptr, const CutModel& model = {});

}  // namespace file_faults
