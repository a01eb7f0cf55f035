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

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text of a JSON value that should be text; `fallback` otherwise.
std::string text_or(const json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// A JSON number as an unsigned whole number, when it is one.
std::optional<std::uint64_t> whole(const json& value) {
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

// What a failed component's cause says, as the engine gives it in the
// snapshot (`cause`: {"kind", "path", "pid", "owner"}): the kind, and the
// folder or file it concerns. A kind that needs a path and has none, or one
// this face does not know, counts as none: a rerun resumes.
enum class Mend { none, space, writable, remove, taken, lock_file, resume, redirects, sizes, checksum, too_long };

struct MendOf {
  Mend mend = Mend::none;
  std::string path;  // the folder or file the cause names
  std::optional<long> pid;
  std::string owner;
};

MendOf mend_of(const json& comp) {
  const json& cause = member(comp, "cause");
  const std::string kind = text_or(member(cause, "kind"), "");
  MendOf m;
  m.path = text_or(member(cause, "path"), "");
  m.owner = text_or(member(cause, "owner"), "");
  if (const auto pid = whole(member(cause, "pid")); pid && *pid > 0 && *pid <= 0x7fffffffu) {
    m.pid = static_cast<long>(*pid);
  }
  static const std::map<std::string, Mend, std::less<>> kKinds = {
      {"disk-full", Mend::space},    {"not-writable", Mend::writable}, {"in-the-way", Mend::remove},
      {"folder-taken", Mend::taken}, {"lock-unreadable", Mend::lock_file}, {"no-resume", Mend::resume},
      {"redirects", Mend::redirects}, {"sizes-disagree", Mend::sizes}, {"checksum", Mend::checksum},
      {"too-long", Mend::too_long}};
  const auto it = kKinds.find(kind);
  if (it == kKinds.end() || is_stopped(comp)) return {};
  m.mend = it->second;
  const bool needs_path = m.mend == Mend::space || m.mend == Mend::writable || m.mend == Mend::remove ||
                          m.mend == Mend::taken || m.mend == Mend::lock_file;
  if (needs_path && m.path.empty()) return {};
  return m;
}

// A component's name for the last line: cut like the page cuts it.
std::string summary_name(std::string name) {
  constexpr std::size_t kNameMax = 80;
  if (scalar_count(name) <= kNameMax) return name;
  std::size_t pos = 0;
  for (std::size_t i = 0; i + 1 < kNameMax; ++i) (void)utf8::next_code_point(name, pos);
  return name.substr(0, pos) + "…";
}

// Up to four names in full, else three and "and {n} more".
std::string name_list(const std::vector<std::string>& names) {
  constexpr std::size_t kNamesShown = 3;
  const std::size_t shown = names.size() <= kNamesShown + 1 ? names.size() : kNamesShown;
  std::string list;
  for (std::size_t i = 0; i < shown; ++i) list += (i ? ", " : "") + names[i];
  if (shown < names.size()) list += " and " + std::to_string(names.size() - shown) + " more";
  return list;
}

// Folders joined with ", " and a last " and ".
std::string folder_list(const std::vector<std::string>& folders) {
  std::string list;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
  }
  return list;
}

}  // namespace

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

const json& member(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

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

std::map<std::string, std::string> parse_keys(const std::vector<std::string>& values) {
  std::map<std::string, std::string> keys;
  for (const auto& value : values) {
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos) continue;
    keys[trim(std::string_view(value).substr(0, eq))] = trim(std::string_view(value).substr(eq + 1));
  }
  return keys;
}

bool answer_selects(const std::optional<std::string>& line, bool default_yes) {
  if (!line) return default_yes;
  const std::string answer = trim(*line);
  if (answer.empty()) return default_yes;
  return answer.front() == 'y' || answer.front() == 'Y';
}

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
    if (!cp || is_control(*cp)) {
      out += kReplacement;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = scalar_count(text); n < width; ++n) out += ' ';
  return out;
}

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
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    seconds = std::numeric_limits<std::uint64_t>::max();
  } else if (value > 0) {
    seconds = static_cast<std::uint64_t>(value);
  }
  return std::to_string(seconds / 60) + format(":%02u", static_cast<unsigned>(seconds % 60));
}

