// Counts of the GL calls that reach the driver, for the frame benchmarks
// only: this program defines the counted GL entry points itself, counts
// while counting is on and hands every call to the GL library's own
// function. Nothing is counted, and nothing but one flag test is added, while
// counting is off.
#pragma once

#include <cstdint>

namespace korva::bench {

struct GLCounts {
  std::uint64_t draws = 0;            // glDrawArrays and glDrawElements
  std::uint64_t programSwitches = 0;  // glUseProgram
  std::uint64_t textureBinds = 0;     // glBindTexture
  std::uint64_t triangles = 0;        // of the triangle modes
  // Vertices the draws read: the count of glDrawArrays, the index range of
  // glDrawElements with indices in memory (its index count otherwise).
  std::uint64_t vertices = 0;
};

// Starts counting from zero.
void StartGLCounts();
// Stops counting and returns the counts since the start.
GLCounts StopGLCounts();

}  // namespace korva::bench
