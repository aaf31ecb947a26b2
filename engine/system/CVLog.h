// CVLog: the engine's logging facade. Only priority 5 prints, to standard
// output, one line per message, the text exactly as given (never formatted:
// a message is not a format string); Log(const CVString&) is priority 5.
// The hook to the on-screen console and the log-file pair exist, but
// nothing writes to the file.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/CVString.h"

namespace _korva_vi {

// 1 when the custom-tile data engine may write its log lines (at priority
// 5); set by the map SDK's log switch. Initially 0.
extern std::atomic<std::int32_t> g_qrsdk_print_log_open_sdktile;

class CVLog {
 public:
  using ELOGPRIORITY = int;
  static constexpr ELOGPRIORITY kPrinted = 5;

  virtual ~CVLog();

  // Priority 5 and a non-empty text: the text and a newline; the further
  // arguments are ignored.
  static void Log(ELOGPRIORITY priority, const char* text, ...);
  // Priority 5 and a non-empty string: its narrow (code page 0) form and a newline.
  static void Log(ELOGPRIORITY priority, const CVString* text, ...);
  // A non-empty string at priority 5: its UTF-8 form and a newline.
  static void Log(const CVString& text);
  // printf-style; engine code does not call it.
  static void Print(ELOGPRIORITY priority, const char* format, ...);
  static void WriteLog(ELOGPRIORITY priority, const char* text);
  // Hands the text to the on-screen console, which this system never shows.
  static void CQRLog(const CVString& text);
  // 0 when a log file is already open or cannot be opened (a link at
  // `path` is refused, not written through); 1 otherwise.
  static int InitFilePath(const CVString& path);
  static int UnInitFilePath();
  static void SetOpenLog(int on);
};

}  // namespace _korva_vi
