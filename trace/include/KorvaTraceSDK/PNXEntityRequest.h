// Requests and options of the entity operations. The filter and the sort
// option are shared with the caller (changes made before the request is sent
// are seen); texts, lists and dictionaries are the request's own copies.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/value.h"
#include <KorvaTraceSDK/PNXAPIBaseRequest.h>

// Every condition starts out unset: an empty optional for the names and columns, 0 for the two
// times. A caller sets only the conditions it wants.
class PNXQueryEntityFilterOption {
 public:
  virtual ~PNXQueryEntityFilterOption() = default;

  // An empty optional and an empty list are different states; code that reads this must decide
  // about both.
  std::optional<std::vector<std::string>> entityNames;
  std::uint64_t activeTime = 0;                     // UNIX seconds; 0: no condition
  std::uint64_t inactiveTime = 0;                   // UNIX seconds; 0: no condition
  std::optional<korva::ValueDictionary> columnKey;  // custom column conditions
};

// The default sort type 0 is neither ascending nor descending, so a sort option needs its type set
// as well as its field name.
class PNXSearchEntitySortByOption {
 public:
  virtual ~PNXSearchEntitySortByOption() = default;

  std::optional<std::string> fieldName;
  std::uint64_t sortType = 0;  // 1 ascending, 2 descending
};

// The name, description and custom columns that add and update send.
class PNXEntityAttributesRequest : public PNXAPIBaseRequest {
 public:
  PNXEntityAttributesRequest() = default;
  // Name and description have the same type and stand side by side, so swapping them compiles.
  // Arguments are taken by value and moved in, so the request does not depend on the caller's
  // texts or dictionary afterwards.
  PNXEntityAttributesRequest(std::optional<std::string> entityName,
                             std::optional<std::string> entityDesc,
                             std::optional<korva::ValueDictionary> columnKey,
                             std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        entityDesc(std::move(entityDesc)),
        columnKey(std::move(columnKey)) {}

  std::optional<std::string> entityName;
  std::optional<std::string> entityDesc;
  // An empty optional means no dictionary was given, which differs from a dictionary without
  // entries.
  std::optional<korva::ValueDictionary> columnKey;
};

// Adds no fields. Being a sibling of the update request, not its base, it keeps the facade's add
// and update calls from accepting each other's requests.
class PNXAddEntityRequest : public PNXEntityAttributesRequest {
 public:
  using PNXEntityAttributesRequest::PNXEntityAttributesRequest;
};

// Has the same fields and constructor arguments as the add request, so changes to the shared base
// affect both operations.
class PNXUpdateEntityRequest : public PNXEntityAttributesRequest {
 public:
  using PNXEntityAttributesRequest::PNXEntityAttributesRequest;
};

// Takes only the name, so it derives from the plain request instead of the one with description
// and columns.
class PNXDeleteEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXDeleteEntityRequest() = default;
  PNXDeleteEntityRequest(std::optional<std::string> entityName, std::uint64_t serviceID,
                         std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), entityName(std::move(entityName)) {}

  std::optional<std::string> entityName;
};

