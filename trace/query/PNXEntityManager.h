// The entity operations of the trace service: add, update, delete, list, and
// the five searches (keyword, rectangle, circle, polygon, district). Each
// turns one request into one HTTPS request. Refusals are answered on the
// caller's thread before the call returns, everything else on the answer
// queue. Holds no mutable state; callable from any thread.
//
// The filter and sort texts join names and values with ",", "|" and ":"; a
// name or value that holds one of them would change what the text says, so
// such a request is refused instead of sent.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trace/query/PNXHTTPBaseManager.h"
#include <KorvaTraceSDK/PNXEntityRequest.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

namespace tracesdk::query {

inline constexpr const char* kFilterSeparatorRefusal = "filter的名称和值不能包含“,”“|”或“:”";
inline constexpr const char* kSortSeparatorRefusal = "sortby的字段名称不能包含“,”“|”或“:”";

// The filter conditions joined by "|": empty for a filter without any
// condition, nothing when a name or value holds a separator.
std::optional<std::string> entity_filter_text(const PNXQueryEntityFilterOption& filter);
// "lat,lon;lat,lon" with six fixed decimals.
std::string coordinate_list_text(const std::vector<korva::Coordinate>& coordinates);

class PNXEntityManager : public PNXHTTPBaseManager {
 public:
  static PNXEntityManager& defaultManager();

  void addEntityWith(const PNXAddEntityRequest* request,
                     const std::shared_ptr<PNXEntityDelegate>& delegate);
  void deleteEntityWith(const PNXDeleteEntityRequest* request,
                        const std::shared_ptr<PNXEntityDelegate>& delegate);
  void updateEntityWith(const PNXUpdateEntityRequest* request,
                        const std::shared_ptr<PNXEntityDelegate>& delegate);
  void queryEntityWith(const PNXQueryEntityRequest* request,
                       const std::shared_ptr<PNXEntityDelegate>& delegate);
  void searchEntityWith(const PNXSearchEntityRequest* request,
                        const std::shared_ptr<PNXEntityDelegate>& delegate);
  void boundSearchEntityWith(const PNXBoundSearchEntityRequest* request,
                             const std::shared_ptr<PNXEntityDelegate>& delegate);
  void aroundSearchEntityWith(const PNXAroundSearchEntityRequest* request,
                              const std::shared_ptr<PNXEntityDelegate>& delegate);
  void polygonSearchEntityWith(const PNXPolygonSearchEntityRequest* request,
                               const std::shared_ptr<PNXEntityDelegate>& delegate);
  void districtSearchEntityWith(const PNXDistrictSearchEntityRequest* request,
                                const std::shared_ptr<PNXEntityDelegate>& delegate);

 private:
  PNXEntityManager() = default;
};

}  // namespace tracesdk::query
