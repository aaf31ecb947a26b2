// The protocol component: checks the binary reply envelope of the map data
// services (a big-endian head length, a RepHead listing the messages and the
// MD5 of the data part, then the messages), reads its "Result" message into a
// bundle and hands the other messages back as one buffer.
//
// CVProtocol dispatches each call by format code to a format adapter:
// CVProtocolPbAdpter (1, protocol buffers) and CVProtocolJsonAdpter (2, which
// parses nothing). All three are reference-counted components of the registry.
//
// Threads: the parse calls keep no state and may run on any thread at once;
// AddRef and Release are not atomic and must come from one thread at a time
// (the offline city manager's). Nothing here locks, logs or throws.
#pragma once

#include <cstdint>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/system/IVInterface.h"

struct pb_msgdesc_s;

namespace _korva_framework {

using _korva_vi::CVBundle;

constexpr const char* kProtocolName = "korva_map_protocol_0";
constexpr const char* kProtocolId = "korva_map_protocol_engine";
constexpr const char* kProtocolPbAdpterName = "korva_map_protocol_adpter_pb_0";
constexpr const char* kProtocolPbAdpterId = "korva_map_protocol_adpter_pb_engine";
constexpr const char* kProtocolJsonAdpterName = "korva_map_protocol_adpter_json_0";
constexpr const char* kProtocolJsonAdpterId = "korva_map_protocol_adpter_json_engine";

// Format codes of the adapter table.
constexpr unsigned short kProtocolFormatPb = 1;
constexpr unsigned short kProtocolFormatJson = 2;

class IVProtocolInterface : public IVInterface {
 public:
  // Does nothing; 0.
  virtual int GetRequestString(CVString& out);
  // 1 when the envelope is valid and its "Result" message filled "type"
  // and/or "error" of `result`; 0 otherwise or without an adapter.
  virtual int ParseResultData(const void* data, int length, CVBundle& result,
                              unsigned short format) = 0;
  // 1 with a CVMem buffer (the caller frees it with CVMem::Deallocate) of
  // every message but "Result", in head order; with `repack` set the buffer
  // is itself an envelope without digest. 0 and nothing handed out otherwise.
  virtual int ParseDataGetBuffer(const void* data, int length, void** out, int& outLength,
                                 unsigned short format, int repack) = 0;
  // No object form exists: 0.
  virtual int ParseDataGetObj(const void* data, int length, void** out, int& outLength,
                              unsigned short format) = 0;
  virtual ~IVProtocolInterface() = default;
};

class IVProtocolAdpterInterface : public IVInterface {
 public:
  virtual int GetType() = 0;
  virtual int ParseResultData(const void* data, int length, CVBundle& result) = 0;
  virtual int ParseDataGetBuffer(const void* data, int length, void** out, int& outLength,
                                 int repack) = 0;
  virtual int ParseDataGetObj(const void* data, int length, void** out, int& outLength) = 0;
  virtual ~IVProtocolAdpterInterface() = default;
};

class CVProtocol final : public IVProtocolInterface {
 public:
  // Registers both adapters (an earlier registration stays) and creates them;
  // an adapter that cannot be created is absent and its format answers 0.
  CVProtocol();
  ~CVProtocol() override;
  CVProtocol(const CVProtocol&) = delete;
  CVProtocol& operator=(const CVProtocol&) = delete;

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  // The last release releases the adapters and destroys the dispatcher.
  int Release() override;
  int AddRef() override;

  int ParseResultData(const void* data, int length, CVBundle& result,
                      unsigned short format) override;
  int ParseDataGetBuffer(const void* data, int length, void** out, int& outLength,
                         unsigned short format, int repack) override;
  int ParseDataGetObj(const void* data, int length, void** out, int& outLength,
                      unsigned short format) override;

 private:
  IVProtocolAdpterInterface* Adapter(unsigned short format) const;
  void Create(const char* name, const char* iid, unsigned short format);

  int m_nRef = 0;
  _korva_vi::CVMapWordToPtr m_adapters{10};  // format -> IVProtocolAdpterInterface*
};

class CVProtocolPbAdpter final : public IVProtocolAdpterInterface {
 public:
  CVProtocolPbAdpter() = default;
  ~CVProtocolPbAdpter() override { m_nType = 0; }

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  int GetType() override { return m_nType; }

  int ParseResultData(const void* data, int length, CVBundle& result) override;
  int ParseDataGetBuffer(const void* data, int length, void** out, int& outLength,
                         int repack) override;
  int ParseDataGetObj(const void*, int, void**, int&) override { return 0; }

  // 1 when length >= 1 and the lower-case hexadecimal MD5 of the bytes equals
  // `digest` exactly.
  static int CheckData(const void* data, int length, const CVString& digest);
  // Decodes a Result message: sets "type" and "error" for the fields present
  // and answers 1; 0 for null, a length below 1 or a decode failure.
  static int ParseResultMessage(const void* data, int length, CVBundle& result);

 private:
  int m_nType = kProtocolFormatPb;
  int m_nRef = 0;
};

class CVProtocolJsonAdpter final : public IVProtocolAdpterInterface {
 public:
  CVProtocolJsonAdpter() = default;
  ~CVProtocolJsonAdpter() override { m_nType = 0; }

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  int GetType() override { return m_nType; }

  // JSON replies are not parsed by this component: every call answers 0.
  int ParseResultData(const void*, int, CVBundle&) override { return 0; }
  int ParseDataGetBuffer(const void*, int, void**, int&, int) override { return 0; }
  int ParseDataGetObj(const void*, int, void**, int&) override { return 0; }
  static int ParseResultMessage(const void*, int, CVBundle&) { return 0; }

 private:
  int m_nType = kProtocolFormatJson;
  int m_nRef = 0;
};

class IVProtocolFactory {
 public:
  // A new dispatcher with one reference for "korva_map_protocol_engine";
  // V_E_NOINTERFACE for a null out or another name.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

class IVProtocolAdpterFactory {
 public:
  // A new protocol-buffer or JSON adapter by interface name, with one
  // reference; V_E_NOINTERFACE for a null out or another name.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

class CProtocolTransformTool {
 public:
  // Decodes a message of the field table `fields` from `length` bytes; 1 on
  // success.
  static int SerializeMessageFromBuffer(void* message, const pb_msgdesc_s* fields,
                                        const void* buffer, int length);
};

}  // namespace _korva_framework