// The filter, output coordinate type and paging of the entity list and of
// the five searches.
class PNXEntityListRequest : public PNXAPIBaseRequest {
 public:
  PNXEntityListRequest() = default;
  // Page index, page size, service id and tag are four neighbours of one type: passing 20, 1 where
  // 1, 20 is meant asks for page 20 with one entry a page, and the compiler does not object.
  PNXEntityListRequest(std::shared_ptr<PNXQueryEntityFilterOption> filter,
                       PNXCoordType outputCoordType, std::uint64_t pageIndex,
                       std::uint64_t pageSize, std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        filter(std::move(filter)),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  // Null when the request sets no filter, so readers must check it before looking at the
  // conditions.
  std::shared_ptr<PNXQueryEntityFilterOption> filter;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

// The searches derive from the shared list request, not from this class, so a search request
// cannot be passed to the plain entity query.
class PNXQueryEntityRequest : public PNXEntityListRequest {
 public:
  using PNXEntityListRequest::PNXEntityListRequest;
};

// What every search adds to the list's fields: the sort option.
class PNXEntitySearchRequest : public PNXEntityListRequest {
 public:
  PNXEntitySearchRequest() = default;
  // The coordinate type is an alias of an 8-bit integer, so any integer converts to it. With that
  // argument forgotten, the page index would slide into its place; only the argument count then
  // stops the call.
  PNXEntitySearchRequest(std::shared_ptr<PNXQueryEntityFilterOption> filter,
                         std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                         PNXCoordType outputCoordType, std::uint64_t pageIndex,
                         std::uint64_t pageSize, std::uint64_t serviceID, std::uint64_t tag)
      : PNXEntityListRequest(std::move(filter), outputCoordType, pageIndex, pageSize, serviceID,
                             tag),
        sortby(std::move(sortby)) {}

  // Null when no order is asked for. Like the filter it may be shared by several requests.
  std::shared_ptr<PNXSearchEntitySortByOption> sortby;
};

class PNXSearchEntityRequest : public PNXEntitySearchRequest {
 public:
  PNXSearchEntityRequest() = default;
  // The argument is called queryKeyword but is stored as query; the district search stores its
  // argument of the same name as keyword.
  PNXSearchEntityRequest(std::optional<std::string> queryKeyword,
                         std::shared_ptr<PNXQueryEntityFilterOption> filter,
                         std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                         PNXCoordType outputCoordType, std::uint64_t pageIndex,
                         std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXEntitySearchRequest(std::move(filter), std::move(sortby), outputCoordType, pageIndex,
                               pageSize, ServiceID, tag),
        query(std::move(queryKeyword)) {}

  std::optional<std::string> query;
};

// Searches within a box given by its corners, so it carries a coordinate type for the input
// besides the output type of the list.
class PNXBoundSearchEntityRequest : public PNXEntitySearchRequest {
 public:
  PNXBoundSearchEntityRequest() = default;
  // The input type belongs to the corners and precedes the filter; the output type follows the
  // sort option. Both have the same integer type, so only their positions tell them apart.
  PNXBoundSearchEntityRequest(std::optional<std::vector<korva::Coordinate>> bounds,
                              PNXCoordType inputCoordType,
                              std::shared_ptr<PNXQueryEntityFilterOption> filter,
                              std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                              PNXCoordType outputCoordType, std::uint64_t pageIndex,
                              std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXEntitySearchRequest(std::move(filter), std::move(sortby), outputCoordType, pageIndex,
                               pageSize, ServiceID, tag),
        bounds(std::move(bounds)),
        inputCoordType(inputCoordType) {}

  // The vector accepts any number of points, so the count of two is for the caller to keep. An
  // empty optional means no corners were given.
  std::optional<std::vector<korva::Coordinate>> bounds;  // two corners
  PNXCoordType inputCoordType = 0;
};

class PNXAroundSearchEntityRequest : public PNXEntitySearchRequest {
 public:
  PNXAroundSearchEntityRequest() = default;
  // The radius is a whole number: a fraction passed as a double is cut off, so 99.9 becomes 99.
  PNXAroundSearchEntityRequest(korva::Coordinate center, PNXCoordType inputCoordType,
                               std::uint64_t radius,
                               std::shared_ptr<PNXQueryEntityFilterOption> filter,
                               std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                               PNXCoordType outputCoordType, std::uint64_t pageIndex,
                               std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXEntitySearchRequest(std::move(filter), std::move(sortby), outputCoordType, pageIndex,
                               pageSize, ServiceID, tag),
        center(center),
        inputCoordType(inputCoordType),
        radius(radius) {}

  // Not optional, unlike the corners and vertexes of the other searches: a request that never sets
  // it holds a default coordinate and cannot be told from one that gave that point.
  korva::Coordinate center;
  PNXCoordType inputCoordType = 0;
  std::uint64_t radius = 0;
};

// Differs from the box search only in its list of points, yet stays a separate class so that each
// reaches its own facade call.
class PNXPolygonSearchEntityRequest : public PNXEntitySearchRequest {
 public:
  PNXPolygonSearchEntityRequest() = default;
  PNXPolygonSearchEntityRequest(std::optional<std::vector<korva::Coordinate>> vertexes,
                                PNXCoordType inputCoordType,
                                std::shared_ptr<PNXQueryEntityFilterOption> filter,
                                std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                                PNXCoordType outputCoordType, std::uint64_t pageIndex,
                                std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXEntitySearchRequest(std::move(filter), std::move(sortby), outputCoordType, pageIndex,
                               pageSize, ServiceID, tag),
        vertexes(std::move(vertexes)),
        inputCoordType(inputCoordType) {}

  // Kept in the caller's order, with no check of their number here.
  std::optional<std::vector<korva::Coordinate>> vertexes;
  PNXCoordType inputCoordType = 0;
};

class PNXDistrictSearchEntityRequest : public PNXEntitySearchRequest {
 public:
  PNXDistrictSearchEntityRequest() = default;
  // The short form passes 0 as the return type to the full constructor, so both fill the fields by
  // the same path.
  PNXDistrictSearchEntityRequest(std::optional<std::string> queryKeyword,
                                 std::shared_ptr<PNXQueryEntityFilterOption> filter,
                                 std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                                 PNXCoordType outputCoordType, std::uint64_t pageIndex,
                                 std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXDistrictSearchEntityRequest(std::move(queryKeyword), std::move(filter),
                                       std::move(sortby), outputCoordType, 0, pageIndex, pageSize,
                                       ServiceID, tag) {}
  // The return type goes before the page index, not at the end. The numbers 1, 2, 20 here mean
  // return type 1, page 2, size 20; leaving out the 1 selects the short form, with the same page
  // and size but return type 0.
  PNXDistrictSearchEntityRequest(std::optional<std::string> queryKeyword,
                                 std::shared_ptr<PNXQueryEntityFilterOption> filter,
                                 std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                                 PNXCoordType outputCoordType, std::uint64_t returnType,
                                 std::uint64_t pageIndex, std::uint64_t pageSize,
                                 std::uint64_t ServiceID, std::uint64_t tag)
      : PNXEntitySearchRequest(std::move(filter), std::move(sortby), outputCoordType, pageIndex,
                               pageSize, ServiceID, tag),
        keyword(std::move(queryKeyword)),
        returnType(returnType) {}

  std::optional<std::string> keyword;
  // 0, the default and the short constructor's value, is neither of the two named types.
  std::uint64_t returnType = 0;  // 1 "simple", 2 "all"
};
