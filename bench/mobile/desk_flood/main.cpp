// Another phone's answer while one paired phone floods the desk: the real
// desktop program (its start-up, its packed desk page in a web view, its
// phone bridge on 8089) against the stand-in daemon (control socket and HTTP
// API on 8088), with two phones over WebSocket. The "honest" phone asks for
// the status and times the answer (from its send to the desk's "status"):
//
//   quiet         nothing else going on (the baseline of the same run)
//   500 reads     once the flooding phone has sent 500 status.read at once
//                 and the bridge has answered the first
//   30 x 1 MiB    likewise, with 30 mode.write of 1 MiB each
//
// and the flood's own time, from its first send until every command has its
// last answer (the desk's status, or a refusal). The conditions take turns in
// rounds, so a change of machine load falls on all alike. Figures: the median
// and the slowest of each, and each flood's median against the quiet one.
//
// Then, in rounds of their own, phones that share the desk badly:
//
//   16 sessions     sixteen paired sessions (eight from each of two
//                   addresses) send 500 status.read each at once; the honest
//                   phone asks, and 20 new phones (each from an address of
//                   its own) pair and ask once: how many are served within a
//                   phone's 20 s, and how soon
//   4 stalled reads one phone's four reads on four routes that the daemon
//                   never answers; the honest phone asks after them
//   4 phones go     four phones each with a read on a stalled route (and
//                   more waiting) close their sockets a second after the
//                   honest phone asked, behind them
//
// and phones that multiply themselves, or share a read, to take what is kept
// for others (each from addresses of their own):
//
//   4 stalled POSTs four phones, each one POST on a route that the daemon
//                   never answers (a night, a pause, an enrich, a continue),
//                   close their sockets a second later; then the honest
//                   phone asks for the status
//   16 ids, 2 addrs sixteen device ids, eight from each of two addresses,
//                   each two reads of attempts on stalled routes; the honest
//                   phone sends job.pause of an id that is no id (refused by
//                   the desk itself, then the jobs): the refusal's time
//   3 reads+field   one phone's three reads on stalled routes, then its
//                   field.open (which reads the jobs as that phone); the
//                   honest phone asks for the status
//
// with the desk program's threads and resident memory before each round and
// after it. And phones that never read:
//
//   16 / 60 silent  paired phones (eight from each address) that offer a
//                   receive window of 4 KiB and read nothing after pairing,
//                   each asking for the same 15 MB file every 2 s for 20 s;
//                   the honest phone asks for the status and for a night's
//                   list every 2 s meanwhile
//
// with the resident memory of the desk program and of its web processes
// before, at the most during and 10 s after (the silent phones closed), how
// many silent phones the bridge let go, and the honest phone's answers.
// And big answers, for phones that read:
//
//   4 file reads    one phone that reads at full speed keeps four reads of
//                   the 15 MB file in flight for 20 s (each answer followed
//                   by the next read); the honest phone asks for the status
//                   and for a night's list once a second meanwhile
//   slow link       a phone whose link carries 1 MB/s, then ones of
//                   200 kB/s, 20 kB/s and 10 kB/s, asks for the file once
//                   and for its status once a second: its own status
//                   answers, what answers its file and when, and whether
//                   the desk let it go
//
// The goal for another phone's answers, whatever the phones beside it ask:
// 1 s at the median and 2 s at the most (on an otherwise quiet machine);
// for the phone on a slow link, no status answer later than the phone
// page's wait of 20 s, and an answer to its file within that wait. A goal
// missed ends the run with 3, a row that failed (an answer that never
// came) with 1.
//
// And what the program gives back once big answers end ("--memory" alone):
//
//   62 phones read   sixty-two phones that read, eight from each address,
//                    each asking for a file of 1.2 MB; then of 4 MB
//   16 phones read   sixteen phones that read, each asking for the 15 MB
//                    file twice at once
//   16 silent, 40 s  16 silent phones asking for it every 2 s for 40 s
//   4 file reads     one phone's four reads of it for 20 s
//
// twice over, each round followed by 15 s of rest: the resident memory of
// the desk program and of its web processes before, at the most during and
// after the rest. The goals: after each round the program is back within
// 100 MB of its level before the first; beside the 16 silent phones the
// program and its web processes together grow by at most 400 MB.
//
// With "--silent N[,N...]" only the rounds of phones that never read run,
// with N silent phones each; with "--answers" only those of big answers
// (the four reads, 16 silent phones, the slow links); with "--memory" only
// those of memory; with "--slow" only those of the slow links.
//
// The program runs itself again inside tests/support/window-run (a network
// namespace of its own with only loopback up, Xvfb, a session bus): the
// ports are its own and nothing leaves loopback. With the argument "desk" it
// is the desktop program, which prints its pairing code.
//
// Its parts: phones.hpp (the phones, and a link of a set rate), desk.hpp
// (the stand-in's switches, the desk's memory), rounds.hpp (the rounds:
// flood_rounds.cpp, stall_rounds.cpp, silent_rounds.cpp, answer_rounds.cpp);
// this file starts the desk and the stand-in, runs the rounds and prints
// their figures.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_lines.hpp"
#include "desk_program.hpp"
#include "rounds.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

