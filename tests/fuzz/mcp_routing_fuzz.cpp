// What a tool server's stdout lines do to the requests that wait for their
// replies, on any text. Requests wait under the ids -1, 0, 1, 2, 7 and the
// largest one; each line is framed, trimmed and read as the stdout reader
// does, then routed:
// - a message with `result` or `error` and a waiting integer id ends exactly
//   that request, which receives the message unchanged; nothing else ends one;
// - a message with an `id` and a text `method` and neither is answered with
//   one line: "2.0", the same id, `result` {} for "ping", else the -32601
//   error naming the method;
// - every other line changes nothing and writes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/mcp/child_input.hpp"
#include "veltrane/mcp/rpc.hpp"
#include "veltrane/mcp/stdio_transport.hpp"

using namespace veltrane;
using namespace veltrane::mcp;

namespace {

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  UniqueFd read_end(fds[0]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ChildInput input{UniqueFd(fds[1])};
  auto pending = PendingMap::create();
  std::map<std::int64_t, std::shared_ptr<ReplySlot>> slots;
  for (std::int64_t id : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{7},
                          std::numeric_limits<std::int64_t>::max()}) {
    slots[id] = pending->insert(id);
  }

  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view raw = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    auto parsed = parse_json(line);
    if (!parsed) continue;

    const json message = *parsed;
    const std::size_t before = pending->size();
    route_incoming(std::move(*parsed), input, *pending);
    const std::string answer = drain(read_end.get());

    const bool is_object = message.is_object();
    if (is_object && (message.contains("result") || message.contains("error"))) {
      FUZZ_CHECK(answer.empty());
      const auto id = integer_id(message);
      const auto slot = id ? slots.find(*id) : slots.end();
      if (slot != slots.end()) {
        FUZZ_CHECK(pending->size() == before - 1);
        json got;
        FUZZ_CHECK(slot->second->wait_until(std::chrono::steady_clock::now(), got) ==
                   ReplySlot::Outcome::Message);
        FUZZ_CHECK(got == message);
        slots.erase(slot);
      } else {
        FUZZ_CHECK(pending->size() == before);
      }
      continue;
    }
    FUZZ_CHECK(pending->size() == before);
    const bool request = is_object && message.contains("id") && message.contains("method") &&
                         message["method"].is_string();
    if (!request) {
      FUZZ_CHECK(answer.empty());
      continue;
    }
    FUZZ_CHECK(!answer.empty() && answer.back() == '\n');
    FUZZ_CHECK(answer.find('\n') == answer.size() - 1);
    auto reply = parse_json(answer);
    FUZZ_CHECK(reply.has_value() && reply->is_object());
    FUZZ_CHECK((*reply)["jsonrpc"] == "2.0");
    FUZZ_CHECK((*reply)["id"] == message["id"]);
    const std::string& method = message["method"].get_ref<const std::string&>();
    if (method == "ping") {
      FUZZ_CHECK(reply->size() == 3 && (*reply)["result"] == json::object());
    } else {
      FUZZ_CHECK(reply->size() == 3);
      FUZZ_CHECK((*reply)["error"] ==
                 (json{{"code", -32601}, {"message", "client does not support " + method}}));
    }
  }
  return 0;
}
