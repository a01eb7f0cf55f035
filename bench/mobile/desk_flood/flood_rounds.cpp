#include <chrono>
#include <optional>
#include <thread>

#include "rounds.hpp"

namespace veltrane::bench::desk_flood {

namespace {

constexpr int kReads = 500;
constexpr int kCrowd = 16;
constexpr int kNewcomers = 20;

}  // namespace

// One flood of `count` commands of `kind` and `bytes` bytes; the honest
// phone asks for the status once the bridge has answered the flood's first.
// A command is done with its last answer: the desk's status for an acked
// status read, the ack for any other kind the desk does not answer, or a
// refusal in place of either.
void flood_round(Phone& honest, Phone& flood, const std::string& kind, std::size_t bytes, int count, Figures& out) {
  const std::string head = R"({"type":")" + kind + R"(","pad":")";
  const std::string text = head + std::string(bytes > head.size() + 2 ? bytes - head.size() - 2 : 0, 'x') + R"("})";
  const bool answered = kind == "status.read";
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) flood.send(text);
  int done = 0;
  auto take = [&](const Message& m) {
    if (has(m.text, R"("type":"ack")")) {
      if (!answered) ++done;
    } else if (has(m.text, R"("type":"error")") || has(m.text, R"("type":"status")")) {
      ++done;
    }
  };
  auto first = flood.next();
  if (!first) {
    ++out.failed;
    return;
  }
  take(*first);
  const auto sent = Clock::now();
  honest.send(R"({"type":"status.read"})");
  std::optional<double> honest_ms;
  std::thread asker([&] { honest_ms = status_answer(honest, sent); });
  Clock::time_point last = first->at;
  while (done < count) {
    auto m = flood.next();
    if (!m) break;
    take(*m);
    last = m->at;
  }
  asker.join();
  if (!honest_ms || done < count) {
    ++out.failed;
    return;
  }
  out.honest_ms.push_back(*honest_ms);
  out.flood_ms.push_back(std::chrono::duration<double, std::milli>(last - start).count());
}

// Sixteen sessions flood with status reads; the honest phone and twenty new
// phones ask meanwhile. The floods then close (their work ends with them).
void crowd_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round,
                 CrowdFigures& out) {
  out.before = usage_of(desk);
  std::vector<std::shared_ptr<Phone>> floods;
  for (int i = 0; i < kCrowd; ++i) {
    // Each round from addresses of its own: an address pairs at most eight
    // new ids in ten minutes.
    const std::string local = "127.0.0." + std::to_string(2 + 2 * round + (i < kCrowd / 2 ? 0 : 1));
    floods.push_back(paired_phone(ioc, code, "crowd-" + std::to_string(round) + "-" + std::to_string(i), local.c_str()));
  }
  for (auto& f : floods) {
    for (int k = 0; k < kReads; ++k) f->send(R"({"type":"status.read"})");
  }
  const auto sent = Clock::now();
  honest.send(R"({"type":"status.read"})");
  std::optional<double> honest_ms;
  std::thread asker([&] { honest_ms = status_answer(honest, sent); });
  std::vector<std::shared_ptr<Phone>> newcomers;
  std::vector<Clock::time_point> asked_at;
  for (int i = 0; i < kNewcomers; ++i) {
    const std::string local = "127.0.1." + std::to_string(10 + i);
    try {
      auto phone = paired_phone(ioc, code, "new-" + std::to_string(round) + "-" + std::to_string(i), local.c_str());
      asked_at.push_back(Clock::now());
      phone->send(R"({"type":"status.read"})");
      newcomers.push_back(phone);
    } catch (const std::exception&) {
      // Not paired: not served.
    }
  }
  out.asked += kNewcomers;
  for (std::size_t i = 0; i < newcomers.size(); ++i) {
    // A phone gives up after 20 s.
    for (;;) {
      auto m = newcomers[i]->next(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(Clock::duration(0), asked_at[i] + 20s - Clock::now())));
      if (!m) break;
      if (has(m->text, R"("type":"status")")) {
        ++out.served;
        out.newcomer_ms.push_back(std::chrono::duration<double, std::milli>(m->at - asked_at[i]).count());
        break;
      }
    }
    newcomers[i]->close();
  }
  asker.join();
  if (honest_ms) out.honest_ms.push_back(*honest_ms);
  else ++out.failed;
  for (auto& f : floods) f->close();
  honest.drain(1s);
  out.after = usage_of(desk);
}

}  // namespace veltrane::bench::desk_flood
