// The packer's HTML preparation over arbitrary markup: it never fails, adds
// only the style nonce placeholders, and hashes at most one script per
// "<script" in the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <brisel/pack.hpp>

#include "fuzz_check.hpp"

namespace {

// Counts overlapping matches, since each search restarts one byte past the last hit: "aaa" holds
// "aa" twice.
std::size_t count(const std::string& s, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

// Lower-cases ASCII letters only and keeps every other byte, so the length is unchanged.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string html(reinterpret_cast<const char*>(data), size);
  auto page = brisel::pack::prepare_html(html);
  std::string normalised;
  // Turns CR LF and a lone CR into one LF, as in "a\r\nb" to "a\nb"; the prepared text is measured
  // against this form.
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '\r') {
      normalised.push_back('\n');
      if (i + 1 < html.size() && html[i + 1] == '\n') ++i;
    } else {
      normalised.push_back(html[i]);
    }
  }
  const std::string added = " nonce=\"__BRISEL_STYLE_NONCE__\"";
  const std::size_t styles = count(lower(normalised), "<style");
  FUZZ_CHECK(page.text.size() >= normalised.size());
  // The growth must be a whole number of nonce attributes, and no more of them than "<style"
  // matches.
  FUZZ_CHECK((page.text.size() - normalised.size()) % added.size() == 0);
  FUZZ_CHECK((page.text.size() - normalised.size()) / added.size() <= styles);
  FUZZ_CHECK(page.script_hashes.size() <= count(lower(normalised), "<script"));
  // Each script hash is exactly 53 bytes.
  for (const auto& h : page.script_hashes) FUZZ_CHECK(h.size() == 53);
  return 0;
}
