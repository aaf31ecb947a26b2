// Decoding one traffic tile record: the bounds every offset and length is
// held to, written as hostile datagen records, each read from a buffer of
// exactly its size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/traffic_indoor/traffic/CQVIDDataTMPEntity.h"
#include "tools/datagen/traffic_package.h"

namespace {

using _korva_vi::CQVIDDataTMPEntity;
namespace dg = korva::datagen;

dg::TrafficElement ElementOf(std::vector<dg::TrafficGroup> groups,
                             std::vector<std::uint8_t> states) {
  dg::TrafficElement e;
  e.groups = std::move(groups);
  e.states = std::move(states);
  return e;
}

dg::TrafficGroup Group(std::int32_t style, std::vector<dg::TrafficArc> arcs) {
  dg::TrafficGroup g;
  g.style = style;
  g.arcs = std::move(arcs);
  return g;
}

// Two elements: two groups holding three arcs, then one group of one arc.
dg::TrafficRecord Base() {
  dg::TrafficRecord r;
  r.left = 100;
  r.bottom = 200;
  r.right = 8292;
  r.top = 8392;
  r.elements = {ElementOf({Group(100, {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 4}}}),
                           Group(200, {{{5, 5}, {6, 6}}})},
                          {1, 2, 3}),
                ElementOf({Group(300, {{{7, 7}, {8, 8}}})}, {1})};
  return r;
}

// A record of one element whose first group is `first` and whose other
// `references - 1` groups point at it.
dg::TrafficRecord Referenced(const dg::TrafficGroup& first, int references) {
  std::vector<dg::TrafficGroup> groups(static_cast<std::size_t>(references), Group(1, {}));
  groups[0] = first;
  dg::TrafficElement element = ElementOf(groups, {});
  for (int g = 1; g < references; ++g) {
    // Offsets count from the start of the element: a 4-byte group count, then one 4-byte offset
    // per group, then the first group. With 2 references that is 4 + 4 * 2 = 12, with 40 it is
    // 164.
    element.group_offsets[static_cast<std::size_t>(g)] = 4 + 4 * static_cast<unsigned>(references);
  }
  dg::TrafficRecord record = Base();
  record.elements = {element};
  // The tests using this record call ReadShape alone, so no state part has to match the repeated
  // arcs.
  record.with_state = false;
  return record;
}

