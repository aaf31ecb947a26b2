// Turns a fence alarm pushed by the trace service into the push message the
// application receives. The service core calls this for each new push; a
// content text that is not a JSON object gives no message.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include <KorvaTraceSDK/PNXPushMessage.h>

namespace tracesdk::query {

// `infoType` becomes the message type (3 a server fence alarm). Fields whose
// keys are absent keep their defaults; the previous point exists only when
// the content has "pre_point".
std::shared_ptr<PNXPushMessage> fence_alarm_push_message(std::uint8_t infoType,
                                                         std::string_view content);

}  // namespace tracesdk::query
