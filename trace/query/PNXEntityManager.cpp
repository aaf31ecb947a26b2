/*
 * Turns each entity request into query parameters and hands them to send_entity with a path, an
 * HTTP method and the delegate callback for the answer. Add, update and delete share
 * entity_parameters and go out as POST; the list and the searches go out as GET and share
 * set_list_keys. A list or search first passes output_refused, then sets its own keys, then the
 * shared ones, and is sent only if no step refused. A refusal from set_list_keys has already been
 * answered, so the method just returns; answering again would call the delegate twice.
 */
#include "trace/query/PNXEntityManager.h"

#include <cstdio>

#include "trace/query/query_operation.h"

namespace tracesdk::query {

namespace {

using Method = PNXEntityDelegate::Method;
using Callback = void (PNXEntityDelegate::*)(korva::Data);

// Finds any of the three characters that structure the filter and sort texts. An empty text holds
// none of them and passes.
bool has_separator(const std::string& text) {
  return text.find_first_of(",|:") != std::string::npos;
}

// Add and update: name, description, service id, then the custom columns.
QueryParameters entity_parameters(const std::optional<std::string>& name,
                                  const std::optional<std::string>& desc, std::uint64_t serviceID,
                                  const std::optional<korva::ValueDictionary>& columns) {
  // An absent name or description leaves its key out, while service_id is set even when it is 0,
  // unlike in the searches.
  QueryParameters p = PNXHTTPBaseManager::parameters();
  if (name) p.set("entity_name", *name);
  if (desc) p.set("entity_desc", *desc);
  p.set("service_id", serviceID);
  // The columns join the same set as the fixed keys, so a column called service_id meets the key
  // set above; moving this line could change which value holds.
  if (columns) p.merge(*columns);
  return p;
}

// The keys the list and the five searches share, set after the operation's
// own; the list has no sort option. False when the filter or the sort field
// was refused (the refusal is answered).
bool set_list_keys(QueryParameters& p, PNXEntityDelegate& delegate, Callback callback,
                   const PNXEntityListRequest& request, const PNXSearchEntitySortByOption* sortby) {
  // The filter is examined before the sort field, so a request with both at fault gets the filter
  // refusal alone.
  if (request.filter) {
    auto text = entity_filter_text(*request.filter);
    if (!text) {
      refuse(delegate, callback, kFilterSeparatorRefusal, request.tag);
      return false;
    }
    // A filter object without conditions is no error: the key is left out and the request goes on
    // unfiltered.
    if (!text->empty()) p.set("filter", *text);
  }
  if (sortby && sortby->fieldName) {
    // The field name is checked before the sort type, so a name such as a:b is refused even when
    // the type has no text. With a good name, a type without text silently drops the sorting.
    if (has_separator(*sortby->fieldName)) {
      refuse(delegate, callback, kSortSeparatorRefusal, request.tag);
      return false;
    }
    if (auto order = sort_type_text(sortby->sortType))
      p.set("sortby", *sortby->fieldName + ":" + *order);
  }
  set_output_coord_type(p, request.outputCoordType);
  // Zero counts as not set in both paging fields, so an explicit 0 can't be told from a missing
  // value.
  if (request.pageIndex != 0) p.set("page_index", request.pageIndex);
  if (request.pageSize != 0) p.set("page_size", request.pageSize);
  return true;
}

void set_search_service(QueryParameters& p, std::uint64_t serviceID) {
  if (serviceID != 0) p.set("service_id", serviceID);
}

void set_input_coord_type(QueryParameters& p, PNXCoordType code) {
  // A code for which coord_type_text has no text leaves the key out instead of failing the
  // request.
  if (auto text = coord_type_text(code)) p.set("coord_type_input", *text);
}

void send_entity(const std::shared_ptr<PNXEntityDelegate>& delegate, Callback callback,
                 HttpMethod method, const char* path, const QueryParameters& p, std::uint64_t tag) {
  // All nine operations end here, so they share one failure answer.
  send_to(delegate, callback, method, path, p, tag, FailureAnswer{kServiceFailure});
}

}  // namespace

// Conditions are collected first and joined last, in the order names, active time, inactive time,
// columns. Names car1 and car2 with activeTime 100 give entity_names:car1,car2|active_time:100.
// The two times are tested separately, so a filter may carry both.
std::optional<std::string> entity_filter_text(const PNXQueryEntityFilterOption& filter) {
  std::vector<std::string> conditions;
  if (filter.entityNames && !filter.entityNames->empty()) {
    std::string names;
    for (const auto& name : *filter.entityNames) {
      // One bad name voids the whole filter: in a name like a|b the bar would read as the end of
      // this condition and the start of another.
      if (has_separator(name)) return std::nullopt;
      names += (names.empty() ? "" : ",") + name;
    }
    conditions.push_back("entity_names:" + names);
  }
  if (filter.activeTime != 0)
    conditions.push_back("active_time:" + std::to_string(filter.activeTime));
  if (filter.inactiveTime != 0)
    conditions.push_back("inactive_time:" + std::to_string(filter.inactiveTime));
  if (filter.columnKey) {
    for (const auto& [name, value] : *filter.columnKey) {
      auto text = parameter_text(value);
      // A column value that parameter_text can't turn into text also voids the filter, and
      // set_list_keys then answers with the separator refusal. The test of text must come first,
      // because *text may be read only once it exists.
      if (!text || has_separator(name) || has_separator(*text)) return std::nullopt;
      conditions.push_back(name + ":" + *text);
    }
  }
  std::string joined;
  // Each condition holds at least its colon, so joined is empty only before the first one and no
  // bar goes missing.
  for (const auto& c : conditions) joined += (joined.empty() ? "" : "|") + c;
  return joined;
}

std::string coordinate_list_text(const std::vector<korva::Coordinate>& coordinates) {
  std::string text;
  for (const auto& c : coordinates) {
    char item[96];
    // snprintf cuts the text at 95 characters rather than writing past item. A pair within the
    // usual degree ranges needs at most 22, as in -90.000000,-180.000000.
    std::snprintf(item, sizeof item, "%f,%f", c.latitude, c.longitude);
    text += (text.empty() ? "" : ";") + std::string(item);
  }
  return text;
}

PNXEntityManager& PNXEntityManager::defaultManager() {
  static PNXEntityManager* manager = new PNXEntityManager();
  return *manager;
}

void PNXEntityManager::addEntityWith(const PNXAddEntityRequest* request,
                                     const std::shared_ptr<PNXEntityDelegate>& delegate) {
  // The null tests must precede respondsTo, which is called through the pointer. A failed test
  // ends the call without an answer.
  if (!delegate || !request || !delegate->respondsTo(Method::onAddEntity)) return;
  auto p = entity_parameters(request->entityName, request->entityDesc, request->serviceID,
                             request->columnKey);
  send_entity(delegate, &PNXEntityDelegate::onAddEntity, HttpMethod::Post, "/entity/add", p,
              request->tag);
}

void PNXEntityManager::updateEntityWith(const PNXUpdateEntityRequest* request,
                                        const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onUpdateEntity)) return;
  auto p = entity_parameters(request->entityName, request->entityDesc, request->serviceID,
                             request->columnKey);
  send_entity(delegate, &PNXEntityDelegate::onUpdateEntity, HttpMethod::Post, "/entity/update", p,
              request->tag);
}

