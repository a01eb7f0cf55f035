// What terminal mode prints from texts and event payloads that may come from
// outside (log lines, messages, names of an adopted live manifest): on any
// input nothing throws, no control character reaches the output, and the
// widths hold.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "headless_format.hpp"
#include "veltrane/common/json.hpp"

namespace {

using veltrane::json;
namespace headless = veltrane::installer::headless;

// No C0 control, DEL or C1 control (U+0080..U+009F, C2 80..C2 9F in UTF-8).
bool free_of_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string shown = headless::printable(text);
  FUZZ_CHECK(free_of_controls(shown));
  FUZZ_CHECK(headless::printable(shown) == shown);  // valid UTF-8 already

  const std::string label = headless::cut_label(text);
  FUZZ_CHECK(headless::scalar_count(label) <= 26);
  if (headless::scalar_count(text) < 27) FUZZ_CHECK(label == text);
  FUZZ_CHECK(headless::scalar_count(headless::pad_right(shown, 26)) >= 26);

  for (const char* phase : {"fetching", "installing", "done"}) {
    const json comp = {{"id", text}, {"phase", phase}, {"msg", text}, {"done", size},
                       {"total", size / 2}, {"rate", 1.5e6}, {"eta", static_cast<double>(size)}};
    const auto row = headless::progress_row(comp, {{text, text}});
    FUZZ_CHECK(row.has_value());
    FUZZ_CHECK(free_of_controls(*row));
  }
  FUZZ_CHECK(free_of_controls(
      headless::log_line({{"level", text}, {"comp", text}, {"text", text}})));
  // The last line of a failed run, whatever the failures and names say: one
  // line with its feed.
  const auto one_line = [](const std::string& line) {
    return !line.empty() && line.back() == '\n' &&
           free_of_controls(std::string_view(line).substr(0, line.size() - 1));
  };
  for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{1}, static_cast<std::uint64_t>(size)}) {
    const json mends = {{"first", {text, text}},
                        {"deleted", {{"count", count}, {"check", text}, {"words", text}}},
                        {"resume", count},
                        {"servers", {text}}};
    FUZZ_CHECK(one_line(headless::summary_line(false, size, {{"mends", mends}})));
  }
  const std::string open = headless::open_line(text);  // one line with its feed, or nothing
  FUZZ_CHECK(open.empty() || (open.back() == '\n' &&
                              free_of_controls(std::string_view(open).substr(0, open.size() - 1))));

  // The same input as a whole payload of any shape.
  if (auto doc = veltrane::parse_json(text)) {
    FUZZ_CHECK(free_of_controls(headless::log_line(*doc)));
    const std::map<std::string, std::string> names;
    if (auto row = headless::progress_row(*doc, names)) FUZZ_CHECK(free_of_controls(*row));
    const std::string block = headless::profile_block(*doc);
    // Lines end in line feeds; nothing else is a control character.
    std::string without_feeds;
    for (char c : block)
      if (c != '\n') without_feeds += c;
    FUZZ_CHECK(free_of_controls(without_feeds));
    const std::string summary = headless::summary_line(false, size, *doc);
    FUZZ_CHECK(!summary.empty() && summary.back() == '\n' &&
               free_of_controls(std::string_view(summary).substr(0, summary.size() - 1)));
    (void)headless::size_text(*doc);
    (void)headless::eta_text(*doc);
  }
  return 0;
}