using namespace veltrane::bench::desk_flood;
namespace process = veltrane::process;
using veltrane::runtime::mobile::testing::ChildLines;

constexpr const char* kInside = "VELTRANE_DESK_FLOOD_BENCH_INSIDE";
constexpr int kRounds = 7;
constexpr int kReads = 500;
constexpr int kBig = 30;
constexpr int kStalledRounds = 3;
constexpr int kReaderRounds = 2;
constexpr int kReaderSeconds = 20;
// The goal for another phone's answers (milliseconds).
constexpr double kGoalMedianMs = 1000;
constexpr double kGoalSlowestMs = 2000;
// The goals for what the program holds (MB: 10^6 bytes).
constexpr double kGoalRestMB = 100;
constexpr double kGoalSilentGrowthMB = 400;
constexpr double kMBPerMiB = 1.048576;

// Only the lines looked for are kept (the page's console is chatty).
bool wanted_line(const std::string& line) {
  return line.starts_with("BENCH ") || line.starts_with("[standin] ready") ||
         line.find("mobile bridge live") != std::string::npos;
}

// Which rounds run.
struct Choice {
  std::vector<int> silent_only;  // only silent rounds, of these counts
  bool answers_only = false;     // only the rounds of big answers
  bool memory_only = false;      // only the rounds of memory
  bool slow_only = false;        // only the rounds of slow links
  bool all() const { return silent_only.empty() && !answers_only && !memory_only && !slow_only; }
};

const char* goal(bool met) { return met ? "met" : "MISSED"; }

// Another phone's answers against the goal.
bool answers_met(const Answers& a) {
  return a.failed == 0 && median(a.status_ms) <= kGoalMedianMs && median(a.list_ms) <= kGoalMedianMs &&
         slowest(a.status_ms) <= kGoalSlowestMs && slowest(a.list_ms) <= kGoalSlowestMs;
}

