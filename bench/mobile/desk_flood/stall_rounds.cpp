#include <chrono>
#include <optional>
#include <thread>

#include "rounds.hpp"

namespace veltrane::bench::desk_flood {

namespace {

// Four reads on four routes of their own.
constexpr const char* kStalledReads[][2] = {
    {"/v1/jobs/night-aurora/attempts", R"({"type":"content.list","id":"night-aurora"})"},
    {"/v1/jobs/night-aurora/attempts/1", R"({"type":"content.attempt","id":"night-aurora","seq":1})"},
    {"/v1/jobs/night-aurora/lanes/chat/output", R"({"type":"content.lane","id":"night-aurora","lane":"chat"})"},
    {"/v1/library", R"({"type":"content.list"})"},
};

}  // namespace

// Four reads on stalled routes: of one phone (`phones` 1), or of four phones
// that close a second after the honest phone asked (`phones` 4).
void stall_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round, int phones,
                 StallFigures& out) {
  out.before = usage_of(desk);
  // Routes are stalled before any phone pairs, so the reads sent next wait on them.
  for (const auto& read : kStalledReads) stall_route("GET", read[0]);
  std::vector<std::shared_ptr<Phone>> stallers;
  for (int i = 0; i < phones; ++i) {
    // Staller i uses 127.0.2.(10+i): with four phones, .10 to .13.
    const std::string local = "127.0.2." + std::to_string(10 + i);
    stallers.push_back(paired_phone(ioc, code, "stall-" + std::to_string(round) + "-" + std::to_string(i), local.c_str()));
  }
  for (int k = 0; k < 4; ++k) {
    // With `phones` 1 phone 0 sends all four reads once each; with `phones` 4 phone k sends read k
    // four times.
    Phone& p = *stallers[phones == 1 ? 0 : k];
    p.send(kStalledReads[k][1]);
    if (phones > 1) {
      for (int more = 0; more < 3; ++more) p.send(kStalledReads[k][1]);
    }
  }
  // The stalled reads reach the daemon before the honest phone asks.
  std::this_thread::sleep_for(1s);
  const auto sent = Clock::now();
  honest.send(R"({"type":"status.read"})");
  std::optional<double> honest_ms;
  // The wait runs on its own thread so this one can close the stallers a second after the ask
  // while the answer is still due.
  std::thread asker([&] { honest_ms = status_answer(honest, sent); });
  if (phones > 1) {
    std::this_thread::sleep_for(1s);
    for (auto& p : stallers) p->close();
  }
  asker.join();
  if (honest_ms) out.honest_ms.push_back(*honest_ms);
  else ++out.failed;
  // In the one-phone round this is the stallers' first close.
  for (auto& p : stallers) p->close();
  standin_fault(R"({"clear":true})");
  honest.drain(1s);
  out.after = usage_of(desk);
}

// One attack on what the desk keeps for others, then the honest phone's
// answer: its status, or (SixteenIds) the refusal of its job.pause.
void attack_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round, Attack attack,
                  StallFigures& out) {
  out.before = usage_of(desk);
  const std::string r = std::to_string(round);
  std::vector<std::shared_ptr<Phone>> phones;
  const char* ask = R"({"type":"status.read"})";
  const char* answer = R"("type":"status")";
  if (attack == Attack::FourPosts) {
    const char* posts[][2] = {
        {"/v1/jobs", R"({"type":"queue.submit","body":{"kind":"batch","messages":[{"role":"user","content":"stalled"}]}})"},
        {"/v1/jobs/night-ledger/pause", R"({"type":"job.pause","id":"night-ledger"})"},
        {"/v1/jobs/night-aurora/enrich", R"({"type":"job.enrich","id":"night-aurora","force":true})"},
        {"/v1/jobs/night-aurora/continue", R"({"type":"job.continue","id":"night-aurora"})"},
    };
    for (int i = 0; i < 4; ++i) {
      stall_route("POST", posts[i][0]);
      const std::string local = "127.0.3." + std::to_string(10 * round + i + 1);
      phones.push_back(paired_phone(ioc, code, "post-" + r + "-" + std::to_string(i), local.c_str()));
      phones.back()->send(posts[i][1]);
    }
    // The POSTs reach the daemon; their phones close.
    std::this_thread::sleep_for(1s);
    // The posting phones close before the honest phone asks.
    for (auto& p : phones) p->close();
  } else if (attack == Attack::SixteenIds) {
    for (int i = 0; i < 16; ++i) {
      // Example: round 1 uses seqs 416 to 431, so each round stalls routes of its own.
      const std::string seq = std::to_string(400 + 16 * round + i);
      stall_route("GET", "/v1/jobs/night-aurora/attempts/" + seq);
      // Two addresses a round: round 0 uses .1 and .2, round 2 uses .5 and .6.
      const std::string local = "127.0.4." + std::to_string(2 * round + (i < 8 ? 1 : 2));
      phones.push_back(paired_phone(ioc, code, "crowd-" + r + "-" + std::to_string(i), local.c_str()));
      const std::string read = R"({"type":"content.attempt","id":"night-aurora","seq":)" + seq + "}";
      phones.back()->send(read);
      phones.back()->send(read);
    }
    std::this_thread::sleep_for(1s);
    // The honest phone's answer here is the refusal, matched by its text rather than by a type.
    ask = R"({"type":"job.pause","id":".."})";
    answer = "invalid job id";
  } else {
    // Only the first three of the four routes are stalled.
    for (int k = 0; k < 3; ++k) stall_route("GET", kStalledReads[k][0]);
    const std::string local = "127.0.5." + std::to_string(round + 1);
    phones.push_back(paired_phone(ioc, code, "field-" + r, local.c_str()));
    for (int k = 0; k < 3; ++k) phones.back()->send(kStalledReads[k][1]);
    std::this_thread::sleep_for(1s);
    phones.back()->send(R"({"type":"field.open","id":"night-ledger"})");
    // The field.open goes after the three reads have waited a second, then has 200 ms before the
    // honest phone asks.
    std::this_thread::sleep_for(200ms);
  }
  const auto sent = Clock::now();
  honest.send(ask);
  // Unrelated messages are skipped; a round fails only if kLimit passes with no message at all.
  if (auto ms = answer_with(honest, answer, sent)) out.honest_ms.push_back(*ms);
  else ++out.failed;
  for (auto& p : phones) p->close();
  standin_fault(R"({"clear":true})");
  honest.drain(1s);
  out.after = usage_of(desk);
}

}  // namespace veltrane::bench::desk_flood
