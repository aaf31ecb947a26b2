// What the queries take from the trace service core: its account settings and
// the serial queue on which query answers complete. One small seam, so the
// query code never reaches into the service's classes anywhere else.
#pragma once
#include <memory>
#include <string>

#include "platform/base/dispatch.h"

namespace tracesdk::query {

// The service key and security code as the application set them now (empty
// until set); read for every request.
std::string service_key();
std::string security_code();
std::string sdk_version();

// The trace manager's answer queue once the manager exists, else the main queue.
std::shared_ptr<korva::DispatchQueue> answer_queue();

}  // namespace tracesdk::query
