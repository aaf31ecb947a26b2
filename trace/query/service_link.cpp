// Interim: replaced by the trace service core's settings and answer queue.
#include "trace/query/service_link.h"

namespace tracesdk::query {
std::string service_key() { return ""; }
std::string security_code() { return ""; }
std::string sdk_version() { return "3.0.4"; }
std::shared_ptr<korva::DispatchQueue> answer_queue() { return korva::DispatchQueue::main(); }
}  // namespace tracesdk::query
