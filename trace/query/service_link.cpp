/*
 * Forwards account settings and the answer queue from the service's classes.
 */
#include "trace/query/service_link.h"

#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include "trace/service/PNXTraceManager.h"

namespace tracesdk::query {

std::string service_key() { return PNXStaticData::ak(); }
std::string security_code() { return PNXStaticData::mcode(); }
std::string sdk_version() { return PNXVersionNumber; }

std::shared_ptr<korva::DispatchQueue> answer_queue() {
  // Looked up on every call and not cached, so answers can move to the manager's queue once it
  // exists; asking does not create the manager.
  auto queue = PNXTraceManager::answerQueueIfCreated();
  return queue ? queue : korva::DispatchQueue::main();
}

}  // namespace tracesdk::query
