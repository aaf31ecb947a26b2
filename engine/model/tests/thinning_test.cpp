/*
 * Tests how map entities are thinned for a display level and how their containers are edited. The
 * level in the entity's key yields a tolerance for simplifying lines and a one-bit mask for
 * choosing objects. Objects go into a layer, the layer into an entity, and Rare then thins that
 * entity with a scratch buffer, so the key must be filled in first. The remaining tests cover
 * adding, merging and ranking within layers and sets, and the joint bounds of entity sets.
 */
#include <gtest/gtest.h>

#include "engine/base/CQVDBBuffer.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/model/tests/model_test_support.h"

using namespace _korva_vi;
using model_test::Ascii;

namespace {

// The default mask has all eight bits set, so such a label matches every level of its row.
CQVDBGeoMPointLable Label(int rank, const char* name, std::uint8_t mask = 255) {
  CQVDBGeoMPointLable l;
  l.rank = static_cast<std::uint16_t>(rank);
  l.name = name;
  l.levelMask = mask;
  return l;
}

}  // namespace

TEST(Thinning, ToleranceAndMaskFollowTheKeysLevels) {
  CQVDBID key;
  key.dataLevel = 17;
  key.baseLevel = 15;
  // The expected tolerances follow 1 << (dataLevel - level): 1 << 2 = 4 at level 15 and 1 << 0 = 1
  // at 17. Past the data level it is 0.
  for (auto [level, tolerance] : {std::pair{15, 4u}, {17, 1u}, {18, 0u}}) {
    key.level = static_cast<std::uint8_t>(level);
    EXPECT_EQ(DisplayTolerance(key), tolerance) << level;
  }
  key.level = 15;
  EXPECT_EQ(DisplayMask(key), 0x80);  // the row's first level: bit 7
  key.level = 22;
  // The bit is 7 - (level - baseLevel), here 7 - (22 - 15) = 0, so a row spans eight levels, 15 to
  // 22.
  EXPECT_EQ(DisplayMask(key), 0x01);
  key.level = 14;
  EXPECT_EQ(DisplayMask(key), 0);  // below the row
}

TEST(Thinning, HidesObjectsOffTheLevelAndFallsBackToLevel19) {
  CQVDBEntiy entity;
  entity.id.baseLevel = 15;
  entity.id.dataLevel = 17;
  entity.id.level = 20;  // bit 2
  CQVDBGeoLayer layer;
  layer.type = 3;
  CQVDBGeoMPointLable at19 = Label(1, "nineteen", 1 << 3);  // level 19 = bit 3
  CQVDBGeoMPointLable at16 = Label(2, "sixteen", 1 << 6);
  layer.Add(3, 0, &at19);
  layer.Add(3, 0, &at16);
  entity.Add(layer);
  CQVDBBuffer scratch;
  EXPECT_EQ(entity.Rare(nullptr), 0);
  ASSERT_EQ(entity.Rare(&scratch), 1);
  const CQVDBGeoObjSet* set = entity.layers[0]->sets[0];
  ASSERT_EQ(set->objects.GetSize(), 2);
  EXPECT_NE(set->objects[0], nullptr);  // nothing has bit 2, so level 19 shows
  // A hidden object leaves a null in its slot, so the size stays 2 until Sort and readers must
  // check each entry.
  EXPECT_EQ(set->objects[1], nullptr);

  // A copy of a thinned set is empty but keeps type and style.
  CQVDBGeoObjSet copy(*set);
  EXPECT_EQ(copy.objects.GetSize(), 0);
  EXPECT_EQ(copy.GetType(), 3);
  // Sorting drops the null entries.
  CQVDBGeoObjSet sorted(*entity.layers[0]->sets[0]);
  entity.Sort();
  EXPECT_EQ(entity.layers[0]->sets[0]->objects.GetSize(), 1);
}

TEST(Thinning, LinesAreSimplifiedWithTheTolerance) {
  CQVDBEntiy entity;
  entity.id.baseLevel = 15;
  entity.id.dataLevel = 17;
  entity.id.level = 15;  // tolerance 4, bit 7
  CQVDBGeoBArc line;
  const unsigned char record[] = {0x80, 0, 0, 0, 0, 5, 0, 1, 0, 10, 0, 0, 0};
  ASSERT_EQ(line.Read(reinterpret_cast<const char*>(record), sizeof record, 0), 13u);
  CQVDBGeoLayer layer;
  layer.type = 4;
  layer.Add(4, 9, &line);
  entity.Add(layer);
  CQVDBBuffer scratch;
  entity.Rare(&scratch);
  // The simplified line is read from the entity's set, not from the local one; the cast holds
  // because the set was filled with a CQVDBGeoBArc.
  const auto* thinned = static_cast<const CQVDBGeoBArc*>(entity.layers[0]->sets[0]->objects[0]);
  EXPECT_EQ(thinned->GetCount(), 2u);
}

