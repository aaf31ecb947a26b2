// Entity queries: the filter, sort, bounds and centre texts, which keys are
// sent, and the refusals.
#include <gtest/gtest.h>

#include "trace/query/PNXEntityManager.h"
#include "trace/query/tests/query_fixture.h"

namespace querytest {
namespace {

using korva::trace_service::QueryRequest;
using tracesdk::query::coordinate_list_text;
using tracesdk::query::entity_filter_text;

TEST(EntityTexts, FilterConditionsJoinInOrderAndEmptyFiltersSendNothing) {
  PNXQueryEntityFilterOption filter;
  EXPECT_EQ(entity_filter_text(filter), "");
  filter.entityNames = std::vector<std::string>{};
  filter.columnKey = korva::ValueDictionary{};
  EXPECT_EQ(entity_filter_text(filter), "");
  filter.entityNames = std::vector<std::string>{"car-1", "car-2"};
  filter.activeTime = 1700000000;
  EXPECT_EQ(entity_filter_text(filter), "entity_names:car-1,car-2|active_time:1700000000");
  filter.inactiveTime = 5;
  filter.columnKey =
      korva::ValueDictionary{{"city", korva::Value("Beijing")}, {"seats", korva::Value(7)}};
  EXPECT_EQ(entity_filter_text(filter),
            "entity_names:car-1,car-2|active_time:1700000000|inactive_time:5|city:Beijing|seats:7");
}

TEST(EntityTexts, ASeparatorInANameOrValueRefusesTheFilter) {
  const char* bad[] = {"a,b", "a|b", "a:b"};
  for (const char* text : bad) {
    PNXQueryEntityFilterOption names;
    names.entityNames = std::vector<std::string>{"ok", text};
    EXPECT_FALSE(entity_filter_text(names)) << text;
    PNXQueryEntityFilterOption value;
    value.columnKey = korva::ValueDictionary{{"city", korva::Value(text)}};
    EXPECT_FALSE(entity_filter_text(value)) << text;
    PNXQueryEntityFilterOption column;
    column.columnKey = korva::ValueDictionary{{text, korva::Value("x")}};
    EXPECT_FALSE(entity_filter_text(column)) << text;
  }
}

TEST(EntityTexts, CoordinateListsUseSixFixedDecimals) {
  EXPECT_EQ(coordinate_list_text({{39.915, 116.404}, {-1.5, 0}}),
            "39.915000,116.404000;-1.500000,0.000000");
  EXPECT_EQ(coordinate_list_text({}), "");
}

class EntityQueryTest : public QueryServiceTest {
 protected:
  PNXEntityAction& entity = PNXEntityAction::sharedInstance();
  using Delegate = std::shared_ptr<EntityRecorder>;
};

TEST_F(EntityQueryTest, AddSendsCustomColumnsAfterAndOverTheEntityKeys) {
  PNXAddEntityRequest request(std::string("car-9"), std::string("blue van"),
                              korva::ValueDictionary{{"entity_desc", korva::Value("from column")},
                                                     {"plate", korva::Value("B-123")}},
                              0, 3);
  auto [sent, answer] =
      exchangeWith<EntityRecorder>([&](Delegate d) { entity.addEntityWith(&request, d); });
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/entity/add");
  EXPECT_EQ(sent.param("entity_name"), "car-9");
  EXPECT_EQ(sent.param("entity_desc"), "from column");
  EXPECT_EQ(sent.param("plate"), "B-123");
  EXPECT_EQ(sent.param("service_id"), "0");
  EXPECT_EQ(answer.json.find("status")->toInteger(-1), 0);
  EXPECT_EQ(answer.json.find("tag")->toInteger(), 3);
}

TEST_F(EntityQueryTest, ServiceIdIsAlwaysSentByListButNotAsZeroBySearches) {
  PNXQueryEntityRequest list(nullptr, 0, 0, 0, 0, 1);
  auto [listed, a1] =
      exchangeWith<EntityRecorder>([&](Delegate d) { entity.queryEntityWith(&list, d); });
  EXPECT_EQ(listed.path, "/entity/list");
  EXPECT_EQ(listed.param("service_id"), "0");
  for (const char* key : {"filter", "coord_type_output", "page_index", "page_size"}) {
    EXPECT_EQ(listed.count(key), 0u) << key;
  }
  PNXSearchEntityRequest search(std::string("car"), nullptr, nullptr, 4, 0, 0, 0, 2);
  auto [searched, a2] =
      exchangeWith<EntityRecorder>([&](Delegate d) { entity.searchEntityWith(&search, d); });
  EXPECT_EQ(searched.count("service_id"), 0u);
  EXPECT_EQ(searched.count("coord_type_output"), 0u);  // 4 is not refused, and sends nothing
  EXPECT_EQ(searched.param("query"), "car");
}

TEST_F(EntityQueryTest, SearchKeysFollowTheRequestAndItsSharedOptions) {
  auto filter = std::make_shared<PNXQueryEntityFilterOption>();
  auto sort = std::make_shared<PNXSearchEntitySortByOption>();
  sort->fieldName = std::string("loc_time");
  sort->sortType = 2;
  PNXAroundSearchEntityRequest around({39.9, 116.4}, 2, 500, filter, sort, 3, 2, 10, 9, 1);
  filter->entityNames = std::vector<std::string>{"a", "b"};  // changed after the request was made
  auto [sent, answer] =
      exchangeWith<EntityRecorder>([&](Delegate d) { entity.aroundSearchEntityWith(&around, d); });
  EXPECT_EQ(sent.path, "/entity/aroundsearch");
  EXPECT_EQ(sent.param("center"), "39.9,116.4");
  EXPECT_EQ(sent.param("radius"), "500");
  EXPECT_EQ(sent.param("coord_type_input"), "gcj02");
  EXPECT_EQ(sent.param("coord_type_output"), "kr09ll");
  EXPECT_EQ(sent.param("filter"), "entity_names:a,b");
  EXPECT_EQ(sent.param("sortby"), "loc_time:desc");
  EXPECT_EQ(sent.param("page_index"), "2");
  EXPECT_EQ(sent.param("page_size"), "10");
  EXPECT_EQ(sent.param("service_id"), "9");

  sort->sortType = 3;
  PNXAroundSearchEntityRequest noRadius({39.9, 116.4}, 0, 0, nullptr, sort, 0, 0, 0, 9, 1);
  auto [sent2, answer2] = exchangeWith<EntityRecorder>(
      [&](Delegate d) { entity.aroundSearchEntityWith(&noRadius, d); });
  for (const char* key : {"radius", "sortby", "coord_type_input", "filter"})
    EXPECT_EQ(sent2.count(key), 0u) << key;
}

TEST_F(EntityQueryTest, PolygonAndDistrictSendTheirOwnKeys) {
  PNXPolygonSearchEntityRequest polygon(std::nullopt, 1, nullptr, nullptr, 0, 0, 0, 1, 1);
  auto [sent, a1] = exchangeWith<EntityRecorder>(
      [&](Delegate d) { entity.polygonSearchEntityWith(&polygon, d); });
  EXPECT_EQ(sent.param("vertexes"), "");
  EXPECT_EQ(sent.param("coord_type_input"), "wgs84");

  PNXDistrictSearchEntityRequest noType(std::string("海淀区"), nullptr, nullptr, 0, 0, 0, 1, 1);
  EXPECT_EQ(noType.returnType, 0u);
  auto [sent2, a2] = exchangeWith<EntityRecorder>(
      [&](Delegate d) { entity.districtSearchEntityWith(&noType, d); });
  EXPECT_EQ(sent2.param("keyword"), "海淀区");
  EXPECT_EQ(sent2.count("return_type"), 0u);
  PNXDistrictSearchEntityRequest all(std::string("海淀区"), nullptr, nullptr, 0, 2, 0, 0, 1, 1);
  auto [sent3, a3] =
      exchangeWith<EntityRecorder>([&](Delegate d) { entity.districtSearchEntityWith(&all, d); });
  EXPECT_EQ(sent3.param("return_type"), "all");
}

TEST_F(EntityQueryTest, RefusalsAnswerAtOnceAndSendNothing) {
  auto bad = std::make_shared<PNXQueryEntityFilterOption>();
  bad->entityNames = std::vector<std::string>{"a|b"};
  using Bounds = std::vector<korva::Coordinate>;
  PNXBoundSearchEntityRequest three(Bounds{{1, 1}, {2, 2}, {3, 3}}, 1, nullptr, nullptr, 1, 0, 0, 1,
                                    21);
  PNXBoundSearchEntityRequest one(Bounds{{1, 1}}, 1, nullptr, nullptr, 0, 0, 0, 1, 22);
  PNXBoundSearchEntityRequest none(std::nullopt, 1, nullptr, nullptr, 0, 0, 0, 1, 23);
  PNXQueryEntityRequest wgs(nullptr, 1, 0, 0, 1, 24);
  PNXQueryEntityRequest filtered(bad, 0, 0, 0, 1, 25);
  auto badSort = std::make_shared<PNXSearchEntitySortByOption>();
  badSort->fieldName = std::string("loc_time:asc,entity_name");
  badSort->sortType = 2;
  PNXSearchEntityRequest sorted(std::string("car"), nullptr, badSort, 0, 0, 0, 0, 26);
  struct Case {
    std::function<void(std::shared_ptr<EntityRecorder>)> call;
    const char* message;
    std::uint64_t tag;
  };
  const Case cases[] = {
      {[&](auto d) { entity.boundSearchEntityWith(&three, d); },
       "outputCoordType字段只能选择Korva经纬度或者国测局经纬度", 21},
      {[&](auto d) { entity.boundSearchEntityWith(&one, d); }, "bounds数组必填，且只有2项", 22},
      {[&](auto d) { entity.boundSearchEntityWith(&none, d); }, "bounds数组必填，且只有2项", 23},
      {[&](auto d) { entity.queryEntityWith(&wgs, d); },
       "outputCoordType字段只能选择Korva经纬度或者国测局经纬度", 24},
      {[&](auto d) { entity.queryEntityWith(&filtered, d); },
       tracesdk::query::kFilterSeparatorRefusal, 25},
      {[&](auto d) { entity.searchEntityWith(&sorted, d); }, tracesdk::query::kSortSeparatorRefusal,
       26},
      {[&](auto d) { entity.addEntityWith(nullptr, d); }, "request对象为空", 0},
  };
  for (const auto& c : cases) {
    auto delegate = std::make_shared<EntityRecorder>();
    c.call(delegate);
    auto answers = delegate->answers();
    ASSERT_EQ(answers.size(), 1u) << c.message;
    expectRefusal(answers[0], c.message, static_cast<std::int64_t>(c.tag));
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(EntityQueryTest, AddedEntitiesAreListedWithTheirColumnsAndFoundByFilter) {
  PNXAddEntityRequest add(std::string("taxi-4"), std::string("night shift"),
                          korva::ValueDictionary{{"city", korva::Value("Xian")}}, 808, 1);
  auto [added, a1] =
      exchangeWith<EntityRecorder>([&](Delegate d) { entity.addEntityWith(&add, d); });
  ASSERT_EQ(a1.json.find("status")->toInteger(-1), 0);
  auto filter = std::make_shared<PNXQueryEntityFilterOption>();
  filter->columnKey = korva::ValueDictionary{{"city", korva::Value("Xian")}};
  PNXQueryEntityRequest list(filter, 0, 0, 0, 808, 2);
  auto [listed, a2] =
      exchangeWith<EntityRecorder>([&](Delegate d) { entity.queryEntityWith(&list, d); });
  ASSERT_EQ(a2.json.find("total")->toInteger(), 1);
  const korva::Value& row = a2.json.find("entities")->ifArray()->front();
  EXPECT_EQ(text(row, "entity_name"), "taxi-4");
  EXPECT_EQ(text(row, "entity_desc"), "night shift");
  EXPECT_EQ(text(row, "city"), "Xian");
}

}  // namespace
}  // namespace querytest
