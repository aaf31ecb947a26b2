// The sample screens as a program, for the window test: runs a script over
// them, headless or in a desktop window.
#include <iostream>
#include <string>
#include <vector>

#include "platform/ui/sample/sample_app.h"
#include "platform/ui/window/script_program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return korva::ui::window::runScriptProgram(
      arguments, [] { return korva::ui::sample::makeSampleApplication(); }, std::cerr);
}
