/*
 * Seals and opens messages with libsodium's ChaCha20-Poly1305 (IETF), carried as standard padded
 * Base64 of a blob laid out as nonce, then ciphertext with its tag. seal draws a random nonce and
 * passes it to seal_with_nonce, which encrypts and encodes. open runs decode, which refuses
 * non-canonical Base64 and blobs shorter than kMinBlobBytes, then open_decoded, which
 * authenticates and decrypts. Every path that needs libsodium's cipher, random source or decoder
 * first asks ready(), whose one stored sodium_init result is shared by all calls.
 */
#include "veltrane/common/sealed.hpp"

#include <sodium.h>

#include <algorithm>

namespace veltrane::sealed {

namespace {

// sodium_init is idempotent and thread-safe; a failure leaves no usable
// random source or cipher.
bool ready() {
  // The static local runs sodium_init on the first call only; every later call returns that stored
  // result.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts a terminating NUL, so 5 bytes need 8 characters plus the NUL, 9 in
  // all.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<std::string, OpenError> base64_decode(std::string_view text) {
  if (!ready()) return Unexpected<OpenError>(OpenError::Decode);
  // An upper bound on the decoded size: 8 characters give room for 9 bytes, while at most 6 can
  // come out; len then trims the string.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored; libsodium refuses missing padding and stray
  // bits of the last character with this variant, and `end` tells whether
  // the whole text was consumed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Unexpected<OpenError>(OpenError::Decode);
  }
  out.resize(len);
  // The canonical form only: what we decoded must encode back to the text.
  if (base64_encode(out) != text) return Unexpected<OpenError>(OpenError::Decode);
  return out;
}

Result<std::string, SealError> seal_with_nonce(const Key& key, const Nonce& nonce, std::string_view plaintext) {
  if (!ready()) return Unexpected<SealError>(SealError::Encrypt);
  // Room for the nonce in front, the ciphertext (as long as the plaintext) and the tag after it.
  std::string blob(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::copy(nonce.begin(), nonce.end(), out);
  unsigned long long written = 0;
  // The ciphertext is written right after the copied nonce, with no associated data; a written
  // length other than plaintext plus tag counts as a failure.
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out + kNonceBytes, &written, bytes_of(plaintext), plaintext.size(),
                                                nullptr, 0, nullptr, nonce.data(), key.data()) != 0 ||
      written != plaintext.size() + kTagBytes) {
    return Unexpected<SealError>(SealError::Encrypt);
  }
  return base64_encode(blob);
}

Result<std::string, SealError> seal(const Key& key, std::string_view plaintext) {
  // Reported as Rng because without libsodium no nonce can be drawn.
  if (!ready()) return Unexpected<SealError>(SealError::Rng);
  Nonce nonce{};
  // A fresh random nonce on each call; seal_with_nonce takes the nonce from the caller instead.
  randombytes_buf(nonce.data(), nonce.size());
  return seal_with_nonce(key, nonce, plaintext);
}

Result<std::string, OpenError> decode(std::string_view text) {
  auto blob = base64_decode(text);
  // A Decode error from base64_decode is passed on unchanged.
  if (!blob) return blob;
  if (blob->size() < kMinBlobBytes) return Unexpected<OpenError>(OpenError::Short);
  return blob;
}

Result<std::string, OpenError> open_decoded(const Key& key, std::string_view blob) {
  if (!ready()) return Unexpected<OpenError>(OpenError::Decrypt);
  // Checked again here because open_decoded may be called with a blob that never went through
  // decode.
  if (blob.size() < kMinBlobBytes) return Unexpected<OpenError>(OpenError::Short);
  const auto* in = bytes_of(blob);
  std::string plain(blob.size() - kMinBlobBytes, '\0');
  unsigned long long len = 0;
  // The nonce is read from the blob's first kNonceBytes and everything after it is handed over as
  // ciphertext with its tag; a wrong key or any altered byte fails authentication and gives
  // Decrypt.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
                                                in + kNonceBytes, blob.size() - kNonceBytes, nullptr, 0, in,
                                                key.data()) != 0) {
    return Unexpected<OpenError>(OpenError::Decrypt);
  }
  // The buffer is cut to the plaintext length libsodium reports.
  plain.resize(len);
  return plain;
}

Result<std::string, OpenError> open(const Key& key, std::string_view text) {
  auto blob = decode(text);
  if (!blob) return blob;
  return open_decoded(key, *blob);
}

}  // namespace veltrane::sealed
