/*
 * Formats everything terminal mode prints, from engine JSON that may be partial or mistyped:
 * member, text_or and whole turn a missing or wrong value into null, a fallback or nothing, so
 * each formatter falls back to a default instead of throwing. Text taken from the JSON or from
 * names goes through printable, and widths are counted in code points by scalar_count, which
 * pad_right and cut_label use to keep columns aligned. progress_row and redraw_prefix work as a
 * pair: the caller counts the rows it printed and moves back up over exactly that many before
 * drawing again.
 */
#include "headless_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::installer::headless {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// C0 controls, DEL and the C1 range; printable replaces all of them, line feed and escape
// included, so a message can neither add a line to the progress block nor move the cursor.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text of a JSON value that should be text; `fallback` otherwise.
std::string text_or(const json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// A JSON number as an unsigned whole number, when it is one.
std::optional<std::uint64_t> whole(const json& value) {
  // A negative integer or any floating-point number gives nothing, so a total of -1 or 2.5 counts
  // as absent.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::string trim(std::string_view text) { return std::string(text::trim(text)); }

// Whether an engine event or snapshot element says that its failure is a
// cancel: `stopped` is the boolean true.
bool is_stopped(const json& value) {
  const json& stopped = member(value, "stopped");
  return stopped.is_boolean() && stopped.get<bool>();
}

// What the snapshot's `mends` say (the engine's words for what the failures
// need before another run can bring them), as this face reads them: words
// that are text and not empty, a count that is a whole number above 0;
// anything else says nothing.
struct SaidMends {
  std::vector<std::string> first;    // each ends with this face's "then rerun"
  std::vector<std::string> servers;  // said whole
  std::string deleted;               // the words of the deleted downloads, if any
  std::uint64_t deleted_count = 0;
  std::uint64_t resume = 0;          // failures another run resumes
};

std::vector<std::string> words_of(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& words : list) {
    // Non-string and empty entries are dropped.
    if (words.is_string() && !words.get_ref<const std::string&>().empty()) {
      out.push_back(printable(words.get<std::string>()));
    }
  }
  return out;
}

SaidMends said_mends(const json& snapshot) {
  const json& mends = member(snapshot, "mends");
  SaidMends out;
  out.first = words_of(member(mends, "first"));
  out.servers = words_of(member(mends, "servers"));
  const json& deleted = member(mends, "deleted");
  const json& words = member(deleted, "words");
  const auto count = whole(member(deleted, "count"));
  // The deleted clause needs both parts: words without a positive whole count, or a count without
  // words, leave deleted empty and deleted_count 0.
  if (words.is_string() && !words.get_ref<const std::string&>().empty() && count && *count > 0) {
    out.deleted = printable(words.get<std::string>());
    out.deleted_count = *count;
  }
  out.resume = whole(member(mends, "resume")).value_or(0);
  return out;
}

}  // namespace

// The first vsnprintf runs on a copy because it consumes its list; the buffer gets one extra byte
// for the terminating zero, dropped afterwards. A result of n <= 0 returns an empty string.
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

