/*
 * Tests how road-label parts from one or more tiles are joined into longer labels. AddBArcLable
 * collects the parts of a label layer into the merger's records and links them by name, style and
 * matching ends; GetMArcLable then walks the chains from their heads and writes merged labels into
 * a result entity. The merger keeps its records between calls, so Release separates scenarios that
 * share one. Results also depend on the global ROAD_LAB_POS_OPEN, which AddBArcLable can itself
 * clear, so tests with hand-made labels set it explicitly.
 */
#include "engine/model/CQVDTLableMerger.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/model/tests/geo_test_support.h"
#include "tools/datagen/features.h"

namespace datagen = korva::datagen;
using namespace _korva_vi;
using model_test::Bytes;
using model_test::Chars;
using model_test::KeyOf;
using model_test::Size;

namespace {

// Returns the first layer of the given type, still owned by the entity, or null when there is
// none.
CQVDBGeoLayer* LayerOf(CQVDBEntiy& e, int type) {
  for (int i = 0; i < e.GetSize(); ++i) {
    if (e.layers[i]->type == type) return e.layers[i];
  }
  return nullptr;
}

// A road label of one tile, built by hand: each part a 16-bit line from
// local points (x, y pairs), all with mask 255.
struct HandLabel {
  // Builds each part through the ordinary binary reader. The arcs sit in one array allocated at
  // its full size, so their addresses stay fixed while label.parts collects pointers to them;
  // those pointers hold as long as this object lives.
  HandLabel(const char* text, std::vector<std::vector<std::uint16_t>> parts, int rank = 0) {
    label.rank = static_cast<std::uint16_t>(rank);
    for (int i = 0; text[i] != 0 && i < 23; ++i)
      label.name[i] = static_cast<unsigned short>(text[i]);
    label.partCount = static_cast<int>(parts.size());
    lines = std::make_unique<CQVDBGeoBArc[]>(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
      // A mask byte followed by 16-bit coordinates: the part {0, 0, 100, 0} becomes 1 + 8 = 9
      // bytes.
      Bytes record{0xFF};
      for (std::uint16_t v : parts[p]) korva::datagen::append_le16(record, v);
      lines[p].Read(Chars(record), Size(record), 0);
      label.parts.Add(&lines[p]);
    }
  }
  CQVDBGeoBArcLable label;
  std::unique_ptr<CQVDBGeoBArc[]> lines;
};

// Makes a key for a 100000-unit square tile whose drawing level equals its data level. A test that
// wants thinning lowers level afterwards.
CQVDBID HandKey(int left = 0) {
  CQVDBID key;
  key.baseLevel = 15;
  key.dataLevel = 18;  // one local unit is one world unit
  key.level = 18;
  key.bound = CVRect(left, 100000, left + 100000, 0);
  return key;
}

// Counts just the first set of the first layer, so labels of a second style do not show up here.
// An entity without layers or sets gives 0.
int MergedCount(CQVDBEntiy& e) {
  if (e.GetSize() == 0 || e.layers[0]->GetSize() == 0) return 0;
  return e.layers[0]->sets[0]->objects.GetSize();
}

// Does no range check, so the caller has to confirm the count with MergedCount first.
CQVDBGeoMArcLable* Merged(CQVDBEntiy& e, int i) {
  return static_cast<CQVDBGeoMArcLable*>(e.layers[0]->sets[0]->objects[i]);
}

}  // namespace

