// The label occupancy mask: clipping, rank decisions and displacement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/tagLableMask.h"

namespace _korva_framework {
namespace {

// The grid as rows of '0'/'1' (any taken cell shows as '1').
std::vector<std::string> rows(const tagLableMask& mask) {
  std::vector<std::string> out;
  for (int r = 0; r < mask.height; ++r) {
    std::string row;
    // Cells lie row by row, so column c of row r is at r * width + c.
    for (int c = 0; c < mask.width; ++c)
      row += mask.cells[static_cast<std::size_t>(r * mask.width + c)] ? '1' : '0';
    out.push_back(row);
  }
  return out;
}

struct Owner {
  // What giveUp returns to the mask: zero refuses the removal, and the label then keeps its record
  // and cells.
  int agrees = 1;
  // Keys in the order the mask asked for them, refusals included.
  std::vector<std::string> asked;
};

// Places a label: marks its cells and registers its record.
void place(tagLableMask& mask, const char* key, std::uint32_t rank, CVRect rect, Owner* owner) {
  auto record = std::make_unique<tagLableMaskRecord>();
  // Without an owner giveUp stays empty, which the mask takes as consent. With one, the callback
  // holds a bare pointer, so the owner must be alive whenever the mask may still ask.
  if (owner != nullptr) {
    record->giveUp = [owner](const CVString& k) {
      std::string text;
      for (int i = 0; i < k.GetLength(); ++i) text += static_cast<char>(k.GetBuffer()[i]);
      owner->asked.push_back(text);
      return owner->agrees;
    };
  }
  record->rank = rank;
  record->rect = rect;
  // The cells marked must be those of the record's rect, since a later displacement frees the
  // cells by that rect.
  mask.SetMask(rect, 1);
  mask.AddLabel(CVString(key), std::move(record));
}

TEST(LabelMask, RectanglesAreClippedToTheGridOnEverySide) {
  tagLableMask mask;
  mask.SetSize(6, 4);
  // Right and bottom are exclusive: what remains is columns 0 and 1 of rows 0 and 1.
  mask.SetMask(CVRect(-2, -3, 2, 2), 1);  // clipped left and top
  mask.SetMask(CVRect(4, 2, 9, 9), 1);    // clipped right and bottom
  mask.SetMask(CVRect(-5, 1, 0, 3), 1);   // wholly left: right not positive
  mask.SetMask(CVRect(1, -5, 3, 0), 1);   // wholly above: bottom not positive
  mask.SetMask(CVRect(7, 0, 9, 2), 1);    // wholly right: empty after clipping
  mask.SetMask(CVRect(2, 1, 2, 3), 1);    // empty
  EXPECT_EQ(rows(mask), (std::vector<std::string>{"110000", "110000", "000011", "000011"}));
  // A value of 0 frees cells, and the oversized rectangle is clipped just as when marking.
  mask.SetMask(CVRect(-10, -10, 100, 100), 0);
  EXPECT_EQ(rows(mask), (std::vector<std::string>{"000000", "000000", "000000", "000000"}));
}

struct TwoLabels : ::testing::Test {
  tagLableMask mask;
  Owner owner;
  void SetUp() override {
    // Low takes columns 0 to 3 and mid columns 4 to 7, both in rows 0 and 1, so a rectangle across
    // column 4 meets the two at once.
    mask.SetSize(12, 4);
    place(mask, "low", 3, CVRect(0, 0, 4, 2), &owner);
    place(mask, "mid", 5, CVRect(4, 0, 8, 2), &owner);
  }
};

TEST_F(TwoLabels, AnEqualRankLosesAndNothingIsRemoved) {
  // Rank 5 beats low (3) but only equals mid (5). One label that holds its place decides for all,
  // and it does so before any owner is asked, so low survives too.
  EXPECT_EQ(mask.PKRank(5, CVRect(2, 0, 6, 3), nullptr), 0);
  EXPECT_NE(mask.FindLabel(CVString("low")), nullptr);
  EXPECT_NE(mask.FindLabel(CVString("mid")), nullptr);
  EXPECT_TRUE(owner.asked.empty());
  EXPECT_EQ(rows(mask)[0], "111111110000");
}

TEST_F(TwoLabels, AHigherRankDisplacesEveryLabelItMeets) {
  EXPECT_EQ(mask.PKRank(6, CVRect(2, 0, 6, 3), nullptr), 1);
  EXPECT_EQ(mask.FindLabel(CVString("low")), nullptr);
  EXPECT_EQ(mask.FindLabel(CVString("mid")), nullptr);
  // The displaced labels lose their whole rectangles, including columns 0, 1, 6 and 7 outside the
  // newcomer's. The newcomer's own cells are not marked: PKRank only makes room, and placing is
  // left to the caller.
  EXPECT_EQ(rows(mask), (std::vector<std::string>{"000000000000", "000000000000", "000000000000",
                                                  "000000000000"}));
  EXPECT_EQ(owner.asked.size(), 2u);
}

TEST_F(TwoLabels, NoIntersectionDecidesNothing) {
  // Left 8 equals mid's right edge, and in the next call top 2 equals both labels' bottom edge.
  // The 0 returned here is the same as for a lost contest.
  EXPECT_EQ(mask.PKRank(9, CVRect(8, 0, 12, 4), nullptr), 0) << "touching edges do not intersect";
  EXPECT_EQ(mask.PKRank(9, CVRect(0, 2, 8, 4), nullptr), 0);
  EXPECT_NE(mask.FindLabel(CVString("low")), nullptr);
  EXPECT_TRUE(owner.asked.empty());
}

TEST_F(TwoLabels, AnOwnerThatRefusesKeepsItsRecordAndCells) {
  Owner stubborn;
  stubborn.agrees = 0;
  place(mask, "kept", 1, CVRect(8, 2, 12, 4), &stubborn);
  // The rectangle covers the whole grid and rank 7 beats all three labels. The result is 1 even
  // though one owner refuses, so a win does not promise that every cell is free.
  EXPECT_EQ(mask.PKRank(7, CVRect(0, 0, 12, 4), nullptr), 1);
  EXPECT_EQ(stubborn.asked, (std::vector<std::string>{"kept"}));
  ASSERT_NE(mask.FindLabel(CVString("kept")), nullptr);
  EXPECT_EQ(mask.FindLabel(CVString("low")), nullptr);
  EXPECT_EQ(rows(mask), (std::vector<std::string>{"000000000000", "000000000000", "000000001111",
                                                  "000000001111"}));
}

TEST_F(TwoLabels, SeveralRectanglesConflictWhenAnyOfThemMeetsALabel) {
  place(mask, "far", 2, CVRect(10, 2, 12, 4), nullptr);  // no owner: gives up
  CVArray<CVRect> curved;
  curved.Add(CVRect(1, 1, 2, 2));
  curved.Add(CVRect(10, 3, 11, 4));
  // Mid has the same rank of 5 and would block, but neither rectangle touches its columns 4 to 7.
  EXPECT_EQ(mask.PKRank(5, curved), 1) << "meets low (3) and far (2), not mid";
  EXPECT_EQ(mask.FindLabel(CVString("low")), nullptr);
  EXPECT_EQ(mask.FindLabel(CVString("far")), nullptr);
  EXPECT_NE(mask.FindLabel(CVString("mid")), nullptr);
  // This third rectangle lies inside mid. Low and far are already gone, so mid alone decides the
  // next call.
  curved.Add(CVRect(5, 1, 6, 2));
  EXPECT_EQ(mask.PKRank(5, curved), 0) << "mid's rank is not lower";
  EXPECT_NE(mask.FindLabel(CVString("mid")), nullptr);
}

TEST_F(TwoLabels, RemovingKeysSkipsUnknownOnesAndReplacingAKeyFreesTheOldRecord) {
  CVArray<CVString> keys;
  keys.Add(CVString("nobody"));
  keys.Add(CVString("mid"));
  // The unknown key comes first, which shows that the loop carries on past it to mid. Removal by
  // key asks the owner as well.
  mask.RemoveKey(keys);
  EXPECT_EQ(mask.FindLabel(CVString("mid")), nullptr);
  EXPECT_EQ(owner.asked, (std::vector<std::string>{"mid"}));
  // The key is still registered with rank 3; finding rank 8 afterwards shows that the new record
  // took its place.
  place(mask, "low", 8, CVRect(0, 2, 2, 4), nullptr);
  EXPECT_EQ(mask.FindLabel(CVString("low"))->rank, 8u);
}

}  // namespace
}  // namespace _korva_framework
