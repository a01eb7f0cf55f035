#pragma once
// Every text the downloader and the artifact jobs produce, in one place.
// Paths are written as text with invalid UTF-8 replaced.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::installer::fetch_messages {

std::string path_text(const std::filesystem::path& path);

// Transfers.
std::string get_failed(std::string_view url, std::string_view error);  // "GET {}: {}"
std::string get_status(std::string_view url, long status);             // "GET {}: HTTP {}"
std::string no_range();  // "no-range: server ignored Range"
// A 206 answer for the wrong bytes: "GET {}: Content-Range {} does not start at byte {}"
// ("missing" in place of the value when there is none).
std::string wrong_content_range(std::string_view url, std::string_view content_range,
                                std::uint64_t offset);
// An answer whose body ended short of what makes it whole (a range, the
// rest of the file, a file that names no length):
// "read {}: the answer carried {} bytes where {} were asked for"
std::string wrong_range_length(std::string_view url, std::uint64_t got, std::uint64_t wanted);
// An answer that ran past the file's size: "the server sent more than the
// file's {} bytes".
std::string sent_more(std::uint64_t size);
// A file whose size only the server names, past what its folder had room
// for when the download began: "the server's file is {n} bytes, more than
// {folder} has room for ({room} bytes)", or, where it named no size, "the
// server sent more than {folder} has room for ({room} bytes)".
std::string no_room(std::optional<std::uint64_t> size, std::uint64_t room, const std::filesystem::path& folder);
// A segment's request answered whole because of its If-Range, whose copy
// the answer names: "GET {url}: the server answered If-Range {value} with
// the whole file".
std::string whole_for_if_range(std::string_view url, std::string_view sent);
std::string read_failed(std::string_view url, std::string_view error);  // "read {}: {}"
std::string open_failed(const std::filesystem::path& path, std::string_view error);
std::string create_failed(const std::filesystem::path& path, std::string_view error);
std::string preallocate_failed(const std::filesystem::path& path, std::string_view error);
std::string remove_failed(const std::filesystem::path& path, std::string_view error);  // "remove {}: {}"
std::string truncate_failed(const std::filesystem::path& path, std::string_view error);  // "truncate {}: {}"
std::string seek_failed(std::string_view error);        // "seek: {}"
std::string write_failed(std::string_view error);       // "write: {}"
std::string flush_failed(std::string_view error);       // "flush: {}"
std::string read_file_failed(std::string_view error);   // "read: {}"
std::string cancelled();                                // "cancelled"
// A download under the rate floor: "too slow: {rate} bytes/s over the last
// {seconds} s, under the floor of {floor} bytes/s", and " (the last attempt:
// {error})" when a request had failed.
std::string too_slow(std::uint64_t rate, double seconds, std::uint64_t floor,
                     std::string_view last_error);
// Retries spent on requests that brought next to nothing: "{n} attempts in a
// row brought only {bytes} bytes in all; the last: {error}".
std::string slivers(std::uint32_t attempts, std::uint64_t bytes, std::string_view last_error);
// Retries spent on answers that all started again from byte 0 and got no
// further than the bytes held before: "the server does not resume and the
// link drops: {n} attempts in a row started again from byte 0 and none got
// past byte {held}; the last: {error}".
std::string no_resume(std::uint32_t attempts, std::uint64_t held, std::string_view last_error);
// "the server's copy changed {n} times during the download"
std::string copy_changed(std::uint32_t changes);
// The same attempts when the answers from byte 0 came because the server's
// copy kept changing: "the server's copy changed {changes} times during the
// download and the link drops: {n} attempts in a row started again from
// byte 0 and none got past byte {held}; the last: {error}".
std::string changing_copy(std::uint32_t changes, std::uint32_t attempts, std::uint64_t held,
                          std::string_view last_error);
// A checksum mismatch of a file whose copy kept changing on the server:
// "{mismatch}; the server's copy changed {n} times during the download".
std::string mismatch_of_changing_copy(std::string_view mismatch, std::uint32_t changes);
// The note beside a fetching row while a retry is under way: "retrying", or
// "retrying ({n} of 5)" when it counts against the five.
std::string retry_note(std::uint32_t counted);
// The note beside a fetching row whose server has sent nothing for a while
// (no answer yet, or a body that stalled): "waiting for the server".
std::string waiting_for_server();
// The log line of a retry: "{file}: {error} — retrying", then " in {wait}"
// when it waits ("800 ms", "1.6 s") and " ({n} of 5)" when it counts.
std::string retrying(std::string_view file, std::string_view error, std::chrono::milliseconds wait,
                     std::uint32_t counted);
// A download folder another installer holds: "another installer is
// downloading into {folder} (pid {n})", without " (pid {n})" when the pid is
// not known.
std::string folder_taken(const std::filesystem::path& folder, std::optional<long> pid);
// A download folder on a file system that takes no locks: "no lock can be
// taken on {folder} ({error}): downloading into it without the folder
// lock".
std::string folder_unlocked(const std::filesystem::path& folder, std::string_view error);
// Why a download file was not opened although the system would have.
std::string link_at_name();      // "a link is at that name, and links are not followed"
std::string not_regular_file();  // "not a regular file"

// HEAD probes.
std::string head_failed(std::string_view url, std::string_view error);  // "HEAD {}: {}"
std::string head_status(std::string_view url, long status);             // "HEAD {}: HTTP {}"

// Jobs.
std::string job_failed(std::string_view file, std::string_view error);  // "{}: {}"
std::string segment_task(std::string_view error);                        // "segment task: {}"
std::string hash_task(std::string_view error);                           // "hash task: {}"
std::string unpack_task(std::string_view error);                         // "unpack task: {}"
std::string semaphore_closed();
std::string no_download_url();
std::string mkdir_failed(const std::filesystem::path& dir, std::string_view error);
std::string size_mismatch(std::uint64_t got, std::uint64_t expected);
std::string checksum_mismatch(std::string_view file, std::string_view expected,
                              std::string_view got);
// A size or checksum mismatch of a file whose server names another size
// than the manifest (the server's file fails as the manifest describes it,
// whatever a rerun does): "{failure}; the server's file is {n} bytes, the
// manifest says {m}".
std::string sizes_disagree(std::string_view failure, std::uint64_t server, std::uint64_t listed);
std::string finalize_failed(const std::filesystem::path& dest, std::string_view error);
std::string not_embedded(std::string_view file);  // "{} is not embedded"
// A package that would be installed as a program, from the network, with
// nothing to check it against.
std::string unchecked_package(std::string_view file, std::string_view method);
std::string unchecked_cached_package(std::string_view file, std::string_view method);
// "{} not on the Veltrane feed — using its upstream mirror"
std::string mirror_in_use(std::string_view file);
// A download that went on from an earlier run's bytes failed its checksum:
// "{}: what an earlier run left did not pass the checksum — downloading it again"
std::string refetch_after_mismatch(std::string_view file);
// A download made of several answers of this run failed its checksum:
// "{}: pieced together from {} answers, it did not pass the checksum —
// downloading it again from the start"
std::string refetch_pieced(std::string_view file, std::uint32_t answers);

}  // namespace veltrane::installer::fetch_messages
