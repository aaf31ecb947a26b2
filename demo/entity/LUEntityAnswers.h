// What the entity screens read of the trace SDK's answers, as pure functions
// of the bytes: any thread, no view touched, so the demo's fuzz target
// covers them. Each decoder writes its screen's log lines ("... 格式转换出错"
// for bytes that are not JSON, "... 返回错误" for a failed status).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/entity/LUEntityInfo.h"

namespace lu {

// Rows per page of the entity list.
inline constexpr std::uint32_t kEntityPageSize = 100;

// One page of the entity list. Nothing when the bytes are not JSON;
// `entities` is filled only when `status` is 0.
struct EntityListPage {
  std::int32_t status = 0;
  std::uint32_t size = 0;   // entities in this answer
  std::uint32_t total = 0;  // entities of the service
  std::uint64_t tag = 0;
  std::vector<LUEntityInfo> entities;
  // The list's paging rule: a page that leaves further pages to load.
  bool leavesMorePages() const { return total == 0 || size >= kEntityPageSize; }
};
std::optional<EntityListPage> decodeEntityList(std::string_view bytes);

// Merges a page into the list: each entity replaces every row of its name
// and joins at the end; then the whole list is ordered latest location
// first, rows of equal time keeping their order.
void mergeEntityRows(std::vector<LUEntityInfo>& rows, const std::vector<LUEntityInfo>& page);

// The status and message of an answer that carries nothing else the screen
// reads, and its tag. Nothing when the bytes are not JSON. `query` names
// the log lines ("Entity Delete" writes "Entity Delete格式转换出错" and
// "Entity Delete返回错误").
struct PlainAnswer {
  std::int32_t status = 0;
  std::string message;
  std::uint64_t tag = 0;
  bool ok() const { return status == 0; }
};
std::optional<PlainAnswer> decodePlainAnswer(std::string_view query, std::string_view bytes);

// One entity found by the bound search, with a latest location whose
// latitude and longitude are numbers within range.
struct FoundEntity {
  std::string name;
  korva::Coordinate coordinate;
  std::uint32_t locTime = 0;  // UNIX seconds
};
struct BoundSearchAnswer {
  std::int32_t status = 0;
  std::string message;
  std::vector<FoundEntity> entities;  // filled for status 0 only
};
// Nothing when the bytes are not JSON ("Entity Search查询格式转换出错"); a
// status other than 0 and 3003 writes "Entity Search返回错误", 3003 writes
// "Entity Search没有符合条件的Entity".
std::optional<BoundSearchAnswer> decodeBoundSearch(std::string_view bytes);

// The status the service gives a search that found nothing.
inline constexpr std::int32_t kStatusNoEntityFound = 3003;

}  // namespace lu
