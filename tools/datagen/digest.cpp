/*
 * Hashes chosen byte ranges of a buffer with MD5. The sampling functions differ only in the ranges
 * they pick: the whole area up to a limit, three samples above it. The hashing itself is done in
 * md5_of_pieces, which gives an empty string when OpenSSL reports a failure.
 */
#include "tools/datagen/digest.h"

#include <openssl/evp.h>

#include <memory>

namespace korva::datagen {

namespace {

struct Piece {
  std::size_t at;
  std::size_t size;
};

// The pieces feed one MD5 state in the order given, so the result is that of their bytes joined
// end to end. The ranges are not checked; callers must keep them inside the buffer.
std::string md5_of_pieces(const std::uint8_t* data, std::initializer_list<Piece> pieces) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
  for (const Piece& p : pieces) {
    if (EVP_DigestUpdate(ctx.get(), data + p.at, p.size) != 1) return {};
  }
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace

std::string md5_hex(const std::uint8_t* data, std::size_t size) {
  return md5_of_pieces(data, {{0, size}});
}

std::string md5_hex(const Bytes& data) { return md5_hex(data.data(), data.size()); }

std::string digest_after(const Bytes& file, std::size_t head) {
  constexpr std::size_t kWholeLimit = 1048576, kSample = 204800;
  if (file.size() < head) return {};
  const std::size_t length = file.size();
  // A file of exactly head bytes gets the MD5 of no input, not an empty string.
  if (length - head <= kWholeLimit) return md5_of_pieces(file.data(), {{head, length - head}});
  // The middle offset counts from the start of the file, not from head: with head 32 and 2000032
  // bytes the samples start at 32, 1000016 and 1795232.
  return md5_of_pieces(file.data(),
                       {{head, kSample}, {length / 2, kSample}, {length - kSample, kSample}});
}

std::string package_digest(const Bytes& file) { return digest_after(file, 32); }

std::string offline_traffic_digest(const Bytes& file) {
  constexpr std::size_t kHead = 152, kWholeLimit = 614400, kSample = 204800;
  if (file.size() < kHead) return {};
  const std::size_t body = file.size() - kHead;
  if (body <= kWholeLimit) return md5_of_pieces(file.data(), {{kHead, body}});
  // The limit equals three samples, so above it they cannot overlap: a body of 614401 bytes is
  // sampled from 152, 204952 and 409753.
  return md5_of_pieces(
      file.data(),
      {{kHead, kSample}, {kHead + body / 3, kSample}, {file.size() - kSample, kSample}});
}

std::string patch_digest(const std::uint8_t* area, std::size_t size) {
  constexpr std::size_t kWholeLimit = 999999, kSample = 200000;
  if (size <= kWholeLimit) return md5_of_pieces(area, {{0, size}});
  // An area of 1000000 bytes is sampled from 0, 500000 and 800000.
  return md5_of_pieces(area, {{0, kSample}, {size / 2, kSample}, {size - kSample, kSample}});
}

}  // namespace korva::datagen
