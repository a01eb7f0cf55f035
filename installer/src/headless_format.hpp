#pragma once
// The texts terminal mode prints, as pure functions of the values they are
// made from: the header, the machine profile, the component table and its
// questions, the progress rows and the summary, plus the reading of the
// command-line values and of the operator's answers.
//
// Widths and cuts count Unicode scalar values (one per UTF-8 sequence), the
// way a terminal lays most text out. Texts that come from outside the
// program (log lines, messages, names from a live manifest, the machine
// probe) may hold control characters; every one of them is shown as U+FFFD,
// so that nothing printed can move the cursor, change colours or start a new
// line inside the progress block, and a piped log never holds an escape
// sequence that the program did not write itself.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/json.hpp"

namespace veltrane::installer::headless {

// The member `key` of a JSON object; null when the value is not an object
// or has no such member.
const json& member(const json& object, const char* key);

// ---- Reading the command line and the answers -------------------------------

// The ids of repeated --with / --without values: each value split at every
// comma, each piece trimmed ("a, b" and "c" give a, b, c).
std::vector<std::string> split_ids(const std::vector<std::string>& values);

// The --key values as a provider table: each value split at its first "=",
// both sides trimmed; a value without "=" is ignored; a later value for the
// same provider replaces an earlier one ("=x" stores x under "").
std::map<std::string, std::string> parse_keys(const std::vector<std::string>& values);

// The operator's answer to a question: nothing (a failed read) or an empty
// line after trimming keeps `default_yes`; otherwise the component is
// selected exactly when the lower-cased answer begins with "y".
bool answer_selects(const std::optional<std::string>& line, bool default_yes);

// ---- Text helpers ------------------------------------------------------------

// The number of Unicode scalar values of a UTF-8 text (a byte that starts no
// valid sequence counts as one).
std::size_t scalar_count(std::string_view text);

// `text` with every control character (C0, DEL and C1) replaced by U+FFFD and
// every invalid UTF-8 byte by U+FFFD too.
std::string printable(std::string_view text);

// `text` followed by blanks up to `width` scalar values (never cut).
std::string pad_right(std::string_view text, std::size_t width);

// A component name for a progress row: a name of 27 scalar values or more
// becomes its first 25 followed by "…".
std::string cut_label(std::string_view name);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Set-up and profile ------------------------------------------------------

// "\n  ORVALIS · {edition}\n  ────…(56)\n"
std::string header(std::string_view edition);

// The profile line, the free-space line when `diskFreeGb` is a number, one
// "  ! {issue}" line per eligibility issue, then an empty line; all from the
// boot reply.
std::string profile_block(const json& boot_info);

// ---- The component walk -------------------------------------------------------

// "{n} MB download" / "{n.n} GB download" for a `download` that is a whole
// number above 0 (decimal units), else "included".
std::string size_text(const json& download);

// One row of --list: "  {id:<22} {tag:<12} {size:<18} {name}\n".
std::string list_row(std::string_view id, std::string_view tag, std::string_view size,
                     std::string_view name);

// The question "  {name} — {tagline} ({size})? [Y/n] " (or "[y/N]").
std::string question(std::string_view name, std::string_view tagline, std::string_view size,
                     bool default_yes);

// ---- Progress ----------------------------------------------------------------

// "{m}:{ss}" of a number of seconds; empty text when `eta` is not a number.
std::string eta_text(const json& eta);

// The 22-cell bar of a fraction (capped at 1; the filled count rounded with
// halves away from zero): "█" filled, "░" empty.
std::string bar(double fraction);

// One progress row of a snapshot element, or nothing for a component that
// is idle or skipped. A fetching row shows its rate and time left, or, while
// a request is being tried again or its server sends nothing (the element's
// `note` says which, "retrying" or "waiting"), its message in place of the
// time. A failure that is a cancel (the element's `stopped` is true) reads
// as stopped_text says. `names`: manifest component names by id.
std::optional<std::string> progress_row(const json& comp,
                                        const std::map<std::string, std::string>& names);

// "\x1b[{n}A\x1b[J": cursor up n lines, erase to the end of the screen.
std::string redraw_prefix(std::size_t height);

// ---- Events --------------------------------------------------------------------

// The printed form of an "engine:log" payload: "  {mark} {[comp] }{text}".
// A failure that is a cancel (the payload's `stopped` is true), which in the
// terminal only a stop makes, is no failure: it reads
// "  · {[comp] }{file}: stopped".
std::string log_line(const json& payload);

// How a cancel's text reads: the engine's "{file}: cancelled" (or
// "cancelled") as "{file}: stopped" (or "stopped"); a text that does not end
// in the engine's word stays as it is. Whether a failure is a cancel is the
// engine's to say, never this text's.
std::string stopped_text(std::string_view failure);

// Said after a stop that came while packages were being installed as
// administrator: "  The package installation under way ({names}) finishes
// in the background: let it end before the next run.\n", the names joined
// with ", " and a last " and "; empty text for no names.
std::string background_install_line(const std::vector<std::string>& names);

// ---- Summary -------------------------------------------------------------------

// "  Ready in {m}m {ss}s.\n" or "  Finished with errors after {m}m {ss}s —
// rerun to resume; finished parts are kept.\n".
std::string summary_line(bool ok, std::uint64_t seconds);
// The same, true to what a failed run left and what it needs, as the final
// snapshot's `mends` say it (the engine's words, said once for both faces;
// never the failures' texts), this face adding only its own tails:
// - what to mend first, each of the engine's clauses followed by " then
//   rerun" ("free space on {folders} then rerun", "let the installer with
//   pid {n} finish, or bring it back with fg if it is stopped, then rerun");
// - the downloads that were deleted, the engine's words followed by ":
//   rerun to download it again" (them, for several), with " and to resume
//   the rest" when other failures resume and nothing above said "rerun";
// - else, when nothing above said "rerun": "rerun to resume" ("… the rest"
//   beside the server faults below);
// - what only a server can mend, the engine's clauses as they are.
// Joined with "; " after "  Finished with errors after {m}m {ss}s — ", and
// ended with "; finished parts are kept.\n", or ".\n" when every failure
// was a deleted download. Mends that are missing, or of another form, say
// "rerun to resume".
std::string summary_line(bool ok, std::uint64_t seconds, const json& snapshot);

// The closing pointer to the desktop application: "  Open {name}\n" with the
// launch label (placeholders already expanded) less a leading "Open " or
// "Launch ", so that the label "Open Orvalis" reads "  Open Orvalis" and not
// "  Open Open Orvalis"; empty text when no name is left.
std::string open_line(std::string_view label);

}  // namespace veltrane::installer::headless
