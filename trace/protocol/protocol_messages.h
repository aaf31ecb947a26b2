// The gateway's message classes: one request class that writes a payload and
// one response class that reads one, per business identifier.
//
// Request classes read only the request data and extension record they are
// given; every payload except connect and heartbeat is sealed by the session
// and refused while no session exists. Response classes read only the plain
// payload they are given and fail, adding nothing, when it is too short.
#pragma once

#include "trace/protocol/ProtocolFactoryManager.h"

namespace tracesdk {

// Business identifiers of requests; an answer's identifier is the request's + 0x1000.
enum BusinessId : std::uint16_t {
  BUSINESS_HEARTBEAT = 1,
  BUSINESS_LOCATION = 3,
  BUSINESS_TRAVEL = 8,
  BUSINESS_PACKAGE = 9,
  BUSINESS_APP_LOGOUT = 12,
  BUSINESS_PUSH = 13,
  BUSINESS_ATTRIBUTE = 14,
  BUSINESS_CONNECT = 16,
  BUSINESS_ENTER = 17,
  BUSINESS_BOS = 18,
  BUSINESS_RESPONSE = 0x1000,
};

#define TRACESDK_REQUEST(Name)                                                  \
  class Name final : public ProtocolRequestBase {                               \
   public:                                                                      \
    int build_data(std::string& payload, ProtocolRequestExtData& ext) override; \
  };
#define TRACESDK_RESPONSE(Name)                                                    \
  class Name final : public ProtocolResponseBase {                                 \
   public:                                                                         \
    int parse_data(const std::string& payload, const ProtocolResponseExtData& ext, \
                   json_object* answer) override;                                  \
  };

TRACESDK_REQUEST(ProtocolRequestHeartbeat)
TRACESDK_REQUEST(ProtocolRequestLocation)
TRACESDK_REQUEST(ProtocolRequestTravel)
TRACESDK_REQUEST(ProtocolRequestPackage)
TRACESDK_REQUEST(ProtocolRequestAppout)
TRACESDK_REQUEST(ProtocolRequestPush)
TRACESDK_REQUEST(ProtocolRequestAttribute)
TRACESDK_REQUEST(ProtocolRequestConnect)
TRACESDK_REQUEST(ProtocolRequestEnter)
TRACESDK_REQUEST(ProtocolRequestBOS)

TRACESDK_RESPONSE(ProtocolResponseHeartbeat)
TRACESDK_RESPONSE(ProtocolResponseTravel)
TRACESDK_RESPONSE(ProtocolResponsePackage)
TRACESDK_RESPONSE(ProtocolResponseApplogout)
TRACESDK_RESPONSE(ProtocolResponsePush)
TRACESDK_RESPONSE(ProtocolResponseAttribute)
TRACESDK_RESPONSE(ProtocolResponseConnect)
TRACESDK_RESPONSE(ProtocolResponseEnter)
TRACESDK_RESPONSE(ProtocolResponseBOS)

#undef TRACESDK_REQUEST
#undef TRACESDK_RESPONSE

using ProtocolHeratbeatRequestFactory =
    ProtocolRequestFactoryOf<ProtocolRequestHeartbeat, BUSINESS_HEARTBEAT>;
using ProtocolHeratbeatReponseFactory =
    ProtocolResponseFactoryOf<ProtocolResponseHeartbeat, 0x1001>;
using ProtocolLocationRequestFactory =
    ProtocolRequestFactoryOf<ProtocolRequestLocation, BUSINESS_LOCATION>;
using ProtocolTravelRequestFactory =
    ProtocolRequestFactoryOf<ProtocolRequestTravel, BUSINESS_TRAVEL>;
using ProtocolTravelReponseFactory = ProtocolResponseFactoryOf<ProtocolResponseTravel, 0x1008>;
using ProtocolPackageRequestFactory =
    ProtocolRequestFactoryOf<ProtocolRequestPackage, BUSINESS_PACKAGE>;
using ProtocolPackageReponseFactory = ProtocolResponseFactoryOf<ProtocolResponsePackage, 0x1009>;
using ProtocolAppLogoutRequestFactory =
    ProtocolRequestFactoryOf<ProtocolRequestAppout, BUSINESS_APP_LOGOUT>;
using ProtocolAppLogoutReponseFactory =
    ProtocolResponseFactoryOf<ProtocolResponseApplogout, 0x100C>;
using ProtocolPushRequestFactory = ProtocolRequestFactoryOf<ProtocolRequestPush, BUSINESS_PUSH>;
using ProtocolPushReponseFactory = ProtocolResponseFactoryOf<ProtocolResponsePush, 0x100D>;
using ProtocolAttributeRequestFactory =
    ProtocolRequestFactoryOf<ProtocolRequestAttribute, BUSINESS_ATTRIBUTE>;
using ProtocolAttributeReponseFactory =
    ProtocolResponseFactoryOf<ProtocolResponseAttribute, 0x100E>;
using ProtocolConnectRequestFactory =
    ProtocolRequestFactoryOf<ProtocolRequestConnect, BUSINESS_CONNECT>;
using ProtocolConnectReponseFactory = ProtocolResponseFactoryOf<ProtocolResponseConnect, 0x1010>;
using ProtocolEnterRequestFactory = ProtocolRequestFactoryOf<ProtocolRequestEnter, BUSINESS_ENTER>;
using ProtocolEnterReponseFactory = ProtocolResponseFactoryOf<ProtocolResponseEnter, 0x1011>;
using ProtocolBOSRequestFactory = ProtocolRequestFactoryOf<ProtocolRequestBOS, BUSINESS_BOS>;
using ProtocolBOSReponseFactory = ProtocolResponseFactoryOf<ProtocolResponseBOS, 0x1012>;

// Seals `plain` with the extension record's session into `payload`; 0 on success.
int seal_payload(const ProtocolRequestExtData& ext, const std::string& plain, std::string& payload);
bool session_ready(const ProtocolRequestExtData& ext);

// Adds a key to an answer dictionary.
void answer_add_int(json_object* answer, const char* key, std::int64_t value);
void answer_add_string(json_object* answer, const char* key, const std::string& value);

}  // namespace tracesdk
