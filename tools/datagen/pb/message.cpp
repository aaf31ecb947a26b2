/*
 * Collects protocol-buffer fields as a list of entries and turns them into wire bytes on request.
 * Each setter first has the schema confirm the tag and type, then stores its value in an entry
 * whose kind fixes the encoding; encode() only walks the entries. The duplicates switch acts while
 * fields are being set, so it must be on before the second set, whereas the order and unpacked
 * switches are read by encode() and may be changed until then.
 */
#include "tools/datagen/pb/message.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tools/datagen/pb/wire.h"

namespace korva::datagen::pb {

namespace {

// Never returns, which lets callers use a looked-up field right after the check. The name is
// printed with an explicit length because a string_view need not end in NUL.
[[noreturn]] void misuse(std::string_view message, std::uint32_t tag, const char* what) {
  std::fprintf(stderr, "datagen: %.*s field %u: %s\n", static_cast<int>(message.size()),
               message.data(), tag, what);
  std::abort();
}

}  // namespace

const FieldSchema* MessageSchema::find(std::uint32_t tag) const {
  for (const FieldSchema& f : fields) {
    if (f.tag == tag) return &f;
  }
  return nullptr;
}

const FieldSchema& Message::field(std::uint32_t tag,
                                  std::initializer_list<FieldType> accepted) const {
  const FieldSchema* f = schema_->find(tag);
  if (f == nullptr) misuse(schema_->name, tag, "not in the schema");
  if (std::find(accepted.begin(), accepted.end(), f->type) == accepted.end()) {
    misuse(schema_->name, tag, "value of the wrong kind for this field");
  }
  return *f;
}

// Replacing happens in place, so a field set again keeps its first position in the output, and the
// fresh Entry drops the old value. The returned reference holds only until the next entry is
// added, since the vector may move.
Message::Entry& Message::slot(const FieldSchema& f, Kind kind) {
  if (!f.repeated && !duplicates_) {
    for (Entry& e : entries_) {
      if (e.tag == f.tag) {
        e = Entry{f.tag, kind};
        return e;
      }
    }
  }
  entries_.push_back(Entry{f.tag, kind});
  return entries_.back();
}

void Message::set_number(std::uint32_t tag, std::int64_t v) {
  const FieldSchema& f =
      field(tag, {FieldType::kUint32, FieldType::kInt32, FieldType::kSint32, FieldType::kUint64});
  switch (f.type) {
    case FieldType::kUint32:
      if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
        misuse(schema_->name, tag, "out of uint32 range");
      break;
    case FieldType::kInt32:
    case FieldType::kSint32:
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        misuse(schema_->name, tag, "out of int32 range");
      }
      break;
    default:
      // Only uint64 gets here. Its upper half doesn't fit the signed parameter, hence the separate
      // setter.
      if (v < 0) misuse(schema_->name, tag, "negative value for uint64 (use set_u64)");
      break;
  }
  if (f.repeated) {
    // Numbers added one at a time join the field's list.
    auto it = std::find_if(entries_.rbegin(), entries_.rend(),
                           [&](const Entry& e) { return e.tag == tag; });
    // The search runs from the back, so after a second list was added with duplicates on, the
    // number joins the newest one.
    Entry& e = it != entries_.rend()
                   ? *it
                   : (entries_.push_back(Entry{tag, Kind::kList}), entries_.back());
    e.list.push_back(static_cast<std::uint64_t>(v));
    return;
  }
  Entry& e = slot(f, f.type == FieldType::kSint32 ? Kind::kZigzag : Kind::kVarint);
  // The cast sign-extends: an int32 of -1 becomes 64 one bits, which take ten bytes as a varint. A
  // sint32 is cast back to signed in encode() before zigzag, where -1 becomes 1.
  e.number = static_cast<std::uint64_t>(v);
}

void Message::set_u64(std::uint32_t tag, std::uint64_t v) {
  const FieldSchema& f = field(tag, {FieldType::kUint64});
  slot(f, Kind::kVarint).number = v;
}

