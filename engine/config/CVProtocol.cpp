/*
 * Unpacks a framed server reply and routes each parse call to the adapter registered for its
 * format. A reply is a 4-byte big-endian head length, the encoded head, then a data part that the
 * head's entries cut into named slices. CVProtocol registers and creates its adapters on
 * construction and holds one reference to each until it is destroyed. The protocol-buffer adapter
 * opens a reply through Envelope, which checks bounds and digest before a slice is touched, then
 * either reads the "Result" slices into a bundle or gathers the others into a new buffer. Objects
 * are reference counted and created through the factories by interface id.
 */
#include "engine/config/CVProtocol.h"

#include <cstring>
#include <memory>

#include "engine/base/CVMem.h"
#include "engine/base/MD5.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVComServer.h"

namespace _korva_framework {

using _korva_vi::CVMem;
using _korva_vi::PBList;
using MessageHead = nano_RepHead_nano_MessageHead;

namespace {

// A decoded reply head with the data part it describes; the head is freed
// with the object.
class Envelope {
 public:
  Envelope() { std::memset(static_cast<void*>(&m_head), 0, sizeof m_head); }
  ~Envelope() {
    if (m_decoded) nanopb_release_map_rephead(&m_head);
  }
  // The destructor frees what the decoder hung on the head, so a copy would free the same memory
  // twice.
  Envelope(const Envelope&) = delete;
  Envelope& operator=(const Envelope&) = delete;

  // The checks both parse calls start with: the head length, the head, its
  // message list, every entry inside the data part, and the data part's
  // digest. True when all pass.
  bool Open(const void* data, int length) {
    if (data == nullptr || length < 4) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    // With a length of 100 and n = 20, the head occupies bytes 4 to 23 and the data part is the
    // remaining 76 bytes from byte 24. Refusing n above length - 4 keeps the data length from
    // going negative.
    if (n == 0 || (n & 0x80000000u) != 0 || n > static_cast<std::uint32_t>(length - 4)) {
      return false;
    }
    // Set before decoding, not after, so that whatever a failed decode had already allocated is
    // still released by the destructor.
    m_decoded = true;
    if (!nanopb_decode_map_rephead(const_cast<unsigned char*>(bytes + 4), static_cast<int>(n),
                                   &m_head)) {
      return false;
    }
    m_list = _korva_vi::PBListOf<MessageHead>(m_head.heads);
    if (m_list == nullptr) return false;
    m_data = bytes + 4 + n;
    m_dataLength = length - 4 - static_cast<int>(n);
    // An entry must lie inside the data part; one that does not would read
    // outside the reply, so the whole reply is refused. Entries may share
    // bytes, but together they may not name more bytes than the data part
    // holds: a small reply whose entries all cover the same megabyte would
    // otherwise be gathered into a buffer many times its own size.
    std::int64_t named = 0;
    for (int i = 0; i < m_list->GetSize(); ++i) {
      const MessageHead& entry = (*m_list)[i];
      // Added in 64 bits so that a large offset plus a large length cannot wrap past the check.
      // For a data part of 100 bytes, offset 90 with length 20 ends at 110 and is refused; two
      // entries of 60 bytes at offset 0 each fit, but together name 120 and are refused too.
      const std::int64_t end = std::int64_t{entry.offset} + std::int64_t{entry.length};
      if (entry.offset < 0 || entry.length < 0 || end > m_dataLength) return false;
      named += entry.length;
      if (named > m_dataLength) return false;
    }
    const char* digest = Digest();
    // CheckData answers 0 for fewer than one byte, so a reply with a valid head and an empty data
    // part does not open.
    return CVProtocolPbAdpter::CheckData(m_data, m_dataLength,
                                         CVString(digest != nullptr ? digest : "")) == 1;
  }

  // Points into the decoded head, as Name does, so the text must not be used after the Envelope is
  // gone.
  const char* Digest() const { return static_cast<const char*>(m_head.data_md5.arg); }
  // Dereferences the list without a check: call it only after Open returned true.
  const PBList<MessageHead>& List() const { return *m_list; }
  const unsigned char* Data() const { return m_data; }

  static const char* Name(const MessageHead& entry) {
    return static_cast<const char*>(entry.name.arg);
  }

