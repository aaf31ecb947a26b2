// QRLogService: the on-screen log console's text. The console's accessor
// yields no instance in this system, so engine messages sent to it go
// nowhere; a console object made directly keeps time-stamped lines and can
// save them. It draws nothing: this layer has no window to show it in.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "engine/base/CVString.h"

namespace _korva_vi {

class QRLogService {
 public:
  using TimeSource = std::function<std::time_t()>;

  // Always null: no console exists in this system.
  static QRLogService* sharedInstance();

  explicit QRLogService(TimeSource now = [] { return std::time(nullptr); });

  // Appends "HH:mm:ss text" and a line feed (local time).
  void log(const CVString& text);
  void clear();
  // Writes the text, UTF-8, to <documents>/QWLog/<yyyy-MM-dd_HH-mm-ss>.txt;
  // on success clears and logs where it went, else logs the failure.
  bool save(const std::string& documentsFolder);

  const std::string& text() const { return m_text; }

 private:
  void append(const std::string& utf8);
  std::string stamp(const char* format) const;

  TimeSource m_now;
  std::string m_text;
};

}  // namespace _korva_vi
