/*
 * Collects form fields, data parts and files, and serves them behind the request head as one run
 * of bytes. The first size or data call goes through Prepare(), which builds the text pieces,
 * fixes the body length and adds Content-Length before the head is read. GetSendData then walks
 * head, field bytes, parts and closing line in the order in which their lengths were summed. That
 * order and those lengths must stay equal in both places, or offsets would point at the wrong
 * bytes.
 */
#include "engine/system/http/CVHttpPost.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/system/CVFile.h"
#include "engine/system/http/http_maps.h"
#include "engine/system/http/http_text.h"

namespace _korva_vi {
namespace vi_map {

namespace {

// The Content-Type header names it as it stands, while the body puts two more hyphens before it at
// each part, so both must be built from this one constant.
const char kBoundary[] = "-----------------------------98684676334";

// Inside the quotes of a part header a name may hold neither a quote nor a
// line break (it would end the quotes or add header lines).
CVString EscapePartName(const CVString& name) {
  CVString out;
  for (int i = 0; i < name.GetLength(); ++i) {
    const unsigned short c = name.GetAt(i);
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// Either slash separates directories. Without one, cut stays -1 and Mid(0) gives the whole text;
// "a/b\c.txt" gives "c.txt".
CVString FileNameOf(const CVString& path) {
  int cut = -1;
  for (int i = 0; i < path.GetLength(); ++i) {
    if (path.GetAt(i) == '/' || path.GetAt(i) == '\\') cut = i;
  }
  return path.Mid(cut + 1);
}

}  // namespace

// Holds its own copy of the item, so removing or replacing the item later leaves the built body
// intact. The copy shares the data bytes through the shared pointer.
struct CVHttpPost::BuiltPart {
  std::string head;
  Item item;
};

CVHttpPost::CVHttpPost() { m_strMethod = "POST"; }

CVHttpPost::~CVHttpPost() = default;

void CVHttpPost::SetMultipartType() {
  AddHeader(CVString("Content-Type"), CVString("multipart/form-data; boundary=") + kBoundary);
}

void CVHttpPost::RemoveItem(const CVString& name) {
  if (!name.IsEmpty()) m_items.RemoveKey(name.GetBuffer(0));
}

bool CVHttpPost::Store(const CVString& name, Item item) {
  Item& stored = m_items[name.GetBuffer(0)];
  // Without memory the map answers with a scratch value it does not keep.
  if (m_items.Find(name.GetBuffer(0)) != &stored) return false;
  stored = std::move(item);
  return true;
}

void CVHttpPost::AddPostField(const CVString& name, const CVString& value) {
  if (name.IsEmpty()) return;
  m_fields[name.GetBuffer(0)] = value;
  CVString type;
  // A Content-Type set earlier by the caller is kept. Once an item exists, SetMultipartType has
  // already set the type, and a field must not turn it back.
  if (m_items.IsEmpty() && !GetHeader(CVString("Content-Type"), type)) {
    AddHeader(CVString("Content-Type"), CVString("application/x-www-form-urlencoded"));
  }
}

int CVHttpPost::AddPostFile(const CVString& name, const CVString& path,
                            const CVString& contentType) {
  if (name.IsEmpty()) return 0;
  // Removal comes before the checks that can fail, so a failed add cannot leave the older item to
  // be sent in its place.
  RemoveItem(name);
  if (!HttpIsValueSafe(contentType)) return 0;
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return 0;
  const unsigned int length = file.GetLength();
  file.Close();
  if (length > static_cast<unsigned int>(INT_MAX)) return 0;
  Item item;
  item.size = static_cast<int>(length);
  item.path = path;
  item.contentType = contentType;
  if (!Store(name, std::move(item))) return 0;
  SetMultipartType();
  return 1;
}

int CVHttpPost::AddPostBinData(const CVString& name, const unsigned char* data, int length) {
  if (name.IsEmpty()) return 0;
  RemoveItem(name);
  if (data == nullptr || length <= 0) return 0;
  Item item;
  try {
    // The bytes are copied once and are const from then on, which lets built parts and clones
    // share them.
    item.data = std::make_shared<const std::vector<unsigned char>>(data, data + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  item.size = length;
  if (!Store(name, std::move(item))) return 0;
  SetMultipartType();
  return 1;
}

int CVHttpPost::BuildHttpBody() {
  m_strFieldText.Empty();
  m_built.clear();
  const CVString boundary(kBoundary);
  std::int64_t length = 0;
  // Shared by fields and items: the line break before a boundary belongs to every part but the
  // first of the body, whichever map that part comes from.
  bool first = true;
  if (m_items.IsEmpty()) {
    HttpForEachEntry(m_fields, [this, &first](const CVString& name, const CVString& value) {
      if (!first) m_strFieldText += "&";
      m_strFieldText += name + "=" + value;
      first = false;
    });
    // The length must count wire bytes, not units: one accented letter is one unit but two bytes
    // in UTF-8.
    m_fieldBytes = HttpWireBytes(m_strFieldText);
    length = static_cast<std::int64_t>(m_fieldBytes.size());
  } else {
    HttpForEachEntry(m_fields, [this, &first, &boundary](const CVString& name,
                                                         const CVString& value) {
      if (!first) m_strFieldText += "\r\n";
      m_strFieldText += CVString("--") + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                        EscapePartName(name) + "\"\r\n\r\n" + value;
      first = false;
    });
    m_fieldBytes = HttpWireBytes(m_strFieldText);
    length = static_cast<std::int64_t>(m_fieldBytes.size());
    HttpForEachEntry(m_items, [&](const CVString& name, const Item& item) {
      CVString head = first ? CVString() : CVString("\r\n");
      head += CVString("--") + boundary + "\r\nContent-Disposition: form-data; name=\"" +
              EscapePartName(name) + "\"";
      // Null data marks a file item, and only those get a file name and a Content-Type line.
      if (item.data == nullptr) {
        head += CVString("; filename=\"") + EscapePartName(FileNameOf(item.path)) +
                "\"\r\nContent-Type: " + item.contentType;
      }
      head += "\r\n\r\n";
      first = false;
      BuiltPart part{HttpWireBytes(head), item};
      // Uses the size recorded when the item was added; GetSendData relies on the same number.
      length += static_cast<std::int64_t>(part.head.size()) + item.size;
      m_built.push_back(std::move(part));
    });
    m_closing = std::string("\r\n--") + kBoundary + "--";
    length += static_cast<std::int64_t>(m_closing.size());
  }
  // The sum is kept in 64 bits so that it can pass INT_MAX and be refused here instead of
  // wrapping.
  if (length > INT_MAX) {
    m_built.clear();
    m_iBodyLength = -1;
    return 0;
  }
  m_iBodyLength = static_cast<int>(length);
  return 1;
}

bool CVHttpPost::Prepare() {
  if (m_bBodyRefused) return false;
  // -1 means not built yet. An empty body has length 0, so it is not built again, and a refusal is
  // remembered so that later calls fail at once.
  if (m_iBodyLength == -1) {
    if (!BuildHttpBody()) {
      m_bBodyRefused = true;
      return false;
    }
    CVString decimal;
    decimal.Format(HttpW(u"%d"), m_iBodyLength);
    // AddHeader drops the cached head, so the next HeadBytes() includes this length. It must
    // therefore run before any head byte is served.
    AddHeader(CVString("Content-Length"), decimal);
  }
  return true;
}

int CVHttpPost::GetSendDataSize() {
  if (!Prepare()) return -1;
  const std::int64_t total = static_cast<std::int64_t>(HeadBytes().size()) + m_iBodyLength;
  return total > INT_MAX ? -1 : static_cast<int>(total);
}

int CVHttpPost::GetSendData(unsigned char* buffer, int offset, int size) {
  if (buffer == nullptr || offset < 0 || size < 1) return -1;
  // Makes sure the body is built and the whole message fits an int before any piece is touched.
  if (GetSendDataSize() < 0) return -1;
  // Each piece either lowers skip by its length or supplies bytes. With a 100-byte head, 50 field
  // bytes, offset 120 and size 20, the head lowers skip to 20 and bytes 20 to 39 of the fields are
  // copied.
  std::int64_t skip = offset;  // bytes of the message before the window still to pass
  int written = 0;
  // Copies the part of [data, data + n) that falls in the window.
  auto text = [&](const std::string& bytes) {
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    if (written == size) return;
    if (skip >= n) {
      skip -= n;
      return;
    }
    const std::int64_t take = std::min<std::int64_t>(n - skip, size - written);
    std::memcpy(buffer + written, bytes.data() + skip, static_cast<std::size_t>(take));
    written += static_cast<int>(take);
    // Once copying has begun, each later piece starts at its first byte.
    skip = 0;
  };
  text(HeadBytes());
  text(m_fieldBytes);
  for (const BuiltPart& part : m_built) {
    text(part.head);
    const std::int64_t n = part.item.size;
    // Stops before a file is opened for a window that is already full.
    if (written == size) break;
    if (skip >= n) {
      skip -= n;
      continue;
    }
    const int take = static_cast<int>(std::min<std::int64_t>(n - skip, size - written));
    if (part.item.data != nullptr) {
      std::memcpy(buffer + written, part.item.data->data() + skip, static_cast<std::size_t>(take));
    } else {
      CVFile file;
      // The file is opened anew for each window that touches it, so no handle stays open between
      // calls. A failure gives -1 even if earlier pieces have already been written to buffer.
      if (!file.Open(part.item.path, VFILE_MODE_READ)) return -1;
      // The cast holds because skip is below the item size, which is an int.
      file.Seek(static_cast<int>(skip), VFILE_SEEK_BEGIN);
      const unsigned long got = file.Read(buffer + written, static_cast<unsigned long>(take));
      file.Close();
      // A file that shrank since it was added cannot fill its part.
      if (got != static_cast<unsigned long>(take)) return -1;
    }
    written += take;
    skip = 0;
  }
  // Parts exist only in the multipart form, the one form with a closing line.
  if (!m_built.empty()) text(m_closing);
  return written;
}

// The built body is not copied: the copy starts with length -1 and builds its own. A
// Content-Length header copied from a request already prepared is replaced at that point.
CVHttpRequestBase* CVHttpPost::Clone() {
  CVHttpPost* copy = new (std::nothrow) CVHttpPost();
  if (copy == nullptr) return nullptr;
  CopyBaseTo(*copy);
  HttpCopyMapInOrder(m_fields, copy->m_fields);
  HttpCopyMapInOrderT<VStringKeyMap<Item>, Item>(m_items, copy->m_items);
  // A lower count means that an item did not get into the copy, and such a request would send an
  // incomplete body.
  if (copy->m_items.GetCount() != m_items.GetCount()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

}  // namespace vi_map
}  // namespace _korva_vi