std::string bar(double fraction) {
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
  if (phase == "idle" || phase == "skipped") return std::nullopt;

  double fraction = 0;
  const auto total = whole(member(comp, "total"));
  if (phase == "done") {
    fraction = 1;
  } else if (total && *total > 0) {
    const auto done = whole(member(comp, "done")).value_or(0);
    fraction = static_cast<double>(done) / static_cast<double>(*total);
  }

  std::string detail;
  if (phase == "fetching") {
    const json& rate = member(comp, "rate");
    const double mbps = rate.is_number() ? rate.get<double>() / 1'000'000.0 : 0.0;
    const std::string msg = text_or(member(comp, "msg"), "");
    const std::string note = text_or(member(comp, "note"), "");
    const bool noted = note == "retrying" || note == "waiting";
    detail = format("%6.1f MB/s  ", mbps) + (noted ? printable(msg) : eta_text(member(comp, "eta")));
  } else {
    const std::string msg = text_or(member(comp, "msg"), phase);
    detail = printable(phase == "error" && is_stopped(comp) ? stopped_text(msg) : msg);
  }

  std::string name;
  if (const auto it = names.find(text_or(member(comp, "id"), "")); it != names.end())
    name = printable(it->second);

  return "  " + pad_right(cut_label(name), 26) + " " + bar(fraction) + " " +
         format("%4.0f", fraction * 100.0) + "%  " + detail;
}

std::string redraw_prefix(std::size_t height) { return format("\x1b[%zuA\x1b[J", height); }

std::string stopped_text(std::string_view failure) {
  constexpr std::string_view kCancelled = "cancelled";
  if (!text::ends_with(failure, kCancelled)) return std::string(failure);
  return std::string(failure.substr(0, failure.size() - kCancelled.size())) + "stopped";
}