 private:
  nano_RepHead m_head;
  bool m_decoded = false;
  const PBList<MessageHead>* m_list = nullptr;
  const unsigned char* m_data = nullptr;
  int m_dataLength = 0;
};

// Entries handed out by ParseDataGetBuffer: named, not "Result", not empty.
bool Gathered(const MessageHead& entry) {
  const char* name = Envelope::Name(entry);
  return name != nullptr && name[0] != '\0' && std::strcmp(name, "Result") != 0 &&
         entry.length >= 1;
}

// Answers a single id, `own`, and adds a reference for the caller. T is the interface type rather
// than the concrete class, so the pointer stored in the void* is exactly what a later cast back to
// that interface expects. On failure *out is not touched.
template <class T>
VHRESULT QueryOwn(T* self, const char* own, const CVString& iid, void** out) {
  if (out == nullptr || iid.Compare(own) != 0) return V_E_NOINTERFACE;
  self->AddRef();
  *out = self;
  return V_S_OK;
}

template <class T>
int Drop(T* self, int& count) {
  // The new count is kept in a local because `count` is a member of the object and is gone after
  // the delete. It is a plain int, so references to one object must not be added and dropped from
  // several threads at once.
  const int left = --count;
  if (left == 0) delete self;
  return left;
}

// Makes a T and asks it for `iid` (which adds the first reference); the
// object is destroyed when the query fails.
template <class T>
VHRESULT MakeAndQuery(const CVString& iid, void** out) {
  std::unique_ptr<T> made(new (std::nothrow) T());
  if (made == nullptr) return V_E_NOINTERFACE;
  const VHRESULT result = made->QueryInterface(iid, out);
  if (result != V_S_OK) {
    *out = nullptr;
    return result;
  }
  // The caller now holds the object through the reference the query added; without this the
  // unique_ptr would delete it on return.
  made.release();
  return V_S_OK;
}

// The encoded RepHead holding only `heads` (field 3), S bytes, behind its
// big-endian length and in front of `payload`: a repacked envelope. Null
// when encoding fails.
void* Repack(const PBList<MessageHead>& heads, const unsigned char* payload, int payloadLength,
             int& outLength) {
  nano_RepHead head;
  // Zeroing leaves the other fields marked absent and their callbacks null, so the encoder skips
  // them and writes the entry list alone.
  std::memset(static_cast<void*>(&head), 0, sizeof head);
  head.heads.funcs.encode = nanopb_encode_map_repeated_message_head;
  head.heads.arg = const_cast<PBList<MessageHead>*>(&heads);
  std::size_t size = 0;
  // A first encoding pass only measures the head, since its length must be known for the
  // allocation and the prefix. The second pass below has to produce the same number of bytes or
  // the block is dropped.
  if (!pb_get_encoded_size(&size, nano_RepHead_fields, &head)) return nullptr;
  // A head of 20 bytes and a payload of 76 give 4 + 20 + 76 = 100. The sum is 64-bit and capped
  // because the result is reported through an int.
  const std::uint64_t total = std::uint64_t{4} + size + static_cast<std::uint64_t>(payloadLength);
  if (total > 0x7FFFFFFFu) return nullptr;
  auto* out = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(total), __FILE__, __LINE__));
  if (out == nullptr) return nullptr;
  // High byte first, the order Open reads: a size of 300 becomes 00 00 01 2C.
  out[0] = static_cast<unsigned char>(size >> 24);
  out[1] = static_cast<unsigned char>(size >> 16);
  out[2] = static_cast<unsigned char>(size >> 8);
  out[3] = static_cast<unsigned char>(size);
  pb_ostream_t stream = pb_ostream_from_buffer(out + 4, size);
  if (!pb_encode(&stream, nano_RepHead_fields, &head) || stream.bytes_written != size) {
    CVMem::Deallocate(out);
    return nullptr;
  }
  std::memcpy(out + 4 + size, payload, static_cast<std::size_t>(payloadLength));
  outLength = static_cast<int>(total);
  return out;
}

}  // namespace

int IVProtocolInterface::GetRequestString(CVString&) { return 0; }

// ---- Dispatcher ----------------------------------------------------------

CVProtocol::CVProtocol() {
  m_adapters.InitHashTable(2, 1);
  // Registration has to come before Create, which finds the classes by name. Both names share one
  // factory, which tells them apart by the interface id.
  CVComServer::ComRegist(CVString(kProtocolJsonAdpterName),
                         IVProtocolAdpterFactory::CreateInstance);
  CVComServer::ComRegist(CVString(kProtocolPbAdpterName), IVProtocolAdpterFactory::CreateInstance);
  Create(kProtocolJsonAdpterName, kProtocolJsonAdpterId, kProtocolFormatJson);
  Create(kProtocolPbAdpterName, kProtocolPbAdpterId, kProtocolFormatPb);
}

