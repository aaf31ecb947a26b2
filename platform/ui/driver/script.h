// Scripts: a person's session with the application written down, one step a
// line, run by the driver. Scripts are UTF-8; `#` starts a comment outside
// quotes. The whole file is read and checked before any step runs, so a
// malformed line fails without touching the application.
//
//   touches   tap "保存" | tap "OK"#2 | tap at 120,300 | tap map at 39.9,116.4
//             double tap LOC | two finger tap LOC | long press LOC [1.2s]
//             drag 100,400 -> 100,200 [in 0.3s] | pinch 187,400 x2 [in 0.3s]
//             rotate 187,400 45deg [in 0.3s] | tilt 187,400 -80 [in 0.3s]
//             force 4 [of 6.67]
//   input     type "demo-1" | return | pick "10秒" | date "2024-03-05 08:30"
//             switch "声音" on|off | segment "蚯蚓图"
//   moving    back | pull | scroll to "row 40" | swipe delete "row 7"
//             bar item "Trash" | alert action "OK" | open notification "…"
//             wait 5s | app background|active|inactive
//             rotate device portrait|upside-down|landscape-left|landscape-right
//   checks    expect text "…" | expect no text "…" | expect alert "TITLE" ["MESSAGE"]
//             expect log "…" | expect notification "…" | expect badge 3
//                 (text, no text, log and notification wait up to the
//                 driver's find limit, or "within 90s")
//             screenshot "a.png"  (once no navigation slide or alert fade
//                 is running and what the driver was told to wait for has
//                 finished drawing)
//   files     include "section.script"  (its steps, in place; the path is
//             relative to the including file)
//             expect pixel LOC[+dx,dy] #RRGGBB      (each channel within 2)
//             expect pixel LOC[+dx,dy] blend #RRGGBB 0.5
//                 (the colour laid at that opacity over the same pixel of the
//                 last screenshot step's picture; either form waits up to
//                 the find limit, or "within 60s" for what a network answer
//                 draws)
//             expect request "/entity/list" key=value ...
//                 (a line of the --requests files: JSON with "path" and
//                 "parameters" as [[key, value], ...]; each line is matched once)
//
// Durations are seconds ("1.2s") or milliseconds ("300ms"). Main thread.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/graphics/image_codec.h"
#include "platform/ui/driver/driver.h"

namespace korva::ui::driver {

struct ScriptOptions {
  std::string script;       // --script FILE
  std::string screenshots;  // --screenshots DIR: where screenshot steps and failures go
  bool window = false;      // --window: show the run in a desktop window
  bool realTime = false;    // --real-time: the process clock, for a person watching
  double windowScale = 1;   // --window-scale S: the window is this much smaller (≥ 1)
  // --requests FILE (repeatable): request records a peer appends as JSON lines.
  std::vector<std::string> requests;
  // --skip-request-checks: the peers are not ours and keep no records, so
  // request checks pass without looking.
  bool skipRequestChecks = false;
};

// Reads the options above from a program's arguments (without the program
// name); other arguments are an error.
Result<ScriptOptions> parseScriptArguments(const std::vector<std::string>& arguments);

class ScriptContext;
struct ScriptStep {
  int line = 0;
  std::string source;
  std::function<Result<void>(ScriptContext&)> run;
  std::string file;  // where the step was written: the script or a file it includes
};

struct Script {
  std::string file;
  std::vector<ScriptStep> steps;
};

// The error names the file and line of the first malformed step.
Result<Script> parseScript(const std::string& file, const std::string& text);
Result<Script> loadScript(const std::string& path);

// Sees the run from outside: the window front end presents after each step
// and checks that it shows a screenshot's pixels.
class ScriptObserver {
 public:
  virtual ~ScriptObserver() = default;
  virtual void stepDone(Driver&) {}
  // A screenshot step took `image`; an error fails the step.
  virtual Result<void> screenshotTaken(Driver&, const RgbaImage&) { return {}; }
};

// What a running step may use.
class ScriptContext {
 public:
  ScriptContext(Driver& driver, const ScriptOptions& options, ScriptObserver* observer)
      : driver(driver), options(options), observer(observer) {}
  Driver& driver;
  const ScriptOptions& options;
  ScriptObserver* observer;
  // Where a screenshot called `name` goes.
  std::string screenshotPath(const std::string& name) const;
  // The picture of the last screenshot step, for blended pixel checks.
  std::optional<RgbaImage> lastScreenshot;
  // Request lines already matched, by file and line number.
  std::set<std::pair<std::string, std::size_t>> matchedRequests;
};

// Runs the steps in order. 0 when every step passed; 1 at the first failure,
// after writing to `report` the file and line, the step, the visible texts
// and where the failure screenshot was saved.
int runScript(Driver& driver, const Script& script, const ScriptOptions& options,
              std::ostream& report, ScriptObserver* observer = nullptr);

}  // namespace korva::ui::driver
