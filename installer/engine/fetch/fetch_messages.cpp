/*
 * Composes the text of the fetch's errors, warnings and retry notes. Each function returns a fresh
 * string built only from its arguments. join drops the separator when the detail is empty, and
 * seconds_text and wait_text format durations. Nothing is kept between calls.
 */
#include "veltrane/installer/fetch/fetch_messages.hpp"

#include <cmath>
#include <cstdio>

#include "veltrane/common/utf8.hpp"

namespace veltrane::installer::fetch_messages {

namespace {

// "a: b", or "a" alone when there is no detail: a reason never ends in a
// separator.
std::string join(std::string_view a, std::string_view sep, std::string_view b) {
  // For example, join("open x", ": ", "") gives "open x", and with "denied" it gives "open x:
  // denied".
  if (b.empty()) return std::string(a);
  std::string out;
  out.reserve(a.size() + sep.size() + b.size());
  out += a;
  out += sep;
  out += b;
  return out;
}

// Seconds as a person reads them: whole ones as they are ("120"), others
// with one decimal ("0.4").
std::string seconds_text(double seconds) {
  char buf[32];
  // Rounding to tenths first keeps the format choice and the printed value in step: 0.44 gives 4
  // tenths and "0.4"; 119.96 gives 1200 tenths, a whole number, and "120".
  const double tenths = std::round(seconds * 10.0);
  if (std::fmod(tenths, 10.0) == 0.0) {
    std::snprintf(buf, sizeof buf, "%.0f", tenths / 10.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", tenths / 10.0);
  }
  return buf;
}

// A wait: "800 ms" under a second, else "1.6 s".
std::string wait_text(std::chrono::milliseconds wait) {
  // Under one second the count is printed exactly: 800 ms gives "800 ms". 1600 ms goes through
  // seconds_text as 1.6 and gives "1.6 s", and 1000 ms gives "1 s".
  if (wait < std::chrono::seconds(1)) return std::to_string(wait.count()) + " ms";
  return seconds_text(static_cast<double>(wait.count()) / 1000.0) + " s";
}

}  // namespace

// Delegates to utf8::path_text, so every message shows paths the same way.
std::string path_text(const std::filesystem::path& path) { return utf8::path_text(path); }

std::string get_failed(std::string_view url, std::string_view error) {
  return join("GET " + std::string(url), ": ", error);
}
// The status is printed as a bare number after HTTP, for example "GET u: HTTP 404".
std::string get_status(std::string_view url, long status) {
  return "GET " + std::string(url) + ": HTTP " + std::to_string(status);
}
std::string no_range() { return "no-range: server ignored Range"; }
std::string wrong_content_range(std::string_view url, std::string_view content_range,
                                std::uint64_t offset) {
  // An empty Content-Range is reported as the word missing, so the message never shows an empty
  // value.
  return "GET " + std::string(url) + ": Content-Range " +
         (content_range.empty() ? std::string("missing") : std::string(content_range)) +
         " does not start at byte " + std::to_string(offset);
}
std::string wrong_range_length(std::string_view url, std::uint64_t got, std::uint64_t wanted) {
  return "read " + std::string(url) + ": the answer carried " + std::to_string(got) +
         " bytes where " + std::to_string(wanted) + " were asked for";
}
std::string sent_more(std::uint64_t size) {
  return "the server sent more than the file's " + std::to_string(size) + " bytes";
}
std::string no_room(std::optional<std::uint64_t> size, std::uint64_t room, const std::filesystem::path& folder) {
  // Both forms share the folder and its free bytes. With a known size the message leads with it;
  // without one it says the server sent more than the room.
  const std::string tail = "more than " + path_text(folder) + " has room for (" + std::to_string(room) + " bytes)";
  if (size) return "the server's file is " + std::to_string(*size) + " bytes, " + tail;
  return "the server sent " + tail;
}
std::string whole_for_if_range(std::string_view url, std::string_view sent) {
  return "GET " + std::string(url) + ": the server answered If-Range " + std::string(sent) + " with the whole file";
}
std::string read_failed(std::string_view url, std::string_view error) {
  return join("read " + std::string(url), ": ", error);
}
std::string open_failed(const std::filesystem::path& path, std::string_view error) {
  return join("open " + path_text(path), ": ", error);
}
std::string create_failed(const std::filesystem::path& path, std::string_view error) {
  return join("create " + path_text(path), ": ", error);
}
std::string preallocate_failed(const std::filesystem::path& path, std::string_view error) {
  return join("preallocate " + path_text(path), ": ", error);
}
std::string remove_failed(const std::filesystem::path& path, std::string_view error) {
  return join("remove " + path_text(path), ": ", error);
}
std::string truncate_failed(const std::filesystem::path& path, std::string_view error) {
  return join("truncate " + path_text(path), ": ", error);
}
std::string seek_failed(std::string_view error) { return join("seek", ": ", error); }
std::string write_failed(std::string_view error) { return join("write", ": ", error); }
std::string flush_failed(std::string_view error) { return join("flush", ": ", error); }
std::string read_file_failed(std::string_view error) { return join("read", ": ", error); }
std::string cancelled() { return "cancelled"; }
std::string too_slow(std::uint64_t rate, double seconds, std::uint64_t floor,
                     std::string_view last_error) {
  // The window goes through seconds_text, so 30 seconds reads "30" and 2.5 reads "2.5".
  std::string out = "too slow: " + std::to_string(rate) + " bytes/s over the last " +
                    seconds_text(seconds) + " s, under the floor of " + std::to_string(floor) +
                    " bytes/s";
  // The last attempt's error is appended in parentheses only when there is one.
  if (!last_error.empty()) out += " (the last attempt: " + std::string(last_error) + ")";
  return out;
}
std::string slivers(std::uint32_t attempts, std::uint64_t bytes, std::string_view last_error) {
  // join drops "; the last: " when last_error is empty, leaving only the count sentence.
  return join(std::to_string(attempts) + " attempts in a row brought only " + std::to_string(bytes) +
                  " bytes in all",
              "; the last: ", last_error);
}
std::string no_resume(std::uint32_t attempts, std::uint64_t held, std::string_view last_error) {
  // held is the byte none of the attempts got past; it is stated together with the number of
  // attempts that each restarted from byte 0.
  return join("the server does not resume and the link drops: " + std::to_string(attempts) +
                  " attempts in a row started again from byte 0 and none got past byte " +
                  std::to_string(held),
              "; the last: ", last_error);
}
std::string copy_changed(std::uint32_t changes) {
  return "the server's copy changed " + std::to_string(changes) + " times during the download";
}
std::string changing_copy(std::uint32_t changes, std::uint32_t attempts, std::uint64_t held,
                          std::string_view last_error) {
  // Built on copy_changed, so the change count reads the same as in that message.
  return join(copy_changed(changes) + " and the link drops: " + std::to_string(attempts) +
                  " attempts in a row started again from byte 0 and none got past byte " +
                  std::to_string(held),
              "; the last: ", last_error);
}
std::string mismatch_of_changing_copy(std::string_view mismatch, std::uint32_t changes) {
  // The mismatch text comes first, and the change count follows after a semicolon.
  return std::string(mismatch) + "; " + copy_changed(changes);
}
std::string retry_note(std::uint32_t counted) {
  // With no counted attempt the note carries no count; otherwise it gives the count against a
  // fixed total of five, for example "retrying (2 of 5)".
  if (counted == 0) return "retrying";
  return "retrying (" + std::to_string(counted) + " of 5)";
}
std::string waiting_for_server() { return "waiting for the server"; }
std::string retrying(std::string_view file, std::string_view error, std::chrono::milliseconds wait,
                     std::uint32_t counted) {
  // The error is joined to the file name and followed by an em dash. The wait is added only when
  // positive and the count only when non-zero: a 1600 ms wait at count 3 ends "retrying in 1.6 s
  // (3 of 5)".
  std::string out = join(file, ": ", error) + " \u2014 retrying";
  if (wait.count() > 0) out += " in " + wait_text(wait);
  if (counted > 0) out += " (" + std::to_string(counted) + " of 5)";
  return out;
}
std::string folder_taken(const std::filesystem::path& folder, std::optional<long> pid) {
  std::string out = "another installer is downloading into " + path_text(folder);
  // The pid is added only when it is known.
  if (pid) out += " (pid " + std::to_string(*pid) + ")";
  return out;
}
std::string folder_unlocked(const std::filesystem::path& folder, std::string_view error) {
  // The lock error is always put in parentheses, even when empty, since this text does not go
  // through join.
  return "no lock can be taken on " + path_text(folder) + " (" + std::string(error) +
         "): downloading into it without the folder lock";
}
// These two texts are what open_download_file and own_file_length report with code 0.
std::string link_at_name() { return "a link is at that name, and links are not followed"; }
std::string not_regular_file() { return "not a regular file"; }

std::string head_failed(std::string_view url, std::string_view error) {
  return join("HEAD " + std::string(url), ": ", error);
}
std::string head_status(std::string_view url, long status) {
  return "HEAD " + std::string(url) + ": HTTP " + std::to_string(status);
}

std::string job_failed(std::string_view file, std::string_view error) {
  return join(file, ": ", error);
}
// Prefixes the message of an exception caught around a task; an empty message leaves the prefix
// alone.
std::string segment_task(std::string_view error) { return join("segment task", ": ", error); }
std::string hash_task(std::string_view error) { return join("hash task", ": ", error); }
std::string unpack_task(std::string_view error) { return join("unpack task", ": ", error); }
std::string semaphore_closed() { return "semaphore closed"; }
std::string no_download_url() { return "no download URL"; }
std::string mkdir_failed(const std::filesystem::path& dir, std::string_view error) {
  return join("mkdir " + path_text(dir), ": ", error);
}
// Both values are byte counts; check_length may extend this text with sizes_disagree.
std::string size_mismatch(std::uint64_t got, std::uint64_t expected) {
  return "size mismatch: got " + std::to_string(got) + " bytes, expected " +
         std::to_string(expected);
}
// Appends to an existing failure text rather than replacing it, naming the server's size before
// the manifest's.
std::string sizes_disagree(std::string_view failure, std::uint64_t server, std::uint64_t listed) {
  return std::string(failure) + "; the server's file is " + std::to_string(server) +
         " bytes, the manifest says " + std::to_string(listed);
}
std::string checksum_mismatch(std::string_view file, std::string_view expected,
                              std::string_view got) {
  // Both digests are printed as given, the expected one first.
  return "checksum mismatch for " + std::string(file) + " (expected " + std::string(expected) +
         ", got " + std::string(got) + ")";
}
std::string finalize_failed(const std::filesystem::path& dest, std::string_view error) {
  return join("finalize " + path_text(dest), ": ", error);
}
std::string not_embedded(std::string_view file) { return std::string(file) + " is not embedded"; }
std::string unchecked_package(std::string_view file, std::string_view method) {
  // The method is quoted; the network and cache variants differ only in verb and source.
  return "refusing to download " + std::string(file) + ": a \"" + std::string(method) +
         "\" package from the network needs a sha256 checksum in the manifest";
}
std::string unchecked_cached_package(std::string_view file, std::string_view method) {
  return "refusing to install " + std::string(file) + ": a \"" + std::string(method) +
         "\" package from the download cache needs a sha256 checksum in the manifest";
}
std::string mirror_in_use(std::string_view file) {
  // The file name leads, followed by a note that its upstream mirror is used instead of the feed.
  return std::string(file) + " not on the Veltrane feed \u2014 using its upstream mirror";
}
std::string refetch_after_mismatch(std::string_view file) {
  return std::string(file) +
         ": what an earlier run left did not pass the checksum \u2014 downloading it again";
}
std::string refetch_pieced(std::string_view file, std::uint32_t answers) {
  // answers is the number of server answers the file was assembled from.
  return std::string(file) + ": pieced together from " + std::to_string(answers) +
         " answers, it did not pass the checksum \u2014 downloading it again from the start";
}

}  // namespace veltrane::installer::fetch_messages
