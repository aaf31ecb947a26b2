/*
 * Stores map features and encodes those that fall in one tile, as a message or as a binary tile.
 * plan_tile does the shared work: it selects by level and layer, clips geometry to the tile, and
 * groups the results by layer type and style. block_unit and binary_tile then walk that plan, and
 * labels refer to their roads by the position the road parts took in it, so the order written must
 * stay the plan's order. A plan points into the FeatureSet, which must not change while the plan
 * is in use.
 */
#include "tools/datagen/features.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

namespace korva::datagen {

// An explicit layer_type wins over the kind, which is how an area becomes an extruded one; 0 means
// that none was set.
std::uint32_t Feature::layer() const {
  if (layer_type != 0) return layer_type;
  switch (kind) {
    case FeatureKind::kPoint: return kLayerPointLabels;
    case FeatureKind::kLine: return kLayerLines;
    case FeatureKind::kArea: return kLayerAreas;
    case FeatureKind::kRoadLabel: return kLayerRoadLabels;
  }
  return 0;
}

// The returned index is what a road label keeps in its road field. Features are only appended
// here, so earlier indexes stay right.
std::size_t FeatureSet::add(Feature f) {
  features_.push_back(std::move(f));
  return features_.size() - 1;
}

std::size_t FeatureSet::point(std::uint32_t style, WorldPoint at, std::string name,
                              std::uint32_t rank) {
  Feature f;
  f.kind = FeatureKind::kPoint;
  f.style_id = style;
  f.points = {at};
  f.name = std::move(name);
  f.rank = rank;
  return add(std::move(f));
}

std::size_t FeatureSet::line(std::uint32_t style, std::vector<WorldPoint> points) {
  Feature f;
  f.kind = FeatureKind::kLine;
  f.style_id = style;
  f.points = std::move(points);
  return add(std::move(f));
}

std::size_t FeatureSet::area(std::uint32_t style, std::vector<WorldPoint> outline) {
  Feature f;
  f.kind = FeatureKind::kArea;
  f.style_id = style;
  f.points = std::move(outline);
  return add(std::move(f));
}

// The label gets no points of its own; plan_tile later gives it the clipped parts of the road with
// this index. The index is not checked here.
std::size_t FeatureSet::road_label(std::uint32_t style, std::size_t road, std::string name,
                                   std::uint32_t rank) {
  Feature f;
  f.kind = FeatureKind::kRoadLabel;
  f.style_id = style;
  f.road = road;
  f.name = std::move(name);
  f.rank = rank;
  return add(std::move(f));
}

// Acts on the feature added last, so call it straight after the add it belongs to. On an empty set
// it does nothing.
FeatureSet& FeatureSet::levels(int min_level, int max_level) {
  if (!features_.empty()) {
    features_.back().min_level = min_level;
    features_.back().max_level = max_level;
  }
  return *this;
}

namespace {

// Starts inside out, with left above right, so the first point sets all four sides and a box that
// received no point is not valid.
struct Box {
  double left = std::numeric_limits<double>::max(), bottom = std::numeric_limits<double>::max();
  double right = std::numeric_limits<double>::lowest(), top = std::numeric_limits<double>::lowest();
  void add(const WorldPoint& p) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    bottom = std::min(bottom, p.y);
    top = std::max(top, p.y);
  }
  bool valid() const { return left <= right && bottom <= top; }
  // The integer rectangle covering the box, at least one unit wide and high.
  WorldRect rect() const {
    // floor also rounds negative values down, where a plain cast would round towards zero. Right
    // and top go one past the floor: a single point at 10.5,20 gives left 10, right 11, bottom 20
    // and top 21.
    const auto lo = [](double v) { return static_cast<std::int64_t>(std::floor(v)); };
    const std::int64_t l = lo(left), b = lo(bottom);
    return WorldRect{l, std::max(lo(top) + 1, b + 1), std::max(lo(right) + 1, l + 1), b};
  }
};

Box box_of(const std::vector<WorldPoint>& points) {
  Box b;
  for (const WorldPoint& p : points) b.add(p);
  return b;
}

}  // namespace

