// The entity facade: add, update, delete, list and search the monitored
// entities of the trace service. Answers as the track facade does
// (PNXTrackAction.h).
#pragma once
#include <memory>

#include <KorvaTraceSDK/PNXEntityRequest.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

// One shared object serves all callers: the constructor is private and copying is deleted, so
// sharedInstance() must be bound to a reference.
class PNXEntityAction {
 public:
  static PNXEntityAction& sharedInstance();
  PNXEntityAction(const PNXEntityAction&) = delete;
  PNXEntityAction& operator=(const PNXEntityAction&) = delete;

  // The request comes as a plain pointer and stays the caller's property, while the delegate comes
  // as a shared pointer. Each operation has its own request class, so an update request cannot be
  // passed here by mistake.
  void addEntityWith(const PNXAddEntityRequest* request,
                     const std::shared_ptr<PNXEntityDelegate>& delegate);
  void deleteEntityWith(const PNXDeleteEntityRequest* request,
                        const std::shared_ptr<PNXEntityDelegate>& delegate);
  void updateEntityWith(const PNXUpdateEntityRequest* request,
                        const std::shared_ptr<PNXEntityDelegate>& delegate);
  // Its request carries a filter and paging but no sort option; the searches below add one.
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
  // Finds the district by a keyword text, so its request has no input coordinate type.
  void districtSearchEntityWith(const PNXDistrictSearchEntityRequest* request,
                                const std::shared_ptr<PNXEntityDelegate>& delegate);

 private:
  PNXEntityAction() = default;
};
