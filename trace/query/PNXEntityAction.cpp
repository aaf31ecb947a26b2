/*
 * Forwards each entity request to the shared PNXEntityManager once pass_facade_gate has let it
 * through. The methods all take the same two steps: the gate gets the request, the delegate, the
 * Method value and the matching callback, and a false result ends the call; otherwise request and
 * delegate go on unchanged. No field of a request is read here, so rules about single fields
 * belong in the manager. The methods return nothing, so a caller learns the outcome through its
 * delegate.
 */
#include <KorvaTraceSDK/PNXEntityAction.h>

#include "trace/query/PNXEntityManager.h"
#include "trace/query/facade_gate.h"

using tracesdk::query::pass_facade_gate;
using tracesdk::query::PNXEntityManager;
using Method = PNXEntityDelegate::Method;

// The instance is built on the first call, once even if several threads race for it, and is never
// deleted, so references handed out stay valid while other statics are destroyed at exit.
PNXEntityAction& PNXEntityAction::sharedInstance() {
  static PNXEntityAction* instance = new PNXEntityAction();
  return *instance;
}

void PNXEntityAction::addEntityWith(const PNXAddEntityRequest* request,
                                    const std::shared_ptr<PNXEntityDelegate>& delegate) {
  // The Method value and the callback pointer must name the same operation. They are separate
  // arguments, so a mismatched pair would still compile.
  if (!pass_facade_gate(request, delegate, Method::onAddEntity, &PNXEntityDelegate::onAddEntity))
    return;
  // The manager tests delegate, request and respondsTo again but returns silently when one fails,
  // so an answer for those cases can't come from there.
  PNXEntityManager::defaultManager().addEntityWith(request, delegate);
}

void PNXEntityAction::deleteEntityWith(const PNXDeleteEntityRequest* request,
                                       const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onDeleteEntity,
                        &PNXEntityDelegate::onDeleteEntity))
    return;
  PNXEntityManager::defaultManager().deleteEntityWith(request, delegate);
}

void PNXEntityAction::updateEntityWith(const PNXUpdateEntityRequest* request,
                                       const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onUpdateEntity,
                        &PNXEntityDelegate::onUpdateEntity))
    return;
  PNXEntityManager::defaultManager().updateEntityWith(request, delegate);
}

void PNXEntityAction::queryEntityWith(const PNXQueryEntityRequest* request,
                                      const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryEntity,
                        &PNXEntityDelegate::onQueryEntity))
    return;
  PNXEntityManager::defaultManager().queryEntityWith(request, delegate);
}

void PNXEntityAction::searchEntityWith(const PNXSearchEntityRequest* request,
                                       const std::shared_ptr<PNXEntityDelegate>& delegate) {
  // The search callbacks put Entity before the kind of search (onEntitySearch,
  // onEntityBoundSearch), unlike onAddEntity or onQueryEntity, so their names can't be derived
  // from the method names by the same pattern.
  if (!pass_facade_gate(request, delegate, Method::onEntitySearch,
                        &PNXEntityDelegate::onEntitySearch))
    return;
  PNXEntityManager::defaultManager().searchEntityWith(request, delegate);
}

void PNXEntityAction::boundSearchEntityWith(const PNXBoundSearchEntityRequest* request,
                                            const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onEntityBoundSearch,
                        &PNXEntityDelegate::onEntityBoundSearch))
    return;
  PNXEntityManager::defaultManager().boundSearchEntityWith(request, delegate);
}

void PNXEntityAction::aroundSearchEntityWith(const PNXAroundSearchEntityRequest* request,
                                             const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onEntityAroundSearch,
                        &PNXEntityDelegate::onEntityAroundSearch))
    return;
  PNXEntityManager::defaultManager().aroundSearchEntityWith(request, delegate);
}

void PNXEntityAction::polygonSearchEntityWith(const PNXPolygonSearchEntityRequest* request,
                                              const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onEntityPolygonSearch,
                        &PNXEntityDelegate::onEntityPolygonSearch))
    return;
  PNXEntityManager::defaultManager().polygonSearchEntityWith(request, delegate);
}

void PNXEntityAction::districtSearchEntityWith(const PNXDistrictSearchEntityRequest* request,
                                               const std::shared_ptr<PNXEntityDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onEntityDistrictSearch,
                        &PNXEntityDelegate::onEntityDistrictSearch))
    return;
  PNXEntityManager::defaultManager().districtSearchEntityWith(request, delegate);
}
