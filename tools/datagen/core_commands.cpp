/*
 * Reads the arguments of three datagen subcommands, calls the library to make tile keys, one
 * vector tile or a pattern image, and turns the outcome into an exit code. The handlers are
 * reached through the kCoreCommands table and get their arguments without the subcommand's own
 * name, so a[0] is already the grid, the feature source or the image kind. Results go to the out
 * stream or to a named file, and complaints go to err. Wrong arguments give kExitUsage; work that
 * fails, or finds no tile, gives kExitFailed.
 */
#include <charconv>
#include <fstream>
#include <sstream>

#include "tools/datagen/command.h"
#include "tools/datagen/feature_text.h"
#include "tools/datagen/features.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/images.h"
#include "tools/datagen/replies.h"

namespace korva::datagen {

namespace {

// True only when the whole text is one number that fits T. Empty text, a leading plus or space,
// trailing characters and overflow all fail, and a minus sign fails for unsigned types.
template <class T>
bool number(const std::string& s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Reports a failed write on err itself, so callers only have to pick the exit code.
bool save(const std::string& path, const Bytes& data, std::ostream& err) {
  std::string error;
  if (write_file(path, data, &error)) return true;
  err << "datagen: " << error << "\n";
  return false;
}

// "demo:X,Y" is the demo town around that point; anything else a file.
std::optional<FeatureSet> load_features(const std::string& source, std::ostream& err) {
  if (source.rfind("demo:", 0) == 0) {
    const std::string at = source.substr(5);
    // For "demo:500,-200" the rest is "500,-200", the comma is at 3, and the centre becomes x 500,
    // y -200.
    const std::size_t comma = at.find(',');
    WorldPoint c;
    if (comma == std::string::npos || !number(at.substr(0, comma), c.x) ||
        !number(at.substr(comma + 1), c.y)) {
      err << "datagen: demo features need demo:X,Y\n";
      return std::nullopt;
    }
    return demo_features(c);
  }
  std::ifstream in(source);
  if (!in) {
    err << "datagen: cannot read " << source << "\n";
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  std::optional<FeatureSet> features = parse_features(text.str(), &error);
  if (!features) err << "datagen: " << source << ": " << error << "\n";
  return features;
}

// Prints one line per key: the request text, the store text, then left, top, right and bottom, the
// same order the rectangle is given in. The grid name is tested twice, once to pick the key maker
// and once to pick the two texts, so a new grid needs a branch in both chains.
int keys_command(const Args& a, std::ostream& out, std::ostream& err) {
  WorldRect r;
  int level = 0;
  if (a.size() != 6 || !number(a[1], level) || !number(a[2], r.left) || !number(a[3], r.top) ||
      !number(a[4], r.right) || !number(a[5], r.bottom)) {
    err << "usage: datagen keys vector|satellite|heatmap|custom LEVEL LEFT TOP RIGHT BOTTOM\n";
    return kExitUsage;
  }
  std::vector<TileKey> keys;
  if (a[0] == "vector") {
    keys = vector_keys(VectorQuery{level, r});
  } else if (a[0] == "satellite") {
    keys = grid_keys(GridKind::kSatellite, level, r);
  } else if (a[0] == "heatmap") {
    keys = grid_keys(GridKind::kHeatMap, level, r);
  } else if (a[0] == "custom") {
    keys = grid_keys(GridKind::kCustomTile, level, r);
  } else {
    err << "datagen: unknown grid \"" << a[0] << "\"\n";
    return kExitUsage;
  }
  for (const TileKey& k : keys) {
    if (a[0] == "vector") {
      out << GetMapRID(k) << ' ' << GetMapCID(k);
    } else if (a[0] == "satellite") {
      out << GetDOMRID(k) << ' ' << GetDOMCID(k);
    } else if (a[0] == "heatmap") {
      out << GetDOMRID(k) << ' ' << GetHeatMapID(k, 0);
    } else {
      out << GetDOMRID(k) << ' ' << custom_tile_store_key(k);
    }
    out << ' ' << k.bound.left << ' ' << k.bound.top << ' ' << k.bound.right << ' '
        << k.bound.bottom << "\n";
  }
  // A rectangle that yields no tile prints nothing and counts as a failure, so a script can tell
  // it from an empty success.
  return keys.empty() ? kExitFailed : kExitOk;
}

// Makes the one vector tile that holds the point X,Y and saves it to OUT. The options are all
// checked before the features are loaded, so a usage error neither reads nor writes a file.
int block_command(const Args& a, std::ostream& out, std::ostream& err) {
  constexpr const char* kUsage =
      "usage: datagen block FEATURES LEVEL X Y OUT [--binary | --record [--version N]] [--names "
      "NAMESET]\n";
  int level = 0;
  std::int64_t x = 0, y = 0;
  if (a.size() < 5 || !number(a[1], level) || !number(a[2], x) || !number(a[3], y)) {
    err << kUsage;
    return kExitUsage;
  }
  bool binary = false, record = false;
  TileRecordOptions record_options;
  std::string names_path;
  for (std::size_t i = 5; i < a.size(); ++i) {
    if (a[i] == "--binary") {
      binary = true;
    } else if (a[i] == "--record") {
      record = true;
    } else if (a[i] == "--version" && i + 1 < a.size() &&
               number(a[i + 1], record_options.version)) {
      // The condition has already stored the number, so only the index moves on. A missing or
      // malformed number makes the condition false and ends in the usage message.
      ++i;
    } else if (a[i] == "--names" && i + 1 < a.size()) {
      names_path = a[++i];
    } else {
      err << kUsage;
      return kExitUsage;
    }
  }
  const std::optional<FeatureSet> features = load_features(a[0], err);
  if (!features) return kExitFailed;
  const std::optional<TileKey> key = vector_key_at(level, x, y);
  if (!key) {
    err << "datagen: no vector tile of level " << level << " holds " << x << "," << y << "\n";
    return kExitFailed;
  }
  NameTable names;
  BlockOptions options;
  // With a name table set, block_unit writes indexes into it; without one, the names are written
  // into the tile itself.
  if (!names_path.empty()) options.names = &names;
  Bytes data =
      binary ? binary_tile(*features, *key) : block_unit(*features, *key, options).encode();
  if (record) data = tile_record(data, record_options);
  // The table fills up while the tile is encoded, so the names file can only be written after it.
  // If that second write fails, the tile already saved stays on disk.
  if (!save(a[4], data, err)) return kExitFailed;
  if (!names_path.empty() && !save(names_path, names.message().encode(), err)) return kExitFailed;
  // The size printed is that of the saved bytes, including the record wrapping when --record was
  // given.
  out << GetMapRID(*key) << ' ' << GetMapCID(*key) << ' ' << data.size() << "\n";
  return kExitOk;
}

int image_command(const Args& a, std::ostream&, std::ostream& err) {
  std::uint32_t w = 0, h = 0, seed = 0;
  // The count is tested first because the later terms index into a; a[4] and a[5] are read only
  // when there are six arguments. A width or height of 0 is refused.
  if ((a.size() != 4 && a.size() != 6) || !number(a[1], w) || !number(a[2], h) || w == 0 ||
      h == 0 || (a.size() == 6 && (a[4] != "--seed" || !number(a[5], seed)))) {
    err << "usage: datagen image png|jpeg|gif|rgba WIDTH HEIGHT OUT [--seed N]\n";
    return kExitUsage;
  }
  const Rgba img = pattern_image(w, h, seed);
  Bytes data;
  if (a[0] == "png") {
    data = encode_png(img);
  } else if (a[0] == "jpeg") {
    data = encode_jpeg(img);
  } else if (a[0] == "gif") {
    data = encode_gif(img);
  } else if (a[0] == "rgba") {
    data = premultiplied(img);
  } else {
    err << "datagen: unknown image kind \"" << a[0] << "\"\n";
    return kExitUsage;
  }
  // Empty data means the encoder gave nothing; the file is then not written at all.
  return !data.empty() && save(a[3], data, err) ? kExitOk : kExitFailed;
}

// Subcommands for the tile, grid, message and image formats.
constexpr Command kCoreCommands[] = {
    {"keys",
     "keys GRID LEVEL LEFT TOP RIGHT BOTTOM  list tile keys (request text, store text, bound)",
     keys_command},
    {"block",
     "block FEATURES LEVEL X Y OUT [--binary|--record] [--names F]  one vector tile from features",
     block_command},
    {"image",
     "image png|jpeg|gif|rgba W H OUT [--seed N]  a pattern image (rgba: premultiplied pixels)",
     image_command},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Command> core_commands() { return kCoreCommands; }

}  // namespace korva::datagen