TEST(Thinning, LayerAndSetEditing) {
  CQVDBGeoLayer layer;
  layer.type = 4;
  CQVDBGeoObj odd;
  odd.SetObjType(11);
  EXPECT_EQ(layer.Add(11, 3, &odd), 1);
  ASSERT_EQ(layer.GetSize(), 1);
  // Type 11 still gets a set and a return of 1, yet no object is stored in it.
  EXPECT_EQ(layer.sets[0]->objects.GetSize(), 0);
  EXPECT_EQ(layer.Add(11, 3, nullptr), 0);
  CQVDBGeoBArc line;
  EXPECT_EQ(layer.Attach(4, 3, &line), 1);
  EXPECT_EQ(layer.Attach(4, 3, &line), 1);
  EXPECT_EQ(layer.GetSize(), 2);
  // The same pointer attached twice counts twice: duplicates are not filtered. The second argument
  // matches the earlier one, so it is the type that called for a second set.
  EXPECT_EQ(layer.sets[1]->objects.GetSize(), 2);
  CQVDBGeoObjSet set;
  EXPECT_EQ(layer.AML(set), 0);  // not a label layer

  CQVDBGeoLayer labels;
  labels.type = 3;
  CQVDBGeoObjSet source;
  source.Init(3);
  CQVDBGeoMPointLable a = Label(5, "b"), b = Label(5, "a"), c = Label(9, "z");
  source.Attach(&a);
  source.Attach(&b);
  source.Attach(&c);
  ASSERT_EQ(labels.AML(source), 1);
  ASSERT_EQ(labels.GetSize(), 1);
  labels.SortByRank();
  const auto& sorted = labels.sets[0]->objects;
  ASSERT_EQ(sorted.GetSize(), 3);
  // Higher rank comes first, so 9 precedes both labels of rank 5.
  EXPECT_EQ(Ascii(static_cast<CQVDBGeoMPointLable*>(sorted[0])->name), "z");
  EXPECT_EQ(Ascii(static_cast<CQVDBGeoMPointLable*>(sorted[1])->name), "a");  // equal ranks by text
  EXPECT_EQ(Ascii(static_cast<CQVDBGeoMPointLable*>(sorted[2])->name), "b");

  CQVDBGeoMArcLable low, high;
  low.rank = 1;
  high.rank = 7;
  CQVDBGeoObjSet merged;
  merged.Init(6);
  merged.Attach(&low);
  merged.Attach(&high);
  merged.SortByRank();
  // Comparing addresses shows that Attach keeps the pointer it was given and that sorting moves
  // only pointers.
  EXPECT_EQ(merged.objects[0], &high);
  CQVDBGeoObj* none = nullptr;
  CQVDBGeoObj* some = &low;
  // The comparators receive pointers to array slots, and a null in either slot counts as a tie
  // instead of being dereferenced.
  EXPECT_EQ(CQVBTCallBack_Compare_ARCRank(&none, &some), 0);
  EXPECT_EQ(CQVBTCallBack_Compare_POIRank(&some, &none), 0);
}

TEST(Thinning, EntitySetsTakeOnlyEntitiesWithARectangle) {
  CQVDBEntiySet set;
  EXPECT_EQ(set.IsValid(), 0);
  CQVDBEntiy flat;
  // Top and bottom are both 10, so the rectangle has no height and is refused.
  flat.id.bound = CVRect(0, 10, 10, 10);
  EXPECT_EQ(set.Attach(&flat), 0);
  EXPECT_EQ(set.Attach(nullptr), 0);
  EXPECT_EQ(set.IsValid(), 0);
  CQVDBEntiy a;
  a.id.bound = CVRect(0, 10, 10, 0);
  CQVDBEntiy b;
  b.id.bound = CVRect(20, 40, 30, 5);
  EXPECT_EQ(set.Attach(&a), 1);
  EXPECT_EQ(set.Add(b), 1);
  EXPECT_EQ(set.IsValid(), 1);
  EXPECT_EQ(set.GetBound().left, 0);
  // Top is the larger edge, so the union takes the maximum of top and right, max(10, 40) = 40, and
  // the minimum of left and bottom.
  EXPECT_EQ(set.GetBound().top, 40);
  EXPECT_EQ(set.GetBound().right, 30);
  EXPECT_EQ(set.GetBound().bottom, 0);
  // Index 5 lies beyond the two entries held, so the insertion is refused.
  EXPECT_EQ(set.InsertAt(5, std::make_unique<CQVDBEntiy>(a)), 0);
  EXPECT_EQ(set.InsertAt(0, std::make_unique<CQVDBEntiy>(b)), 1);
  EXPECT_EQ(set.GetData().GetSize(), 3);
  CQVDBEntiySet copy(set);
  set.Release();
  EXPECT_EQ(copy.GetData().GetSize(), 3);
  // The copy outlives Release on its source, and its first entry is the copy of b inserted at the
  // front.
  EXPECT_EQ(copy.GetData()[0]->id.bound.left, 20);
}