std::string log_line(const json& payload) {
  std::string level = text_or(member(payload, "level"), "info");
  std::string text = text_or(member(payload, "text"), "");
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

std::string summary_line(bool ok, std::uint64_t seconds, const json& snapshot,
                         const std::map<std::string, std::string>& names) {
  if (ok) return summary_line(ok, seconds);
  std::vector<std::string> deleted, no_resume, redirects, sizes;
  // Folders and files, each once.
  std::vector<std::string> full, unwritable, in_the_way, pids, taken_folders;
  std::vector<std::pair<std::string, std::vector<std::string>>> unreadable;  // owner, lock files
  bool by_size = false;
  bool others = false;  // a failure that a rerun resumes
  const auto add_once = [](std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
  };
  if (const json& comps = member(snapshot, "comps"); comps.is_array()) {
    for (const auto& comp : comps) {
      if (text_or(member(comp, "phase"), "") != "error") continue;
      const std::string id = text_or(member(comp, "id"), "");
      const auto it = names.find(id);
      std::string name = summary_name(printable(it != names.end() ? it->second : id));
      const MendOf m = mend_of(comp);
      const std::string path = printable(m.path);
      switch (m.mend) {
        case Mend::checksum:
        case Mend::too_long:
          by_size = by_size || m.mend == Mend::too_long;
          deleted.push_back(std::move(name));
          break;
        case Mend::space: add_once(full, path); break;
        case Mend::writable: add_once(unwritable, path); break;
        case Mend::remove: add_once(in_the_way, path); break;
        case Mend::taken:
          if (m.pid) {
            add_once(pids, std::to_string(*m.pid));
          } else {
            add_once(taken_folders, path);
          }
          break;
        case Mend::lock_file: {
          const std::string owner = printable(m.owner.empty() ? std::string("its owner") : m.owner);
          auto at = std::find_if(unreadable.begin(), unreadable.end(),
                                 [&](const auto& entry) { return entry.first == owner; });
          if (at == unreadable.end()) at = unreadable.insert(unreadable.end(), {owner, {}});
          add_once(at->second, path);
          break;
        }
        case Mend::resume: no_resume.push_back(std::move(name)); break;
        case Mend::redirects: redirects.push_back(std::move(name)); break;
        case Mend::sizes: sizes.push_back(std::move(name)); break;
        case Mend::none: others = true; break;
      }
    }
  }

  // What to mend first, then what a rerun does, then what only the server
  // can mend.
  std::vector<std::string> clauses;
  if (!full.empty()) clauses.push_back("free space on " + folder_list(full) + " then rerun");
  if (!unwritable.empty()) clauses.push_back("make " + folder_list(unwritable) + " writable then rerun");
  if (!pids.empty()) {
    clauses.push_back(pids.size() == 1 ? "let the installer with pid " + pids.front() +
                                             " finish, or bring it back with fg if it is stopped, then rerun"
                                       : "let the installers with pids " + folder_list(pids) +
                                             " finish, or bring them back with fg if they are stopped, then rerun");
  }
  if (!taken_folders.empty()) {
    clauses.push_back("let the other installer downloading into " + folder_list(taken_folders) +
                      " finish, or bring it back with fg if it is stopped, then rerun");
  }
  if (!in_the_way.empty()) clauses.push_back("remove " + folder_list(in_the_way) + " then rerun");
  for (const auto& [owner, files] : unreadable) {
    clauses.push_back("have " + owner + " remove " + folder_list(files) + " or make " +
                      (files.size() == 1 ? "it" : "them") + " readable then rerun");
  }
  const bool rerun_said = !clauses.empty();
  if (!deleted.empty()) {
    const bool one = deleted.size() == 1;
    const std::string check = by_size ? "check" : "checksum";
    std::string clause = one ? "the download of " + name_list(deleted) + " failed its " + check +
                                   " and was deleted: rerun to download it again"
                             : "the downloads of " + name_list(deleted) + " failed their " + check +
                                   "s and were deleted: rerun to download them again";
    if (others && !rerun_said) clause += " and to resume the rest";
    clauses.push_back(std::move(clause));
  } else if (!rerun_said && (others || (no_resume.empty() && redirects.empty() && sizes.empty()))) {
    clauses.push_back(no_resume.empty() && redirects.empty() && sizes.empty() ? "rerun to resume"
                                                                             : "rerun to resume the rest");
  }
  if (!no_resume.empty()) {
    clauses.push_back(no_resume.size() == 1
                          ? "the server of " + name_list(no_resume) +
                                " does not resume and its link keeps dropping: try later or over a "
                                "steadier connection"
                          : "the servers of " + name_list(no_resume) +
                                " do not resume and their links keep dropping: try later or over a "
                                "steadier connection");
  }
  if (!redirects.empty()) {
    clauses.push_back((redirects.size() == 1 ? "the server of " + name_list(redirects) + " answers"
                                             : "the servers of " + name_list(redirects) + " answer") +
                      " with redirects that cannot be followed: try later");
  }
  if (!sizes.empty()) {
    clauses.push_back(sizes.size() == 1 ? "the server of " + name_list(sizes) +
                                              " sends a file of another size than the manifest says: try later"
                                        : "the servers of " + name_list(sizes) +
                                              " send files of other sizes than the manifest says: try later");
  }

  const auto minutes = static_cast<unsigned long long>(seconds / 60);
  const auto rest = static_cast<unsigned>(seconds % 60);
  std::string out = format("  Finished with errors after %llum %02us — ", minutes, rest);
  for (std::size_t i = 0; i < clauses.size(); ++i) out += (i ? "; " : "") + clauses[i];
  const bool all_deleted =
      !deleted.empty() && !others && !rerun_said && no_resume.empty() && redirects.empty() && sizes.empty();
  out += all_deleted ? ".\n" : "; finished parts are kept.\n";
  return out;
}

std::string open_line(std::string_view label) {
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
