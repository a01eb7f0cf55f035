// The line edit of the lane model swap on any text. The input is a first
// line (the lane id), a second line (the model name) and the manifest text.
// With a model name the command would accept (a valid weight file name
// without a double quote):
// - an accepted edit reads with the manifest rules;
// - every line outside the one edited block's `model` and `runtime` lines
//   is byte for byte what it was (CR LF line ends aside); with a media
//   runtime one `runtime` line is rewritten or added under the `model` line,
//   without one `runtime` lines of that block are removed and none is left;
// - the edited `model` line reads back as the new name, a final line break
//   is kept, and the edit made again changes nothing;
// - a refused edit says why with one of the two texts.
// The line reader itself never fails on any line.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "local_runtime/lane_swap.hpp"
#include "veltrane/common/text.hpp"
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

// A line that ends a lane block.
bool header_like(std::string_view line) {
  const std::string_view t = text::trim(line);
  return !t.empty() && t.front() == '[' && t.back() == ']' && t.find('=') == std::string_view::npos;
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
  const auto runtime = core::models::media_lane_runtime(model);
  if (runtime) {
    FUZZ_CHECK(after.size() == before.size() || after.size() == before.size() + 1);
  } else {
    FUZZ_CHECK(after.size() <= before.size());
  }
  // Some line with a `model` value became the new model line; with a media
  // runtime a `runtime` line was inserted under it or one line with a
  // `runtime` value was rewritten; without one, lines with a `runtime` value
  // in the same block were removed; every other line is as it was.
  auto reads_model = [&](std::string_view line) {
    auto v = toml_str_value(line, "model");
    return v && *v == model;
  };
  auto reads_runtime = [&](std::string_view line) {
    auto v = toml_str_value(line, "runtime");
    return runtime && v && *v == *runtime;
  };
  // With a media runtime. 0: no runtime line touched; 1: rewritten.
  auto matches = [&](std::size_t m, std::size_t r, int runtime_change, bool inserted) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (i == m) {
        if (j >= after.size() || !reads_model(after[j])) return false;
        ++j;
        if (inserted) {
          if (j >= after.size() || !reads_runtime(after[j])) return false;
          ++j;
        }
      } else if (runtime_change != 0 && i == r) {
        if (j >= after.size() || !reads_runtime(after[j])) return false;
        ++j;
      } else {
        if (j >= after.size() || before[i] != after[j]) return false;
        ++j;
      }
    }
    return j == after.size();
  };
  // No header-like line between lines a and b.
  auto same_block = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = std::min(a, b) + 1; k < std::max(a, b); ++k) {
      if (header_like(before[k])) return false;
    }
    return true;
  };
  // Without a media runtime: the model line at m, the other lines kept or,
  // when they have a `runtime` value in m's block, removed. Keeping a line
  // whenever it is the next one written is enough: a line that could be
  // removed in its place is one with a `runtime` value too.
  std::size_t model_written = 0;  // set by matches_removing: where the model line went
  auto matches_removing = [&](std::size_t m) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (i == m) {
        if (j >= after.size() || !reads_model(after[j])) return false;
        model_written = j;
        ++j;
      } else if (j < after.size() && before[i] == after[j]) {
        ++j;
      } else if (!toml_str_value(before[i], "runtime") || !same_block(m, i)) {
        return false;
      }
    }
    return j == after.size();
  };
  // No `runtime` line is left in the block of the written line j.
  auto no_runtime_left = [&](std::size_t j) {
    for (std::size_t k = j; k > 0 && !header_like(after[k - 1]); --k) {
      if (toml_str_value(after[k - 1], "runtime")) return false;
    }
    for (std::size_t k = j + 1; k < after.size() && !header_like(after[k]); ++k) {
      if (toml_str_value(after[k], "runtime")) return false;
    }
    return true;
  };
  bool explained = false;
  for (std::size_t m = 0; m < before.size() && !explained; ++m) {
    if (!toml_str_value(before[m], "model")) continue;
    if (!runtime) {
      explained = matches_removing(m) && no_runtime_left(model_written);
      continue;
    }
    if (matches(m, 0, 0, true) || matches(m, 0, 0, false)) explained = true;
    for (std::size_t r = 0; r < before.size() && !explained; ++r) {
      if (r == m || !toml_str_value(before[r], "runtime")) continue;
      explained = matches(m, r, 1, false);
    }
  }
  FUZZ_CHECK(explained);

  // Made again, the edit changes nothing (a CR inside a line aside: the
  // first edit turned the line end after it into a plain LF).
  if (text.find('\r') == std::string_view::npos) {
    auto again = edit_lane_model(*edited, lane, model);
    FUZZ_CHECK(again && *again == *edited);
  }
  return 0;
}
