#pragma once
// The rounds of the desk flood benchmark and their figures (main.cpp says
// what each measures).
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "desk.hpp"
#include "phones.hpp"

namespace veltrane::bench::desk_flood {

// ----- One phone floods: flood_rounds.cpp -----

struct Figures {
  std::vector<double> honest_ms;
  std::vector<double> flood_ms;
  int failed = 0;
};

// One flood of `count` commands of `kind` and `bytes` bytes; the honest
// phone asks for the status once the bridge has answered the flood's first.
void flood_round(Phone& honest, Phone& flood, const std::string& kind, std::size_t bytes, int count, Figures& out);

struct CrowdFigures {
  std::vector<double> honest_ms;
  std::vector<double> newcomer_ms;
  int served = 0;
  int asked = 0;
  int failed = 0;
  Usage before;
  Usage after;
};

// Sixteen sessions flood with status reads; the honest phone and twenty new
// phones ask meanwhile.
void crowd_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round,
                 CrowdFigures& out);

// ----- Phones that share the desk badly: stall_rounds.cpp -----

struct StallFigures {
  std::vector<double> honest_ms;
  int failed = 0;
  Usage before;
  Usage after;
};

// Four reads on stalled routes: of one phone (`phones` 1), or of four phones
// that close a second after the honest phone asked (`phones` 4).
void stall_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round, int phones,
                 StallFigures& out);

enum class Attack { FourPosts, SixteenIds, ReadsAndField };

// One attack on what the desk keeps for others, then the honest phone's
// answer: its status, or (SixteenIds) the refusal of its job.pause.
void attack_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round, Attack attack,
                  StallFigures& out);

// ----- Phones that never read: silent_rounds.cpp -----

// Another phone's answers to its status reads and its lists of a night's
// content (milliseconds), and how many did not come within the phone
// page's wait (`late`, counted in the times too) or at all (`failed`).
struct Answers {
  std::vector<double> status_ms;
  std::vector<double> list_ms;
  int late = 0;
  int failed = 0;
};

struct SilentFigures {
  int phones = 0;
  int let_go = 0;
  double desk_before = 0, desk_most = 0, desk_after = 0;
  double web_before = 0, web_most = 0, web_after = 0;
  Answers honest;
};

// `count` silent phones ask for the 15 MB file every 2 s for `seconds`; the
// honest phone asks for the status and the list of a night every 2 s.
SilentFigures silent_round(const std::string& code, Phone& honest, pid_t desk, int count, int block,
                           int seconds = 20);

// ----- Big answers: answer_rounds.cpp -----

// The honest phone's status and a night's list, asked together; waits for
// both (at most `kLimit`) and adds their times to `out`.
void ask_status_and_list(Phone& honest, Answers& out);

struct ReaderFigures {
  Answers honest;
  int files = 0;        // file answers the reading phone took
  double seconds = 0;   // in this long
};

// One phone that reads at full speed keeps four reads of the 15 MB file in
// flight for `seconds`; the honest phone asks for the status and a night's
// list once a second meanwhile.
ReaderFigures four_reads_round(net::io_context& ioc, const std::string& code, Phone& honest, int round, int seconds);

struct SlowFigures {
  std::size_t rate = 0;           // bytes a second of the phone's link
  std::vector<double> status_ms;  // its own status answers
  int status_late = 0;            // of them, over the phone page's wait
  int status_failed = 0;          // never answered
  double file_ms = -1;            // its file's answer, or -1 for none
  std::string file;               // what that answer was: "the file", or its error
  double dropped_ms = -1;         // when the desk ended its session, or -1
  std::size_t carried = 0;        // bytes the link carried to it
};

// A phone on a link of `rate` bytes a second asks for the 15 MB file once,
// and for the status once a second until the file's answer has come (at
// most a minute); then the status answers still due have the phone page's
// wait to come.
SlowFigures slow_link_round(net::io_context& ioc, const std::string& code, std::size_t rate, int round);

// ----- What the program gives back once big answers end: memory_rounds.cpp -----

// One round of big answers: resident MiB of the desk program and of its web
// processes before it, at the most during it (and of the two together), and
// after the rest that follows it.
struct MemoryFigures {
  std::string name;
  double desk_before = 0, desk_most = 0, desk_after = 0;
  double web_before = 0, web_most = 0, web_after = 0;
  double both_most = 0;
  int failed = 0;  // answers that never came
};

// Two passes of: 62 phones that read (eight from each address), each
// asking for a file of 1.2 MB, then one of 4 MB; 16 phones that read, each
// asking for the 15 MB file twice at once; 16 silent phones asking for it
// every 2 s for 40 s; one phone's four reads of it for 20 s. Each round is
// followed by 15 s of rest. Answers that never came are added to `failed`.
std::vector<MemoryFigures> memory_rounds(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk,
                                         int& failed);

}  // namespace veltrane::bench::desk_flood