// Returns a shared null for a non-object or a missing key, so lookups chain, as
// member(member(boot, "dirs"), "models"), without checks at each level.
const json& member(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Splits each value on commas and trims each piece: {"a, b", "c"} gives {"a", "b", "c"}. Empty
// pieces are kept, so "a,,b" gives {"a", "", "b"}.
std::vector<std::string> split_ids(const std::vector<std::string>& values) {
  std::vector<std::string> ids;
  for (const auto& value : values) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = value.find(',', start);
      ids.push_back(trim(std::string_view(value).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return ids;
}

// Splits at the first "=" and trims both sides, so " openai = v=1 " gives openai → "v=1"; a value
// without "=" is dropped, and a later pair for the same provider replaces an earlier one.
std::map<std::string, std::string> parse_keys(const std::vector<std::string>& values) {
  std::map<std::string, std::string> keys;
  for (const auto& value : values) {
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos) continue;
    keys[trim(std::string_view(value).substr(0, eq))] = trim(std::string_view(value).substr(eq + 1));
  }
  return keys;
}

// No line (input ended) or a blank one keeps the default; otherwise only a first character y or Y
// selects, so "n" and "sure" both decline.
bool answer_selects(const std::optional<std::string>& line, bool default_yes) {
  if (!line) return default_yes;
  const std::string answer = trim(*line);
  if (answer.empty()) return default_yes;
  return answer.front() == 'y' || answer.front() == 'Y';
}

// Counts the calls to utf8::next_code_point needed to pass the end, so a multi-byte character such
// as "…" counts once.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)utf8::next_code_point(text, pos);
  return count;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto cp = utf8::next_code_point(text, pos);
    // A sequence that does not decode, or a control character, becomes one U+FFFD; anything else
    // is copied byte for byte.
    if (!cp || is_control(*cp)) {
      out += kReplacement;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// Text already at or past width comes back unchanged, never cut.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = scalar_count(text); n < width; ++n) out += ' ';
  return out;
}

// Names of up to 26 code points stay whole; longer ones keep their first 25 plus "…", 26 in all,
// which fits the 26-wide column progress_row pads to.
std::string cut_label(std::string_view name) {
  if (scalar_count(name) < 27) return std::string(name);
  std::size_t pos = 0;
  for (int i = 0; i < 25; ++i) (void)utf8::next_code_point(name, pos);
  return std::string(name.substr(0, pos)) + "…";
}

std::string header(std::string_view edition) {
  std::string rule;
  for (int i = 0; i < 56; ++i) rule += "─";
  return "\n  ORVALIS · " + printable(edition) + "\n  " + rule + "\n";
}

std::string profile_block(const json& boot_info) {
  const json& profile = member(boot_info, "profile");
  const std::string cpu = printable(text_or(member(profile, "cpu"), "?"));
  const std::string cores = dump_json(member(profile, "cores"));
  const json& ram = member(profile, "ramGb");
  // A missing or non-numeric RAM figure prints as 0 GB; %.0f rounds, so 15.6 prints as 16.
  const double ram_gb = ram.is_number() ? ram.get<double>() : 0.0;
  std::string gpu = "no discrete GPU";
  const json& gpus = member(profile, "gpus");
  if (gpus.is_array() && !gpus.empty()) {
    const json& name = member(gpus.front(), "name");
    if (name.is_string()) gpu = printable(name.get<std::string>());
  }
  std::string out = "  " + cpu + " · " + printable(cores) + " cores · " + format("%.0f", ram_gb) +
                    " GB · " + gpu + "\n";
  const json& disk = member(profile, "diskFreeGb");
  // The free-space line appears only when diskFreeGb is a number; a null there hides it.
  if (disk.is_number()) {
    const std::string models = text_or(member(member(boot_info, "dirs"), "models"), "");
    out += format("  %.0f GB free for models at ", disk.get<double>()) + printable(models) + "\n";
  }
  const json& issues = member(member(boot_info, "eligibility"), "issues");
  if (issues.is_array()) {
    for (const auto& issue : issues) out += "  ! " + printable(text_or(issue, "")) + "\n";
  }
  out += "\n";
  return out;
}

// Zero or a missing or non-whole size reads as "included". Example: 250,000,000 bytes give "250 MB
// download", 4,300,000,000 give "4.3 GB download".
std::string size_text(const json& download) {
  const auto bytes = whole(download);
  if (!bytes || *bytes == 0) return "included";
  if (*bytes < 1'000'000'000ULL)
    return format("%.0f MB", static_cast<double>(*bytes) / 1'000'000.0) + " download";
  return format("%.1f GB", static_cast<double>(*bytes) / 1'000'000'000.0) + " download";
}

std::string list_row(std::string_view id, std::string_view tag, std::string_view size,
                     std::string_view name) {
  return "  " + pad_right(printable(id), 22) + " " + pad_right(tag, 12) + " " +
         pad_right(size, 18) + " " + printable(name) + "\n";
}

// The capital letter marks the default, which answer_selects returns for a blank line.
std::string question(std::string_view name, std::string_view tagline, std::string_view size,
                     bool default_yes) {
  return "  " + printable(name) + " — " + printable(tagline) + " (" + std::string(size) + ")? [" +
         (default_yes ? "Y/n" : "y/N") + "] ";
}

std::string eta_text(const json& eta) {
  if (!eta.is_number()) return "";
  const double value = eta.get<double>();
  // A whole number of seconds; a negative or non-finite estimate reads as 0,
  // one past the range of a count of seconds as its largest value.
  std::uint64_t seconds = 0;
  // The largest uint64 rounds up to 2^64 as a double, so anything at or past it is clamped before
  // the cast, which would otherwise be undefined; NaN fails both tests and stays 0. Example: 125.7
  // truncates to 125 and prints "2:05".
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    seconds = std::numeric_limits<std::uint64_t>::max();
  } else if (value > 0) {
    seconds = static_cast<std::uint64_t>(value);
  }
  return std::to_string(seconds / 60) + format(":%02u", static_cast<unsigned>(seconds % 60));
}

std::string bar(double fraction) {
  // NaN and negatives give an empty bar, values over 1 a full one; the rest round to 22 cells, so
  // 0.5 fills 11 and 0.02 fills none.
  double capped = std::isnan(fraction) ? 0.0 : std::min(fraction, 1.0);
  if (capped < 0) capped = 0;
  const auto filled = static_cast<int>(std::round(capped * 22.0));
  std::string out;
  for (int i = 0; i < 22; ++i) out += i < filled ? "█" : "░";
  return out;
}

std::optional<std::string> progress_row(const json& comp,
                                        const std::map<std::string, std::string>& names) {
  const std::string phase = text_or(member(comp, "phase"), "");
  // Idle and skipped components print no row, so they are left out of the caller's row count and
  // redraw height.
  if (phase == "idle" || phase == "skipped") return std::nullopt;

  double fraction = 0;
  const auto total = whole(member(comp, "total"));
  // A done component shows a full bar whatever its counts; otherwise the fraction needs a positive
  // whole total, with a missing done as 0: 3 of 12 gives 0.25.
  if (phase == "done") {
    fraction = 1;
  } else if (total && *total > 0) {
    const auto done = whole(member(comp, "done")).value_or(0);
    fraction = static_cast<double>(done) / static_cast<double>(*total);
  }

  std::string detail;
  // The rate, in bytes per second, is shown in MB/s; a retrying or waiting note puts the message
  // where the time estimate would be.
  if (phase == "fetching") {
    const json& rate = member(comp, "rate");
    const double mbps = rate.is_number() ? rate.get<double>() / 1'000'000.0 : 0.0;
    const std::string msg = text_or(member(comp, "msg"), "");
    const std::string note = text_or(member(comp, "note"), "");
    const bool noted = note == "retrying" || note == "waiting";
    detail = format("%6.1f MB/s  ", mbps) + (noted ? printable(msg) : eta_text(member(comp, "eta")));
  } else {
    const std::string msg = text_or(member(comp, "msg"), phase);
    // Other phases show their message, or the phase name when it has none; an error marked stopped
    // has its trailing "cancelled" reworded.
    detail = printable(phase == "error" && is_stopped(comp) ? stopped_text(msg) : msg);
  }

  std::string name;
  if (const auto it = names.find(text_or(member(comp, "id"), "")); it != names.end())
    name = printable(it->second);

  return "  " + pad_right(cut_label(name), 26) + " " + bar(fraction) + " " +
         format("%4.0f", fraction * 100.0) + "%  " + detail;
}

// ANSI: cursor up `height` lines, then clear to the end of the screen, so the next block
// overwrites the last.
std::string redraw_prefix(std::size_t height) { return format("\x1b[%zuA\x1b[J", height); }

// Only a trailing "cancelled" is replaced: "download cancelled" becomes "download stopped".
std::string stopped_text(std::string_view failure) {
  constexpr std::string_view kCancelled = "cancelled";
  if (!text::ends_with(failure, kCancelled)) return std::string(failure);
  return std::string(failure.substr(0, failure.size() - kCancelled.size())) + "stopped";
}

std::string log_line(const json& payload) {
  std::string level = text_or(member(payload, "level"), "info");
  std::string text = text_or(member(payload, "text"), "");
  // An error a stop brought about is shown as info, with the · mark instead of ✗.
  if (level == "error" && is_stopped(payload)) {
    level = "info";
    text = stopped_text(text);
  }
  const char* mark = level == "error" ? "✗" : level == "warn" ? "!" : level == "ok" ? "✓" : "·";
  const json& comp = member(payload, "comp");
  const std::string tag = comp.is_string() ? "[" + printable(comp.get<std::string>()) + "] " : "";
  return std::string("  ") + mark + " " + tag + printable(text);
}

std::string background_install_line(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // {A} gives "A", {A, B} "A and B", {A, B, C} "A, B and C".
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + printable(names[i]);
  }
  return "  The package installation under way (" + list +
         ") finishes in the background: let it end before the next run.\n";
}

std::string summary_line(bool ok, std::uint64_t seconds) {
  const auto minutes = static_cast<unsigned long long>(seconds / 60);
  const auto rest = static_cast<unsigned>(seconds % 60);
  if (ok) return format("  Ready in %llum %02us.\n", minutes, rest);
  return format("  Finished with errors after %llum %02us — rerun to resume; finished parts are kept.\n",
                minutes, rest);
}

std::string summary_line(bool ok, std::uint64_t seconds, const json& snapshot) {
  if (ok) return summary_line(ok, seconds);
  const SaidMends m = said_mends(snapshot);

  // What to mend first, then what a rerun does, then what only the server
  // can mend.
  std::vector<std::string> clauses;
  // Example: first {F}, resume 2, nothing else gives "F then rerun; finished parts are kept.";
  // once a first clause has asked for a rerun, no separate rerun clause is added.
  for (const auto& words : m.first) clauses.push_back(words + " then rerun");
  const bool rerun_said = !clauses.empty();
  if (!m.deleted.empty()) {
    std::string clause =
        m.deleted + (m.deleted_count == 1 ? ": rerun to download it again" : ": rerun to download them again");
    if (m.resume > 0 && !rerun_said) clause += " and to resume the rest";
    clauses.push_back(std::move(clause));
  } else if (!rerun_said && (m.resume > 0 || m.servers.empty())) {
    clauses.push_back(m.servers.empty() ? "rerun to resume" : "rerun to resume the rest");
  }
  clauses.insert(clauses.end(), m.servers.begin(), m.servers.end());

  const auto minutes = static_cast<unsigned long long>(seconds / 60);
  const auto rest = static_cast<unsigned>(seconds % 60);
  std::string out = format("  Finished with errors after %llum %02us — ", minutes, rest);
  for (std::size_t i = 0; i < clauses.size(); ++i) out += (i ? "; " : "") + clauses[i];
  // The closing "finished parts are kept" is left off only when the deleted clause stands alone:
  // words W, count 2, nothing else gives "… — W: rerun to download them again."
  const bool all_deleted = !m.deleted.empty() && m.resume == 0 && !rerun_said && m.servers.empty();
  out += all_deleted ? ".\n" : "; finished parts are kept.\n";
  return out;
}

std::string open_line(std::string_view label) {
  // Strips one leading "Open " or "Launch ", so "Launch App" prints "  Open App" without a doubled
  // verb; a label blank after that prints nothing.
  for (std::string_view verb : {"Open ", "Launch "}) {
    if (label.substr(0, verb.size()) == verb) {
      label.remove_prefix(verb.size());
      break;
    }
  }
  if (trim(label).empty()) return "";
  return "  Open " + printable(label) + "\n";
}

}  // namespace veltrane::installer::headless
