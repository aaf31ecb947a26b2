// Random point and road labels (positions, polylines, label positions, ranks,
// texts, style ids and position codes) through CPOIData::SetData at random
// statuses, twice so that the second load re-places, carries and fades what
// the first one placed, in either layout mode and every label type. Nothing
// may crash or hang, the window top comes back, and once both buffers are
// released every texture reference they took is returned.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/map/tests/label_world.h"

namespace {

using namespace _korva_framework;
using namespace _korva_framework::poi_test;

// Members are built in declaration order, so the GL context exists before the label world does.
// ready stays false until Open succeeds, and the entry point checks it before it touches the
// world.
struct Fixture {
  std::unique_ptr<korva::GLContext> context = korva::GLContext::Create();
  LabelWorld world;
  bool ready = false;
};

// Builds the fixture on the first input and hands the same one to each later input, because
// opening a world per input would be slow. It is never deleted, so no teardown runs at process
// exit. A failed Open is remembered too: ready stays false for the whole process and the world is
// not opened again.
Fixture& World() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    const char* home = std::getenv("KORVA_HOME");
    // The process id keeps fuzzing workers that run side by side out of each other's directories.
    const std::filesystem::path root = std::filesystem::path(home != nullptr ? home : "/tmp") /
                                       ("poi_data_fuzz_" + std::to_string(getpid()));
    std::string error;
    f->ready = f->world.Open(root, f->context.get(), &error);
    return f;
  }();
  return *fixture;
}

// Both draws from this table use the fixed index range 0 to 8, so adding or removing an entry
// means changing those ranges as well.
const std::uint32_t kStyles[] = {P::kPoi,    P::kTextOnly,    P::kIconOnly, P::kAdapt, P::kRoad,
                                 P::kShield, P::kAdaptShield, P::kZeroFont, 9999};

// Spends one input byte per character. For example 27 gives 'b' (27 % 26 = 1), 128 to 249 give
// 0x4E80 to 0x4EF9, and 250 to 255 give the backslash. The text may be empty.
CVString Text(FuzzedDataProvider& in, int maxUnits) {
  std::vector<unsigned short> units;
  const int n = in.ConsumeIntegralInRange(0, maxUnits);
  for (int i = 0; i < n; ++i) {
    const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
    // Latin, CJK and the line separator of the text estimate.
    units.push_back(pick < 128   ? static_cast<unsigned short>('a' + pick % 26)
                    : pick < 250 ? static_cast<unsigned short>(0x4E00 + pick)
                                 : static_cast<unsigned short>('\\'));
  }
  // CVString reads up to a zero unit, and the terminator also keeps data() pointing at something
  // when no character was drawn.
  units.push_back(0);
  return CVString(units.data());
}