TEST(Merger, ARoadAcrossATileBorderBecomesOneLabel) {
  const datagen::TileKey west = *datagen::vector_key_at(15, 12'000'000, 4'000'000);
  // Ten units past the right border of the west tile lies in its eastern neighbour, which gives
  // two tiles that share an edge.
  const datagen::TileKey east = *datagen::vector_key_at(15, west.bound.right + 10, 4'000'000);
  const double w = static_cast<double>(west.bound.right - west.bound.left);
  const double y = static_cast<double>(west.bound.bottom) + w * 0.5;
  datagen::FeatureSet features;
  // The road runs from the middle of one tile to the middle of the next, so each block holds one
  // half, cut at the common border.
  const std::size_t road =
      features.line(7, {{west.bound.left + w * 0.5, y}, {east.bound.left + w * 0.5, y}});
  features.road_label(9, road, "Long Road", 4);

  CQVDBID keys[2] = {KeyOf(west), KeyOf(east)};
  CQVDBEntiy tiles[2];
  CQVMDPBContex cursor;
  Bytes blocks[2] = {datagen::block_unit(features, west).encode(),
                     datagen::block_unit(features, east).encode()};
  CQVDTLableMerger merger;
  CQVDBBuffer scratch;
  int partPoints = 0;
  for (int t = 0; t < 2; ++t) {
    // Points in a block are relative to their tile, so the cursor needs this tile's bound before
    // the block is read.
    cursor.SetBound(keys[t].bound);
    tiles[t].SetID(keys[t]);
    ASSERT_EQ(tiles[t].Read(cursor, Chars(blocks[t]), Size(blocks[t]), 0), Size(blocks[t]));
    CQVDBGeoLayer* labels = LayerOf(tiles[t], 5);
    ASSERT_NE(labels, nullptr);
    const auto* label = static_cast<CQVDBGeoBArcLable*>(labels->sets[0]->objects[0]);
    for (int p = 0; p < label->parts.GetSize(); ++p)
      partPoints += static_cast<int>(label->parts[p]->GetCount());
    EXPECT_EQ(merger.AddBArcLable(&keys[t], labels, scratch), 1);
  }
  CQVDBEntiy result;
  result.SetID(keys[1]);
  ASSERT_EQ(merger.GetMArcLable(&result, scratch), 1);
  ASSERT_EQ(MergedCount(result), 1);
  CQVDBGeoMArcLable* merged = Merged(result, 0);
  // The border point is in both halves but appears once in the joined line. Two parts of two
  // points each, for example, would give 2 + 2 - 1 = 3.
  EXPECT_EQ(static_cast<int>(merged->GetCount()), partPoints - 1);
  EXPECT_EQ(model_test::Units(merged->name, 23), "Long Road");
  EXPECT_NEAR(merged->GetData()[0], west.bound.left + w * 0.5, 2.0);
  // Points are stored as three floats, so the last x is at 3 * (count - 1).
  EXPECT_NEAR(merged->GetData()[3 * (merged->GetCount() - 1)], east.bound.left + w * 0.5, 2.0);
}

TEST(Merger, LinksOnlyEqualNamesStylesAndExactEnds) {
  CQVDBBuffer scratch;
  // With anchors off, chains without label positions are emitted too; these hand-made labels have
  // none.
  ROAD_LAB_POS_OPEN = 0;
  CQVDBID key = HandKey();
  // Each label misses a join for one reason. Oak starts exactly where b ends but has another name;
  // gap has the right name but starts at 201 instead of 200; styled starts where gap ends but is
  // attached under style 2.
  HandLabel a("Elm", {{0, 0, 100, 0}});
  HandLabel b("Elm", {{100, 0, 200, 0}});
  HandLabel other("Oak", {{200, 0, 300, 0}});
  HandLabel gap("Elm", {{201, 0, 300, 0}});
  CQVDBGeoLayer layer;
  layer.type = 5;
  layer.Attach(5, 1, &a.label);
  layer.Attach(5, 1, &b.label);
  layer.Attach(5, 1, &other.label);
  layer.Attach(5, 1, &gap.label);
  HandLabel styled("Elm", {{300, 0, 400, 0}});
  layer.Attach(5, 2, &styled.label);  // another style: another table
  CQVDTLableMerger merger;
  EXPECT_EQ(merger.AddBArcLable(nullptr, &layer, scratch), 0);
  ASSERT_EQ(merger.AddBArcLable(&key, &layer, scratch), 1);
  EXPECT_EQ(merger.tables.size(), 2u);
  CQVDBEntiy result;
  result.SetID(key);
  ASSERT_EQ(merger.GetMArcLable(&result, scratch), 1);
  // a+b joined; Oak alone; the gap part alone; the other style alone.
  ASSERT_EQ(MergedCount(result), 3);  // two styles: two sets in the layer
  EXPECT_EQ(result.layers[0]->GetSize(), 2);
  // The joined line has the points 0, 100 and 200, with the shared 100 kept once.
  EXPECT_EQ(Merged(result, 0)->GetCount(), 3u);
}

