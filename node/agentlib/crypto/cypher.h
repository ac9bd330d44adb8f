#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/io/bytes.h"

namespace agentlib::crypto {

// The block and key length of every cipher of the agent: AES with a 128-bit key.
inline constexpr size_t kBlock = 16;

// An AES-128 cipher over independent 16-byte blocks (no chaining, no initialisation vector) and
// the 4-byte hide key. Holds a copy of the key bytes, which is wiped on destruction; it never
// logs or shows them. Encrypt, Decrypt and Hide keep no state between calls.
// Thread-safe.
class Cypher {
 public:
  // The key is cut after 16 bytes or filled up with zero bytes to 16 (empty gives 16 zeros);
  // the hide key becomes 4 bytes, most significant first. When the platform cannot make the
  // cipher the object still exists and Encrypt and Decrypt return their input unchanged.
  static std::shared_ptr<const Cypher> NewCypher(std::span<const uint8_t> key, int32_t hide);

  ~Cypher();
  Cypher(const Cypher&) = delete;
  Cypher& operator=(const Cypher&) = delete;

  // Zero bytes up to the next multiple of 16 (none when it is one already, 0 included), then
  // every block enciphered on its own.
  common::io::Bytes Encrypt(std::span<const uint8_t> data) const;
  // The result has the input's length: padding is not removed, and a trailing part shorter than
  // a block is not deciphered and comes out as zeros (the failure is logged).
  common::io::Bytes Decrypt(std::span<const uint8_t> data) const;
  // XORs byte i with byte (i mod 4) of the hide key, in place. Hiding twice restores the data.
  void Hide(std::span<uint8_t> data) const;

  bool HasCipher() const { return has_cipher_; }

 private:
  Cypher(std::span<const uint8_t> key, int32_t hide);
  // Runs whole blocks of `in` through AES into `out`; false when the platform failed.
  bool Run(bool encrypt, const uint8_t* in, size_t len, uint8_t* out) const;

  std::array<uint8_t, kBlock> key_{};
  std::array<uint8_t, 4> xor_key_{};
  bool has_cipher_ = false;
};

}  // namespace agentlib::crypto
