// The seam of file_faults.h: the C library's file calls, defined in the
// test program through this object, which every use of the seam's calls
// brings into the program.
#include "tools/file-faults/file_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace file_faults {

Plan& plan() {
  static Plan p;
  return p;
}

bool KilledAt(long n, const std::function<void()>& work, const std::function<void()>& setUp) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (setUp) setUp();
    Arm(n, EIO, true);
    work();
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGKILL;
}

namespace {

// Whether an operation on `fd` (-1: one on a name) is counted.
// Set while a stream's read runs: the one operation is counted there, not
// again at the descriptor a stream of our own (fopencookie) reads through.
thread_local bool inStream = false;

bool Counted(int fd) {
  if (!plan().armed.load(std::memory_order_relaxed) || inStream) return false;
  if (fd < 0) return true;
  struct stat st {};
  return fd > 2 && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Counts an operation; true (errno set) when it is the one that fails.
bool Fails(int fd) {
  if (!Counted(fd)) return false;
  Plan& p = plan();
  if (++p.seen != p.failAt.load()) return false;
  if (p.kill) ::kill(::getpid(), SIGKILL);
  errno = p.error;
  return true;
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

bool ReadFails(int fd) {
  return !inStream && ((plan().failRead && plan().failRead(fd)) || Fails(fd));
}

}  // namespace
}  // namespace file_faults

using file_faults::Fails;
using file_faults::Real;

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(-1) ? -1 : real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(-1) ? -1 : real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(-1) ? -1 : real(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(-1) ? -1 : real(dir, path, flags, mode);
}
ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  return file_faults::ReadFails(fd) ? -1 : real(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t at) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return file_faults::ReadFails(fd) ? -1 : real(fd, buffer, size, at);
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t at) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return file_faults::ReadFails(fd) ? -1 : real(fd, buffer, size, at);
}
ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return Fails(fd) ? -1 : real(fd, data, size);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return Fails(fd) ? -1 : real(fd, data, size, at);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return Fails(fd) ? -1 : real(fd, data, size, at);
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t size,
                        unsigned flags) {
  static const auto real =
      Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  return Fails(out) ? -1 : real(in, inAt, out, outAt, size, flags);
}
int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  return Fails(fd) ? -1 : real(fd);
}
int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  return Fails(fd) ? -1 : real(fd);
}
int rename(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return Fails(-1) ? -1 : real(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return Fails(-1) ? -1 : real(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return Fails(-1) ? -1 : real(fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("link");
  return Fails(-1) ? -1 : real(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return Fails(-1) ? -1 : real(fromDir, from, toDir, to, flags);
}
int unlink(const char* name) noexcept {
  static const auto real = Real<int (*)(const char*)>("unlink");
  if (file_faults::plan().beforeUnlink) file_faults::plan().beforeUnlink(name);
  return Fails(-1) ? -1 : real(name);
}
int unlinkat(int dir, const char* name, int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  if (file_faults::plan().beforeUnlink) file_faults::plan().beforeUnlink(name);
  return Fails(-1) ? -1 : real(dir, name, flags);
}
int mkdir(const char* name, mode_t mode) noexcept {
  static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  return Fails(-1) ? -1 : real(name, mode);
}
int mkdirat(int dir, const char* name, mode_t mode) noexcept {
  static const auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  return Fails(-1) ? -1 : real(dir, name, mode);
}

// A stream's reads: the C library's own streams (fdopen, fopen) read their
// descriptor through its internal read, which the calls above never see.
// A read that fails leaves the stream's error indicator set, as a failed
// read of the descriptor does.
size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  static const auto real = Real<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
  if (file_faults::ReadFails(::fileno(stream))) {
    stream->_flags |= _IO_ERR_SEEN;
    return 0;
  }
  file_faults::inStream = true;
  const size_t n = real(buffer, size, count, stream);
  file_faults::inStream = false;
  return n;
}
char* fgets(char* buffer, int size, FILE* stream) {
  static const auto real = Real<char* (*)(char*, int, FILE*)>("fgets");
  if (file_faults::ReadFails(::fileno(stream))) {
    stream->_flags |= _IO_ERR_SEEN;
    return nullptr;
  }
  file_faults::inStream = true;
  char* const line = real(buffer, size, stream);
  file_faults::inStream = false;
  return line;
}

}  // extern "C"