void PNXEntityManager::deleteEntityWith(const PNXDeleteEntityRequest* request,
                                        const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onDeleteEntity)) return;
  // Deletion reuses the helper of add and update without description or columns, which leaves
  // entity_name, when present, and service_id beside whatever parameters() supplies.
  auto p = entity_parameters(request->entityName, std::nullopt, request->serviceID, std::nullopt);
  send_entity(delegate, &PNXEntityDelegate::onDeleteEntity, HttpMethod::Post, "/entity/delete", p,
              request->tag);
}

void PNXEntityManager::queryEntityWith(const PNXQueryEntityRequest* request,
                                       const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onQueryEntity)) return;
  const Callback callback = &PNXEntityDelegate::onQueryEntity;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = parameters();
  p.set("service_id", request->serviceID);
  if (!set_list_keys(p, *delegate, callback, *request, nullptr)) return;
  send_entity(delegate, callback, HttpMethod::Get, "/entity/list", p, request->tag);
}

void PNXEntityManager::searchEntityWith(const PNXSearchEntityRequest* request,
                                        const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onEntitySearch)) return;
  const Callback callback = &PNXEntityDelegate::onEntitySearch;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = parameters();
  set_search_service(p, request->serviceID);
  if (request->query) p.set("query", *request->query);
  // An unset sortby arrives as a null pointer, which set_list_keys takes as no sorting;
  // queryEntityWith passes nullptr for the same effect.
  if (!set_list_keys(p, *delegate, callback, *request, request->sortby.get())) return;
  send_entity(delegate, callback, HttpMethod::Get, "/entity/search", p, request->tag);
}

