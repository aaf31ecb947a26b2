/*
 * Sends engine messages to standard output and keeps one log file that is opened and closed here
 * but not written. The Log overloads filter first and then pass the finished text to puts, wide
 * strings being converted to narrow bytes on the way. Further arguments of the variadic overloads
 * are never read; only Print formats. The file and its mutex sit in one shared state, created on
 * first use.
 */
#include "engine/system/CVLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/system/CVFile.h"
#include "engine/base/CVMutex.h"
#include "engine/system/QRLogService.h"

namespace _korva_vi {

std::atomic<std::int32_t> g_qrsdk_print_log_open_sdktile{0};

namespace {

constexpr int kLineBytes = 5120;

struct LogState {
  CVFile file;
  CVMutex mutex;
};

LogState& State() {
  static LogState state;
  return state;
}

}  // namespace

CVLog::~CVLog() = default;

void CVLog::Log(ELOGPRIORITY priority, const char* text, ...) {
  if (priority != kPrinted || !text || !text[0]) return;
  std::puts(text);
}

void CVLog::Log(ELOGPRIORITY priority, const CVString* text, ...) {
  if (priority != kPrinted || !text || text->IsEmpty()) return;
  // Two bytes for each wide unit plus the terminator: 2559 units need 5119 bytes and stay on the
  // stack, 2560 need 5121 and go to the heap.
  const int needed = 2 * text->GetLength() + 1;
  char local[kLineBytes];
  char* buf = local;
  if (needed > kLineBytes) {
    buf =
        static_cast<char*>(CVMem::Allocate(static_cast<unsigned int>(needed), __FILE__, __LINE__));
    if (!buf) return;
  }
  const int size = needed > kLineBytes ? needed : kLineBytes;
  // The converter is offered one byte less than the buffer, so the terminator fits even after a
  // full conversion; a result of 0 or less prints an empty line.
  const int n = CVCMMap::WideCharToMultiByte(0, text->GetBuffer(0), text->GetLength(), buf,
                                             size - 1, nullptr, nullptr);
  buf[n > 0 ? n : 0] = '\0';
  std::puts(buf);
  if (buf != local) CVMem::Deallocate(buf);
}

void CVLog::Log(const CVString& text) {
  if (text.IsEmpty()) return;
  std::puts(CVCMMap::ToUtf8(text).c_str());
}

void CVLog::Print(ELOGPRIORITY, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void CVLog::WriteLog(ELOGPRIORITY, const char*) {}

void CVLog::CQRLog(const CVString& text) {
  if (QRLogService* console = QRLogService::sharedInstance()) console->log(text);
}

int CVLog::InitFilePath(const CVString& path) {
  LogState& s = State();
  if (s.file.IsOpened()) return 0;
  // Made only where nothing is: a link at the name is refused once, not
  // again by the creation.
  if (!s.file.Open(path, VFILE_MODE_UPDATE) &&
      (errno != ENOENT || !s.file.Open(path, VFILE_MODE_UPDATE | VFILE_MODE_CREATE)))
    return 0;
  // UnInitFilePath closes only the file, so on a later open the mutex still has its handle and is
  // not created twice.
  if (!s.mutex.GetHandle())
    s.mutex.Create(reinterpret_cast<const unsigned short*>(u"LogFileMutex"));
  return 1;
}

int CVLog::UnInitFilePath() {
  State().file.Close();
  return 1;
}

void CVLog::SetOpenLog(int) {}

}  // namespace _korva_vi