TEST(Merger, RingsPairsAndTheRecordStore) {
  CQVDBBuffer scratch;
  ROAD_LAB_POS_OPEN = 0;
  CQVDBID key = HandKey();
  // Each part ends where another begins: (10, 0), then (10, 10), then back to (0, 0). Every record
  // therefore has a predecessor, and no chain has a place to start.
  HandLabel ring1("R", {{0, 0, 10, 0}}), ring2("R", {{10, 0, 10, 10}}),
      ring3("R", {{10, 10, 0, 0}});
  CQVDBGeoLayer rings;
  rings.type = 5;
  rings.Attach(5, 1, &ring1.label);
  rings.Attach(5, 1, &ring2.label);
  rings.Attach(5, 1, &ring3.label);
  CQVDTLableMerger merger;
  ASSERT_EQ(merger.AddBArcLable(&key, &rings, scratch), 1);
  CQVDBEntiy result;
  EXPECT_EQ(merger.GetMArcLable(&result, scratch), 0);  // a ring has no head
  EXPECT_EQ(MergedCount(result), 0);

  merger.Release();
  // Each of these two ends where the other starts, so both links would be possible. Making both
  // would close a loop without a head; with a single link, records[1] remains the head and the
  // pair can still be emitted.
  HandLabel there("P", {{0, 0, 10, 0}}), back("P", {{10, 0, 0, 0}});
  CQVDBGeoLayer pair;
  pair.type = 5;
  pair.Attach(5, 1, &there.label);
  pair.Attach(5, 1, &back.label);
  ASSERT_EQ(merger.AddBArcLable(&key, &pair, scratch), 1);
  EXPECT_EQ(merger.records[1].next, &merger.records[0]);  // linked one way only
  EXPECT_EQ(merger.records[0].next, nullptr);

  merger.Release();
  // More parts than the record store takes. The count stops at kMaxRecords, and the call still
  // reports success for the parts that fitted.
  std::vector<std::vector<std::uint16_t>> parts(801, std::vector<std::uint16_t>{0, 0, 1, 1});
  HandLabel many("M", parts);
  CQVDBGeoLayer big;
  big.type = 5;
  big.Attach(5, 1, &many.label);
  EXPECT_EQ(merger.AddBArcLable(&key, &big, scratch), 1);
  EXPECT_EQ(merger.recordCount, CQVDTLableMerger::kMaxRecords);
}

TEST(Merger, AnchorsRanksAndTolerance) {
  CQVDBBuffer scratch;
  CQVDBID key = HandKey();
  key.level = 16;  // dataLevel - 2: tolerance 16
  HandLabel anchored("A", {{0, 0, 1, 1, 2, 0, 3, 1, 4, 0, 100, 0}}, 6);
  anchored.label.hasPositions = 1;
  anchored.label.positions.Add(RoadLabPos{0, 0, 2, 0xFF, 2});
  HandLabel bare("B", {{0, 50, 1, 51, 2, 50, 100, 50}}, 3);
  CQVDBGeoLayer layer;
  layer.type = 5;
  layer.Attach(5, 1, &anchored.label);
  layer.Attach(5, 1, &bare.label);
  CQVDTLableMerger merger;
  // Has to be on before the add, because the check below watches AddBArcLable switch it off when
  // it meets the label without positions.
  ROAD_LAB_POS_OPEN = 1;
  ASSERT_EQ(merger.AddBArcLable(&key, &layer, scratch), 1);
  // The bare label had no positions, which closes anchors for the query.
  EXPECT_EQ(ROAD_LAB_POS_OPEN.load(), 0);
  // Switched on again by hand so that GetMArcLable runs with anchors on and leaves out the chain
  // that has none.
  ROAD_LAB_POS_OPEN = 1;
  CQVDBEntiy result;
  result.SetID(key);
  ASSERT_EQ(merger.GetMArcLable(&result, scratch), 1);
  ASSERT_EQ(MergedCount(result), 1);  // the chain without anchors is left out
  CQVDBGeoMArcLable* label = Merged(result, 0);
  // Rank 6 belongs to the anchored label and 3 to the bare one, so this tells which chain
  // survived.
  EXPECT_EQ(label->rank, 6);
  ASSERT_EQ(label->positions.GetSize(), 1);
  EXPECT_FLOAT_EQ(label->positions[0].x, 2.0f);  // the anchor took its point
  // Tolerance 16 thins the wiggles but keeps the anchored point.
  EXPECT_LT(label->GetCount(), 6u);
  bool keptAnchor = false;
  // The x values are small whole numbers in a tile whose left edge is 0, so the exact float
  // comparison is sound.
  for (unsigned i = 0; i < label->GetCount(); ++i) keptAnchor |= label->GetData()[3 * i] == 2.0f;
  EXPECT_TRUE(keptAnchor);

  // Anchors off: every chain is emitted; merged labels sort by rank.
  merger.Release();
  // Both the merger and the result still hold the anchored run; clearing them makes the count of 2
  // come from this run alone.
  result.Release();
  ROAD_LAB_POS_OPEN = 0;
  ASSERT_EQ(merger.AddBArcLable(&key, &layer, scratch), 1);
  ASSERT_EQ(merger.GetMArcLable(&result, scratch), 1);
  EXPECT_EQ(MergedCount(result), 2);
  merger.Release();
}
