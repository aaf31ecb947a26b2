// The record behind CutAt (file_faults.h): what each file and folder below
// one root holds for sure on the disk, kept as the work's file operations
// go, and the cut that puts the root back to it.
// Only the seam's calls use it, while recording, each under the seam's
// lock: the record is never seen half made. Its own file calls go through
// the seam's calls nested, which go straight to the C library.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "tools/file-faults/file_faults.h"

namespace file_faults::cut {

// The C library's own call, made by the record at its moment.
using Real = std::function<int()>;

// How a child whose record could not start, or whose cut could not put
// the disk back, ends (it says why on its standard error).
constexpr int kCutFailed = 86;

// The hidden folder beside `root` of the child `pid`.
std::string ShadowOf(const std::string& root, pid_t pid);

// Starts the record of what lies below `root` (a folder), all of it
// durable as it is, for a cut by `model`; the parent hears one byte on
// `told` once a cut put the disk back. False (with `why`) when it cannot.
bool Start(const std::string& root, int told, const CutModel& model, std::string& why);
bool Recording();

// Before the data of the file open at `fd`, or at `path` (followed), change.
void Changing(int fd);
void ChangingAt(int dir, const char* path);
// After a sync of `fd` (a file or a folder) succeeded.
void Synced(int fd);

// The name calls: each makes `real` at its moment and records what it
// changed, answering as `real` does.
int Open(int dir, const char* path, int flags, const Real& real);
// A file `fd` made at `path` (mkstemp).
void Made(int dir, const char* path, int fd);
int MakeFolder(int dir, const char* path, const Real& real);
int Link(int fromDir, const char* from, int toDir, const char* to, int flags, const Real& real);
int Unlink(int dir, const char* path, const Real& real);
// The folder is moved aside, never removed: `real` answers only for
// folders outside the root.
int RemoveFolder(int dir, const char* path, const Real& real);
int Rename(int fromDir, const char* from, int toDir, const char* to, unsigned flags,
           const Real& real);

// Puts everything below the root back to what is durable, tells the
// parent, and kills the process.
[[noreturn]] void Cut();

}  // namespace file_faults::cut
