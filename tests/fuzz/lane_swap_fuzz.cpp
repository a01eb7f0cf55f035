// The line edit of the lane model swap on any text. The input is a first
// line (the lane id), a second line (the model name) and the manifest text.
// With a model name the command would accept (a valid weight file name
// without a double quote):
// - an accepted edit reads with the manifest rules;
// - every line outside the one edited block's `model` and `runtime` lines
//   is byte for byte what it was (CR LF line ends aside), and at most one
//   line is added or removed;
// - the edited `model` line reads back as the new name, a final line break
//   is kept, and the edit made again changes nothing;
// - a refused edit says why with one of the two texts.
// The line reader itself never fails on any line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "local_runtime/lane_swap.hpp"
#include "veltrane/core/manifest.hpp"
#include "veltrane/core/models.hpp"

using namespace veltrane;
using namespace veltrane::local_runtime;

namespace {

std::string_view take_line(std::string_view& input) {
  const std::size_t lf = input.find('\n');
  const std::string_view line = input.substr(0, lf);
  input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
  return line;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

// The lines the edit wrote: the text less the final LF it copies from the
// input, split at every LF.
std::vector<std::string_view> written_lines(std::string_view text, bool final_lf) {
  if (final_lf) text.remove_suffix(1);
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  for (;;) {
    const std::size_t lf = text.find('\n');
    out.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return out;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string lane(take_line(input));
  const std::string model(take_line(input));
  const std::string_view text = input;

  for (const auto& line : lines_of(text)) {
    for (const char* key : {"id", "model", "runtime"}) {
      if (auto value = toml_str_value(line, key)) FUZZ_CHECK(value->find('"') == std::string::npos);
    }
  }

  if (!core::models::validate_model_filename(model) || model.find('"') != std::string::npos) return 0;

  auto edited = edit_lane_model(text, lane, model);
  auto swapped = swap_model_in_lanes_toml(text, lane, model);
  if (!edited) {
    FUZZ_CHECK(edited.error() == "lane " + lane + " not found in lanes.toml");
    FUZZ_CHECK(!swapped && swapped.error() == edited.error());
    return 0;
  }
  if (swapped) {
    FUZZ_CHECK(*swapped == *edited);
    FUZZ_CHECK(core::manifest::parse_lanes(*swapped).has_value());
  } else {
    FUZZ_CHECK(swapped.error().rfind("edited lanes.toml failed validation: manifest ", 0) == 0);
  }

  // Only the block's model and runtime lines differ.
  const auto before = lines_of(text);
  const bool final_lf = !text.empty() && text.back() == '\n';
  FUZZ_CHECK(!final_lf || (!edited->empty() && edited->back() == '\n'));
  const auto after = written_lines(*edited, final_lf);
  FUZZ_CHECK(after.size() + 1 >= before.size() && after.size() <= before.size() + 1);
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  bool model_seen = head < after.size() - tail ? false : true;
  for (std::size_t i = head; i < after.size() - tail; ++i) {
    const auto as_model = toml_str_value(after[i], "model");
    const auto as_runtime = toml_str_value(after[i], "runtime");
    FUZZ_CHECK((as_model && *as_model == model) || as_runtime);
    if (as_model && *as_model == model) model_seen = true;
  }
  FUZZ_CHECK(model_seen);
  FUZZ_CHECK(before.size() - head - tail <= 2);

  // Made again, the edit changes nothing (a CR inside a line aside: the
  // first edit turned the line end after it into a plain LF).
  if (text.find('\r') == std::string_view::npos) {
    auto again = edit_lane_model(*edited, lane, model);
    FUZZ_CHECK(again && *again == *edited);
  }
  return 0;
}
