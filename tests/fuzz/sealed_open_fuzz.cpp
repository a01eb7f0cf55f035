// The sealed-secret layout on arbitrary text: decoding accepts only
// canonical Base64, opening never succeeds on a forged blob, and whatever
// is sealed opens back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/sealed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sealed = veltrane::sealed;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sealed::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);

  if (auto decoded = sealed::base64_decode(text)) FUZZ_CHECK(sealed::base64_encode(*decoded) == text);
  auto opened = sealed::open(key, text);
  if (opened) {
    // Only a blob sealed under this key opens: re-sealing with its nonce
    // must give the text back.
    auto blob = sealed::decode(text);
    FUZZ_CHECK(blob.has_value());
    sealed::Nonce nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>((*blob)[i]);
    FUZZ_CHECK(sealed::seal_with_nonce(key, nonce, *opened).value() == text);
  }
  auto round = sealed::seal(key, text);
  FUZZ_CHECK(round.has_value());
  FUZZ_CHECK(round->size() == (sealed::kMinBlobBytes + size + 2) / 3 * 4);
  FUZZ_CHECK(sealed::open(key, *round).value() == text);
  return 0;
}
