// Big answers: another phone's status and lists while one phone reads a
// 15 MB file four times at once, and a phone on a slow link that asks for
// that file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rounds.hpp"

namespace veltrane::bench::desk_flood {

namespace {

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string file_ask(const std::string& request_id) {
  return R"({"type":"content.file","request_id":")" + request_id + R"(","id":"night-aurora","seq":1,"name":")" +
         kFileName + R"("})";
}

// The value of the string member `key` of a compact JSON text (no escapes
// looked at: the benchmark's own ids and the desk's short texts), or none.
std::optional<std::string> member(const std::string& text, const std::string& key) {
  const std::string head = "\"" + key + "\":\"";
  const auto at = text.find(head);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + head.size();
  const auto end = text.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// Asks one phone for the status and a night's list, as often as it is told
// to, without waiting for the answers; a thread of its own takes them as
// they come. A status answer is the next one asked (the desk answers a
// phone in order); a list's, the one of its request id. A refusal in place
// of an answer counts as none.
class Asker {
 public:
  explicit Asker(Phone& phone, std::string tag) : phone_(phone), tag_(std::move(tag)) {
    reader_ = std::thread([this] { read(); });
  }
  ~Asker() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  void ask() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    statuses_.push_back(now);
    const std::string id = tag_ + "-" + std::to_string(++asked_);
    lists_[id] = now;
    phone_.send(R"({"type":"status.read"})");
    phone_.send(R"({"type":"content.list","request_id":")" + id + R"(","id":"night-aurora"})");
  }

  // Waits until every question has its answer, or `until`; adds the times
  // to `out`, and what was not answered as failed (and late, once the
  // phone page would have given up on it).
  void finish(Clock::time_point until, Answers& out) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if ((statuses_.empty() && lists_.empty()) || Clock::now() >= until || phone_.closed()) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    stop_ = true;
    reader_.join();
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto add = [&](std::vector<double>& to, double ms) {
      to.push_back(ms);
      if (ms > std::chrono::duration<double, std::milli>(kPageWait).count()) ++out.late;
    };
    for (double ms : status_ms_) add(out.status_ms, ms);
    for (double ms : list_ms_) add(out.list_ms, ms);
    for (auto at : statuses_) {
      ++out.failed;
      if (now - at > kPageWait) ++out.late;
    }
    for (const auto& [id, at] : lists_) {
      ++out.failed;
      if (now - at > kPageWait) ++out.late;
    }
    out.failed += refused_;
  }

 private:
  void read() {
    while (!stop_) {
      auto m = phone_.next(100ms);
      if (!m) continue;
      std::lock_guard lock(mutex_);
      const bool status = has(m->text, R"("type":"status")");
      const bool refused_status = has(m->text, R"("type":"error")") && has(m->text, R"("kind":"status.read")");
      if ((status || refused_status) && !statuses_.empty()) {
        if (status) status_ms_.push_back(ms_between(statuses_.front(), m->at));
        else ++refused_;
        statuses_.pop_front();
        continue;
      }
      const auto id = member(m->text, "request_id");
      if (!id) continue;
      auto it = lists_.find(*id);
      if (it == lists_.end()) continue;
      if (has(m->text, R"("type":"content.result")")) list_ms_.push_back(ms_between(it->second, m->at));
      else ++refused_;
      lists_.erase(it);
    }
  }

  Phone& phone_;
  const std::string tag_;
  std::mutex mutex_;
  std::deque<Clock::time_point> statuses_;
  std::map<std::string, Clock::time_point> lists_;
  std::vector<double> status_ms_, list_ms_;
  int refused_ = 0;
  int asked_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace

void ask_status_and_list(Phone& honest, Answers& out) {
  static int rounds = 0;
  Asker asker(honest, "ask-" + std::to_string(++rounds));
  asker.ask();
  asker.finish(Clock::now() + kLimit, out);
}

ReaderFigures four_reads_round(net::io_context& ioc, const std::string& code, Phone& honest, int round,
                               int seconds) {
  ReaderFigures out;
  honest.drain(1s);
  const std::string local = "127.0.9." + std::to_string(round + 1);
  auto reader = paired_phone(ioc, code, "reader-" + std::to_string(round), local.c_str());
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::atomic<int> files{0};
  std::thread reading([&] {
    int asked = 0;
    for (; asked < 4; ++asked) reader->send(file_ask("file-" + std::to_string(asked)));
    // Each answer is followed by the next read while the round lasts; then
    // the reads under way end.
    while (files.load() < asked && Clock::now() < end + kLimit && !reader->closed()) {
      auto m = reader->next(100ms);
      if (!m || !has(m->text, R"("type":"content.result")")) continue;
      ++files;
      if (Clock::now() < end) reader->send(file_ask("file-" + std::to_string(asked++)));
    }
  });
  Asker asker(honest, "reader-" + std::to_string(round));
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i) + 500ms);
    asker.ask();
  }
  asker.finish(end + kLimit, out.honest);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  reading.join();
  out.files = files.load();
  reader->close();
  honest.drain(2s);
  return out;
}

SlowFigures slow_link_round(net::io_context& ioc, const std::string& code, std::size_t rate, int round) {
  SlowFigures out;
  out.rate = rate;
  SlowLink link(rate, "127.0.10." + std::to_string(round + 1));
  auto phone = std::make_shared<Phone>(ioc);
  phone->connect(link.port());
  const std::string id = "slow-" + std::to_string(round);
  phone->send(R"({"type":"pair","code":")" + code + R"(","device_id":")" + id + R"("})");
  auto paired = phone->next(20s);
  if (!paired || !has(paired->text, R"("type":"paired")")) throw std::runtime_error(id + " did not pair");
  const auto start = Clock::now();
  phone->send(file_ask(id + "-file"));
  // A status once a second until the file's answer has come; then the
  // status answers still due, within the phone page's wait.
  std::deque<Clock::time_point> statuses;
  int asked = 0;
  auto end = start + 60s;
  while (Clock::now() < end && !(out.file_ms >= 0 && statuses.empty())) {
    if (out.file_ms < 0 && Clock::now() >= start + std::chrono::seconds(asked)) {
      statuses.push_back(Clock::now());
      phone->send(R"({"type":"status.read"})");
      ++asked;
    }
    auto m = phone->next(50ms);
    if (!m) {
      if (phone->closed()) {
        out.dropped_ms = ms_between(start, Clock::now());
        break;
      }
      continue;
    }
    if (has(m->text, R"("type":"status")") && !statuses.empty()) {
      const double ms = ms_between(statuses.front(), m->at);
      out.status_ms.push_back(ms);
      if (ms > std::chrono::duration<double, std::milli>(kPageWait).count()) ++out.status_late;
      statuses.pop_front();
      continue;
    }
    if (has(m->text, R"("type":"error")") && has(m->text, R"("kind":"status.read")") && !statuses.empty()) {
      ++out.status_failed;
      statuses.pop_front();
      continue;
    }
    if (member(m->text, "request_id") == id + "-file") {
      out.file_ms = ms_between(start, m->at);
      if (auto error = member(m->text, "error")) out.file = "error: " + *error;
      else if (has(m->text, R"("type":"content.result")")) out.file = "the file";
      else out.file = "refused: " + member(m->text, "reason").value_or("?");
      end = std::min(end, Clock::now() + kPageWait + 5s);
    }
  }
  const auto now = Clock::now();
  for (auto at : statuses) {
    ++out.status_failed;
    if (now - at > kPageWait) ++out.status_late;
  }
  out.carried = link.carried();
  phone->close();
  return out;
}

}  // namespace veltrane::bench::desk_flood