void CVProtocol::Create(const char* name, const char* iid, unsigned short format) {
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(name), CVString(iid), &out) == V_S_OK &&
      out != nullptr) {
    // The map keeps the reference that came with the new object. When creation fails no entry is
    // made, and calls for that format return 0.
    m_adapters.SetAt(format, out);
  }
}

CVProtocol::~CVProtocol() {
  for (const unsigned short format : {kProtocolFormatPb, kProtocolFormatJson}) {
    IVProtocolAdpterInterface* adapter = Adapter(format);
    // The map stores bare void pointers, so the references are given back here before the entries
    // are removed.
    if (adapter != nullptr) adapter->Release();
  }
  m_adapters.RemoveAll();
}

VHRESULT CVProtocol::QueryInterface(const CVString& iid, void** out) {
  return QueryOwn(static_cast<IVProtocolInterface*>(this), kProtocolId, iid, out);
}

int CVProtocol::AddRef() { return ++m_nRef; }
int CVProtocol::Release() { return Drop(this, m_nRef); }

// Returns a borrowed pointer with no reference added; it is valid as long as this CVProtocol
// lives.
IVProtocolAdpterInterface* CVProtocol::Adapter(unsigned short format) const {
  void* adapter = nullptr;
  if (!m_adapters.Lookup(format, adapter)) return nullptr;
  return static_cast<IVProtocolAdpterInterface*>(adapter);
}

int CVProtocol::ParseResultData(const void* data, int length, CVBundle& result,
                                unsigned short format) {
  IVProtocolAdpterInterface* adapter = Adapter(format);
  return adapter != nullptr ? adapter->ParseResultData(data, length, result) : 0;
}

int CVProtocol::ParseDataGetBuffer(const void* data, int length, void** out, int& outLength,
                                   unsigned short format, int repack) {
  IVProtocolAdpterInterface* adapter = Adapter(format);
  return adapter != nullptr ? adapter->ParseDataGetBuffer(data, length, out, outLength, repack) : 0;
}

int CVProtocol::ParseDataGetObj(const void* data, int length, void** out, int& outLength,
                                unsigned short format) {
  IVProtocolAdpterInterface* adapter = Adapter(format);
  return adapter != nullptr ? adapter->ParseDataGetObj(data, length, out, outLength) : 0;
}

// ---- Protocol-buffer adapter -------------------------------------------------

VHRESULT CVProtocolPbAdpter::QueryInterface(const CVString& iid, void** out) {
  return QueryOwn(static_cast<IVProtocolAdpterInterface*>(this), kProtocolPbAdpterId, iid, out);
}
int CVProtocolPbAdpter::AddRef() { return ++m_nRef; }
int CVProtocolPbAdpter::Release() { return Drop(this, m_nRef); }

int CVProtocolPbAdpter::CheckData(const void* data, int length, const CVString& digest) {
  if (data == nullptr || length < 1) return 0;
  unsigned char computed[33] = {};
  _korva_vi::MD5::MD5Check(computed, static_cast<const unsigned char*>(data),
                           static_cast<unsigned>(length));
  return digest.Compare(reinterpret_cast<const char*>(computed)) == 0 ? 1 : 0;
}

int CVProtocolPbAdpter::ParseResultMessage(const void* data, int length, CVBundle& result) {
  if (data == nullptr || length <= 0) return 0;
  nano_Result message = nano_Result_init_zero;
  if (!CProtocolTransformTool::SerializeMessageFromBuffer(&message, nano_Result_fields, data,
                                                          length)) {
    return 0;
  }
  // Only fields present in the message are written, so a value already in the bundle survives when
  // its field is absent. The answer is 1 even when neither is present.
  if (message.has_type) result.SetInt(CVString("type"), message.type);
  if (message.has_error) result.SetInt(CVString("error"), message.error);
  return 1;
}

int CVProtocolPbAdpter::ParseResultData(const void* data, int length, CVBundle& result) {
  Envelope envelope;
  if (!envelope.Open(data, length)) return 0;
  int answer = 0;
  const PBList<MessageHead>& list = envelope.List();
  // The loop does not stop at the first "Result": later ones overwrite the fields they carry, and
  // the answer is that of the last one.
  for (int i = 0; i < list.GetSize(); ++i) {
    const char* name = Envelope::Name(list[i]);
    if (name == nullptr || std::strcmp(name, "Result") != 0) continue;
    answer = ParseResultMessage(envelope.Data() + list[i].offset, list[i].length, result);
  }
  return answer;
}

