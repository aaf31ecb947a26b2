// Fuzzed extension-style entries ("point.sty", "line.sty", "imgres.cfg",
// "surface.sty", split at each FF 00 pair) are parsed in order, then every
// lookup range is asked, one past each end included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/render/StyleSence.h"
#include "engine/render/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace _korva_vi;
  CVExtensionStyleData styles;
  std::size_t at = 0;
  for (int which = 0; which < 4; ++which) {
    // SplitPoint counts from the pointer it is given, so at is added to get a position in the
    // whole input.
    const std::size_t split = at + render_fuzz::SplitPoint(data + at, size - at);
    const std::string text(reinterpret_cast<const char*>(data + at), split - at);
    if (!styles.ParseEntry(which, text.c_str())) return 0;
    // Steps over the two separator bytes. Once no pair is left, split equals size and the
    // remaining entries are parsed as empty text.
    at = split + 2 <= size ? split + 2 : size;
  }
  // Volatile, so the compiler cannot drop the record reads that feed it.
  volatile std::uint64_t sink = 0;
  const int points = static_cast<int>(styles.points.size());
  // With 3 points this asks for 0 to 4.
  for (int n = 0; n <= points + 1; ++n) {
    if (const tagMapDisIconStyle* icon = styles.GetPointDrawParam(n))
      sink = sink + static_cast<std::uint64_t>(icon->name.GetLength());
  }
  const int lines = static_cast<int>(styles.lines.size());
  // With 2 lines this asks for ids 59 to 62; the surfaces below are asked over the same kind of
  // range.
  for (int id = 59; id <= 60 + lines; ++id) {
    if (const tagLineStyle* line = styles.GetLineDrawParam(id)) sink = sink + line->color;
  }
  const int surfaces = static_cast<int>(styles.surfaces.size());
  for (int id = 59; id <= 60 + surfaces; ++id) {
    if (const tagSurfaceStyle* surface = styles.GetSurfaceDrawParam(id))
      sink = sink + static_cast<std::uint64_t>(surface->imageName.GetLength()) + surface->color;
  }
  sink = sink + (styles.GetTextDrawParam(30) != nullptr ? 1 : 0);
  return 0;
}
