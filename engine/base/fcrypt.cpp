/*
 * Scrambles byte buffers by XOR with 16-bit words taken from a table that is derived from a key,
 * so both sides need the same key. On top of that come forms that append a checksum and verify it,
 * forms that carry the result as hexadecimal text, and forms for pairs of 32-bit numbers; each
 * layer calls the one below. Callers either hold a codec from fcrypt_create or use the shared
 * table, which fcrypt_init has to fill first. Errors are negative and lengths are returned on
 * success.
 */
#include "engine/base/fcrypt.h"

#include "engine/base/base_settings.h"

#include <cstdlib>
#include <cstring>

namespace _korva_vi {
namespace {

// Added to the generator's outputs; encoder and decoder share it, and uids
// already handed out depend on it, so it never changes.
constexpr std::int32_t kTableAddend[150] = {
    -949363961,  -1536985629, 710100962,   217299692,   1397440300,  -2047060156, -1018611138,
    1880042722,  -1294660973, -1173640681, 1817409230,  -377342532,  1281121353,  -1963275928,
    -1331657210, -752838393,  237047003,   136160169,   -902184900,  -1728903170, -93251489,
    1424524696,  396256176,   206159554,   705198843,   -141831883,  496632062,   657834745,
    -559147674,  374250361,   -93280393,   -1118104802, 586253079,   164918162,   550677302,
    310763127,   -600913541,  243427128,   -23217324,   -1910994748, 532914084,   -1717273813,
    -1717519556, -578030290,  -1356745368, 1664134650,  -1748405576, -134680398,  -1109976705,
    982386640,   1301482131,  1361338866,  2116088166,  710732963,   355732326,   -1560410415,
    -301429997,  1516605556,  1320715581,  -1647592913, 784866165,   1026153022,  1671586883,
    -1648171162, 24968955,    726421490,   -1083601341, -1777055521, 851889038,   -779300916,
    983654222,   -581514404,  -1514124391, -678322270,  -1981413373, 1461314270,  -1134792141,
    -1622497029, -198713814,  1160296345,  1264154115,  662625132,   -1898332162, -579667957,
    -932708520,  861291332,   -1417225836, 367979038,   607043039,   -2054246352, -989189097,
    -1815917035, 862926985,   1987889417,  -1285320191, -1894116820, -1391436721, 958094574,
    -1209309476, 868738168,   -1830421504, -280791244,  -650646466,  1416913595,  338826114,
    2101496523,  -841352156,  -1961338192, 1791527294,  -1212904581, 1633067764,  -2009094795,
    504058748,   2020339207,  870149516,   -745884310,  1648837004,  -1901200075, 1130073876,
    1129901910,  -1890279598, 1816778834,  365240364,   -1061054336, 1564497536,  -2037339879,
    103618515,   -351254391,  1347374489,  -645471074,  1437965344,  896586208,   1072660106,
    617362477,   1718425962,  1918263369,  775081494,   -1106354942, -630056385,  141668944,
    510059962,   725199401,   -150575321,  -653139351,  -535550392,  -147552957,  223453881,
    -1465626156, 1077160564,  1452436633,
};

// Added to the low half of an identifier modulo 2^32 - 1 before scrambling;
// the decoder adds its complement.
constexpr std::uint64_t kIdAddend = 0xE813A289u;
constexpr std::uint64_t kIdModulus = 0xFFFFFFFFu;
// Addend and complement sum to the modulus, so adding one after the other cancels out.
constexpr std::uint64_t kIdComplement = kIdModulus - kIdAddend;

constexpr int kMaxData = 1024;
// Hex digits of the largest payload with its checksum: 2 * (1024 + 4).
constexpr int kMaxHexText = 2056;

// Shared by the overloads that take no codec. It is written without a lock, so fcrypt_init must
// not run while another thread encodes or decodes.
fcrypt_t g_table{};

// The key's checksum seeds the generator, and each table entry is one draw plus its fixed addend.
// Nothing else enters, so equal keys give equal tables, which decoding depends on.
void DeriveTable(fcrypt_t* codec, const char* key) {
  std::int32_t state[31];
  random_data gen{};
  gen.state = state;
  gen.rand_type = 3;
  gen.rand_deg = 31;
  gen.rand_sep = 3;
  // fcrypt_srandom sets the two moving pointers but not this one, and fcrypt_random needs it to
  // know where to wrap.
  gen.end_ptr = state + 31;
  fcrypt_srandom(fcrypt_checksum_int(key, static_cast<unsigned>(std::strlen(key))), &gen);
  for (int i = 0; i < 150; ++i) {
    std::int32_t draw = 0;
    fcrypt_random(&gen, &draw);
    codec->table[i] =
        static_cast<std::uint32_t>(draw) + static_cast<std::uint32_t>(kTableAddend[i]);
  }
}

// W[j]: the j-th little-endian 16-bit word of the table, j modulo 256.
std::uint16_t Word(const fcrypt_t* codec, unsigned j) {
  // The mask keeps the index at 127 or below, inside the 150 entries. An even j takes the low half
  // and an odd j the high half: j = 5 reads the upper 16 bits of entry 2.
  const std::uint32_t v = codec->table[(j & 0xFF) / 2];
  return static_cast<std::uint16_t>((j & 1) ? v >> 16 : v & 0xFFFF);
}

// Built from single bytes, so neither the alignment of p nor the byte order of the machine
// matters.
std::uint16_t Load16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Store16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// XOR undoes itself, so the same call serves both directions as long as the counter is equal.
void XorFront(const fcrypt_t* codec, unsigned char* d, int length, unsigned counter) {
  const int words = length / 2;
  for (int j = 0; j < words; ++j) {
    Store16(d + 2 * j, static_cast<std::uint16_t>(Load16(d + 2 * j) ^ Word(codec, counter + j)));
  }
  // An odd last byte takes the low byte of the next key word. With length 5 the words at 0 and 2
  // use counter and counter + 1, and byte 4 uses counter + 2.
  if (length & 1) {
    d[length - 1] =
        static_cast<unsigned char>(d[length - 1] ^ (Word(codec, counter + words) & 0xFF));
  }
}

// Common core of encoding and decoding; the output has the length of the input, and n is returned.
// The buffers may be the same or overlap, since the data is moved first and then changed in place.
int Scramble(const fcrypt_t* codec, const void* src, int n, void* dst, int cap, bool encoding) {
  if (codec == nullptr || n < 0 || cap < n || (n > 0 && (src == nullptr || dst == nullptr)))
    return -1;
  if (n == 0) return 0;
  auto* d = static_cast<unsigned char*>(dst);
  if (dst != src) std::memmove(d, src, static_cast<size_t>(n));
  // A single byte has no last word to read, so its key stream starts at the length alone.
  unsigned counter = static_cast<unsigned>(n);
  int front = n;
  if (n >= 2) {
    // The last word stays readable in the clear after unscrambling it alone;
    // it then picks where the key stream of the rest starts.
    const std::uint16_t last = Load16(d + n - 2);
    const std::uint16_t w = Word(codec, static_cast<unsigned>(n));
    // Both directions must arrive at the unscrambled last word: it is the input when encoding, and
    // the input XOR w when decoding. With n = 6 and a clear word of 0x0102 the counter is 6 + 258
    // = 264, which Word reduces to 8, so the first four bytes use words 8 and 9.
    const std::uint16_t clear = encoding ? last : static_cast<std::uint16_t>(last ^ w);
    Store16(d + n - 2, static_cast<std::uint16_t>(last ^ w));
    counter = static_cast<unsigned>(n) + clear;
    front = n - 2;
  }
  XorFront(codec, d, front, counter);
  return n;
}

// With the halves exchanged and the bytes stored low first, the low half of the sum ends up in the
// last two bytes. That is the word from which Scramble picks the start of the key stream, and for
// short data the high half would often be zero.
std::uint32_t SwappedChecksum(const void* data, int n) {
  const std::uint32_t s = fcrypt_checksum_int(data, static_cast<unsigned>(n));
  return (s << 16) | (s >> 16);
}

// Accepts both cases, although the text written here uses lower case. -1 marks any other
// character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int fcrypt_srandom(unsigned seed, random_data* buf) {
  if (buf == nullptr || buf->rand_type < 0 || buf->rand_type > 4 || buf->state == nullptr)
    return -1;
  // From a zero seed the recurrence below would produce nothing but zeros.
  if (seed == 0) seed = 1;
  std::int32_t* state = buf->state;
  state[0] = static_cast<std::int32_t>(seed);
  // Type 0 keeps its whole state in one word, so there is no table to fill and there are no
  // pointers to place.
  if (buf->rand_type == 0) return 0;
  std::int32_t word = static_cast<std::int32_t>(seed);
  for (int i = 1; i < buf->rand_deg; ++i) {
    // 16807 * word mod (2^31 - 1) without overflow (Schrage).
    const std::int64_t hi = word / 127773;
    const std::int64_t lo = word % 127773;
    std::int64_t next = 16807 * lo - 2836 * hi;
    // The difference can be negative, and adding the modulus brings it back into range: word
    // 127773 gives hi 1 and lo 0, so -2836 becomes 2147480811.
    if (next < 0) next += 2147483647;
    word = static_cast<std::int32_t>(next);
    state[i] = word;
  }
  // The distance between the two pointers is the lag of the generator. They must be in place
  // before the draws below, which already use them.
  buf->fptr = &state[buf->rand_sep];
  buf->rptr = &state[0];
  // Discards ten rounds of the state, 310 draws for 31 words, so that the first numbers handed out
  // are well mixed. Afterwards both pointers are back where they started.
  for (int k = buf->rand_deg * 10; k > 0; --k) {
    std::int32_t discard;
    fcrypt_random(buf, &discard);
  }
  return 0;
}

int fcrypt_random(random_data* buf, std::int32_t* result) {
  if (buf == nullptr || result == nullptr || buf->state == nullptr) return -1;
  std::int32_t* state = buf->state;
  // Type 0 is a linear congruential step on the single state word, cut to 31 bits.
  if (buf->rand_type == 0) {
    const std::uint32_t v =
        (static_cast<std::uint32_t>(state[0]) * 1103515245u + 12345u) & 0x7FFFFFFFu;
    state[0] = static_cast<std::int32_t>(v);
    *result = static_cast<std::int32_t>(v);
    return 0;
  }
  std::int32_t* fptr = buf->fptr;
  std::int32_t* rptr = buf->rptr;
  // Additive feedback: the word at fptr is replaced by the sum of both words, and the result is
  // that sum without its lowest bit, hence never negative. The addition is unsigned so that it may
  // wrap.
  const std::uint32_t val = static_cast<std::uint32_t>(*fptr) + static_cast<std::uint32_t>(*rptr);
  *fptr = static_cast<std::int32_t>(val);
  *result = static_cast<std::int32_t>(val >> 1);
  ++fptr;
  // The pointers stay a fixed distance apart, so they cannot reach the end in the same step, and
  // rptr needs its test only when fptr has not wrapped.
  if (fptr >= buf->end_ptr) {
    fptr = state;
    ++rptr;
  } else {
    ++rptr;
    if (rptr >= buf->end_ptr) rptr = state;
  }
  buf->fptr = fptr;
  buf->rptr = rptr;
  return 0;
}

// Returns a codec that the caller releases with fcrypt_destroy, or null for a missing or empty key
// or when memory runs out.
fcrypt_t* fcrypt_create(const char* key) {
  if (key == nullptr || key[0] == '\0') return nullptr;
  auto* codec = static_cast<fcrypt_t*>(std::malloc(sizeof(fcrypt_t)));
  if (codec == nullptr) return nullptr;
  DeriveTable(codec, key);
  return codec;
}

int fcrypt_destroy(fcrypt_t* codec) {
  if (codec == nullptr) return -1;
  std::free(codec);
  return 0;
}

// A later call replaces the shared table, after which data encoded under another key no longer
// decodes. A refused key leaves the table as it was.
int fcrypt_init(const char* key) {
  if (key == nullptr || key[0] == '\0') return -1;
  DeriveTable(&g_table, key);
  return 0;
}

int fcrypt_encode(const fcrypt_t* codec, const void* src, int n, void* dst, int cap) {
  return Scramble(codec, src, n, dst, cap, true);
}

int fcrypt_decode(const fcrypt_t* codec, const void* src, int n, void* dst, int cap) {
  return Scramble(codec, src, n, dst, cap, false);
}

int fcrypt_encode_hmac(const fcrypt_t* codec, const void* src, int n, void* dst, int cap) {
  // Comparing n with cap - 4 avoids forming n + 4, which could overflow for a large n.
  if (codec == nullptr || n < 0 || n > cap - 4 || dst == nullptr || (n > 0 && src == nullptr))
    return -1;
  // Taken before anything is written, because dst may overlap src and the move or the appended
  // bytes could change the source.
  const std::uint32_t r = SwappedChecksum(src, n);
  auto* d = static_cast<unsigned char*>(dst);
  if (n > 0 && dst != src) std::memmove(d, src, static_cast<size_t>(n));
  for (int i = 0; i < 4; ++i) d[n + i] = static_cast<unsigned char>(r >> (8 * i));
  // Scrambles data and checksum together in place and returns n + 4.
  return Scramble(codec, d, n + 4, d, cap, true);
}

// dst must have room for all n bytes, checksum included, although only n - 4 are reported as data.
// On -2 the checksum did not match, and dst has already been overwritten.
int fcrypt_decode_hmac(const fcrypt_t* codec, const void* src, int n, void* dst, int cap) {
  if (codec == nullptr || n < 4 || cap < n || src == nullptr || dst == nullptr) return -1;
  auto* d = static_cast<unsigned char*>(dst);
  // The result can be ignored because the tests above cover each condition under which Scramble
  // refuses.
  Scramble(codec, src, n, d, cap, false);
  const std::uint32_t r = SwappedChecksum(d, n - 4);
  for (int i = 0; i < 4; ++i) {
    if (d[n - 4 + i] != static_cast<unsigned char>(r >> (8 * i))) return -2;
  }
  return n - 4;
}

// Produces two digits for each data byte and for each of the four checksum bytes, then a NUL: 8
// bytes give 24 characters and need a cap of 25.
int fcrypt_data_2hstr(const fcrypt_t* codec, const void* src, int n, void* text, int cap) {
  if (codec == nullptr || src == nullptr || text == nullptr || n < 0) return -1;
  // The size limit is tested first, so 2 * n + 8 cannot overflow.
  if (n > kMaxData || cap < 2 * n + 8) return -3;
  unsigned char scratch[kMaxData + 16];
  if (fcrypt_encode_hmac(codec, src, n, scratch, static_cast<int>(sizeof(scratch))) < 0) return -2;
  // Only a cap of exactly 2 * n + 8 gets here: the digits would fit but the terminator would not.
  if (cap <= 2 * n + 8) return -1;
  static constexpr char kHex[] = "0123456789abcdef";
  auto* out = static_cast<char*>(text);
  for (int i = 0; i < n + 4; ++i) {
    out[2 * i] = kHex[scratch[i] >> 4];
    out[2 * i + 1] = kHex[scratch[i] & 0x0F];
  }
  out[2 * n + 8] = '\0';
  return 2 * n + 8;
}

int fcrypt_hstr_2data(const fcrypt_t* codec, const char* text, void* dst, int cap) {
  if (codec == nullptr || text == nullptr || dst == nullptr) return -1;
  const size_t len = std::strlen(text);
  // Limits the text to what scratch can hold: 2056 digits make 1028 bytes.
  if (len > static_cast<size_t>(kMaxHexText)) return -3;
  unsigned char scratch[kMaxHexText / 2];
  const int bytes = static_cast<int>(len / 2);
  for (int i = 0; i < bytes; ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return -2;
    scratch[i] = static_cast<unsigned char>((hi << 4) | lo);
  }
  // cap has to cover the checksum too, so 24 digits need 12 bytes for 8 bytes of data. Text of
  // fewer than 8 digits is refused with -1.
  return fcrypt_decode_hmac(codec, scratch, bytes, dst, cap);
}

// Lays both numbers out low byte first, so the text does not depend on the machine's byte order.
int fcrypt_id_2hstr(const fcrypt_t* codec, unsigned first, unsigned second, char* text, int cap) {
  unsigned char bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(first >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(second >> (8 * i));
  }
  return fcrypt_data_2hstr(codec, bytes, 8, text, cap);
}

int fcrypt_hstr_2id(const fcrypt_t* codec, const char* text, unsigned* first, unsigned* second) {
  if (first == nullptr || second == nullptr) return -1;
  *first = 0;
  *second = 0;
  // Sized for the longest text accepted, so that a longer payload reaches the length test below
  // instead of failing for lack of room.
  unsigned char bytes[kMaxHexText / 2];
  const int n = fcrypt_hstr_2data(codec, text, bytes, static_cast<int>(sizeof(bytes)));
  if (n < 0) return n;
  if (n != 8) return -1;
  for (int i = 0; i < 4; ++i) {
    *first |= static_cast<unsigned>(bytes[i]) << (8 * i);
    *second |= static_cast<unsigned>(bytes[4 + i]) << (8 * i);
  }
  return 8;
}

int fcrypt_encode(const void* src, int n, void* dst, int cap) {
  return fcrypt_encode(&g_table, src, n, dst, cap);
}
int fcrypt_decode(const void* src, int n, void* dst, int cap) {
  return fcrypt_decode(&g_table, src, n, dst, cap);
}
int fcrypt_encode_hmac(const void* src, int n, void* dst, int cap) {
  return fcrypt_encode_hmac(&g_table, src, n, dst, cap);
}
int fcrypt_decode_hmac(const void* src, int n, void* dst, int cap) {
  return fcrypt_decode_hmac(&g_table, src, n, dst, cap);
}
int fcrypt_data_2hstr(const void* src, int n, void* text, int cap) {
  return fcrypt_data_2hstr(&g_table, src, n, text, cap);
}
int fcrypt_hstr_2data(const char* text, void* dst, int cap) {
  return fcrypt_hstr_2data(&g_table, text, dst, cap);
}
int fcrypt_id_2hstr(unsigned first, unsigned second, char* text, int cap) {
  return fcrypt_id_2hstr(&g_table, first, second, text, cap);
}
int fcrypt_hstr_2id(const char* text, unsigned* first, unsigned* second) {
  return fcrypt_hstr_2id(&g_table, text, first, second);
}

// Adds up little-endian 16-bit words, with an odd last byte counted as a word of its own: 01 02 03
// gives 0x0201 + 0x03 = 0x0204.
unsigned fcrypt_checksum_int(const void* data, unsigned n) {
  if (data == nullptr) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t sum = 0;
  // Written as i + 1 < n because n - 1 would wrap for n = 0.
  for (unsigned i = 0; i + 1 < n; i += 2) sum += Load16(p + i);
  if (n & 1) sum += p[n - 1];
  return sum;
}

// Folds the sum to 16 bits by adding the carries back. One round may not do: 0x1FFFF becomes
// 0x10000 and only then 1.
unsigned fcrypt_checksum_short(const void* data, unsigned n) {
  std::uint32_t sum = fcrypt_checksum_int(data, n);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

int FcryptUidCodec_encode(char* text, int cap, unsigned low, unsigned high) {
  if (text == nullptr) return -1;
  const std::string key = UidCodecKey();
  fcrypt_t* codec = fcrypt_create(key.c_str());
  if (codec == nullptr) return -1;
  // The 64-bit sum cannot wrap before the modulus is taken. A low of 1 becomes 0xE813A28A, and
  // decoding adds 0x17EC5D76 and reduces 0x100000000 to 1 again.
  const auto second =
      static_cast<unsigned>((static_cast<std::uint64_t>(low) + kIdAddend) % kIdModulus);
  char buffer[512] = {};
  const int rc = fcrypt_id_2hstr(codec, high, second, buffer, static_cast<int>(sizeof(buffer)));
  fcrypt_destroy(codec);
  if (rc < 0 || cap < 24) return -1;
  // Copies cap bytes, at most 512, so the caller's buffer is overwritten beyond the 24 digits,
  // with zeros. The terminator is included when cap is above 24.
  std::memcpy(text, buffer, static_cast<size_t>(cap < 512 ? cap : 512));
  return 24;
}

// Reverses FcryptUidCodec_encode. low and high change only on a result of 8; negative codes pass
// through and leave both as they were.
int FcryptUidCodec_decode(const char* text, unsigned& low, unsigned& high) {
  const std::string key = UidCodecKey();
  fcrypt_t* codec = fcrypt_create(key.c_str());
  if (codec == nullptr) return -1;
  unsigned first = 0, second = 0;
  const int rc = fcrypt_hstr_2id(codec, text, &first, &second);
  fcrypt_destroy(codec);
  if (rc == 8) {
    high = first;
    low = static_cast<unsigned>((static_cast<std::uint64_t>(second) + kIdComplement) % kIdModulus);
  }
  return rc;
}

}  // namespace _korva_vi
