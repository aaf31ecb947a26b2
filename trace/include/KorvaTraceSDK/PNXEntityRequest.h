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

class PNXQueryEntityFilterOption {
 public:
  virtual ~PNXQueryEntityFilterOption() = default;

  std::optional<std::vector<std::string>> entityNames;
  std::uint64_t activeTime = 0;    // UNIX seconds; 0: no condition
  std::uint64_t inactiveTime = 0;  // UNIX seconds; 0: no condition
  std::optional<korva::ValueDictionary> columnKey;  // custom column conditions
};

class PNXSearchEntitySortByOption {
 public:
  virtual ~PNXSearchEntitySortByOption() = default;

  std::optional<std::string> fieldName;
  std::uint64_t sortType = 0;  // 1 ascending, 2 descending
};

class PNXAddEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXAddEntityRequest() = default;
  PNXAddEntityRequest(std::optional<std::string> entityName, std::optional<std::string> entityDesc,
                      std::optional<korva::ValueDictionary> columnKey, std::uint64_t serviceID,
                      std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        entityDesc(std::move(entityDesc)),
        columnKey(std::move(columnKey)) {}

  std::optional<std::string> entityName;
  std::optional<std::string> entityDesc;
  std::optional<korva::ValueDictionary> columnKey;
};

class PNXUpdateEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXUpdateEntityRequest() = default;
  PNXUpdateEntityRequest(std::optional<std::string> entityName,
                         std::optional<std::string> entityDesc,
                         std::optional<korva::ValueDictionary> columnKey, std::uint64_t serviceID,
                         std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        entityDesc(std::move(entityDesc)),
        columnKey(std::move(columnKey)) {}

  std::optional<std::string> entityName;
  std::optional<std::string> entityDesc;
  std::optional<korva::ValueDictionary> columnKey;
};

class PNXDeleteEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXDeleteEntityRequest() = default;
  PNXDeleteEntityRequest(std::optional<std::string> entityName, std::uint64_t serviceID,
                         std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), entityName(std::move(entityName)) {}

  std::optional<std::string> entityName;
};

class PNXQueryEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXQueryEntityRequest() = default;
  PNXQueryEntityRequest(std::shared_ptr<PNXQueryEntityFilterOption> filter,
                        PNXCoordType outputCoordType, std::uint64_t pageIndex,
                        std::uint64_t pageSize, std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        filter(std::move(filter)),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  std::shared_ptr<PNXQueryEntityFilterOption> filter;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

class PNXSearchEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXSearchEntityRequest() = default;
  PNXSearchEntityRequest(std::optional<std::string> queryKeyword,
                         std::shared_ptr<PNXQueryEntityFilterOption> filter,
                         std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                         PNXCoordType outputCoordType, std::uint64_t pageIndex,
                         std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXAPIBaseRequest(ServiceID, tag),
        query(std::move(queryKeyword)),
        filter(std::move(filter)),
        sortby(std::move(sortby)),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  std::optional<std::string> query;
  std::shared_ptr<PNXQueryEntityFilterOption> filter;
  std::shared_ptr<PNXSearchEntitySortByOption> sortby;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

class PNXBoundSearchEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXBoundSearchEntityRequest() = default;
  PNXBoundSearchEntityRequest(std::optional<std::vector<korva::Coordinate>> bounds,
                              PNXCoordType inputCoordType,
                              std::shared_ptr<PNXQueryEntityFilterOption> filter,
                              std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                              PNXCoordType outputCoordType, std::uint64_t pageIndex,
                              std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXAPIBaseRequest(ServiceID, tag),
        bounds(std::move(bounds)),
        inputCoordType(inputCoordType),
        filter(std::move(filter)),
        sortby(std::move(sortby)),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  std::optional<std::vector<korva::Coordinate>> bounds;  // two corners
  PNXCoordType inputCoordType = 0;
  std::shared_ptr<PNXQueryEntityFilterOption> filter;
  std::shared_ptr<PNXSearchEntitySortByOption> sortby;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

class PNXAroundSearchEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXAroundSearchEntityRequest() = default;
  PNXAroundSearchEntityRequest(korva::Coordinate center, PNXCoordType inputCoordType,
                               std::uint64_t radius,
                               std::shared_ptr<PNXQueryEntityFilterOption> filter,
                               std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                               PNXCoordType outputCoordType, std::uint64_t pageIndex,
                               std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXAPIBaseRequest(ServiceID, tag),
        center(center),
        inputCoordType(inputCoordType),
        radius(radius),
        filter(std::move(filter)),
        sortby(std::move(sortby)),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  korva::Coordinate center;
  PNXCoordType inputCoordType = 0;
  std::uint64_t radius = 0;
  std::shared_ptr<PNXQueryEntityFilterOption> filter;
  std::shared_ptr<PNXSearchEntitySortByOption> sortby;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

class PNXPolygonSearchEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXPolygonSearchEntityRequest() = default;
  PNXPolygonSearchEntityRequest(std::optional<std::vector<korva::Coordinate>> vertexes,
                                PNXCoordType inputCoordType,
                                std::shared_ptr<PNXQueryEntityFilterOption> filter,
                                std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                                PNXCoordType outputCoordType, std::uint64_t pageIndex,
                                std::uint64_t pageSize, std::uint64_t ServiceID, std::uint64_t tag)
      : PNXAPIBaseRequest(ServiceID, tag),
        vertexes(std::move(vertexes)),
        inputCoordType(inputCoordType),
        filter(std::move(filter)),
        sortby(std::move(sortby)),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  std::optional<std::vector<korva::Coordinate>> vertexes;
  PNXCoordType inputCoordType = 0;
  std::shared_ptr<PNXQueryEntityFilterOption> filter;
  std::shared_ptr<PNXSearchEntitySortByOption> sortby;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

class PNXDistrictSearchEntityRequest : public PNXAPIBaseRequest {
 public:
  PNXDistrictSearchEntityRequest() = default;
  PNXDistrictSearchEntityRequest(std::optional<std::string> queryKeyword,
                                 std::shared_ptr<PNXQueryEntityFilterOption> filter,
                                 std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                                 PNXCoordType outputCoordType, std::uint64_t pageIndex,
                                 std::uint64_t pageSize, std::uint64_t ServiceID,
                                 std::uint64_t tag)
      : PNXDistrictSearchEntityRequest(std::move(queryKeyword), std::move(filter),
                                       std::move(sortby), outputCoordType, 0, pageIndex, pageSize,
                                       ServiceID, tag) {}
  PNXDistrictSearchEntityRequest(std::optional<std::string> queryKeyword,
                                 std::shared_ptr<PNXQueryEntityFilterOption> filter,
                                 std::shared_ptr<PNXSearchEntitySortByOption> sortby,
                                 PNXCoordType outputCoordType, std::uint64_t returnType,
                                 std::uint64_t pageIndex, std::uint64_t pageSize,
                                 std::uint64_t ServiceID, std::uint64_t tag)
      : PNXAPIBaseRequest(ServiceID, tag),
        keyword(std::move(queryKeyword)),
        filter(std::move(filter)),
        sortby(std::move(sortby)),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize),
        returnType(returnType) {}

  std::optional<std::string> keyword;
  std::shared_ptr<PNXQueryEntityFilterOption> filter;
  std::shared_ptr<PNXSearchEntitySortByOption> sortby;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
  std::uint64_t returnType = 0;  // 1 "simple", 2 "all"
};