void Message::set_list(std::uint32_t tag, std::span<const std::uint32_t> values) {
  const FieldSchema& f = field(tag, {FieldType::kUint32});
  if (!f.repeated) misuse(schema_->name, tag, "a list for a non-repeated field");
  Entry* e = nullptr;
  if (!duplicates_) {
    for (Entry& existing : entries_) {
      if (existing.tag == tag) e = &existing;
    }
  }
  // With duplicates on, the search above is skipped and each call adds a list of its own.
  if (e == nullptr) {
    entries_.push_back(Entry{tag, Kind::kList});
    e = &entries_.back();
  }
  e->list.assign(values.begin(), values.end());
}

void Message::set_text(std::uint32_t tag, std::string_view text) {
  set_bytes(tag, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size()));
}

void Message::set_bytes(std::uint32_t tag, std::span<const std::uint8_t> data) {
  const FieldSchema& f = field(tag, {FieldType::kString, FieldType::kBytes});
  slot(f, Kind::kBytes).bytes.assign(data.begin(), data.end());
}

void Message::set_message(std::uint32_t tag, const Message& sub) {
  const FieldSchema& f = field(tag, {FieldType::kMessage});
  // Types are matched by schema name. The bytes are taken now, so later changes to `sub` don't
  // reach this message.
  if (sub.schema().name != f.message)
    misuse(schema_->name, tag, "embedded message of the wrong type");
  slot(f, Kind::kBytes).bytes = sub.encode();
}

void Message::check_unknown(std::uint32_t tag) const {
  // The limit is 2^29 - 1, since a field key shares its 32 bits with a 3-bit wire type.
  if (tag == 0 || tag > 536870911) misuse(schema_->name, tag, "not a valid field number");
  if (schema_->find(tag) != nullptr)
    misuse(schema_->name, tag, "is a known field, not an unknown one");
}

// Unknown fields are appended without looking for an earlier one, so adding a tag twice writes it
// twice even with duplicates off.
void Message::add_unknown_varint(std::uint32_t tag, std::uint64_t v) {
  check_unknown(tag);
  entries_.push_back(Entry{tag, Kind::kVarint, v});
}

void Message::add_unknown_fixed32(std::uint32_t tag, std::uint32_t v) {
  check_unknown(tag);
  entries_.push_back(Entry{tag, Kind::kFixed32, v});
}

void Message::add_unknown_fixed64(std::uint32_t tag, std::uint64_t v) {
  check_unknown(tag);
  entries_.push_back(Entry{tag, Kind::kFixed64, v});
}

void Message::add_unknown_bytes(std::uint32_t tag, std::span<const std::uint8_t> data) {
  check_unknown(tag);
  Entry e{tag, Kind::kBytes};
  e.bytes.assign(data.begin(), data.end());
  entries_.push_back(std::move(e));
}

Bytes Message::encode() const {
  Bytes out;
  const auto write = [&](const Entry& e) {
    switch (e.kind) {
      case Kind::kVarint: put_varint_field(out, e.tag, e.number); break;
      case Kind::kZigzag: put_sint_field(out, e.tag, static_cast<std::int64_t>(e.number)); break;
      case Kind::kFixed32:
        put_fixed32_field(out, e.tag, static_cast<std::uint32_t>(e.number));
        break;
      case Kind::kFixed64: put_fixed64_field(out, e.tag, e.number); break;
      case Kind::kBytes: put_bytes_field(out, e.tag, e.bytes); break;
      case Kind::kList:
        if (unpacked_) {
          put_unpacked_field(out, e.tag, e.list);
        } else {
          put_packed_field(out, e.tag, e.list);
        }
        break;
    }
  };
  if (out_of_order_) {
    // Only whole entries are reversed: embedded messages added as A, B, C come out C, B, A, while
    // the numbers inside one list keep their order.
    std::for_each(entries_.rbegin(), entries_.rend(), write);
  } else {
    std::for_each(entries_.begin(), entries_.end(), write);
  }
  return out;
}

}  // namespace korva::datagen::pb
