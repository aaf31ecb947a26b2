/*
 * Writes a location as a small binary property list and reads one back. The writer appends the
 * objects one after another, noting where each starts, then adds the table of those offsets and a
 * fixed-size trailer that points at the table. The reader goes the other way: it checks the
 * trailer first, since later reads rely on the widths and bounds found there, then the dictionary,
 * the class name and the numbers. Both sides share one table of keys for the direct members, and a
 * single failed check makes the whole result empty.
 */
#include "platform/location/location_archive.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace korva {
namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::string_view kClassKey = "$class";
constexpr std::string_view kClassName = "CLLocation";
constexpr std::size_t kTrailerSize = 32;
// The dictionary holds nine members; a little room for a future one, but a
// count far beyond it is damage.
constexpr std::uint64_t kMaxMembers = 32;
constexpr std::size_t kMaxArchiveBytes = 64 * 1024;

// The high four bits give the type and the low four a size: a count for strings and dictionaries,
// a power of two for numbers. So 0x56 is a string of six characters and 0x23 a real of 2^3 = 8
// bytes.
enum Marker : std::uint8_t {
  kInteger = 0x10,
  kReal = 0x20,
  kAsciiString = 0x50,
  kDictionary = 0xD0,
};

struct Field {
  const char* key;
  double Location::*member;
};
// Latitude and longitude live in the coordinate; the rest are direct members.
constexpr std::array<Field, 6> kDirectFields{{{"altitude", &Location::altitude},
                                              {"horizontalAccuracy", &Location::horizontalAccuracy},
                                              {"verticalAccuracy", &Location::verticalAccuracy},
                                              {"speed", &Location::speed},
                                              {"course", &Location::course},
                                              {"timestamp", &Location::timestamp}}};

void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putString(std::vector<std::uint8_t>& out, std::string_view s) {
  // Every key and the class name is shorter than 15 characters, except
  // "horizontalAccuracy" and the like, which take the long form.
  if (s.size() < 15) {
    out.push_back(static_cast<std::uint8_t>(kAsciiString | s.size()));
  } else {
    // The low bits 0xF announce that an integer object with the length follows: the 18 characters
    // of "horizontalAccuracy" are preceded by 5F 10 12. The single length byte limits a string to
    // 255.
    out.push_back(kAsciiString | 0x0F);
    out.push_back(kInteger | 0);  // one-byte length
    out.push_back(static_cast<std::uint8_t>(s.size()));
  }
  out.insert(out.end(), s.begin(), s.end());
}

void putReal(std::vector<std::uint8_t>& out, double v) {
  out.push_back(kReal | 3);
  putBigEndian(out, std::bit_cast<std::uint64_t>(v), 8);
}

// Reads within the bytes; every read says whether it fitted.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool bigEndian(std::size_t at, int width, std::uint64_t& out) const {
    // The position is compared with the size before it is subtracted, so the unsigned difference
    // cannot wrap for an offset beyond the end.
    if (width < 1 || width > 8 || at > bytes_.size() || bytes_.size() - at < std::size_t(width))
      return false;
    out = 0;
    for (int i = 0; i < width; ++i) out = (out << 8) | bytes_[at + i];
    return true;
  }

  bool trailer() {
    if (bytes_.size() < kMagic.size() + kTrailerSize || bytes_.size() > kMaxArchiveBytes)
      return false;
    if (std::memcmp(bytes_.data(), kMagic.data(), kMagic.size()) != 0) return false;
    const std::size_t t = bytes_.size() - kTrailerSize;
    offsetSize_ = bytes_[t + 6];
    refSize_ = bytes_[t + 7];
    std::uint64_t top = 0;
    if (!bigEndian(t + 8, 8, count_) || !bigEndian(t + 16, 8, top) || !bigEndian(t + 24, 8, table_))
      return false;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (count_ == 0 || count_ > bytes_.size() || top >= count_) return false;
    if (table_ < kMagic.size() || table_ > t) return false;
    // The table must have room for every offset. An archive written by archiveLocation() has its
    // table at 208 and its trailer at 246, so (246 - 208) / 2 = 19 entries for 19 objects.
    if ((t - table_) / offsetSize_ < count_) return false;
    top_ = top;
    return true;
  }

  // Where object `ref` starts; it must lie between the header and the table.
  bool objectAt(std::uint64_t ref, std::size_t& at) const {
    if (ref >= count_) return false;
    std::uint64_t offset = 0;
    if (!bigEndian(static_cast<std::size_t>(table_ + ref * offsetSize_), offsetSize_, offset))
      return false;
    if (offset < kMagic.size() || offset >= table_) return false;
    at = static_cast<std::size_t>(offset);
    return true;
  }

  // The count of a marker's low nibble, or of the integer that follows 0xF.
  bool length(std::size_t& at, std::uint64_t& out) const {
    // On entry the position is that of the marker; on success it is the first byte after the
    // length and not beyond table_, so callers may subtract it from table_.
    const std::uint8_t low = bytes_[at] & 0x0F;
    ++at;
    if (low != 0x0F) {
      out = low;
      return true;
    }
    if (at >= table_ || (bytes_[at] & 0xF0) != kInteger) return false;
    // The low bits are an exponent: 0x10 means one byte and 0x13 eight. Larger exponents give a
    // width over 8 and are refused.
    const int width = 1 << (bytes_[at] & 0x0F);
    if (width > 8 || !bigEndian(at + 1, width, out) || at + 1 + width > table_) return false;
    at += 1 + width;
    return true;
  }

  bool string(std::uint64_t ref, std::string& out) const {
    std::size_t at = 0;
    if (!objectAt(ref, at) || (bytes_[at] & 0xF0) != kAsciiString) return false;
    std::uint64_t n = 0;
    if (!length(at, n) || n > table_ - at) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + at), static_cast<std::size_t>(n));
    for (unsigned char c : out)
      if (c >= 0x80) return false;
    return true;
  }

  // Takes whole numbers and four-byte reals as well as the eight-byte form that putReal() writes.
  // A number that is not finite fails, even for an optional member, and with it the whole archive.
  bool real(std::uint64_t ref, double& out) const {
    std::size_t at = 0;
    if (!objectAt(ref, at)) return false;
    const std::uint8_t marker = bytes_[at];
    std::uint64_t bits = 0;
    if (marker == (kReal | 3)) {
      if (at + 9 > table_ || !bigEndian(at + 1, 8, bits)) return false;
      out = std::bit_cast<double>(bits);
    } else if (marker == (kReal | 2)) {
      if (at + 5 > table_ || !bigEndian(at + 1, 4, bits)) return false;
      out = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    } else if ((marker & 0xF0) == kInteger && (marker & 0x0F) <= 3) {
      const int width = 1 << (marker & 0x0F);
      if (at + 1 + width > table_ || !bigEndian(at + 1, width, bits)) return false;
      // Eight-byte integers are signed; shorter ones are not.
      out = width == 8 ? static_cast<double>(static_cast<std::int64_t>(bits))
                       : static_cast<double>(bits);
    } else {
      return false;
    }
    return std::isfinite(out);
  }

  // The top object's members, key text to value reference.
  bool dictionary(std::map<std::string, std::uint64_t>& out) const {
    std::size_t at = 0;
    if (!objectAt(top_, at) || (bytes_[at] & 0xF0) != kDictionary) return false;
    std::uint64_t n = 0;
    if (!length(at, n) || n > kMaxMembers) return false;
    // Each entry needs two references. All key references come first, then all value references,
    // so with nine members the second key is at position 1 and its value at position 10.
    if (static_cast<std::uint64_t>(table_ - at) / refSize_ / 2 < n) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t keyRef = 0, valueRef = 0;
      if (!bigEndian(at + i * refSize_, refSize_, keyRef) ||
          !bigEndian(at + (n + i) * refSize_, refSize_, valueRef))
        return false;
      std::string key;
      if (!string(keyRef, key) || !out.emplace(key, valueRef).second) return false;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  int offsetSize_ = 0;
  int refSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t table_ = 0;
};

}  // namespace

