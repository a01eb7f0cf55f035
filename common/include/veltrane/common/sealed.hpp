#pragma once
// The sealed-secret byte layout shared by both programs: standard padded
// Base64 (RFC 4648 section 4) of
//
//   12 bytes  nonce, fresh random bytes for every seal
//   n bytes   ChaCha20-Poly1305 (RFC 8439) ciphertext of the n plaintext bytes
//   16 bytes  Poly1305 tag
//
// under a 32-byte key, with no associated data. Each program wraps this with
// its own prefix and error texts; this file knows neither. Thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veltrane/common/result.hpp"

namespace veltrane::sealed {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// The shortest blob: the empty plaintext (40 Base64 characters).
inline constexpr std::size_t kMinBlobBytes = kNonceBytes + kTagBytes;

using Key = std::array<std::uint8_t, kKeyBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

enum class SealError {
  Rng,      // the random source gave no nonce
  Encrypt,  // the cipher refused to seal
};

enum class OpenError {
  Decode,   // not canonical padded standard Base64
  Short,    // fewer than kMinBlobBytes bytes after decoding
  Decrypt,  // authentication failed: wrong key, damaged or truncated blob
};

// Seals `plaintext` under `key` with a fresh random nonce.
Result<std::string, SealError> seal(const Key& key, std::string_view plaintext);

// The same with a given nonce: for fixed test vectors only, as a nonce must
// never be used twice under one key.
Result<std::string, SealError> seal_with_nonce(const Key& key, const Nonce& nonce,
                                               std::string_view plaintext);

// Decodes the Base64 text. Only canonical padded input passes (no white
// space, no missing padding, no stray bits in the last character); a result
// shorter than kMinBlobBytes is OpenError::Short. Needs no key.
Result<std::string, OpenError> decode(std::string_view text);

// Opens decoded blob bytes (at least kMinBlobBytes) under `key`.
Result<std::string, OpenError> open_decoded(const Key& key, std::string_view blob);

// decode, then open_decoded.
Result<std::string, OpenError> open(const Key& key, std::string_view text);

// Standard padded Base64 of bytes, and its canonical inverse (nothing on
// invalid input).
std::string base64_encode(std::string_view bytes);
Result<std::string, OpenError> base64_decode(std::string_view text);

}  // namespace veltrane::sealed