// A set without any points gives a default WorldRect, because rect() would otherwise convert the
// extreme start values to integers.
WorldRect FeatureSet::bounds() const {
  Box b;
  for (const Feature& f : features_) {
    for (const WorldPoint& p : f.points) b.add(p);
  }
  return b.valid() ? b.rect() : WorldRect{};
}

// Equal names share one entry. Entries are not moved or removed here, and message() writes them in
// the same order, so an index already written into a tile keeps its meaning as more names arrive.
std::uint32_t NameTable::index(std::string_view name) {
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) return static_cast<std::uint32_t>(it - names_.begin());
  names_.emplace_back(name);
  return static_cast<std::uint32_t>(names_.size() - 1);
}

pb::AllNameMessage NameTable::message() const {
  pb::AllNameMessage m;
  for (const std::string& n : names_) m.name(n);
  return m;
}

// One bit for each of the eight levels from base_level up, the base level in the highest bit.
// Levels 13 to 22 with base 11 cover 13 to 18 here, which sets bits 5 to 0 and gives 0x3F. A range
// that misses all eight gives 0, and plan_tile leaves such features out.
std::uint8_t level_mask(int min_level, int max_level, int base_level) {
  std::uint8_t mask = 0;
  for (int level = std::max(min_level, base_level); level <= std::min(max_level, base_level + 7);
       ++level) {
    mask |= static_cast<std::uint8_t>(1u << (7 - (level - base_level)));
  }
  return mask;
}

// The sign goes in the lowest bit and the magnitude above it: 3 becomes 6 and -3 becomes 7. This
// is not zigzag coding, which would turn -3 into 5.
std::uint32_t encode_delta(std::int64_t d) {
  const std::uint64_t magnitude = static_cast<std::uint64_t>(d < 0 ? -d : d);
  return static_cast<std::uint32_t>((magnitude << 1) | (d < 0 ? 1u : 0u));
}

Bytes utf16le(std::string_view s) {
  Bytes out;
  const auto put = [&](std::uint32_t unit) { append_le16(out, static_cast<std::uint16_t>(unit)); };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
      // The lead byte gives the length, and the shifted mask keeps its value bits: 0x1F, 0x0F or
      // 0x07 for two, three or four bytes.
      len = (c >> 5) == 0x6 ? 2 : ((c >> 4) == 0xE ? 3 : 4);
      cp = c & (0x7F >> len);
      bool ok = i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto cc = static_cast<std::uint8_t>(s[i + k]);
        ok = (cc >> 6) == 0x2;
        cp = (cp << 6) | (cc & 0x3F);
      }
      // A sequence cut short, a wrong continuation byte, a surrogate or a value above 0x10FFFF
      // becomes U+FFFD. Only one byte is skipped then, so valid text right after the bad byte is
      // still read.
      if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        len = 1;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // Code points above 0xFFFF take a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D
      // and 0xDE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

namespace {

// ---- Clipping ------------------------------------------------------------------------

struct Clip {
  double left, bottom, right, top;
};

Clip clip_of(const WorldRect& r) {
  return Clip{static_cast<double>(r.left), static_cast<double>(r.bottom),
              static_cast<double>(r.right), static_cast<double>(r.top)};
}

// Liang-Barsky: the part of segment a-b inside the rectangle.
std::optional<std::pair<WorldPoint, WorldPoint>> clip_segment(WorldPoint a, WorldPoint b,
                                                              const Clip& c) {
  // t0 and t1 bound the part still inside, as fractions of the way from a to b. For a tile from 0
  // to 100 and a segment from x -50 to x 150, the left side raises t0 to 0.25 and the right side
  // lowers t1 to 0.75, leaving x 0 to 100.
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - c.left, c.right - a.x, a.y - c.bottom, c.top - a.y};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side, so it is either wholly outside it or not limited by
    // it; dividing would fail.
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return std::nullopt;
  }
  // An end that was not cut is returned as the original point, not recomputed, because
  // clip_polyline compares points for exact equality.
  const WorldPoint s = t0 == 0 ? a : WorldPoint{a.x + t0 * dx, a.y + t0 * dy};
  const WorldPoint e = t1 == 1 ? b : WorldPoint{a.x + t1 * dx, a.y + t1 * dy};
  return std::make_pair(s, e);
}

