/*
 * Encrypts and decrypts whole 16-byte blocks with AES-128 in ECB mode through OpenSSL, and
 * separately masks bytes with a 4-byte XOR key. Both directions share Run, which leaves the object
 * unchanged.
 */
#include "node/agentlib/crypto/cypher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "common/io/bytes.h"
#include "node/agentlib/logutil/line_logger.h"

namespace agentlib::crypto {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::shared_ptr<const Cypher> Cypher::NewCypher(std::span<const uint8_t> key, int32_t hide) {
  return std::shared_ptr<const Cypher>(new Cypher(key, hide));
}

Cypher::Cypher(std::span<const uint8_t> key, int32_t hide) {
  // Only the first 16 bytes of a longer key count.
  std::copy_n(key.begin(), std::min(key.size(), kBlock), key_.begin());
  // The mask is stored high byte first: hide 0x01020304 gives 01 02 03 04.
  common::io::StoreBigEndian32(xor_key_.data(), static_cast<uint32_t>(hide));
  uint8_t probe[kBlock] = {};
  has_cipher_ = Run(true, probe, kBlock, probe);
}

// Unlike a plain memset on a dying object, this wipe is not optimized away.
Cypher::~Cypher() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool Cypher::Run(bool encrypt, const uint8_t* in, size_t len, uint8_t* out) const {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key_.data(), nullptr,
                        encrypt ? 1 : 0) != 1) {
    return false;
  }
  // With padding off, output is as long as input, and whole blocks leave nothing for a final call.
  // A length that is not a multiple of 16 fails the size check below.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int out_len = 0;
  return EVP_CipherUpdate(ctx.get(), out, &out_len, in, static_cast<int>(len)) == 1 &&
         static_cast<size_t>(out_len) == len;
}

common::io::Bytes Cypher::Encrypt(std::span<const uint8_t> data) const {
  if (!has_cipher_) return common::io::Bytes(data.begin(), data.end());
  // Rounds up to full blocks: 17 bytes become 32, 16 stay 16 and 0 stays 0. The filler is zeros
  // and the true length is not recorded, so Decrypt returns the filler too.
  size_t padded = (data.size() + kBlock - 1) / kBlock * kBlock;
  common::io::Bytes in(data.begin(), data.end());
  in.resize(padded, 0);
  common::io::Bytes out(padded, 0);
  if (padded != 0 && !Run(true, in.data(), padded, out.data())) {
    logutil::WriteLine("Encrypt cipher failed");
  }
  return out;
}

common::io::Bytes Cypher::Decrypt(std::span<const uint8_t> data) const {
  if (!has_cipher_) return common::io::Bytes(data.begin(), data.end());
  common::io::Bytes out(data.size(), 0);
  // For 40 bytes, 32 are decrypted and the last 8 of the result stay zero.
  size_t whole = data.size() / kBlock * kBlock;
  if (whole != 0 && !Run(false, data.data(), whole, out.data())) {
    logutil::WriteLine("Decrypt cipher failed");
  }
  if (whole != data.size()) logutil::WriteLine("Decrypt input not full blocks");
  return out;
}

// Applying it twice restores the data. The mask restarts with each call, so both calls must begin
// at the same byte.
void Cypher::Hide(std::span<uint8_t> data) const {
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= xor_key_[i % 4];
}

}  // namespace agentlib::crypto
