// Keyed scrambling of short byte strings and the uid codec built on it: a
// 64-bit point-of-interest identifier becomes a 24-character hexadecimal uid
// (8 scrambled bytes plus a 4-byte checksum) and back.
//
// This is an obfuscation with a checksum, not encryption: it must never be
// used to protect secrets. The uid key comes from the base settings.
#pragma once

#include <cstdint>

namespace _korva_vi {

// A codec: 150 32-bit table values derived from a key, read by the scrambler
// as 16-bit little-endian words of which the first 256 are used.
struct fcrypt_t {
  std::uint32_t table[150];
};

// State of the additive feedback generator that derives the table (the
// platform's random_r family). Before fcrypt_srandom the caller points
// `state` at rand_deg words, sets `end_ptr` to state + rand_deg and fills in
// the type, degree and separation.
struct random_data {
  std::int32_t* fptr;
  std::int32_t* rptr;
  std::int32_t* state;
  int rand_type;
  int rand_deg;
  int rand_sep;
  std::int32_t* end_ptr;
};

int fcrypt_srandom(unsigned seed, random_data* buf);
int fcrypt_random(random_data* buf, std::int32_t* result);

// A new codec from a non-empty key (null for a null or empty key or when
// memory runs out); free it with fcrypt_destroy.
fcrypt_t* fcrypt_create(const char* key);
int fcrypt_destroy(fcrypt_t* codec);
// Derives the process-wide table used by the overloads without a codec.
// Not synchronised: call it before other threads use those overloads.
int fcrypt_init(const char* key);

// Scramble / unscramble n bytes into dst (which may equal src). n, or -1.
int fcrypt_encode(const fcrypt_t* codec, const void* src, int n, void* dst, int cap);
int fcrypt_decode(const fcrypt_t* codec, const void* src, int n, void* dst, int cap);
// With a 4-byte checksum appended before scrambling: n + 4, or -1.
int fcrypt_encode_hmac(const fcrypt_t* codec, const void* src, int n, void* dst, int cap);
// Checks and strips the checksum: n - 4, -2 on a mismatch, -1 on bad arguments.
int fcrypt_decode_hmac(const fcrypt_t* codec, const void* src, int n, void* dst, int cap);
// Scrambled bytes as lower-case hexadecimal text: 2n + 8, or -1/-2/-3.
int fcrypt_data_2hstr(const fcrypt_t* codec, const void* src, int n, void* text, int cap);
// Hexadecimal text (either case) back to the data: its length, or -1/-2/-3.
int fcrypt_hstr_2data(const fcrypt_t* codec, const char* text, void* dst, int cap);
int fcrypt_id_2hstr(const fcrypt_t* codec, unsigned first, unsigned second, char* text, int cap);
// 8, or negative (both outputs are zeroed first).
int fcrypt_hstr_2id(const fcrypt_t* codec, const char* text, unsigned* first, unsigned* second);

// The same on the process-wide table.
int fcrypt_encode(const void* src, int n, void* dst, int cap);
int fcrypt_decode(const void* src, int n, void* dst, int cap);
int fcrypt_encode_hmac(const void* src, int n, void* dst, int cap);
int fcrypt_decode_hmac(const void* src, int n, void* dst, int cap);
int fcrypt_data_2hstr(const void* src, int n, void* text, int cap);
int fcrypt_hstr_2data(const char* text, void* dst, int cap);
int fcrypt_id_2hstr(unsigned first, unsigned second, char* text, int cap);
int fcrypt_hstr_2id(const char* text, unsigned* first, unsigned* second);

// Sum of the little-endian 16-bit words (plus a trailing odd byte), and that
// sum folded to 16 bits.
unsigned fcrypt_checksum_int(const void* data, unsigned n);
unsigned fcrypt_checksum_short(const void* data, unsigned n);

// The uid of the identifier (high << 32 | low): 24 characters written into
// text (cap bytes of it, zero-filled past the uid; at most 512), or -1.
int FcryptUidCodec_encode(char* text, int cap, unsigned low, unsigned high);
// The identifier of a uid: 8, or negative (-2 for a checksum mismatch).
int FcryptUidCodec_decode(const char* text, unsigned& low, unsigned& high);

}  // namespace _korva_vi