// The record in a buffer of exactly its size, so ASan sees any read past it.
struct Exact {
  explicit Exact(const dg::Bytes& bytes)
      : data(std::make_unique<char[]>(bytes.size())), size(static_cast<unsigned>(bytes.size())) {
    std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  std::unique_ptr<char[]> data;
  unsigned size;
};

struct Outcome {
  int shape;  // ReadShape's error
  int state;  // ReadState's error after a successful shape
};

// Decodes in the required order, shape before state, and checks on the way what must hold for any
// record: the return code and the error agree, and a failure leaves no elements. A state of -1 in
// the result means ReadState was not reached.
Outcome Read(const dg::TrafficRecord& record, CQVIDDataTMPEntity& entity) {
  const Exact bytes(dg::traffic_record(record));
  // Starting from a non-zero value makes the later check for 0 prove that ReadShape writes the
  // error on success too, not just on failure.
  int error = -1;
  if (entity.ReadShape(bytes.data.get(), bytes.size, error) != 0) {
    EXPECT_NE(error, 0);
    EXPECT_TRUE(entity.elements.empty()) << "a refused shape leaves nothing";
    return {error, -1};
  }
  EXPECT_EQ(error, 0);
  error = -1;
  const int rc = entity.ReadState(bytes.data.get(), bytes.size, error);
  EXPECT_EQ(rc == 0, error == 0);
  // A refused state also discards the shape decoded before it, so a caller never sees arcs without
  // their states.
  if (rc != 0) {
    EXPECT_TRUE(entity.elements.empty());
  }
  return {0, error};
}

// Each case spoils one thing in an otherwise valid record, so the expected error names the check
// that caught it. {code, -1} is a refused shape; {0, code} is a shape that decodes followed by a
// refused state.
TEST(TrafficTileRecordTest, EveryOffsetAndLengthIsHeldToItsPart) {
  using namespace _korva_vi;
  struct Case {
    const char* name;
    std::function<void(dg::TrafficRecord&)> change;
    Outcome expected;
  };
  // The group count 0x80000001 aims at 32-bit wrapping: times 4 bytes per table entry it becomes
  // 4, the size of a table for one group, which is what element 1 really holds.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, {0, 0}},
      {"kind 3", [](auto& r) { r.kind = 3; }, {kTrafficRecordHead, -1}},
      {"version 12", [](auto& r) { r.version = 12; }, {kTrafficRecordHead, -1}},
      {"no shape part", [](auto& r) { r.with_shape = false; }, {kTrafficRecordHead, -1}},
      {"shape length 0", [](auto& r) { r.shape_length = 0; }, {kTrafficRecordHead, -1}},
      {"shape longer than the record",
       [](auto& r) { r.shape_length = 100000; },
       {kTrafficRecordHead, -1}},
      {"shape of one byte", [](auto& r) { r.shape_length = 1; }, {kTrafficRecordElements, -1}},
      {"next element before its own",
       [](auto& r) {
         // The pair is index and value: element 1 is given offset 6, in front of where its
         // predecessor's data lies.
         r.element_offsets = {{1, 6}};
       },
       {kTrafficRecordElements, -1}},
      {"element beyond the part",
       [](auto& r) {
         r.element_offsets = {{0, 100000}};
       },
       {kTrafficRecordElements, -1}},
      {"no groups",
       [](auto& r) { r.elements[1].announced_groups = 0; },
       {kTrafficRecordGroups, -1}},
      {"group count with its top bit",
       [](auto& r) { r.elements[1].announced_groups = 0x80000001u; },
       {kTrafficRecordGroups, -1}},
      {"group table past the element",
       [](auto& r) { r.elements[1].announced_groups = 40; },
       {kTrafficRecordGroups, -1}},
      {"group offset with its top bit",
       [](auto& r) {
         // Read as a signed number this offset is negative and would pass a plain upper-limit
         // comparison, so it is tested apart from the merely too large 500 below.
         r.elements[0].group_offsets = {{1, 0x80000010u}};
       },
       {kTrafficRecordGroups, -1}},
      {"group offset past the element",
       [](auto& r) {
         r.elements[0].group_offsets = {{1, 500}};
       },
       {kTrafficRecordGroups, -1}},
      {"negative arc count",
       [](auto& r) {
         r.elements[0].arc_counts = {{1, -1}};
       },
       {kTrafficRecordGroups, -1}},
      {"negative arc length",
       [](auto& r) {
         // The key is group and arc, here the first arc of the first group. A negative length
         // would move the reading position backwards if it were added unchecked.
         r.elements[0].arc_lengths = {{{0, 0}, -8}};
       },
       {kTrafficRecordGroups, -1}},
      {"arcs past the element",
       [](auto& r) {
         r.elements[1].arc_lengths = {{{0, 0}, 400}};
       },
       {kTrafficRecordGroups, -1}},
      {"arc length not a whole point",
       [](auto& r) {
         // Six bytes stay inside the element, so the group check lets them through and the refusal
         // comes from the arc stage, unlike the 400 above.
         r.elements[1].arc_lengths = {{{0, 0}, 6}};
       },
       {kTrafficRecordArcs, -1}},
      {"element without arcs",
       [](auto& r) { r.elements[1].groups[0].arcs.clear(); },
       {kTrafficRecordArcs, -1}},
      {"state count short of the arcs",
       [](auto& r) { r.elements[0].state_count = 2; },
       {0, kTrafficRecordState}},
      {"state offset past the part",
       [](auto& r) {
         r.state_offsets = {{0, 5000}};
       },
       {0, kTrafficRecordState}},
      {"state values past the part", [](auto& r) { r.state_cut = 1; }, {0, kTrafficRecordState}},
      {"state bits 6", [](auto& r) { r.state_bits = 6; }, {0, kTrafficRecordState}},
      {"no state part", [](auto& r) { r.with_state = false; }, {0, kTrafficRecordHead}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record and a fresh entity per case keep one case's damage or leftovers out of the
    // next.
    dg::TrafficRecord record = Base();
    c.change(record);
    CQVIDDataTMPEntity entity;
    const Outcome got = Read(record, entity);
    EXPECT_EQ(got.shape, c.expected.shape);
    EXPECT_EQ(got.state, c.expected.state);
  }
}

TEST(TrafficTileRecordTest, OverlappingGroupsAreEachDecodedUpToTheArcLimit) {
  // Group 1 points at group 0: its arcs come twice, and the state counts them.
  dg::TrafficRecord twice = Base();
  // 4 + 4 * 2 = 12 is where group 0 starts, so group 1's own single arc is no longer reached. The
  // element now yields 2 + 2 arcs, and the state list needs four values.
  twice.elements[0].group_offsets = {{1, 4 + 4 * 2}};
  twice.elements[0].states = {1, 2, 3, 1};
  CQVIDDataTMPEntity entity;
  ASSERT_EQ(Read(twice, entity).state, 0);
  ASSERT_EQ(entity.elements[0].arcs.size(), 4u);
  std::vector<int> styles;
  for (const auto& arc : entity.elements[0].arcs) styles.push_back(arc.style);
  // An arc's style is its group's style plus its state. Both passes read group 0 with style 100,
  // so states 1, 2, 3, 1 give 101, 102, 103, 101 and group 1's 200 does not appear.
  EXPECT_EQ(styles, (std::vector<int>{101, 102, 103, 101}));

  // 2 x 32767 arcs fit the 16-bit total; a third reference does not.
  for (const int references : {2, 3}) {
    SCOPED_TRACE(references);
    dg::TrafficGroup first = Group(1, {});
    // 32767 is the largest signed 16-bit count. Three references make 98301 arcs, above 65535,
    // while covering about three times the part, so the arc total refuses the record and not the
    // coverage limit.
    first.arcs.resize(32767);  // arcs without points
    const Exact bytes(dg::traffic_record(Referenced(first, references)));
    int error = 0;
    CQVIDDataTMPEntity big;
    if (references == 2) {
      ASSERT_EQ(big.ReadShape(bytes.data.get(), bytes.size, error), 0);
      EXPECT_EQ(big.elements[0].totalArcs, 65534u);
    } else {
      EXPECT_EQ(big.ReadShape(bytes.data.get(), bytes.size, error), -1);
      EXPECT_EQ(error, _korva_vi::kTrafficRecordArcs);
    }
  }
}

// Shared groups let a short record expand into a very large decode. One 2000-point arc fills
// nearly the whole part, so 3 references cover about three times its size and pass, while 40 cover
// about forty times and are refused.
TEST(TrafficTileRecordTest, GroupsMayNotCoverMoreThanFourTimesTheShapePart) {
  dg::TrafficArc longArc;
  for (int i = 0; i < 2000; ++i) longArc.emplace_back(i % 1024, i / 2);
  for (const int references : {3, 40}) {
    SCOPED_TRACE(references);
    const Exact bytes(dg::traffic_record(Referenced(Group(1, {longArc}), references)));
    int error = 0;
    CQVIDDataTMPEntity entity;
    const int rc = entity.ReadShape(bytes.data.get(), bytes.size, error);
    if (references == 3) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(entity.elements[0].arcs.size(), 3u);
      // The last reference is checked because it must hold its own complete set of points, not an
      // empty or shortened arc.
      EXPECT_EQ(entity.elements[0].arcs[2].arc.GetCount(), 2000u);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(error, _korva_vi::kTrafficRecordTooLarge);
    }
  }
}

