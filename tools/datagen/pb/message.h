// A protocol-buffer message built field by field against a small schema
// table, so a fixture names fields by tag and the table decides the wire
// encoding (int32 sign extension, sint32 zigzag, uint64, packed lists).
//
// By default a message is written the way a well-behaved encoder would:
// fields in the order they were set, a non-repeated field once (setting it
// again replaces it), repeated numbers packed. Switches produce the legal
// oddities a decoder must accept as well: fields out of order, a
// non-repeated field twice, unknown fields, unpacked lists, and (by passing
// an empty list explicitly) a zero-length packed list. An empty element is
// simply an element built with nothing set.
//
// Misuse (a tag the schema lacks, a value of the wrong kind, a number out of
// the field's range) is a fault in the fixture, not in data: it stops the
// program with a message naming the message and the tag.
// Any thread; a message is a plain value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen::pb {

enum class FieldType : std::uint8_t {
  kUint32,
  kInt32,
  kSint32,
  kUint64,
  kString,
  kBytes,
  kMessage,
};

struct FieldSchema {
  std::uint32_t tag;
  FieldType type;
  bool repeated = false;
  std::string_view message = {};  // element message name of a kMessage field
};

struct MessageSchema {
  std::string_view name;
  std::span<const FieldSchema> fields;

  const FieldSchema* find(std::uint32_t tag) const;
};

class Message {
 public:
  explicit Message(const MessageSchema& schema) : schema_(&schema) {}

  const MessageSchema& schema() const { return *schema_; }

  // A number field. A repeated number field gets the value appended to its
  // list; a non-repeated one is replaced unless duplicates are allowed.
  void set_number(std::uint32_t tag, std::int64_t v);
  void set_u64(std::uint32_t tag, std::uint64_t v);
  // A whole list of a repeated number field, replacing an earlier list.
  // An empty list is written as a zero-length packed field (or, unpacked,
  // as nothing).
  void set_list(std::uint32_t tag, std::span<const std::uint32_t> values);
  // A string or bytes field; repeated ones append.
  void set_text(std::uint32_t tag, std::string_view text);
  void set_bytes(std::uint32_t tag, std::span<const std::uint8_t> data);
  // An embedded message field; repeated ones append an element.
  void set_message(std::uint32_t tag, const Message& sub);

  // Switches.
  void set_out_of_order(bool on) { out_of_order_ = on; }    // fields written last set first
  void set_allow_duplicates(bool on) { duplicates_ = on; }  // setting a field again writes it twice
  void set_unpacked(bool on) { unpacked_ = on; }            // one tag per listed number
  void add_unknown_varint(std::uint32_t tag, std::uint64_t v);
  void add_unknown_fixed32(std::uint32_t tag, std::uint32_t v);
  void add_unknown_fixed64(std::uint32_t tag, std::uint64_t v);
  void add_unknown_bytes(std::uint32_t tag, std::span<const std::uint8_t> data);

  Bytes encode() const;

 private:
  enum class Kind : std::uint8_t { kVarint, kZigzag, kList, kBytes, kFixed32, kFixed64 };
  struct Entry {
    Entry(std::uint32_t t, Kind k, std::uint64_t n = 0) : tag(t), kind(k), number(n) {}
    std::uint32_t tag;
    Kind kind;
    std::uint64_t number;
    std::vector<std::uint64_t> list;
    Bytes bytes;
  };

  const FieldSchema& field(std::uint32_t tag, std::initializer_list<FieldType> accepted) const;
  Entry& slot(const FieldSchema& f, Kind kind);
  void check_unknown(std::uint32_t tag) const;

  const MessageSchema* schema_;
  std::vector<Entry> entries_;
  bool out_of_order_ = false;
  bool duplicates_ = false;
  bool unpacked_ = false;
};

// Typed front for one message: named setters chain and return the derived
// builder. Every builder also takes fields by tag through set()/list()/add().
template <class Self>
class Builder {
 public:
  explicit Builder(const MessageSchema& schema) : message_(schema) {}

  Self& set(std::uint32_t tag, std::int64_t v) {
    message_.set_number(tag, v);
    return self();
  }
  Self& set_u64(std::uint32_t tag, std::uint64_t v) {
    message_.set_u64(tag, v);
    return self();
  }
  Self& set(std::uint32_t tag, std::string_view text) {
    message_.set_text(tag, text);
    return self();
  }
  Self& set(std::uint32_t tag, const char* text) {
    message_.set_text(tag, text);
    return self();
  }
  Self& set(std::uint32_t tag, const Bytes& data) {
    message_.set_bytes(tag, data);
    return self();
  }
  Self& list(std::uint32_t tag, std::span<const std::uint32_t> v) {
    message_.set_list(tag, v);
    return self();
  }
  Self& list(std::uint32_t tag, std::initializer_list<std::uint32_t> v) {
    message_.set_list(tag, std::span<const std::uint32_t>(v.begin(), v.size()));
    return self();
  }
  template <class Sub>
  Self& add(std::uint32_t tag, const Builder<Sub>& sub) {
    message_.set_message(tag, sub.message());
    return self();
  }

  Self& out_of_order() {
    message_.set_out_of_order(true);
    return self();
  }
  Self& allow_duplicates() {
    message_.set_allow_duplicates(true);
    return self();
  }
  Self& unpacked() {
    message_.set_unpacked(true);
    return self();
  }
  Self& unknown_varint(std::uint32_t tag, std::uint64_t v) {
    message_.add_unknown_varint(tag, v);
    return self();
  }
  Self& unknown_fixed32(std::uint32_t tag, std::uint32_t v) {
    message_.add_unknown_fixed32(tag, v);
    return self();
  }
  Self& unknown_fixed64(std::uint32_t tag, std::uint64_t v) {
    message_.add_unknown_fixed64(tag, v);
    return self();
  }
  Self& unknown_bytes(std::uint32_t tag, const Bytes& v) {
    message_.add_unknown_bytes(tag, v);
    return self();
  }

  const Message& message() const { return message_; }
  Bytes encode() const { return message_.encode(); }

 protected:
  Self& self() { return static_cast<Self&>(*this); }

 private:
  Message message_;
};

}  // namespace korva::datagen::pb
