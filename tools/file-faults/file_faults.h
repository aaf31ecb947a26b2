// A test program's seam below every file operation: the program defines
// the C library's file calls itself (the dynamic linker resolves the
// engine's calls, and those of the platform library, to these first), so
// that a test can count the operations a piece of work makes, fail the
// Nth of them with an error, or stop the process there as a crash would.
// minizip reads through the engine's own read (CVExtractGuard), and the
// records' save writes, syncs and renames through the calls below, so both
// are covered. A stream's read (fread, fgets) counts as one operation: the
// C library's own streams read through a call of its own, unseen below.
// Calls on standard input, output and error, and on anything
// but plain files and folders (the run loop's wake-ups), are not counted.
//
// A program has the seam by linking korva_file_faults and using the calls
// below (which brings in the object that defines the C library's calls).
// Disarmed, every call goes straight through. Any thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>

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
};

Plan& plan();

// Counts from 0 and fails the `failAt`th operation (0: none) with
// `error`, or kills the process there with `kill`.
inline void Arm(long failAt, int error = EIO, bool kill = false) {
  Plan& p = plan();
  p.seen = 0;
  p.failAt = failAt;
  p.error = error;
  p.kill = kill;
  p.armed = true;
}
// Stops counting; the number of operations counted.
inline long Disarm() {
  plan().armed = false;
  return plan().seen.load();
}

// Runs `work` in a child process killed at its `n`th file operation, after
// `setUp` ran there uncounted; whether the child was killed there. Only
// the forking thread lives on in a child: whatever threads `work` needs,
// `setUp` or `work` starts.
bool KilledAt(long n, const std::function<void()>& work,
              const std::function<void()>& setUp = nullptr);

}  // namespace file_faults