// Sets a random camera and returns its level, which the caller needs to know which level's styles
// were in use. The overlook is drawn as 0 to 80 and negated, and the centre stays within 3000
// units of kCX and kCY on both axes.
float Status(FuzzedDataProvider& in, CMapStatus& status, LabelWorld& world) {
  const float level = in.ConsumeFloatingPointInRange(2.0f, 23.0f);
  const float overlook = -in.ConsumeFloatingPointInRange(0.0f, 80.0f);
  const float dpi = static_cast<float>(in.ConsumeIntegralInRange(1, 3));
  const double cx = kCX + in.ConsumeIntegralInRange(-3000, 3000);
  const double cy = kCY + in.ConsumeIntegralInRange(-3000, 3000);
  world.Camera(status, level, overlook, dpi, cx, cy);
  return level;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = World();
  if (!fixture.ready) return 0;
  LabelWorld& world = fixture.world;
  FuzzedDataProvider in(data, size);
  // This is a global, so it is set for each input; otherwise the layout mode of the previous input
  // would carry over and a crash might not replay from its input alone.
  _korva_vi::ROAD_LAB_POS_OPEN = in.ConsumeBool() ? 1 : 0;

  std::vector<CQVDBGeoMPointLable> pois(in.ConsumeIntegralInRange(0, 40));
  std::set<std::uint32_t> styles;
  std::vector<CVString> names;
  for (auto& poi : pois) {
    const std::uint32_t style = kStyles[in.ConsumeIntegralInRange<std::size_t>(0, 8)];
    // A coordinate reaches at most 32768 / 16 * 64 = 131072 units either side of zero, while small
    // multipliers crowd the labels together so that they compete for space.
    poi = Poi(in.ConsumeIntegral<std::int16_t>() / 16.0 * in.ConsumeIntegralInRange(1, 64),
              in.ConsumeIntegral<std::int16_t>() / 16.0 * in.ConsumeIntegralInRange(1, 64), style,
              in.ConsumeIntegral<std::uint16_t>(), "", in.ConsumeIntegral<std::uint8_t>(),
              in.ConsumeIntegral<std::uint8_t>());
    poi.name = Text(in, 12);
    styles.insert(style);
    // The texts are kept because the font keys are rebuilt from them after loading.
    names.push_back(poi.name);
  }
  std::vector<CQVDBGeoMArcLable> roads(in.ConsumeIntegralInRange(0, 12));
  for (auto& road : roads) {
    // Polylines with no point or a single point are wanted here as degenerate input.
    std::vector<std::pair<double, double>> points(in.ConsumeIntegralInRange(0, 12));
    const double scale = in.ConsumeIntegralInRange(1, 64) / 4.0;
    for (auto& p : points) {
      p = {in.ConsumeIntegral<std::int16_t>() * scale, in.ConsumeIntegral<std::int16_t>() * scale};
    }
    std::vector<int> positions;
    // With no points the upper bound below would be -1, and the data provider aborts when a
    // range's minimum exceeds its maximum. The drawn indices may repeat and come in any order.
    if (!points.empty()) {
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) {
        positions.push_back(in.ConsumeIntegralInRange<int>(0, static_cast<int>(points.size()) - 1));
      }
    }
    road = Road(points, Text(in, 23), in.ConsumeIntegral<std::int32_t>(), positions);
    // Moves the first label position off its polyline vertex, by as much as any finite float
    // allows.
    if (in.ConsumeBool() && road.positions.GetSize() > 0) {
      road.positions[0].x += in.ConsumeFloatingPoint<float>();
    }
  }
  const std::uint32_t roadStyle = kStyles[in.ConsumeIntegralInRange<std::size_t>(0, 8)];
  styles.insert(roadStyle);
  auto set = Entities(pois, roads, roadStyle);

  CPOIData first, second;
  world.Attach(first);
  world.Attach(second);
  CMapStatus status;
  std::set<int> levels;
  levels.insert(static_cast<int>(std::lround(Status(in, status, world))));
  // A copy taken before the load, compared afterwards: whatever SetData does to the status window
  // while placing labels, all four sides must be back when it returns.
  const CVRect window = status.window;
  first.SetData(nullptr, set.get(), status, _korva_vi::MAPSTYLE_NORMAL, _korva_vi::QVDE_LABEL_ALL,
                1);
  if (!status.window.EqualRect(&window)) std::abort();
  levels.insert(static_cast<int>(std::lround(Status(in, status, world))));
  const _korva_vi::EQVDELabelType types[] = {
      _korva_vi::QVDE_LABEL_ALL, _korva_vi::QVDE_LABEL_POINTS, _korva_vi::QVDE_LABEL_ROADS};
  // levels is sorted, so this is the higher of the two rounded levels: 17 for statuses at 17.2 and
  // 12.4.
  second.m_level = *levels.rbegin();
  // The first buffer goes in as the previous one, so it must stay loaded until this call is done.
  second.SetData(&first, set.get(), status, _korva_vi::MAPSTYLE_NORMAL,
                 types[in.ConsumeIntegralInRange(0, 2)], in.ConsumeIntegralInRange(0, 1));

  // Every key a label could have named.
  std::set<CVString> keys;
  // The keys have to be collected before the release below, while the marks that hold them still
  // exist. Fading marks count as well as shown ones.
  for (const CPOIData* buffer : {&first, &second}) {
    for (const auto* pois : {&buffer->ShownPOIs(), &buffer->FadingPOIs()}) {
      for (const auto& [k, mark] : *pois) keys.insert(mark->iconKey), keys.insert(mark->textKey);
    }
    for (const auto* arcs : {&buffer->ShownArcs(), &buffer->FadingArcs()}) {
      for (const auto& [k, mark] : *arcs) keys.insert(mark->iconKey), keys.insert(mark->textKey);
    }
  }
  // A label that was tried and then dropped is in none of the four collections, so its keys are
  // rebuilt from each style, level and text used. That way a reference left behind by a rejected
  // label is noticed too.
  for (int level : levels) {
    for (std::uint32_t style : styles) {
      auto* icon = static_cast<_korva_vi::tagMapDisIconStyle*>(world.m_style.GetResParam(
          style, static_cast<unsigned>(level), _korva_vi::MAPDISSTYLE_POINT,
          _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
      // The cast above does not check the type; the kind field tells whether the result really is
      // an icon style.
      if (icon != nullptr && icon->kind == _korva_vi::MAPDISSTYLE_POINT)
        keys.insert(icon->GetKey());
      auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(world.m_style.GetResParam(
          style, static_cast<unsigned>(level), _korva_vi::MAPDISSTYLE_TEXT,
          _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
      if (font == nullptr || font->kind != _korva_vi::MAPDISSTYLE_TEXT) continue;
      for (const CVString& name : names) keys.insert(font->GetKey(name.GetBuffer()));
      for (const auto& road : roads) {
        // One unit longer than the name and zeroed, so a name that fills all kNameUnits still ends
        // in a terminator.
        unsigned short units[CQVDBGeoMArcLable::kNameUnits + 1] = {};
        for (int i = 0; i < CQVDBGeoMArcLable::kNameUnits && road.name[i] != 0; ++i) {
          units[i] = road.name[i];
        }
        keys.insert(font->GetKey(units));
      }
    }
  }
  first.Release();
  second.Release();
  for (const CVString& key : keys) {
    if (key.IsEmpty()) continue;
    tagImageTextrueRes* entry = world.m_layer.GetImageFromGroup(key);
    // An entry may stay in the group with a count of zero. Only a remaining count is a failure,
    // and as the world is shared it would also distort the inputs that follow.
    if (entry != nullptr && entry->refCount != 0) std::abort();
  }
  return 0;
}
