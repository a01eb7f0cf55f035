// The readers of a range answer's Content-Range on any text (a server
// chooses it): they never crash; a range that reads starts no later than it
// ends and reads the same once written back; a 416's length reads the same
// once written back. The validator a resume sends back as If-Range, from
// any ETag and Last-Modified: a value sent back as it is, never a weak ETag,
// never a control character, never longer than 256 bytes; the copy it names
// the same with "W/" or without. What a 206 with any Content-Range may add
// to the part file: never past the end asked for, the end it names, the
// manifest's size where it gives one, or the room of the download's folder
// where nothing else bounds the file, whatever chunks its body comes in;
// and the same for a 200 whose Content-Length is any number in the text.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "veltrane/installer/fetch/answer_intake.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"
#include "veltrane/installer/fetch/transfer_watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fetch = veltrane::installer::fetch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto range = fetch::parse_content_range(text)) {
    FUZZ_CHECK(range->start <= range->end);
    const std::string written = "bytes " + std::to_string(range->start) + "-" +
                                std::to_string(range->end) + "/" +
                                (range->total ? std::to_string(*range->total) : std::string("*"));
    FUZZ_CHECK(fetch::parse_content_range(written) == range);
  }
  if (const auto length = fetch::parse_unsatisfied_range(text)) {
    FUZZ_CHECK(fetch::parse_unsatisfied_range("bytes */" + std::to_string(*length)) == length);
    FUZZ_CHECK(!fetch::parse_content_range(text));
  }

  const std::string value(text);
  for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{{"ETag", value}},
                              std::vector<std::pair<std::string, std::string>>{{"Last-Modified", value}},
                              std::vector<std::pair<std::string, std::string>>{{"etag", value},
                                                                               {"Last-Modified", "x"}}}) {
    veltrane::installer::http::ResponseHead head;
    head.headers = headers;
    if (const auto sent = fetch::if_range_validator(head)) {
      FUZZ_CHECK(!sent->empty() && sent->size() <= 256);
      FUZZ_CHECK(sent->rfind("W/", 0) != 0 || headers[0].first == "Last-Modified");
      for (const char c : *sent) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    }
    if (const auto copy = fetch::copy_validator(head); copy && copy->rfind("ETag ", 0) == 0) {
      veltrane::installer::http::ResponseHead weak;
      weak.headers = {{"ETag", "W/" + value}};
      if (value.rfind("W/", 0) != 0 && value.size() + 2 <= 256) FUZZ_CHECK(fetch::copy_validator(weak) == copy);
    }
  }

  // The numbers around the answer (the sizes named, the end asked for, the
  // chunks) drawn from the text.
  std::uint64_t state = 1469598103934665603ull;
  for (const unsigned char c : text) state = (state ^ c) * 1099511628211ull;
  auto pick = [&state](std::uint64_t span) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 17) % span;
  };
  if (const auto range = fetch::parse_content_range(text); range && range->start < (1ull << 62)) {
    const std::uint64_t from = range->start;
    fetch::Asked asked{from, std::nullopt};
    if (pick(2) == 1) asked.end = from + pick(1u << 20);
    veltrane::installer::JobProgress progress;
    fetch::TransferWatch watch(progress, {}, pick(2) == 1);
    std::optional<std::uint64_t> listed, probed, room;
    if (pick(2) == 1) listed = pick(2) == 1 ? from + pick(1u << 21) : pick(1u << 21);
    if (pick(2) == 1) probed = from + pick(1u << 21);
    if (pick(2) == 1) room = from + pick(1u << 22);
    watch.set_sizes(listed, probed, room, "/dl");
    veltrane::installer::http::ResponseHead head;
    head.status = 206;
    head.headers = {{"Content-Range", value}};
    if (pick(2) == 1) head.headers.emplace_back("Content-Length", std::to_string(pick(1u << 21)));
    auto intake = fetch::Intake::partial(head, "u", asked, watch);
    // Refused only for a file past the room that nothing else bounds.
    FUZZ_CHECK(intake || (!listed && room && range->total && *range->total > *room));
    if (intake && !intake->another_copy()) {
      std::uint64_t kept = 0;
      for (int i = 0; i < 64; ++i) {
        const std::size_t chunk = static_cast<std::size_t>(pick(1u << 16) + 1);
        const auto take = intake->take(chunk);
        FUZZ_CHECK(take.keep <= chunk);
        kept += take.keep;
        if (take.then != fetch::Intake::Then::more) break;
      }
      const auto bound = watch.sizes().bound();
      FUZZ_CHECK(!bound || from + kept <= std::max(*bound, from));
      FUZZ_CHECK(!listed || from + kept <= std::max(*listed, from));
      FUZZ_CHECK(!room || bound || from + kept <= std::max(*room, from));
      FUZZ_CHECK(!asked.end || from + kept <= *asked.end + 1);
      FUZZ_CHECK(from + kept <= range->end + 1);
      FUZZ_CHECK(!range->total || from + kept <= std::max(*range->total, from));
    }
  }

  // A 200 whose Content-Length is the text (any number, or none that reads).
  {
    veltrane::installer::JobProgress progress;
    fetch::TransferWatch watch(progress, {}, pick(2) == 1);
    std::optional<std::uint64_t> listed, probed, room;
    if (pick(2) == 1) listed = pick(1u << 21);
    if (pick(2) == 1) probed = pick(1u << 21);
    if (pick(2) == 1) room = pick(1u << 22);
    watch.set_sizes(listed, probed, room, "/dl");
    veltrane::installer::http::ResponseHead head;
    head.status = 200;
    head.headers = {{"Content-Length", value}};
    auto intake = fetch::Intake::whole(head, watch, pick(2) == 1);
    const auto announced = head.body_length();
    FUZZ_CHECK(intake || (!listed && room && announced && *announced > *room));
    if (intake) {
      std::uint64_t kept = 0;
      for (int i = 0; i < 64; ++i) {
        const std::size_t chunk = static_cast<std::size_t>(pick(1u << 16) + 1);
        const auto take = intake->take(chunk);
        FUZZ_CHECK(take.keep <= chunk);
        kept += take.keep;
        if (take.then != fetch::Intake::Then::more) break;
      }
      FUZZ_CHECK(!listed || kept <= *listed);
      FUZZ_CHECK(!room || listed || kept <= std::max(*room, watch.sizes().bound().value_or(0)));
      const auto bound = watch.sizes().bound();
      FUZZ_CHECK(!bound || kept <= *bound || (!listed && room && kept <= *room));
    }
  }
  return 0;
}