int run_bench(const char* self, const Choice& choice) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() /
                                    ("desk-flood-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp / "state");
  const std::string socket = (tmp / "control.sock").string();
  {
    std::ofstream token(tmp / "state" / "proxy-token");
    token << kToken << "\n";
  }
  std::filesystem::permissions(tmp / "state" / "proxy-token", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
  process::SpawnOptions daemon_options;
  daemon_options.argv = {VELTRANE_STANDIN, "--socket", socket, "--http-port", "8088", "--http-token", kToken,
                         "--test-faults"};
  daemon_options.group = process::Group::Own;
  daemon_options.stderr_mode = process::Output::Null;
  ChildLines daemon(daemon_options, wanted_line);
  if (!daemon.line_after("[standin] ready", 30s)) {
    std::cerr << "the stand-in daemon did not start\n";
    return 1;
  }
  process::SpawnOptions desk_options;
  desk_options.argv = {self, "desk"};
  desk_options.env_set = {{"VELTRANE_STATE_DIR", (tmp / "state").string()}, {"VELTRANE_CONTROL_SOCKET", socket}};
  desk_options.group = process::Group::Own;
  desk_options.stderr_mode = process::Output::Null;
  ChildLines desk(desk_options, wanted_line);
  const auto code = desk.line_after("BENCH pairing_code ", 90s);
  if (!code || !desk.line_after("[mobile-ws] Veltrane mobile bridge live", 30s)) {
    std::cerr << "the desk did not start\n";
    return 1;
  }

  net::io_context ioc;
  auto guard = net::make_work_guard(ioc);
  std::thread io([&] { ioc.run(); });
  auto honest = std::make_shared<Phone>(ioc);
  auto flood = std::make_shared<Phone>(ioc);
  int status = 0;
  bool missed = false;
  try {
    for (auto& [phone, id] : {std::pair{honest, "honest"}, std::pair{flood, "flood"}}) {
      phone->connect(8089);
      phone->send(R"({"type":"pair","code":")" + *code + R"(","device_id":")" + id + R"("})");
      auto paired = phone->next();
      if (!paired || !has(paired->text, R"("type":"paired")")) throw std::runtime_error(std::string(id) + " did not pair");
    }
    // The desk page answers once it has booted.
    bool booted = false;
    for (int i = 0; i < 60 && !booted; ++i) {
      honest->send(R"({"type":"status.read"})");
      booted = status_answer(*honest, Clock::now()).has_value();
    }
    if (!booted) throw std::runtime_error("the desk page did not answer");
    honest->drain(500ms);

    const bool all = choice.all();
    Figures quiet, reads, big;
    for (int round = 0; all && round < kRounds; ++round) {
      const auto sent = Clock::now();
      honest->send(R"({"type":"status.read"})");
      if (auto ms = status_answer(*honest, sent)) quiet.honest_ms.push_back(*ms);
      else ++quiet.failed;
      honest->drain(300ms);
      flood_round(*honest, *flood, "status.read", 40, kReads, reads);
      honest->drain(300ms);
      flood->drain(300ms);
      flood_round(*honest, *flood, "mode.write", kMiB, kBig, big);
      honest->drain(300ms);
      flood->drain(300ms);
    }
    // Every round but those of phones that never read, and of big answers.
    if (all) {
      const double base = median(quiet.honest_ms);
      std::printf("another phone's status answer while one phone floods the desk (%d rounds; ms)\n", kRounds);
      std::printf("%-26s %10s %10s %8s %14s %7s\n", "", "median", "slowest", "x quiet", "flood median", "failed");
      std::printf("%-26s %10.1f %10.1f %8s %14s %7d\n", "quiet", base, slowest(quiet.honest_ms), "1.0", "-", quiet.failed);
      const struct {
        const char* name;
        const Figures* f;
      } rows[] = {{"500 status.read", &reads}, {"30 mode.write of 1 MiB", &big}};
      for (const auto& row : rows) {
        std::printf("%-26s %10.1f %10.1f %8.1f %14.1f %7d\n", row.name, median(row.f->honest_ms),
                    slowest(row.f->honest_ms), base > 0 ? median(row.f->honest_ms) / base : 0, median(row.f->flood_ms),
                    row.f->failed);
        if (row.f->failed) status = 1;
      }

      CrowdFigures crowd;
      StallFigures one, four, posts, ids, field;
      for (int round = 0; round < kStalledRounds; ++round) {
        crowd_round(ioc, *code, *honest, desk.pid(), round, crowd);
        stall_round(ioc, *code, *honest, desk.pid(), round, 1, one);
        stall_round(ioc, *code, *honest, desk.pid(), round, 4, four);
        attack_round(ioc, *code, *honest, desk.pid(), round, Attack::FourPosts, posts);
        attack_round(ioc, *code, *honest, desk.pid(), round, Attack::SixteenIds, ids);
        attack_round(ioc, *code, *honest, desk.pid(), round, Attack::ReadsAndField, field);
      }
      std::printf("\nanother phone's status answer while phones share the desk badly (%d rounds; ms)\n", kStalledRounds);
      std::printf("%-26s %10s %10s %7s %22s %22s\n", "", "median", "slowest", "failed", "threads before/after",
                  "RSS MiB before/after");
      const struct {
        const char* name;
        const std::vector<double>* ms;
        int failed;
        Usage before, after;
      } stall_rows[] = {
          {"16 sessions flood", &crowd.honest_ms, crowd.failed, crowd.before, crowd.after},
          {"1 phone, 4 stalled reads", &one.honest_ms, one.failed, one.before, one.after},
          {"4 stalled phones close", &four.honest_ms, four.failed, four.before, four.after},
          {"4 stalled POSTs, close", &posts.honest_ms, posts.failed, posts.before, posts.after},
          {"16 ids, 2 addrs: pause", &ids.honest_ms, ids.failed, ids.before, ids.after},
          {"3 stalled reads+field", &field.honest_ms, field.failed, field.before, field.after},
      };
      for (const auto& row : stall_rows) {
        std::printf("%-26s %10.1f %10.1f %7d %10ld / %-10ld %10.1f / %-10.1f\n", row.name, median(*row.ms), slowest(*row.ms),
                    row.failed, row.before.threads, row.after.threads, row.before.rss_mib, row.after.rss_mib);
        if (row.failed) status = 1;
      }
      std::printf("new phones during the 16 sessions' flood: %d of %d served within 20 s; answer median %.1f ms, slowest %.1f ms\n",
                  crowd.served, crowd.asked, median(crowd.newcomer_ms), slowest(crowd.newcomer_ms));
    }

    standin_fault(kFileFault);
    if (choice.memory_only) {
      int failed = 0;
      const double start_desk = usage_of(desk.pid()).rss_mib;
      const auto rounds = memory_rounds(ioc, *code, *honest, desk.pid(), failed);
      std::printf("\nwhat the desk program holds once big answers end (resident MB; each round followed by 15 s of\n"
                  "rest; goals: the program back within %.0f MB of its start (%.0f MB) after each round, and the\n"
                  "program and its web processes together grown by at most %.0f MB beside the silent phones)\n",
                  kGoalRestMB, start_desk * kMBPerMiB, kGoalSilentGrowthMB);
      std::printf("%-26s %26s %26s %11s %7s %7s\n", "", "program before/most/after", "web before/most/after",
                  "both grew", "failed", "goal");
      for (const auto& r : rounds) {
        const double grew = (r.both_most - r.desk_before - r.web_before) * kMBPerMiB;
        bool met = (r.desk_after - start_desk) * kMBPerMiB <= kGoalRestMB;
        if (r.name.find("silent") != std::string::npos) met = met && grew <= kGoalSilentGrowthMB;
        std::printf("%-26s %8.0f / %6.0f / %6.0f %8.0f / %6.0f / %6.0f %11.0f %7d %7s\n", r.name.c_str(),
                    r.desk_before * kMBPerMiB, r.desk_most * kMBPerMiB, r.desk_after * kMBPerMiB,
                    r.web_before * kMBPerMiB, r.web_most * kMBPerMiB, r.web_after * kMBPerMiB, grew, r.failed,
                    goal(met));
        missed = missed || !met;
      }
      std::printf("answers that never came: %d\n", failed);
      if (failed) status = 1;
    }
    if (all || !choice.silent_only.empty() || choice.answers_only) {
      std::vector<SilentFigures> silent;
      const std::vector<int> counts = choice.answers_only ? std::vector<int>{16}
                                      : all               ? std::vector<int>{16, 60}
                                                          : choice.silent_only;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        silent.push_back(silent_round(*code, *honest, desk.pid(), counts[i], 6 + static_cast<int>(i)));
      }
      std::printf("\nphones that never read, each asking for a 15 MB file every 2 s for 20 s (RSS MiB before / most / 10 s after;\n"
                  "another phone's status and night's list, ms; over the phone page's 20 s; goal %.0f / %.0f ms)\n",
                  kGoalMedianMs, kGoalSlowestMs);
      std::printf("%-18s %26s %26s %7s %17s %17s %6s %7s %7s\n", "", "desk program", "its web processes", "let go",
                  "status med/slow", "list med/slow", ">20 s", "failed", "goal");
      for (const auto& f : silent) {
        char name[32];
        std::snprintf(name, sizeof name, "%d silent phones", f.phones);
        const bool met = answers_met(f.honest);
        std::printf("%-18s %8.0f / %6.0f / %6.0f %8.0f / %6.0f / %6.0f %7d %8.0f/%-8.0f %8.0f/%-8.0f %6d %7d %7s\n", name,
                    f.desk_before, f.desk_most, f.desk_after, f.web_before, f.web_most, f.web_after, f.let_go,
                    median(f.honest.status_ms), slowest(f.honest.status_ms), median(f.honest.list_ms),
                    slowest(f.honest.list_ms), f.honest.late, f.honest.failed, goal(met));
        if (f.honest.failed) status = 1;
        missed = missed || !met;
      }
    }

    if (all || choice.answers_only) {
      ReaderFigures readers;
      for (int round = 0; round < kReaderRounds; ++round) {
        const auto r = four_reads_round(ioc, *code, *honest, round, kReaderSeconds);
        readers.files += r.files;
        readers.seconds += r.seconds;
        for (double ms : r.honest.status_ms) readers.honest.status_ms.push_back(ms);
        for (double ms : r.honest.list_ms) readers.honest.list_ms.push_back(ms);
        readers.honest.late += r.honest.late;
        readers.honest.failed += r.honest.failed;
      }
      const Answers& a = readers.honest;
      const bool met = answers_met(a);
      std::printf("\none phone reads at full speed with four reads of a 15 MB file in flight (%d rounds of %d s); another phone\n"
                  "asks for the status and a night's list once a second (ms; goal %.0f / %.0f ms)\n",
                  kReaderRounds, kReaderSeconds, kGoalMedianMs, kGoalSlowestMs);
      std::printf("%-18s %17s %17s %6s %7s %14s %7s\n", "", "status med/slow", "list med/slow", ">20 s", "failed",
                  "files a second", "goal");
      std::printf("%-18s %8.0f/%-8.0f %8.0f/%-8.0f %6d %7d %14.2f %7s\n", "4 file reads", median(a.status_ms),
                  slowest(a.status_ms), median(a.list_ms), slowest(a.list_ms), a.late, a.failed,
                  readers.seconds > 0 ? readers.files / readers.seconds : 0, goal(met));
      if (a.failed) status = 1;
      missed = missed || !met;
    }

    if (all || choice.answers_only || choice.slow_only) {
      std::printf("\na phone on a slow link asks for the 15 MB file once and for its status once a second (ms; goal: no status\n"
                  "answer over the phone page's 20 s, and the file's answer within it)\n");
      std::printf("%-12s %-58s %9s %10s %17s %6s %7s %10s %7s\n", "link", "the file's answer", "at", "dropped at",
                  "status med/slow", ">20 s", "failed", "MB carried", "goal");
      int round = 0;
      for (const std::size_t rate : {std::size_t{1'000'000}, std::size_t{200'000}, std::size_t{20'000}, std::size_t{10'000}}) {
        const SlowFigures f = slow_link_round(ioc, *code, rate, round++);
        char link[32];
        std::snprintf(link, sizeof link, "%zu kB/s", rate / 1000);
        const std::string what = f.file.empty() ? "none" : f.file.substr(0, 58);
        const bool slow_met = f.status_late == 0 && f.status_failed == 0 && f.dropped_ms < 0 && f.file_ms >= 0 &&
                              f.file_ms <= std::chrono::duration<double, std::milli>(kPageWait).count();
        auto ms = [](double v) { return v < 0 ? std::string("-") : std::to_string(static_cast<long>(v)); };
        std::printf("%-12s %-58s %9s %10s %8.0f/%-8.0f %6d %7d %10.1f %7s\n", link, what.c_str(), ms(f.file_ms).c_str(),
                    ms(f.dropped_ms).c_str(), median(f.status_ms), slowest(f.status_ms), f.status_late, f.status_failed,
                    static_cast<double>(f.carried) / 1e6, goal(slow_met));
        if (!f.file.empty() && f.file.size() > 58) std::printf("%-12s   (%s)\n", "", f.file.c_str());
        missed = missed || !slow_met;
        honest->drain(1s);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "desk flood bench: " << e.what() << "\n";
    status = 1;
  }
  honest->close();
  flood->close();
  guard.reset();
  io.join();
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return status != 0 ? status : missed ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "desk") return veltrane::bench::run_desk();
  std::vector<std::string> args(argv + 1, argv + argc);
  Choice choice;
  if (args.size() == 2 && args[0] == "--silent") {
    std::stringstream list(args[1]);
    for (std::string n; std::getline(list, n, ',');) {
      const int count = std::atoi(n.c_str());
      if (count < 1 || count > 8 * 250) {
        std::cerr << "--silent takes counts of phones from 1 to 2000, separated by commas\n";
        return 2;
      }
      choice.silent_only.push_back(count);
    }
  } else if (args.size() == 1 && args[0] == "--answers") {
    choice.answers_only = true;
  } else if (args.size() == 1 && args[0] == "--memory") {
    choice.memory_only = true;
  } else if (args.size() == 1 && args[0] == "--slow") {
    choice.slow_only = true;
  } else if (!args.empty()) {
    std::cerr << "usage: desk_flood_bench [--silent N[,N...] | --answers | --memory | --slow]\n";
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (std::getenv(kInside)) return run_bench(self.c_str(), choice);
  return veltrane::bench::run_inside(WINDOW_RUN, self, args, kInside);
}