std::vector<std::uint8_t> archiveLocation(const Location& location) {
  std::vector<std::pair<std::string_view, double>> reals{
      {"latitude", location.coordinate.latitude}, {"longitude", location.coordinate.longitude}};
  for (const Field& f : kDirectFields) reals.emplace_back(f.key, location.*f.member);

  // Objects: 0 the dictionary, 1 its class key, 2 the class name, then one
  // key and one real per member.
  const std::size_t members = 1 + reals.size();
  const std::size_t count = 1 + 2 * members;
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  std::vector<std::size_t> offsets;
  // An object's number is its position in this list, so each start must be recorded just before
  // the object is written, in the order the references below assume.
  offsets.push_back(out.size());
  // The count shares the marker byte, so it must stay below 15; nine members give D9.
  out.push_back(static_cast<std::uint8_t>(kDictionary | members));
  // Keys take the odd numbers 1 to 17 and values the even numbers 2 to 18, so member i is objects
  // 1 + 2i and 2 + 2i.
  for (std::size_t i = 0; i < members; ++i) out.push_back(static_cast<std::uint8_t>(1 + 2 * i));
  for (std::size_t i = 0; i < members; ++i) out.push_back(static_cast<std::uint8_t>(2 + 2 * i));
  offsets.push_back(out.size());
  putString(out, kClassKey);
  offsets.push_back(out.size());
  putString(out, kClassName);
  for (const auto& [key, value] : reals) {
    offsets.push_back(out.size());
    putString(out, key);
    offsets.push_back(out.size());
    putReal(out, value);
  }
  const std::size_t table = out.size();
  for (std::size_t offset : offsets) putBigEndian(out, offset, 2);
  // These six bytes, two widths and three eight-byte numbers add up to the 32 bytes the reader
  // expects, in the positions trailer() looks at.
  out.insert(out.end(), 6, 0);
  out.push_back(2);  // offset width
  out.push_back(1);  // reference width
  putBigEndian(out, count, 8);
  putBigEndian(out, 0, 8);  // top object
  putBigEndian(out, table, 8);
  return out;
}

std::optional<Location> unarchiveLocation(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  if (!reader.trailer()) return std::nullopt;
  std::map<std::string, std::uint64_t> members;
  if (!reader.dictionary(members)) return std::nullopt;
  std::string className;
  auto cls = members.find(std::string(kClassKey));
  if (cls == members.end() || !reader.string(cls->second, className) || className != kClassName)
    return std::nullopt;
  Location location;
  // A missing member fails only when required and otherwise leaves the default untouched; one that
  // is present but unreadable fails either way.
  const auto readReal = [&](const char* key, double& into, bool required) {
    auto it = members.find(key);
    if (it == members.end()) return !required;
    return reader.real(it->second, into);
  };
  if (!readReal("latitude", location.coordinate.latitude, true) ||
      !readReal("longitude", location.coordinate.longitude, true))
    return std::nullopt;
  for (const Field& f : kDirectFields)
    if (!readReal(f.key, location.*f.member, false)) return std::nullopt;
  return location;
}

}  // namespace korva
