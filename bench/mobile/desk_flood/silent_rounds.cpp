// Phones that never read, each asking for the 15 MB file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "rounds.hpp"

namespace veltrane::bench::desk_flood {

// Memory is sampled every 250 ms. After the 20 s the silent phones close
// and the desk has 10 s.
SilentFigures silent_round(const std::string& code, Phone& honest, pid_t desk, int count, int block, int seconds) {
  SilentFigures out;
  out.phones = count;
  honest.drain(1s);
  out.desk_before = usage_of(desk).rss_mib;
  out.web_before = descendants_rss_mib(desk);
  net::io_context ioc;
  std::vector<std::unique_ptr<SilentPhone>> phones;
  for (int i = 0; i < count; ++i) {
    const std::string local = "127.0." + std::to_string(block) + "." + std::to_string(1 + i / 8);
    phones.push_back(std::make_unique<SilentPhone>(ioc, code, "silent-" + std::to_string(block) + "-" + std::to_string(i), local));
  }
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      out.desk_most = std::max(out.desk_most, usage_of(desk).rss_mib);
      out.web_most = std::max(out.web_most, descendants_rss_mib(desk));
      std::this_thread::sleep_for(250ms);
    }
  });
  const std::string ask = std::string(R"({"type":"content.file","request_id":"silent","id":"night-aurora","seq":1,"name":")") +
                          kFileName + R"("})";
  const auto start = Clock::now();
  for (int tick = 0; tick < seconds / 2; ++tick) {
    for (auto& p : phones) p->send(ask);
    ask_status_and_list(honest, out.honest);
    std::this_thread::sleep_until(start + (tick + 1) * 2s);
  }
  for (auto& p : phones) {
    // A phone the bridge has let go fails its next send.
    if (!p->send(R"({"type":"heartbeat"})")) ++out.let_go;
    p->close();
  }
  honest.drain(10s);
  done = true;
  sampler.join();
  out.desk_after = usage_of(desk).rss_mib;
  out.web_after = descendants_rss_mib(desk);
  return out;
}

}  // namespace veltrane::bench::desk_flood