TEST(TrafficTileRecordTest, AStateMustCoverTheSameElementsAndCopiesAreDeep) {
  CQVIDDataTMPEntity entity;
  ASSERT_EQ(Read(Base(), entity).state, 0);
  // Copied before the failing ReadState below empties the original; the later checks on the copy
  // would fail if the two shared storage.
  CQVIDDataTMPEntity copy = entity;
  dg::TrafficRecord one = Base();
  // The record stays well formed but describes one element, while the entity holds two from its
  // shape.
  one.elements.pop_back();
  const Exact bytes(dg::traffic_record(one));
  int error = 0;
  EXPECT_EQ(entity.ReadState(bytes.data.get(), bytes.size, error), -1);
  EXPECT_EQ(error, _korva_vi::kTrafficRecordState);
  EXPECT_TRUE(entity.elements.empty());
  ASSERT_EQ(copy.elements.size(), 2u);
  EXPECT_EQ(copy.elements[0].arcs[1].arc.GetCount(), 3u);
  EXPECT_EQ(copy.elements[1].arcs[0].style, 301);
  // The state of another tile, however well formed.
  CQVIDDataTMPEntity shape;
  ASSERT_EQ(Read(Base(), shape).state, 0);
  dg::TrafficRecord moved = Base();
  // One unit of difference in the bound is enough to refuse the state, although elements and arc
  // counts match.
  moved.left += 1;
  const Exact other(dg::traffic_record(moved));
  EXPECT_EQ(shape.ReadState(other.data.get(), other.size, error), -1);
  EXPECT_EQ(error, _korva_vi::kTrafficRecordBound);
  // A null buffer with a non-zero size must be refused by both readers before anything is read.
  EXPECT_EQ(entity.ReadState(nullptr, 100, error), -1);
  EXPECT_EQ(entity.ReadShape(nullptr, 100, error), -1);
}

}  // namespace
