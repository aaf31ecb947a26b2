#include "trace/query/service_link.h"

#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

namespace tracesdk::query {

std::string service_key() { return PNXStaticData::ak(); }
std::string security_code() { return PNXStaticData::mcode(); }
std::string sdk_version() { return PNXVersionNumber; }

// Answers go to the trace manager's serial answer queue once the manager
// exists; until the service core offers that queue here, to the main queue.
std::shared_ptr<korva::DispatchQueue> answer_queue() { return korva::DispatchQueue::main(); }

}  // namespace tracesdk::query
