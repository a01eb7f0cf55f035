#pragma once
// UTF-8 decoding that never fails: every maximal invalid subsequence becomes
// one U+FFFD, the way browsers and most runtimes repair text.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::utf8 {

// The whole text, repaired.
std::string lossy(std::string_view bytes);

// A path as text, repaired the same way (paths are bytes, not UTF-8).
std::string path_text(const std::filesystem::path& path);

// True when the text is valid UTF-8.
bool is_valid(std::string_view bytes);

// Decodes the next code point at `pos`. On success advances `pos` past it;
// on an invalid sequence returns nothing and advances `pos` past the maximal
// invalid subpart (at least one byte).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t cp);

// A streaming lossy decoder: text arrives in chunks that may split a
// character; an incomplete sequence at the end of a chunk is kept for the
// next one. Not thread-safe; one decoder per stream.
class StreamDecoder {
 public:
  // Returns the valid text decodable so far (repairing invalid bytes).
  std::string feed(std::string_view chunk);
  // End of stream: an incomplete sequence left over becomes U+FFFD.
  std::string finish();
  // Bytes held back, waiting for the rest of a character (0 to 3).
  std::size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace veltrane::utf8
