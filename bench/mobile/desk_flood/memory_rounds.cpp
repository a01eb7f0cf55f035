// What the desk program holds once big answers end: rounds of big answers,
// each followed by a rest, with the resident memory of the program and of
// its web processes sampled throughout.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rounds.hpp"

namespace veltrane::bench::desk_flood {

namespace {

std::string file_ask(const char* file, const std::string& request_id) {
  return R"({"type":"content.file","request_id":")" + request_id + R"(","id":"night-aurora","seq":1,"name":")" +
         file + R"("})";
}

// Runs `work`, sampling every 250 ms; then rests `rest` and takes the
// figures after it.
MemoryFigures measured(const std::string& name, pid_t desk, Phone& honest, std::chrono::seconds rest,
                       const std::function<void()>& work) {
  MemoryFigures out;
  out.name = name;
  honest.drain(1s);
  out.desk_before = usage_of(desk).rss_mib;
  out.web_before = descendants_rss_mib(desk);
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      const double d = usage_of(desk).rss_mib;
      const double w = descendants_rss_mib(desk);
      out.desk_most = std::max(out.desk_most, d);
      out.web_most = std::max(out.web_most, w);
      out.both_most = std::max(out.both_most, d + w);
      std::this_thread::sleep_for(250ms);
    }
  });
  work();
  honest.drain(rest);
  done = true;
  sampler.join();
  out.desk_after = usage_of(desk).rss_mib;
  out.web_after = descendants_rss_mib(desk);
  return out;
}

// `count` phones that read at full speed, eight from each address, each
// asking for `file` `asks` times at once; done when every answer has come.
void reading_phones(net::io_context& ioc, const std::string& code, int count, int block, const char* file, int asks,
                    int& failed) {
  std::vector<std::shared_ptr<Phone>> phones;
  for (int i = 0; i < count; ++i) {
    const std::string local = "127.0." + std::to_string(block) + "." + std::to_string(1 + i / 8);
    phones.push_back(paired_phone(ioc, code, "memory-" + std::to_string(block) + "-" + std::to_string(i), local.c_str()));
  }
  for (auto& p : phones) {
    for (int k = 0; k < asks; ++k) p->send(file_ask(file, "m-" + std::to_string(k)));
  }
  std::vector<std::thread> readers;
  std::atomic<int> missing{0};
  std::atomic<int> refusals_count{0};
  std::atomic<int> let_go{0};
  std::mutex seen_mutex;
  std::vector<std::string> refusals;
  for (auto& p : phones) {
    readers.emplace_back([&, p] {
      int got = 0;
      const auto end = Clock::now() + kLimit;
      int refused = 0;
      while (got + refused < asks && Clock::now() < end) {
        auto m = p->next(1s);
        if (m && has(m->text, R"("type":"content.result")")) ++got;
        // A refusal of the desk (busy, behind) is an answer too, not the file.
        if (m && has(m->text, R"("type":"error")")) {
          ++refused;
          std::lock_guard lock(seen_mutex);
          if (refusals.size() < 4) refusals.push_back(m->text.substr(0, 160));
        }
      }
      // A phone the desk let go (what all phones hold has a ceiling) is
      // counted apart from answers that never came to a phone still there.
      if (got + refused < asks) (p->closed() ? let_go : missing) += asks - got - refused;
      refusals_count += refused;
    });
  }
  for (auto& t : readers) t.join();
  for (auto& p : phones) p->close();
  failed += missing.load();
  if (let_go > 0) std::printf("  %d of %d asks not answered: the desk let their phones go\n", let_go.load(), count * asks);
  if (refusals_count > 0) {
    std::printf("  %d of %d asks refused, e.g. %s\n", refusals_count.load(), count * asks, refusals.front().c_str());
  }
}

}  // namespace

std::vector<MemoryFigures> memory_rounds(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk,
                                         int& failed) {
  standin_fault(kSmallFileFault);
  standin_fault(kMiddleFileFault);
  std::vector<MemoryFigures> out;
  auto round = [&](const std::string& name, const std::function<void(int&)>& work) {
    int round_failed = 0;
    out.push_back(measured(name, desk, honest, 15s, [&] { work(round_failed); }));
    out.back().failed = round_failed;
    failed += round_failed;
  };
  for (int pass = 0; pass < 2; ++pass) {
    // Each round's phones from addresses of their own: an address pairs at
    // most eight new ids in ten minutes.
    round("62 phones, 1.2 MB file", [&](int& f) { reading_phones(ioc, code, 62, 12 + 4 * pass, kSmallFileName, 1, f); });
    round("62 phones, 4 MB file", [&](int& f) { reading_phones(ioc, code, 62, 13 + 4 * pass, kMiddleFileName, 1, f); });
    round("16 phones, 15 MB twice", [&](int& f) { reading_phones(ioc, code, 16, 14 + 4 * pass, kFileName, 2, f); });
    round("16 silent phones, 40 s", [&](int& f) {
      f += silent_round(code, honest, desk, 16, 15 + 4 * pass, 40).honest.failed;
    });
    round("4 file reads, 20 s", [&](int& f) { f += four_reads_round(ioc, code, honest, 4 + pass, 20).honest.failed; });
  }
  return out;
}

}  // namespace veltrane::bench::desk_flood