void PNXEntityManager::boundSearchEntityWith(const PNXBoundSearchEntityRequest* request,
                                             const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onEntityBoundSearch)) return;
  const Callback callback = &PNXEntityDelegate::onEntityBoundSearch;
  if (output_refused(*request, *delegate, callback)) return;
  // The list must be known to exist before size() is called on it. Past this check bounds holds
  // exactly two points, so it can be dereferenced below.
  if (!request->bounds || request->bounds->size() != 2) {
    refuse(*delegate, callback, "bounds数组必填，且只有2项", request->tag);
    return;
  }
  QueryParameters p = parameters();
  set_search_service(p, request->serviceID);
  p.set("bounds", coordinate_list_text(*request->bounds));
  set_input_coord_type(p, request->inputCoordType);
  if (!set_list_keys(p, *delegate, callback, *request, request->sortby.get())) return;
  send_entity(delegate, callback, HttpMethod::Get, "/entity/boundsearch", p, request->tag);
}

void PNXEntityManager::aroundSearchEntityWith(const PNXAroundSearchEntityRequest* request,
                                              const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onEntityAroundSearch)) return;
  const Callback callback = &PNXEntityDelegate::onEntityAroundSearch;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = parameters();
  set_search_service(p, request->serviceID);
  // The centre is written by format_double, not with the six fixed decimals of
  // coordinate_list_text, so the same point may read differently in the two kinds of search.
  p.set("center",
        format_double(request->center.latitude) + "," + format_double(request->center.longitude));
  if (request->radius != 0) p.set("radius", request->radius);
  set_input_coord_type(p, request->inputCoordType);
  if (!set_list_keys(p, *delegate, callback, *request, request->sortby.get())) return;
  send_entity(delegate, callback, HttpMethod::Get, "/entity/aroundsearch", p, request->tag);
}

void PNXEntityManager::polygonSearchEntityWith(const PNXPolygonSearchEntityRequest* request,
                                               const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onEntityPolygonSearch)) return;
  const Callback callback = &PNXEntityDelegate::onEntityPolygonSearch;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = parameters();
  set_search_service(p, request->serviceID);
  // Unlike bounds, the vertex list is neither required nor counted here: without one the key gets
  // an empty text. The test keeps an absent list from being dereferenced.
  p.set("vertexes", request->vertexes ? coordinate_list_text(*request->vertexes) : std::string());
  set_input_coord_type(p, request->inputCoordType);
  if (!set_list_keys(p, *delegate, callback, *request, request->sortby.get())) return;
  send_entity(delegate, callback, HttpMethod::Get, "/entity/polygonsearch", p, request->tag);
}

void PNXEntityManager::districtSearchEntityWith(
    const PNXDistrictSearchEntityRequest* request,
    const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!delegate || !request || !delegate->respondsTo(Method::onEntityDistrictSearch)) return;
  const Callback callback = &PNXEntityDelegate::onEntityDistrictSearch;
  if (output_refused(*request, *delegate, callback)) return;
  QueryParameters p = parameters();
  set_search_service(p, request->serviceID);
  if (request->keyword) p.set("keyword", *request->keyword);
  // Any returnType other than 1 and 2 leaves return_type out, and the request is still sent.
  if (request->returnType == 1) p.set("return_type", "simple");
  if (request->returnType == 2) p.set("return_type", "all");
  if (!set_list_keys(p, *delegate, callback, *request, request->sortby.get())) return;
  send_entity(delegate, callback, HttpMethod::Get, "/entity/districtsearch", p, request->tag);
}

}  // namespace tracesdk::query