int CVProtocolPbAdpter::ParseDataGetBuffer(const void* data, int length, void** out, int& outLength,
                                           int repack) {
  if (out == nullptr) return 0;
  Envelope envelope;
  if (!envelope.Open(data, length) || envelope.Digest() == nullptr) return 0;
  const PBList<MessageHead>& list = envelope.List();
  if (list.GetSize() == 0) return 0;

  // The gathered entries and their total, counted before anything is
  // allocated. Open bounded the sum of every entry by the data part, so the
  // total fits an int and the buffer is never larger than the reply.
  std::int64_t total = 0;
  // Entries of 30 bytes, a "Result" of 10 and another of 36 give a total of 66; the second
  // gathered slice then starts at offset 30 in the new buffer.
  for (int i = 0; i < list.GetSize(); ++i) {
    if (Gathered(list[i])) total += list[i].length;
  }
  if (total < 1 || total > length) return 0;
  auto* buffer = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(total), __FILE__, __LINE__));
  if (buffer == nullptr) return 0;
  PBList<MessageHead> copied;
  int used = 0;
  for (int i = 0; i < list.GetSize(); ++i) {
    const MessageHead& entry = list[i];
    if (!Gathered(entry)) continue;
    std::memcpy(buffer + used, envelope.Data() + entry.offset,
                static_cast<std::size_t>(entry.length));
    // Offsets are rewritten because the slices are now packed back to back in list order. Since
    // the name pointer is only borrowed, Repack must run while the envelope is alive.
    MessageHead head = entry;  // the name stays owned by the decoded head
    head.has_offset = true;
    head.offset = used;
    head.has_length = true;
    copied.SetAtGrow(copied.GetSize(), head);
    used += entry.length;
  }
  // Without repacking the caller gets the bare bytes with no slice boundaries. In both forms the
  // block comes from CVMem and passes to the caller.
  if (repack == 0) {
    *out = buffer;
    outLength = used;
    return 1;
  }
  int packedLength = 0;
  void* packed = Repack(copied, buffer, used, packedLength);
  // Repack has copied the payload into its own block, so the gathered buffer is freed whether or
  // not it succeeded.
  CVMem::Deallocate(buffer);
  if (packed == nullptr) {
    outLength = 0;
    return 0;
  }
  *out = packed;
  outLength = packedLength;
  return 1;
}

// ---- JSON adapter ----------------------------------------------------------

VHRESULT CVProtocolJsonAdpter::QueryInterface(const CVString& iid, void** out) {
  return QueryOwn(static_cast<IVProtocolAdpterInterface*>(this), kProtocolJsonAdpterId, iid, out);
}
int CVProtocolJsonAdpter::AddRef() { return ++m_nRef; }
int CVProtocolJsonAdpter::Release() { return Drop(this, m_nRef); }

// ---- Factories ---------------------------------------------------------------

VHRESULT IVProtocolFactory::CreateInstance(const CVString& iid, void** out) {
  // Checked before anything is built, because constructing a CVProtocol also registers and creates
  // both adapters.
  if (out == nullptr || iid.Compare(kProtocolId) != 0) return V_E_NOINTERFACE;
  return MakeAndQuery<CVProtocol>(iid, out);
}

VHRESULT IVProtocolAdpterFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr) return V_E_NOINTERFACE;
  if (iid.Compare(kProtocolPbAdpterId) == 0) {
    return MakeAndQuery<CVProtocolPbAdpter>(iid, out);
  }
  if (iid.Compare(kProtocolJsonAdpterId) == 0) {
    return MakeAndQuery<CVProtocolJsonAdpter>(iid, out);
  }
  return V_E_NOINTERFACE;
}

// Decodes `buffer` into `message`, whose layout `fields` must describe. An empty buffer is refused
// rather than read as a message with no fields. After a 0 the message may be partly filled, so
// read it only after a 1.
int CProtocolTransformTool::SerializeMessageFromBuffer(void* message, const pb_msgdesc_s* fields,
                                                       const void* buffer, int length) {
  if (message == nullptr || fields == nullptr || buffer == nullptr || length <= 0) return 0;
  pb_istream_t stream = pb_istream_from_buffer(static_cast<const pb_byte_t*>(buffer),
                                               static_cast<std::size_t>(length));
  return pb_decode(&stream, fields, message) ? 1 : 0;
}

}  // namespace _korva_framework
