// What an owner of an engine HTTP client hears: the numbered HTTP events and
// the observer interface through which a client reports them.
//
// Events reach observers on the socket thread with the client's recursive
// observer lock held: an observer may call the client back (attach, detach,
// start a request) but must never wait for another thread that needs the same
// client. Data handed with an event is valid only during Update.
#pragma once

namespace _korva_vi {
namespace vi_map {

enum EN_HTTP_TYPE : int { EN_HTTP_GET = 0, EN_HTTP_POST = 1 };

struct tag_MessageExtParam {
  int eHttpType = EN_HTTP_GET;  // the client's method for the request
  int iReqType = -1;            // the owner's request type tag
  int iReqID = 0;               // the request the event belongs to; 0 for 1100
};

// Event numbers. "Ends" events remove the client's request job.
enum : unsigned int {
  HTTP_EVT_CONNECTED = 1000,
  HTTP_EVT_STATUS_LINE = 1001,
  HTTP_EVT_DATA = 1002,
  HTTP_EVT_COMPLETE = 1003,           // ends
  HTTP_EVT_NET_ERROR = 1004,          // ends: summary error
  HTTP_EVT_SEND_ERROR = 1005,         // ends
  HTTP_EVT_RECV_ERROR = 1006,         // ends: also bad data, refused redirects
  HTTP_EVT_ALLOC_ERROR = 1007,        // ends
  HTTP_EVT_RANGE_UNSUPPORTED = 1008,  // ends
  HTTP_EVT_RANGE_MISMATCH = 1009,     // ends, right after 1006
  HTTP_EVT_CANCELLED = 1010,          // ends, never delivered
  HTTP_EVT_TIMEOUT = 1011,            // ends: summary time-out
  HTTP_EVT_CONNECT_TIMEOUT = 1012,
  HTTP_EVT_SEND_TIMEOUT = 1013,
  HTTP_EVT_RECV_TIMEOUT = 1014,
  HTTP_EVT_DNS_ERROR = 1015,
  HTTP_EVT_DNS_TIMEOUT = 1016,
  HTTP_EVT_TLS_ERROR = 1018,
  HTTP_EVT_TLS_TIMEOUT = 1019,
  HTTP_EVT_NETWORK_UP = 1100,
  HTTP_EVT_REDIRECT = 1120,  // ends; the client's redirect URL is set
};

class CVHttpEventObserver {
 public:
  virtual ~CVHttpEventObserver() = default;
  // `sender` is the CVHttpClient. Returning 1 hides the event from
  // observers attached later.
  virtual int Update(void* sender, unsigned int event, void* data, unsigned int len,
                     const tag_MessageExtParam& ext) = 0;
};

}  // namespace vi_map
}  // namespace _korva_vi