// Clips segment by segment and joins neighbours again, so a line that leaves the tile and comes
// back yields several pieces, in the order of the line.
std::vector<std::vector<WorldPoint>> clip_polyline(const std::vector<WorldPoint>& pts,
                                                   const Clip& c) {
  std::vector<std::vector<WorldPoint>> pieces;
  std::vector<WorldPoint> piece;
  const auto flush = [&] {
    if (piece.size() >= 2) pieces.push_back(std::move(piece));
    piece.clear();
  };
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const auto seg = clip_segment(pts[i - 1], pts[i], c);
    if (!seg) {
      flush();
      continue;
    }
    // The previous segment ended uncut at the shared vertex, so this one continues the same piece.
    if (!piece.empty() && piece.back() == seg->first) {
      piece.push_back(seg->second);
    } else {
      flush();
      piece = {seg->first, seg->second};
    }
    if (!(seg->second == pts[i])) flush();  // left the tile
  }
  flush();
  // A part that only touches the tile (all its points equal) carries no line.
  std::erase_if(pieces, [](const std::vector<WorldPoint>& p) {
    return std::all_of(p.begin(), p.end(), [&](const WorldPoint& q) { return q == p.front(); });
  });
  return pieces;
}

// Sutherland-Hodgman against the four edges.
std::vector<WorldPoint> clip_polygon(std::vector<WorldPoint> pts, const Clip& c) {
  // The edge passes treat the points as a ring and link the last to the first, so a repeated
  // closing point would only add an edge of no length.
  if (pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
  // One pass keeps the part on the inner side of one edge and replaces pts, so the next pass works
  // on the result. cross is called only when one end is inside and the other outside; the two then
  // differ in the tested coordinate and its division is never by zero.
  const auto edge = [&](auto inside, auto cross) {
    std::vector<WorldPoint> out;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const WorldPoint& cur = pts[i];
      const WorldPoint& prev = pts[(i + pts.size() - 1) % pts.size()];
      if (inside(cur)) {
        if (!inside(prev)) out.push_back(cross(prev, cur));
        out.push_back(cur);
      } else if (inside(prev)) {
        out.push_back(cross(prev, cur));
      }
    }
    pts = std::move(out);
  };
  const auto at_x = [](double x) {
    return [x](const WorldPoint& a, const WorldPoint& b) {
      return WorldPoint{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
    };
  };
  const auto at_y = [](double y) {
    return [y](const WorldPoint& a, const WorldPoint& b) {
      return WorldPoint{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
    };
  };
  edge([&](const WorldPoint& p) { return p.x >= c.left; }, at_x(c.left));
  edge([&](const WorldPoint& p) { return p.x <= c.right; }, at_x(c.right));
  edge([&](const WorldPoint& p) { return p.y >= c.bottom; }, at_y(c.bottom));
  edge([&](const WorldPoint& p) { return p.y <= c.top; }, at_y(c.top));
  // Fewer than three points enclose nothing; the empty result tells plan_tile to drop the area.
  if (pts.size() < 3) pts.clear();
  return pts;
}

// ---- One tile's plan, shared by both encodings -------------------------------------------

struct RoadRef {
  // The three numbers locate a road part in a plan: its layer type, its set within that layer and
  // its object within that set.
  std::uint32_t layer_type;
  std::uint32_t set;
  std::uint32_t object;
};

// Holds a pointer to the feature, not a copy, so the FeatureSet must outlive the plan.
struct PlannedObject {
  const Feature* feature;
  std::uint8_t mask;
  std::vector<WorldPoint> geometry;  // the point, the line part or the outline, clipped
  std::vector<RoadRef> roads;        // road labels: the parts of their road
};

struct PlannedSet {
  std::uint32_t style;
  std::vector<PlannedObject> objects;
};

struct PlannedLayer {
  std::vector<PlannedSet> sets;
};

using Plan = std::map<std::uint32_t, PlannedLayer>;  // by layer type, ascending

// Sets are ordered by the first use of their style, and objects by arrival. Both are only
// appended, so the position returned stays right while the plan is being filled.
RoadRef place(Plan& plan, std::uint32_t type, std::uint32_t style, PlannedObject obj) {
  std::vector<PlannedSet>& sets = plan[type].sets;
  auto it =
      std::find_if(sets.begin(), sets.end(), [&](const PlannedSet& s) { return s.style == style; });
  if (it == sets.end()) it = sets.insert(sets.end(), PlannedSet{style, {}});
  it->objects.push_back(std::move(obj));
  return RoadRef{type, static_cast<std::uint32_t>(it - sets.begin()),
                 static_cast<std::uint32_t>(it->objects.size() - 1)};
}

// Runs over the features twice, because a label needs the positions of its road's parts. The first
// pass places points, lines and areas and records where each line went; the second places the
// labels. A null only_layers means all layers.
Plan plan_tile(const FeatureSet& set, const TileKey& key,
               const std::set<std::uint32_t>* only_layers) {
  Plan plan;
  const Clip clip = clip_of(key.bound);
  const std::vector<Feature>& features = set.features();
  std::map<std::size_t, std::vector<RoadRef>> pieces_of;
  const auto wanted = [&](std::uint32_t type) {
    return only_layers == nullptr || only_layers->count(type) != 0;
  };
  for (std::size_t i = 0; i < features.size(); ++i) {
    const Feature& f = features[i];
    const std::uint8_t mask = level_mask(f.min_level, f.max_level, key.base_level);
    if (mask == 0 || f.kind == FeatureKind::kRoadLabel || !wanted(f.layer()) || f.points.empty())
      continue;
    switch (f.kind) {
      case FeatureKind::kPoint:
        // floor puts a point at -0.5 into unit -1; a cast would move it to 0, possibly into the
        // neighbouring tile.
        if (key.bound.contains(static_cast<std::int64_t>(std::floor(f.points[0].x)),
                               static_cast<std::int64_t>(std::floor(f.points[0].y)))) {
          place(plan, f.layer(), f.style_id, PlannedObject{&f, mask, {f.points[0]}, {}});
        }
        break;
      case FeatureKind::kLine:
        for (std::vector<WorldPoint>& piece : clip_polyline(f.points, clip)) {
          // The entry is created only when there is a part to record, so an entry that exists
          // holds at least one.
          pieces_of[i].push_back(
              place(plan, f.layer(), f.style_id, PlannedObject{&f, mask, std::move(piece), {}}));
        }
        break;
      case FeatureKind::kArea: {
        std::vector<WorldPoint> ring = clip_polygon(f.points, clip);
        if (!ring.empty())
          place(plan, f.layer(), f.style_id, PlannedObject{&f, mask, std::move(ring), {}});
        break;
      }
      case FeatureKind::kRoadLabel: break;
    }
  }
  for (const Feature& f : features) {
    if (f.kind != FeatureKind::kRoadLabel || !wanted(f.layer())) continue;
    const std::uint8_t mask = level_mask(f.min_level, f.max_level, key.base_level);
    const auto road = pieces_of.find(f.road);
    // A label is left out when no part of its road was placed in this tile, whether by clipping,
    // by level or by the layer filter. Planned labels therefore have at least one road part, which
    // lets object_message call roads.front().
    if (mask == 0 || road == pieces_of.end()) continue;
    place(plan, f.layer(), f.style_id, PlannedObject{&f, mask, {}, road->second});
  }
  return plan;
}

// Counts the plan's layers below this type, which equals the layer's place in the block because
// block_unit writes them in the same ascending order. The type must be in the plan.
std::uint32_t layer_index(const Plan& plan, std::uint32_t type) {
  return static_cast<std::uint32_t>(std::distance(plan.begin(), plan.find(type)));
}

// ---- Message encoding ---------------------------------------------------------------------

std::int64_t hundredths(double v) { return std::llround(v * 100.0); }

// The first pair is measured from the tile's left bottom corner, later pairs from the point
// before. Differences are taken between rounded positions, so rounding errors do not add up along
// the line. With a unit of 1, local x values 10, 12.5 and 10 become 1000, 250 and -250, encoded as
// 2000, 500 and 501.
std::vector<std::uint32_t> point_list(const std::vector<WorldPoint>& pts, const TileKey& key) {
  const double unit = tile_local_unit(key.data_level);
  std::vector<std::uint32_t> out;
  std::int64_t px = 0, py = 0;
  for (const WorldPoint& p : pts) {
    const std::int64_t x = hundredths((p.x - static_cast<double>(key.bound.left)) / unit);
    const std::int64_t y = hundredths((p.y - static_cast<double>(key.bound.bottom)) / unit);
    out.push_back(encode_delta(x - px));
    out.push_back(encode_delta(y - py));
    px = x;
    py = y;
  }
  return out;
}

// Names go into the shared table when the caller gave one and into the message otherwise. Encoding
// thus changes the table, so its own message must be taken after the last tile.
template <class M>
void write_name(M& m, const std::string& name, const BlockOptions& options) {
  if (name.empty()) return;
  if (options.names != nullptr) {
    m.name_index(options.names->index(name));
  } else {
    m.label(name);
  }
}

// The feature's kind selects the geometry and the layer type selects the message form, so an
// overridden layer can change how the same feature is written.
pb::GeoObjectMessage object_message(const Plan& plan, std::uint32_t type, const PlannedObject& o,
                                    const TileKey& key, const BlockOptions& options) {
  const Feature& f = *o.feature;
  pb::GeoObjectMessage m;
  switch (f.kind) {
    case FeatureKind::kPoint: {
      if (type == kLayerGuidePoints) {
        m.guide_line(
            pb::GuideLineMessage()
                .point(pb::PointMessage()
                           .x(hundredths(o.geometry[0].x - static_cast<double>(key.bound.left)))
                           .y(hundredths(o.geometry[0].y - static_cast<double>(key.bound.bottom))))
                .angle(f.angle));
        break;
      }
      pb::PoiMessage poi;
      // Points are in hundredths of a world unit from the tile's corner; unlike point_list there
      // is no division by the tile's local unit.
      poi.x(hundredths(o.geometry[0].x - static_cast<double>(key.bound.left)))
          .y(hundredths(o.geometry[0].y - static_cast<double>(key.bound.bottom)))
          .level_mask(o.mask);
      // A uid or rank of 0 counts as not set and is not written, while the placement is written
      // even when it is 0.
      if (f.uid != 0) poi.uid(f.uid);
      if (f.rank != 0) poi.rank(f.rank);
      poi.placement(f.placement);
      if (!f.clickable) poi.flag(1);
      write_name(poi, f.name, options);
      m.poi(poi);
      break;
    }
    case FeatureKind::kLine: {
      pb::RoadLineMessage line;
      line.level_mask(o.mask).points(point_list(o.geometry, key));
      if (type == kLayerSingleTextureLines) {
        m.single_texture_line(line);
      } else {
        m.road_line(line);
      }
      break;
    }
    case FeatureKind::kArea:
      if (type == kLayerExtrudedAreas) {
        m.surface3d(pb::Surface3DMessage()
                        .level_mask(o.mask)
                        .points(point_list(o.geometry, key))
                        .height(f.height));
      } else {
        m.surface(pb::SurfaceMessage().level_mask(o.mask).points(point_list(o.geometry, key)));
      }
      break;
    case FeatureKind::kRoadLabel: {
      if (type == kLayerRoadArrows) {
        pb::RoadArrowMessage arrow;
        for (const RoadRef& r : o.roads)
          arrow.road(pb::RoadIndexMessage().set_index(r.set).object_index(r.object));
        // All parts of a road share one layer, since they come from one feature, so the first part
        // stands for the rest.
        arrow.road_layer(layer_index(plan, o.roads.front().layer_type));
        m.road_arrow(arrow);
        break;
      }
      pb::RoadLabMessage label;
      if (f.rank != 0) label.rank(f.rank);
      write_name(label, f.name, options);
      for (const RoadRef& r : o.roads)
        label.road(pb::RoadIndexMessage().set_index(r.set).object_index(r.object));
      label.road_layer(layer_index(plan, o.roads.front().layer_type));
      m.road_label(label);
      break;
    }
  }
  if (f.timing)
    m.time_word(f.timing->time_word).valid_from(f.timing->valid_from).valid_to(f.timing->valid_to);
  return m;
}

}  // namespace

// Collects candidate tiles from each feature's bounding box, then keeps those where something is
// really placed. Keys come in feature order, each tile once.
std::vector<TileKey> feature_tiles(const FeatureSet& features, int level) {
  std::vector<TileKey> keys;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> seen;
  for (const Feature& f : features.features()) {
    // Labels are passed over because they appear only in tiles where their road has a part, and
    // the road's own box already covers those.
    const Box b = box_of(f.kind == FeatureKind::kRoadLabel ? std::vector<WorldPoint>{} : f.points);
    if (!b.valid()) continue;
    for (TileKey& k : vector_keys(VectorQuery{level, b.rect()})) {
      // The tile is marked as seen before it is planned, so one that turns out empty is not
      // planned again for the next feature.
      if (!seen.insert({k.block1, k.block2, k.block3, k.block4}).second) continue;
      // A box can cover tiles its shape never enters, such as those beside a diagonal line; their
      // plans are empty.
      if (!plan_tile(features, k, nullptr).empty()) keys.push_back(std::move(k));
    }
  }
  return keys;
}

std::vector<EncodedTile> encode_tiles(const FeatureSet& features, std::span<const int> levels,
                                      const BlockOptions& options) {
  std::vector<EncodedTile> out;
  for (int level : levels) {
    for (TileKey& key : feature_tiles(features, level)) {
      // The block must be made before the key is moved into the result on the next line. With a
      // name table in the options, all tiles add to the same one.
      pb::BlockUnitMessage block = block_unit(features, key, options);
      out.push_back(EncodedTile{std::move(key), std::move(block)});
    }
  }
  return out;
}

pb::BlockUnitMessage block_unit(const FeatureSet& features, const TileKey& key,
                                const BlockOptions& options) {
  const Plan plan = plan_tile(features, key, nullptr);
  pb::BlockUnitMessage block;
  for (const auto& [type, layer] : plan) {
    pb::GeoLayerMessage lm;
    lm.layer_type(type);
    // Depths are written only for layer types listed in the options, and the border depth only if
    // it is set as well.
    const auto depth = options.depths.find(type);
    if (depth != options.depths.end()) {
      lm.draw_depth(depth->second.draw_depth);
      if (depth->second.border_depth) lm.border_depth(*depth->second.border_depth);
    }
    for (const PlannedSet& s : layer.sets) {
      pb::GeoObjectSetMessage sm;
      sm.style_id(s.style);
      for (const PlannedObject& o : s.objects)
        sm.object(object_message(plan, type, o, key, options));
      lm.object_set(sm);
    }
    block.layer(lm);
  }
  return block;
}

namespace {

// ---- Binary tile ------------------------------------------------------------------------

std::uint16_t local16(double world, std::int64_t origin, double unit) {
  // Positions are whole steps of unit from the tile's corner: 110 with origin 100 and unit 0.25
  // gives 40. Rounding can fall just outside the range, so the value is clamped instead of
  // wrapping round in 16 bits.
  const std::int64_t v = std::llround((world - static_cast<double>(origin)) / unit);
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

// One mask byte, then four bytes per point, so three points take 13 bytes. The point count is not
// stored; it follows from the record's length in the set's table. More subdivisions make the unit
// finer, and 0 is not a usable value.
Bytes line_record(const PlannedObject& o, const TileKey& key, int subdivisions) {
  const double unit = tile_local_unit(key.data_level) / subdivisions;
  Bytes r{o.mask};
  for (const WorldPoint& p : o.geometry) {
    append_le16(r, local16(p.x, key.bound.left, unit));
    append_le16(r, local16(p.y, key.bound.bottom, unit));
  }
  return r;
}

using RecordOffset = std::function<std::pair<std::uint32_t, std::uint16_t>(const RoadRef&)>;

// The layout is chosen by layer type, not by kind. A record's size must not depend on what
// offset_of returns, since binary_tile measures the records before the offsets are known.
Bytes binary_record(std::uint32_t type, const PlannedObject& o, const TileKey& key,
                    int subdivisions, const RecordOffset& offset_of) {
  const Feature& f = *o.feature;
  Bytes r;
  switch (type) {
    case kLayerPointLabels: {
      // Absolute, in map units divided by the subdivisions.
      r.push_back(o.mask);
      append_le32(r, static_cast<std::uint32_t>(
                         static_cast<std::int32_t>(std::llround(o.geometry[0].x * subdivisions))));
      append_le32(r, static_cast<std::uint32_t>(
                         static_cast<std::int32_t>(std::llround(o.geometry[0].y * subdivisions))));
      append_le32(r, static_cast<std::uint32_t>(f.uid));
      append_le32(r, static_cast<std::uint32_t>(f.uid >> 32));
      append_le16(r, static_cast<std::uint16_t>(f.rank));
      // The placement sits in the low three bits with bit 3 set, and the same four bits fill both
      // halves of the byte: placement 3 gives 0xB and so 0xBB.
      const std::uint8_t half = static_cast<std::uint8_t>(0x8 | (f.placement & 0x7));
      r.push_back(static_cast<std::uint8_t>((half << 4) | half));
      append(r, utf16le(f.name));
      break;
    }
    case kLayerLines:
    case kLayerAreas: r = line_record(o, key, subdivisions); break;
    case kLayerExtrudedAreas:
      append_le16(r, f.height);
      append(r, line_record(o, key, subdivisions));
      break;
    case kLayerRoadLabels: {
      // The part count is stored in one byte and capped at 127; road parts beyond that are not
      // listed.
      const std::size_t parts = std::min<std::size_t>(o.roads.size(), 127);
      r.push_back(o.mask);
      append_le16(r, static_cast<std::uint16_t>(f.rank));
      r.push_back(static_cast<std::uint8_t>(parts));
      append(r, utf16le(f.name));
      for (std::size_t i = 0; i < parts; ++i) {
        // Six bytes per part, an offset from the start of the tile and a length, whatever their
        // values are.
        const auto [offset, length] = offset_of(o.roads[i]);
        append_le32(r, offset);
        append_le16(r, length);
      }
      break;
    }
  }
  return r;
}

}  // namespace

// Writes a header of layer entries and set entries, followed by the data of each set in plan
// order. Offsets count from the start of the tile, so the header's size has to be known before a
// record can be placed.
Bytes binary_tile(const FeatureSet& features, const TileKey& key, int subdivisions) {
  static const std::set<std::uint32_t> kBinaryLayers = {
      kLayerPointLabels, kLayerLines, kLayerRoadLabels, kLayerAreas, kLayerExtrudedAreas};
  Plan plan = plan_tile(features, key, &kBinaryLayers);
  // Road labels can only point at plain line records.
  for (auto& [type, layer] : plan) {
    for (PlannedSet& s : layer.sets) {
      // Objects without road references, such as lines, are kept. A set that loses all its labels
      // stays in the plan and is written with a record count of 0.
      std::erase_if(s.objects, [&](const PlannedObject& o) {
        return std::any_of(o.roads.begin(), o.roads.end(),
                           [](const RoadRef& r) { return r.layer_type != kLayerLines; });
      });
    }
  }
  std::size_t set_count = 0;
  for (const auto& [type, layer] : plan) set_count += layer.sets.size();
  // One byte for the layer count, three per layer and eight per set: two layers with three sets in
  // total take 1 + 6 + 24 = 31 bytes. This must match what is appended to tile below.
  const std::size_t header = 1 + 3 * plan.size() + 8 * set_count;

  // Records are laid out twice: sizes first (label records do not depend on
  // the offsets they carry), then with the offsets of the road records.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>,
           std::pair<std::uint32_t, std::uint16_t>>
      where;
  std::vector<Bytes> set_data;
  for (int pass = 0; pass < 2; ++pass) {
    const RecordOffset offset_of = [&](const RoadRef& r) {
      const auto it = where.find({r.layer_type, r.set, r.object});
      // In the first pass a road may not have its place yet and 0,0 stands in for it. By the
      // second pass all records have been located, so it does not matter whether the line layer
      // comes before the label layer.
      return it == where.end() ? std::pair<std::uint32_t, std::uint16_t>{0, 0} : it->second;
    };
    set_data.clear();
    std::size_t at = header;
    for (const auto& [type, layer] : plan) {
      for (std::size_t si = 0; si < layer.sets.size(); ++si) {
        const PlannedSet& s = layer.sets[si];
        std::vector<Bytes> records;
        for (const PlannedObject& o : s.objects)
          records.push_back(binary_record(type, o, key, subdivisions, offset_of));
        Bytes data;
        append_le16(data, static_cast<std::uint16_t>(records.size()));
        for (const Bytes& r : records) append_le16(data, static_cast<std::uint16_t>(r.size()));
        // A set starts with its record count and one length per record, 2 bytes each, so
        // data.size() is already the first record's distance from the set's start. For a set at 31
        // with records of 13 and 9 bytes, they lie at 37 and 50 and the next set starts at 59.
        for (std::size_t oi = 0; oi < records.size(); ++oi) {
          where[{type, static_cast<std::uint32_t>(si), static_cast<std::uint32_t>(oi)}] = {
              static_cast<std::uint32_t>(at + data.size()),
              static_cast<std::uint16_t>(records[oi].size())};
          append(data, records[oi]);
        }
        at += data.size();
        set_data.push_back(std::move(data));
      }
    }
  }

  Bytes tile{static_cast<std::uint8_t>(plan.size())};
  for (const auto& [type, layer] : plan) {
    // The set count and the type make up the three bytes per layer counted in header.
    append_le16(tile, static_cast<std::uint16_t>(layer.sets.size()));
    tile.push_back(static_cast<std::uint8_t>(type));
  }
  // Walks the sets in the same order as the passes above, so k picks the matching data and at
  // repeats the offsets that the label records already carry.
  std::size_t at = header, k = 0;
  for (const auto& [type, layer] : plan) {
    for (const PlannedSet& s : layer.sets) {
      append_le32(tile, s.style);
      append_le32(tile, static_cast<std::uint32_t>(at));
      at += set_data[k++].size();
    }
  }
  for (const Bytes& d : set_data) append(tile, d);
  return tile;
}

// Appends copies of the other set's features. Road numbers are indexes, so they move up by the
// number of features already there: with 10 present, a label for road 2 then names road 12.
void add_features(FeatureSet& set, const FeatureSet& more) {
  const std::size_t offset = set.features().size();
  for (Feature f : more.features()) {
    if (f.kind == FeatureKind::kRoadLabel) f.road += offset;
    set.add(std::move(f));
  }
}

}  // namespace korva::datagen
