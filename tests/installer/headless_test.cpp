// Terminal mode: the texts it prints, the reading of its command line and of
// the operator's answers, the event sink, the argument wipe, and whole runs
// driven in-process through a scripted console against an engine on a test
// manifest (offline, sandboxed, with a stand-in for the install worker).
#include "headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "argv_wipe.hpp"
#include "engine_test_support.hpp"
#include "entry.hpp"
#include "headless_format.hpp"
#include "headless_stop.hpp"
#include "test_env.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/http_client.hpp"

namespace veltrane::installer {
namespace headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using headless::TerminalSink;
using testing::ScopedEnv;
using testing::TempDir;

// ---- Command line and answers ---------------------------------------------------

TEST(HeadlessArgs, WithAndWithoutCollectEveryIdOfEveryForm) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> with;
    std::vector<std::string> without;
  };
  const std::vector<Case> cases = {
      {{"p", "--with", "a,b", "--with", "c"}, {"a", "b", "c"}, {}},
      {{"p", "--with=a,b", "--with=c"}, {"a", "b", "c"}, {}},
      {{"p", "--with", " a , b ", "--with= c"}, {"a", "b", "c"}, {}},
      {{"p", "--without", "x", "--with", "y", "--without=z,w"}, {"y"}, {"x", "z", "w"}},
      // The value after a bare flag is taken whatever it looks like.
      {{"p", "--with", "--without", "--without", "q"}, {"--without"}, {"--without"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headless::split_ids(entry::flag_values(c.args, "--with")), c.with) << c.args[1];
    EXPECT_EQ(headless::split_ids(entry::flag_values(c.args, "--without")), c.without)
        << c.args[1];
  }
}

TEST(HeadlessArgs, AnswersSelectWhenTheyBeginWithY) {
  struct Case {
    std::optional<std::string> line;
    bool default_yes;
    bool selected;
  };
  const std::vector<Case> cases = {
      {"Y", false, true},    {"yes", false, true},  {"yep", false, true},
      {" Yes ", false, true}, {"n", true, false},   {"no", true, false},
      {"other", true, false}, {"", true, true},     {"", false, false},
      {"  \t", true, true},   {std::nullopt, true, true}, {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headless::answer_selects(c.line, c.default_yes), c.selected)
        << (c.line ? "\"" + *c.line + "\"" : "failed read") << " default " << c.default_yes;
  }
}

TEST(HeadlessArgs, KeysSplitAtTheFirstEqualsAndTheLaterOneWins) {
  struct Case {
    std::vector<std::string> values;
    std::map<std::string, std::string> keys;
  };
  const std::vector<Case> cases = {
      {{"openai=first", "openai=second"}, {{"openai", "second"}}},
      {{"no-equals-here", "xai=k"}, {{"xai", "k"}}},
      {{"=x"}, {{"", "x"}}},
      {{" anthropic = sk=with=equals "}, {{"anthropic", "sk=with=equals"}}},
      {{"google="}, {{"google", ""}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(headless::parse_keys(c.values), c.keys);
}

// ---- Texts ------------------------------------------------------------------------

TEST(HeadlessText, SizeTextUsesDecimalUnits) {
  const std::vector<std::pair<json, std::string>> cases = {
      {999'999'999, "1000 MB download"},
      {1'000'000'000, "1.0 GB download"},
      {1'500'000, "2 MB download"},
      {12'345'678'901ULL, "12.3 GB download"},
      {1, "0 MB download"},
      {0, "included"},
      {nullptr, "included"},
      {-5, "included"},
      {2.5, "included"},
      {"100", "included"},
  };
  for (const auto& [download, text] : cases) {
    EXPECT_EQ(headless::size_text(download), text) << download.dump();
  }
}

TEST(HeadlessText, LabelsOf27CharactersOrMoreAreCut) {
  const std::string twenty_six(26, 'a');
  const std::string twenty_seven(27, 'b');
  EXPECT_EQ(headless::cut_label(twenty_six), twenty_six);
  EXPECT_EQ(headless::cut_label(twenty_seven), std::string(25, 'b') + "…");

  // Counted as Unicode scalar values, not bytes: 26 two-byte letters stay
  // whole, 27 are cut after 25 letters.
  std::string e26, e27, e25;
  for (int i = 0; i < 26; ++i) e26 += "é";
  e27 = e26 + "é";
  for (int i = 0; i < 25; ++i) e25 += "é";
  EXPECT_EQ(headless::cut_label(e26), e26);
  EXPECT_EQ(headless::cut_label(e27), e25 + "…");
  EXPECT_EQ(headless::scalar_count(headless::cut_label(e27)), 26u);
}

TEST(HeadlessText, PaddingCountsScalarValues) {
  EXPECT_EQ(headless::pad_right("ab", 4), "ab  ");
  EXPECT_EQ(headless::pad_right("éü", 4), "éü  ");
  EXPECT_EQ(headless::pad_right("toolong", 3), "toolong");
}

TEST(HeadlessText, EtaIsMinutesAndSeconds) {
  const std::vector<std::pair<json, std::string>> cases = {
      {75.0, "1:15"}, {75, "1:15"}, {0.0, "0:00"}, {3600.0, "60:00"},
      {59.0, "0:59"}, {-3.0, "0:00"}, {nullptr, ""}, {"75", ""},
  };
  for (const auto& [eta, text] : cases) EXPECT_EQ(headless::eta_text(eta), text) << eta.dump();
}

std::string cells(int filled) {
  std::string out;
  for (int i = 0; i < 22; ++i) out += i < filled ? "█" : "░";
  return out;
}

TEST(HeadlessText, BarRoundsHalvesAwayFromZeroAndCaps) {
  const std::vector<std::pair<double, int>> cases = {
      {0.0, 0}, {0.25, 6}, {0.5, 11}, {0.75, 17}, {1.0, 22}, {1.7, 22}, {-1.0, 0},
  };
  for (const auto& [fraction, filled] : cases) {
    EXPECT_EQ(headless::bar(fraction), cells(filled)) << fraction;
  }
}

TEST(HeadlessText, ProgressRows) {
  const std::map<std::string, std::string> names = {
      {"runtime", "Veltrane Runtime"},
      {"long", "A component name of length 27"},
  };
  ASSERT_EQ(headless::scalar_count(names.at("long")), 29u);
  const std::string runtime = headless::pad_right("Veltrane Runtime", 26);
  struct Case {
    json comp;
    std::optional<std::string> row;
  };
  const std::vector<Case> cases = {
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 50}, {"total", 100},
        {"rate", 2'500'000.0}, {"eta", 75.0}, {"msg", ""}},
       "  " + runtime + " " + cells(11) + "   50%     2.5 MB/s  1:15"},
      // Without an estimate the detail ends after "MB/s" and two blanks.
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 0}, {"total", 10},
        {"rate", nullptr}, {"eta", nullptr}},
       "  " + runtime + " " + cells(0) + "    0%     0.0 MB/s  "},
      // A retry under way takes the estimate's place, as the engine's note
      // (`note`) says; a message without the note (the component's own, from
      // before, or the same words) does not.
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 50}, {"total", 100},
        {"rate", 0.0}, {"eta", nullptr}, {"msg", "retrying (2 of 5)"}, {"note", "retrying"}},
       "  " + runtime + " " + cells(11) + "   50%     0.0 MB/s  retrying (2 of 5)"},
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 50}, {"total", 100},
        {"rate", 2'500'000.0}, {"eta", 75.0}, {"msg", "retrying (2 of 5)"}},
       "  " + runtime + " " + cells(11) + "   50%     2.5 MB/s  1:15"},
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 50}, {"total", 100},
        {"rate", 2'500'000.0}, {"eta", 75.0}, {"msg", "Queued"}},
       "  " + runtime + " " + cells(11) + "   50%     2.5 MB/s  1:15"},
      // A server that has sent nothing for a while: the engine's note too.
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 0}, {"total", 100},
        {"rate", 0.0}, {"eta", nullptr}, {"msg", "waiting for the server"}, {"note", "waiting"}},
       "  " + runtime + " " + cells(0) + "    0%     0.0 MB/s  waiting for the server"},
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 0}, {"total", 100},
        {"rate", 0.0}, {"eta", 9.0}, {"msg", "waiting for the server"}},
       "  " + runtime + " " + cells(0) + "    0%     0.0 MB/s  0:09"},
      {{{"id", "runtime"}, {"phase", "fetching"}, {"done", 0}, {"total", 100},
        {"rate", 0.0}, {"eta", 9.0}, {"msg", "waiting for the server"}, {"note", true}},
       "  " + runtime + " " + cells(0) + "    0%     0.0 MB/s  0:09"},
      // A download a stop cut short (`stopped`, the engine's word for its
      // cancel) is no failure; the same text without it is one.
      {{{"id", "runtime"}, {"phase", "error"}, {"done", 1}, {"total", 4}, {"msg", "runtime.deb: cancelled"},
        {"stopped", true}},
       "  " + runtime + " " + cells(6) + "   25%  runtime.deb: stopped"},
      {{{"id", "runtime"}, {"phase", "error"}, {"done", 1}, {"total", 4}, {"msg", "runtime.deb: cancelled"}},
       "  " + runtime + " " + cells(6) + "   25%  runtime.deb: cancelled"},
      {{{"id", "runtime"}, {"phase", "error"}, {"done", 1}, {"total", 4}, {"msg", "x: cancelled: cancelled"},
        {"stopped", "true"}},
       "  " + runtime + " " + cells(6) + "   25%  x: cancelled: cancelled"},
      {{{"id", "runtime"}, {"phase", "error"}, {"done", 1}, {"total", 4}, {"msg", "runtime.deb: cancelled!"}},
       "  " + runtime + " " + cells(6) + "   25%  runtime.deb: cancelled!"},
      // No size known: 0% and an empty bar until done.
      {{{"id", "runtime"}, {"phase", "installing"}, {"done", 5000}, {"total", 0},
        {"msg", "Installing package"}},
       "  " + runtime + " " + cells(0) + "    0%  Installing package"},
      {{{"id", "runtime"}, {"phase", "done"}, {"done", 0}, {"total", 0}, {"msg", "Installed"}},
       "  " + runtime + " " + cells(22) + "  100%  Installed"},
      // Without a message the phase stands in; an unknown id has no name.
      {{{"id", "ghost"}, {"phase", "error"}, {"done", 1}, {"total", 4}},
       "  " + std::string(26, ' ') + " " + cells(6) + "   25%  error"},
      {{{"id", "long"}, {"phase", "queued"}, {"msg", "Queued"}},
       "  A component name of lengt… " + cells(0) + "    0%  Queued"},
      {{{"id", "runtime"}, {"phase", "idle"}}, std::nullopt},
      {{{"id", "runtime"}, {"phase", "skipped"}, {"msg", "Not selected"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(headless::progress_row(c.comp, names), c.row) << c.comp;
}

TEST(HeadlessText, LogLines) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"level", "error"}, {"comp", "runtime"}, {"text", "boom"}}, "  ✗ [runtime] boom"},
      {{{"level", "warn"}, {"comp", ""}, {"text", "careful"}}, "  ! [] careful"},
      {{{"level", "ok"}, {"comp", nullptr}, {"text", "fine"}}, "  ✓ fine"},
      {{{"level", "info"}, {"comp", "keys"}, {"text", "saved"}}, "  · [keys] saved"},
      {{{"level", 3}, {"text", "odd"}}, "  · odd"},
      {{{"level", "debug"}, {"comp", 7}, {"text", 9}}, "  · "},
      {json::object(), "  · "},
      // A download that a stop cut short (`stopped`, the engine's word for
      // its cancel) is no failure: no failure mark. The same text without
      // it (a file or a server whose name says so) is the failure it is.
      {{{"level", "error"}, {"comp", "starter-brain"}, {"text", "starter.gguf: cancelled"}, {"stopped", true}},
       "  · [starter-brain] starter.gguf: stopped"},
      {{{"level", "error"}, {"comp", "runtime"}, {"text", "cancelled"}, {"stopped", true}},
       "  · [runtime] stopped"},
      {{{"level", "error"}, {"comp", "starter-brain"}, {"text", "starter.gguf: cancelled"}},
       "  ✗ [starter-brain] starter.gguf: cancelled"},
      {{{"level", "error"}, {"comp", "runtime"}, {"text", "x: cancelled: cancelled"}},
       "  ✗ [runtime] x: cancelled: cancelled"},
      {{{"level", "error"}, {"comp", "runtime"}, {"text", "cancelled"}, {"stopped", false}},
       "  ✗ [runtime] cancelled"},
      {{{"level", "error"}, {"comp", "runtime"}, {"text", "x: cancelled"}, {"stopped", 1}},
       "  ✗ [runtime] x: cancelled"},
      {{{"level", "error"}, {"comp", "runtime"}, {"text", ": cancelled"}}, "  ✗ [runtime] : cancelled"},
      {{{"level", "error"}, {"comp", "runtime"}, {"text", "x: cancelled by the server"}},
       "  ✗ [runtime] x: cancelled by the server"},
      {{{"level", "warn"}, {"comp", "runtime"}, {"text", "x: cancelled"}}, "  ! [runtime] x: cancelled"},
      // Control characters from outside are never passed to the terminal.
      {{{"text", "a\x1b[2J\nb\x7f"}}, "  · a\xEF\xBF\xBD[2J\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
  };
  for (const auto& [payload, line] : cases) EXPECT_EQ(headless::log_line(payload), line) << payload;
}

TEST(HeadlessText, HeaderProfileAndSummary) {
  std::string rule;
  for (int i = 0; i < 56; ++i) rule += "─";
  EXPECT_EQ(headless::header("DGX Spark"), "\n  ORVALIS · DGX Spark\n  " + rule + "\n");

  const json boot = {
      {"profile",
       {{"cpu", "Grace"}, {"cores", 20}, {"ramGb", 119.6},
        {"gpus", json::array({{{"name", "NVIDIA GB10"}}})}, {"diskFreeGb", 812.4}}},
      {"dirs", {{"models", "/var/lib/veltrane/models"}}},
      {"eligibility", {{"issues", json::array({"No NVIDIA GPU detected", 5})}}},
  };
  EXPECT_EQ(headless::profile_block(boot),
            "  Grace · 20 cores · 120 GB · NVIDIA GB10\n"
            "  812 GB free for models at /var/lib/veltrane/models\n"
            "  ! No NVIDIA GPU detected\n"
            "  ! \n"
            "\n");
  EXPECT_EQ(headless::profile_block(json::object()), "  ? · null cores · 0 GB · no discrete GPU\n\n");
  EXPECT_EQ(headless::profile_block({{"profile", {{"gpus", json::array({{{"name", 1}}})}}}}),
            "  ? · null cores · 0 GB · no discrete GPU\n\n");

  EXPECT_EQ(headless::summary_line(true, 75), "  Ready in 1m 15s.\n");
  EXPECT_EQ(headless::summary_line(false, 5),
            "  Finished with errors after 0m 05s — rerun to resume; finished parts are kept.\n");
  EXPECT_EQ(headless::redraw_prefix(3), "\x1b[3A\x1b[J");
}

// A failed component: its id, its text, the cause the engine gives it
// (none: a rerun resumes), and whether the failure was its download's
// cancel.
struct FailedRow {
  std::string id;
  std::string msg;
  FailureCause cause = {};
  bool stopped = false;
};

// The last line of a failed run, as the terminal words it from the final
// snapshot that the engine builds for these failures (one component, "ok",
// is done).
std::string last_line(const std::vector<FailedRow>& failed) {
  TempDir tmp;
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", (tmp / "sandbox").string()).set("VELTRANE_OFFLINE", "1");
  const auto engine = testing::test_engine(
      testing::parse_or_fail(testing::manifest_text(R"([
        {"id":"brain","name":"Starter Brain","artifacts":[]},{"id":"runtime","name":"Veltrane Runtime","artifacts":[]},
        {"id":"extra","name":"Extra","artifacts":[]},{"id":"ok","name":"Done","artifacts":[]},
        {"id":"a","name":"A","artifacts":[]},{"id":"b","name":"B","artifacts":[]},{"id":"c","name":"C","artifacts":[]},
        {"id":"d","name":"D","artifacts":[]},{"id":"e","name":"E","artifacts":[]}])")),
      tmp / "payload", std::make_shared<testing::RecordingSink>());
  engine::emit_phase(*engine, "ok", Phase::done, "Installed");
  for (const auto& f : failed) engine::emit_phase(*engine, f.id, Phase::error, f.msg, f.stopped, f.cause);
  return headless::summary_line(false, 5, engine::build_snapshot(*engine));
}

FailureCause cause_of(FailureCause::Kind kind, std::string path = {}) { return FailureCause(kind, std::move(path)); }

// The last line of a failed run says what is left: a download that failed
// its checksum, or came out longer than the file, was deleted and comes
// again from the start (the engine's cause says so); anything else resumes.
TEST(HeadlessText, TheLastLineOfAFailedRunSaysWhatWasDeleted) {
  using Kind = FailureCause::Kind;
  const std::string digest(64, 'c');
  const auto checksum_text = [&](const std::string& id) {
    return id + ".gguf: checksum mismatch for " + id + ".gguf (expected " + std::string(64, 'a') + ", got " +
           digest + ")";
  };
  const auto checksum = [&](const std::string& id) { return FailedRow{id, checksum_text(id), cause_of(Kind::checksum)}; };
  const FailedRow longer{"runtime", "runtime.deb: size mismatch: got 1000010 bytes, expected 1000000",
                         cause_of(Kind::too_long)};
  const FailedRow sent_more{"runtime", "runtime.deb: the server sent more than the file's 1000000 bytes",
                            cause_of(Kind::too_long)};
  const FailedRow shorter{"runtime", "runtime.deb: size mismatch: got 999990 bytes, expected 1000000"};
  const FailedRow network{"extra", "extra.zip: GET http://127.0.0.1:9/extra.zip: HTTP 503"};
  // Near misses: the downloader's words of a deletion without the engine's
  // cause; a checksum that a stop met on its way.
  const FailedRow words_only{"brain", checksum_text("brain")};
  const FailedRow longer_words{"runtime", "runtime.deb: size mismatch: got 1000010 bytes, expected 1000000"};
  const FailedRow stopped{"brain", "brain.gguf: cancelled", cause_of(Kind::checksum), true};
  const std::string lead = "  Finished with errors after 0m 05s — ";
  const struct {
    const char* name;
    std::vector<FailedRow> failed;
    std::string line;
  } rows[] = {
      {"nothing deleted", {network, shorter}, lead + "rerun to resume; finished parts are kept.\n"},
      {"the words without the cause", {words_only, longer_words}, lead + "rerun to resume; finished parts are kept.\n"},
      {"a stop that met a checksum", {stopped}, lead + "rerun to resume; finished parts are kept.\n"},
      {"one checksum", {checksum("brain")},
       lead + "the download of Starter Brain failed its checksum and was deleted: rerun to download it "
              "again.\n"},
      {"a checksum and a longer file", {checksum("brain"), longer},
       lead + "the downloads of Starter Brain, Veltrane Runtime failed their checks and were deleted: "
              "rerun to download them again.\n"},
      {"an answer past the file's size", {sent_more},
       lead + "the download of Veltrane Runtime failed its check and was deleted: rerun to download it "
              "again.\n"},
      {"a checksum beside a failure that resumes", {checksum("brain"), network},
       lead + "the download of Starter Brain failed its checksum and was deleted: rerun to download it "
              "again and to resume the rest; finished parts are kept.\n"},
      {"five of them", {checksum("a"), checksum("b"), checksum("c"), checksum("d"), checksum("e")},
       lead + "the downloads of A, B, C and 2 more failed their checksums and were deleted: rerun to "
              "download them again.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(last_line(row.failed), row.line);
  }
  // A run that ended well says so, whatever a snapshot says.
  const json mends = {{"deleted", {{"count", 1}, {"check", "checksum"}, {"words", "the download of X failed"}}}};
  EXPECT_EQ(headless::summary_line(true, 5, {{"mends", mends}}), "  Ready in 0m 05s.\n");
}

// Where a rerun alone cannot help (a full disk, a folder or file that
// cannot be written, another installer in the folder, something in the way
// of the lock file, a lock file another user left unreadable, a server that
// cannot resume or whose redirects cannot be followed, a server whose file
// is another size than the manifest says), the last line says
// what to mend, and where: the folder or file the engine's cause names; a
// rerun stays the advice for the rest. The failure's words alone name
// nothing.
TEST(HeadlessText, TheLastLineOfAFailedRunSaysWhatToMendBeforeARerun) {
  using Kind = FailureCause::Kind;
  const FailedRow full{"brain", "brain.gguf: write: No space left on device (os error 28)",
                       cause_of(Kind::disk_full, "/m/.installer")};
  const FailedRow quota{"runtime", "runtime.deb: flush: Disk quota exceeded (os error 122)",
                        cause_of(Kind::disk_full, "/m/.installer")};
  const FailedRow full_cache{"runtime",
                             "runtime.deb: preallocate /c/DGX/runtime.deb.part: No space left on device (os error 28)",
                             cause_of(Kind::disk_full, "/c/DGX")};
  const FailedRow read_only{"brain", "mkdir /ro/models: Read-only file system (os error 30)",
                            cause_of(Kind::not_writable, "/ro")};
  const FailedRow denied{"runtime", "brain.gguf: create /d/x: y/brain.gguf.part: Permission denied (os error 13)",
                         cause_of(Kind::not_writable, "/d/x: y/brain.gguf.part")};
  const std::string lock = "/m/.installer/.veltrane-installer.lock";
  const auto taken_by = [](const std::string& id, long pid) {
    FailureCause cause(Kind::folder_taken, "/m/.installer");
    cause.pid = pid;
    return FailedRow{id, id + ".gguf: another installer is downloading into /m/.installer (pid " + std::to_string(pid) + ")",
                     cause};
  };
  const FailedRow taken = taken_by("brain", 4242);
  const FailedRow taken_unnamed{"brain", "brain.gguf: another installer is downloading into /m/.installer",
                                cause_of(Kind::folder_taken, "/m/.installer")};
  const FailedRow in_the_way{"brain", "brain.gguf: open " + lock + ": not a regular file",
                             cause_of(Kind::in_the_way, lock)};
  FailureCause of_root(Kind::lock_unreadable, lock);
  of_root.owner = "root";
  const FailedRow unreadable{"brain", "brain.gguf: open " + lock + ": Permission denied (os error 13)", of_root};
  const FailedRow no_resume{"brain",
                            "brain.gguf: the server does not resume and the link drops: 6 attempts in a row started "
                            "again from byte 0 and none got past byte 4095; the last: read "
                            "http://127.0.0.1:9/brain.gguf: Connection reset by peer",
                            cause_of(Kind::no_resume)};
  const FailedRow loop{"extra", "extra.zip: GET http://127.0.0.1:9/extra.zip: Maximum (10) redirects followed",
                       cause_of(Kind::redirects)};
  const FailedRow refused{"runtime",
                          "runtime.deb: GET http://127.0.0.1:9/runtime.deb: refused a redirect to a file: address "
                          "(only http and https addresses are followed)",
                          cause_of(Kind::redirects)};
  const FailedRow network{"extra", "extra.zip: GET http://127.0.0.1:9/extra.zip: HTTP 503"};
  const FailedRow network_a{"a", "a.zip: GET http://127.0.0.1:9/a.zip: HTTP 503"};
  const FailedRow sizes{"brain",
                        "brain.gguf: checksum mismatch for brain.gguf (expected " + std::string(64, 'a') + ", got " +
                            std::string(64, 'c') + "); the server's file is 40000 bytes, the manifest says 30000",
                        cause_of(Kind::sizes_disagree)};
  const FailedRow sizes_short{"runtime",
                              "runtime.deb: size mismatch: got 30000 bytes, expected 40000; the server's file is "
                              "30000 bytes, the manifest says 40000",
                              cause_of(Kind::sizes_disagree)};
  const FailedRow checksum{"brain",
                           "brain.gguf: checksum mismatch for brain.gguf (expected " + std::string(64, 'a') +
                               ", got " + std::string(64, 'c') + ")",
                           cause_of(Kind::checksum)};
  // Near misses: the same words without the engine's cause; a cause of a
  // stopped download; a cause that names no folder.
  const FailedRow words_only{"runtime", "runtime.deb: write: No space left on device (os error 28)"};
  const FailedRow stopped{"runtime", "runtime.deb: cancelled", cause_of(Kind::disk_full, "/m"), true};
  const FailedRow no_folder{"runtime", "runtime.deb: write: No space left on device (os error 28)",
                            cause_of(Kind::disk_full)};

  const std::string lead = "  Finished with errors after 0m 05s — ";
  const std::string kept = "; finished parts are kept.\n";
  const std::string fg = ", or bring it back with fg if it is stopped, then rerun";
  const struct {
    const char* name;
    std::vector<FailedRow> failed;
    std::string line;
  } rows[] = {
      {"a full disk", {full}, lead + "free space on /m/.installer then rerun" + kept},
      {"a quota", {quota}, lead + "free space on /m/.installer then rerun" + kept},
      {"a full cache disk", {full_cache}, lead + "free space on /c/DGX then rerun" + kept},
      {"a read-only folder", {read_only}, lead + "make /ro writable then rerun" + kept},
      {"a part file that cannot be written", {denied},
       lead + "make /d/x: y/brain.gguf.part writable then rerun" + kept},
      {"two full disks in one folder", {full, quota}, lead + "free space on /m/.installer then rerun" + kept},
      {"two full disks", {full, full_cache}, lead + "free space on /m/.installer and /c/DGX then rerun" + kept},
      {"two that cannot be written", {read_only, denied},
       lead + "make /ro and /d/x: y/brain.gguf.part writable then rerun" + kept},
      {"a full disk beside a dropped link", {full, network}, lead + "free space on /m/.installer then rerun" + kept},
      {"another installer, named", {taken}, lead + "let the installer with pid 4242 finish" + fg + kept},
      // A second run that meets the first in one models folder: one holder
      // refused each component, and is named once.
      {"one installer that refused three components", {taken, taken_by("runtime", 4242), taken_by("extra", 4242)},
       lead + "let the installer with pid 4242 finish" + fg + kept},
      {"two installers", {taken, taken_by("runtime", 4243), taken_by("extra", 4242)},
       lead + "let the installers with pids 4242 and 4243 finish, or bring them back with fg if they are stopped, "
              "then rerun" + kept},
      {"another installer, unnamed", {taken_unnamed},
       lead + "let the other installer downloading into /m/.installer finish" + fg + kept},
      {"another installer beside a dropped link", {taken, network},
       lead + "let the installer with pid 4242 finish" + fg + kept},
      {"something at the lock file's name", {in_the_way}, lead + "remove " + lock + " then rerun" + kept},
      {"a lock file of another user", {unreadable},
       lead + "have root remove " + lock + " or make it readable then rerun" + kept},
      {"a server that does not resume", {no_resume},
       lead + "the server of Starter Brain does not resume and its link keeps dropping: try later or "
              "over a steadier connection" + kept},
      {"a redirect loop", {loop},
       lead + "the server of Extra answers with redirects that cannot be followed: try later" + kept},
      {"two servers and a dropped link", {refused, loop, network_a},
       lead + "rerun to resume the rest; the servers of Veltrane Runtime, Extra answer with redirects "
              "that cannot be followed: try later" + kept},
      {"sizes that disagree", {sizes},
       lead + "the server of Starter Brain sends a file of another size than the manifest says: try later" + kept},
      {"sizes that disagree beside a dropped link", {sizes_short, network},
       lead + "rerun to resume the rest; the server of Veltrane Runtime sends a file of another size than the "
              "manifest says: try later" + kept},
      {"two whose sizes disagree", {sizes, sizes_short},
       lead + "the servers of Starter Brain, Veltrane Runtime send files of other sizes than the manifest says: "
              "try later" + kept},
      {"a checksum and a full disk", {checksum, full_cache},
       lead + "free space on /c/DGX then rerun; the download of Starter Brain failed its checksum "
              "and was deleted: rerun to download it again" + kept},
      {"a checksum, a full disk and a dropped link", {checksum, full_cache, network},
       lead + "free space on /c/DGX then rerun; the download of Starter Brain failed its checksum "
              "and was deleted: rerun to download it again" + kept},
      {"the words without the cause", {words_only}, lead + "rerun to resume" + kept},
      {"a stopped download", {stopped}, lead + "rerun to resume" + kept},
      {"a full disk that names no folder", {no_folder}, lead + "rerun to resume" + kept},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(last_line(row.failed), row.line);
  }
}

// What the terminal reads of the snapshot's mends: the engine's words as
// they are, its own tails added. Mends that are missing, or of another form
// (no object, words that are no text or empty, a count that is no whole
// number above 0), say that a rerun resumes; control characters in the
// words print as U+FFFD.
TEST(HeadlessText, TheLastLineReadsTheEnginesMendsAndNothingElse) {
  const std::string lead = "  Finished with errors after 0m 05s — ";
  const std::string kept = "; finished parts are kept.\n";
  const json deleted_one = {{"count", 1}, {"check", "checksum"}, {"words", "the download of X failed"}};
  const struct {
    const char* name;
    json snapshot;
    std::string line;
  } rows[] = {
      {"no snapshot", json(), lead + "rerun to resume" + kept},
      {"no mends", {{"comps", json::array()}}, lead + "rerun to resume" + kept},
      {"mends that are no object", {{"mends", "free space on /"}}, lead + "rerun to resume" + kept},
      {"words that are no text, or empty",
       {{"mends", {{"first", {1, nullptr, ""}}, {"servers", "the server"}}}}, lead + "rerun to resume" + kept},
      {"a deletion counted 0", {{"mends", {{"deleted", {{"count", 0}, {"words", "the download of X failed"}}}}}},
       lead + "rerun to resume" + kept},
      {"a deletion counted -1", {{"mends", {{"deleted", {{"count", -1}, {"words", "the download of X failed"}}}}}},
       lead + "rerun to resume" + kept},
      {"a deletion without words", {{"mends", {{"deleted", {{"count", 1}}}}}}, lead + "rerun to resume" + kept},
      {"one deletion", {{"mends", {{"deleted", deleted_one}}}},
       lead + "the download of X failed: rerun to download it again.\n"},
      {"two deletions and one that resumes",
       {{"mends", {{"deleted", {{"count", 2}, {"words", "the downloads of X failed"}}}, {"resume", 1}}}},
       lead + "the downloads of X failed: rerun to download them again and to resume the rest" + kept},
      {"words with control characters", {{"mends", {{"first", {"free space on /a\x1b[2J\n"}}}}},
       lead + "free space on /a\xEF\xBF\xBD[2J\xEF\xBF\xBD then rerun" + kept},
      {"a server's words beside a failure that resumes",
       {{"mends", {{"servers", {"the server of X: try later"}}, {"resume", 2}}}},
       lead + "rerun to resume the rest; the server of X: try later" + kept},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(headless::summary_line(false, 5, row.snapshot), row.line);
  }
}

TEST(HeadlessText, OpenLineNamesTheApplicationOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Open Orvalis", "  Open Orvalis\n"},
      {"Launch Orvalis", "  Open Orvalis\n"},
      {"Orvalis", "  Open Orvalis\n"},
      {"/home/me/Veltrane", "  Open /home/me/Veltrane\n"},
      {"Opener", "  Open Opener\n"},
      {"Open ", ""},
      {"", ""},
  };
  for (const auto& [label, line] : cases) EXPECT_EQ(headless::open_line(label), line) << label;
}

// A second stop signal ends the program at once only when a person asks
// again: a Ctrl-C, or a SIGTERM after a SIGTERM, at least half a second
// after the first. One that comes with the first (GNU timeout's two, a
// shell passing a hang-up on), a hang-up, and a SIGTERM after a hang-up (a
// logout going on) never do.
TEST(HeadlessStop, ASecondSignalQuitsOnlyWhenItComesAMomentLater) {
  ASSERT_EQ(stop::kSecondSignalGap, 500ms);
  const struct {
    int first;
    int sig;
    std::chrono::nanoseconds since_first;
    bool quits;
  } rows[] = {
      {SIGINT, SIGINT, 0ns, false},         {SIGINT, SIGINT, 3ms, false},
      {SIGINT, SIGINT, 499'999'999ns, false}, {SIGINT, SIGINT, 500ms, true},
      {SIGINT, SIGINT, 20s, true},          {SIGTERM, SIGINT, 500ms, true},
      {SIGHUP, SIGINT, 500ms, true},        {SIGTERM, SIGTERM, 499ms, false},
      {SIGTERM, SIGTERM, 500ms, true},      {SIGINT, SIGTERM, 500ms, false},
      {SIGHUP, SIGTERM, 500ms, false},      {SIGHUP, SIGTERM, 1h, false},
      {SIGINT, SIGHUP, 500ms, false},       {SIGHUP, SIGHUP, 1h, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(stop::second_signal_quits(row.first, row.sig, row.since_first), row.quits)
        << row.sig << " after " << row.first << ", " << row.since_first.count() << " ns later";
  }
}

TEST(HeadlessText, WhatAStoppedRunSays) {
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {0, "0 B"},          {999, "999 B"},        {1'000, "1.0 kB"},        {4'300, "4.3 kB"},
      {40'000, "40.0 kB"}, {999'949, "999.9 kB"}, {1'000'000, "1.0 MB"},    {1'250'000, "1.2 MB"},
      {999'949'999, "999.9 MB"}, {4'300'000'000, "4.3 GB"}, {1'000'000'000'000, "1000.0 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(headless::byte_text(bytes), text) << bytes;

  EXPECT_EQ(headless::stopping_line(),
            "  Stopping — the downloads keep what they received. Press Ctrl-C again to quit at once.\n");
  EXPECT_EQ(headless::interrupted_before_install(), "\n  Interrupted before the install started.\n");
  EXPECT_EQ(headless::interrupted_summary(75, {}),
            "  Interrupted after 1m 15s; no download was cut short.\n");
  // A size not known, one that had not stopped, a name from the feed with a
  // control character in it.
  EXPECT_EQ(headless::interrupted_summary(
                3, {{"starter.gguf", 4'300, 40'000, true},
                    {"unsized.bin", 812, 0, true},
                    {"big.gguf", 2'500'000'000, 4'000'000'000, false},
                    {"bad\x1b[2Jname", 1'000, 2'000, true}}),
            "  Interrupted after 0m 03s — kept for the next run to resume:\n"
            "    starter.gguf  4.3 kB of 40.0 kB\n"
            "    unsized.bin  812 B\n"
            "    big.gguf  2.5 GB of 4.0 GB, not stopped in time: the last of it may be lost\n"
            "    bad\uFFFD[2Jname  1.0 kB of 2.0 kB\n");
  // A stop during a package transaction says that it goes on.
  EXPECT_EQ(headless::background_install_line({}), "");
  EXPECT_EQ(headless::background_install_line({"Orvalis + runtime"}),
            "  The package installation under way (Orvalis + runtime) finishes in the background: "
            "let it end before the next run.\n");
  EXPECT_EQ(headless::background_install_line({"A", "B\x1b", "C"}),
            "  The package installation under way (A, B\uFFFD and C) finishes in the background: "
            "let it end before the next run.\n");
}

// ---- The sink ---------------------------------------------------------------------

TEST(HeadlessSink, QueuesLogLinesAndRecordsTheAllDoneOutcome) {
  struct Case {
    json milestone;
    TerminalSink::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {{{"kind", "all-done"}, {"ok", true}}, TerminalSink::Outcome::ok},
      {{{"kind", "all-done"}, {"ok", false}}, TerminalSink::Outcome::failed},
      {{{"kind", "all-done"}, {"ok", "true"}}, TerminalSink::Outcome::failed},
      {{{"kind", "all-done"}}, TerminalSink::Outcome::failed},
      {{{"kind", "core-ready"}, {"ok", true}}, TerminalSink::Outcome::unset},
      {{{"kind", "mission-queued"}}, TerminalSink::Outcome::unset},
      {json::array({1, 2}), TerminalSink::Outcome::unset},
  };
  for (const auto& c : cases) {
    TerminalSink sink;
    sink.emit("engine:milestone", c.milestone);
    EXPECT_EQ(sink.outcome(), c.outcome) << c.milestone;
  }

  TerminalSink sink;
  sink.emit("engine:log", {{"level", "ok"}, {"comp", "runtime"}, {"text", "one"}});
  sink.emit("engine:tick", {{"comps", json::array()}});
  sink.emit("engine:phase", {{"id", "runtime"}, {"phase", "done"}});
  sink.emit("engine:log", json("not an object"));
  sink.emit("engine:log", {{"text", "two"}});
  EXPECT_EQ(sink.take_lines(),
            (std::vector<std::string>{"  ✓ [runtime] one", "  · ", "  · two"}));
  EXPECT_TRUE(sink.take_lines().empty());
  EXPECT_EQ(sink.outcome(), TerminalSink::Outcome::unset);
}

// How a run ended is decided once, by what came first: the install's end
// ("all-done") or a stop. An "all-done" after a stop (one that the stop's
// cancel brought about) leaves the run stopped; a stop after the end leaves
// the end as it was; a second "all-done" changes nothing.
TEST(HeadlessSink, HowTheRunEndedIsDecidedByWhatCameFirst) {
  using Outcome = TerminalSink::Outcome;
  const json done_ok = {{"kind", "all-done"}, {"ok", true}};
  const json done_failed = {{"kind", "all-done"}, {"ok", false}};
  struct Case {
    const char* name;
    std::vector<std::optional<json>> steps;  // nothing: a stop
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"a stop", {std::nullopt}, Outcome::stopped},
      {"a stop, then a failed end", {std::nullopt, done_failed}, Outcome::stopped},
      {"a stop, then a good end", {std::nullopt, done_ok}, Outcome::stopped},
      {"a failed end, then a stop", {done_failed, std::nullopt}, Outcome::failed},
      {"a good end, then a stop", {done_ok, std::nullopt}, Outcome::ok},
      {"a good end, then a failed one", {done_ok, done_failed}, Outcome::ok},
      {"two stops", {std::nullopt, std::nullopt}, Outcome::stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSink sink;
    for (const auto& step : c.steps) {
      if (step) {
        sink.emit("engine:milestone", *step);
      } else {
        sink.interrupt();
      }
    }
    EXPECT_EQ(sink.outcome(), c.outcome);
    // The wait returns at once with it, however long it may take.
    const auto asked = Clock::now();
    EXPECT_EQ(sink.wait_outcome(60s), c.outcome);
    EXPECT_LT(Clock::now() - asked, 10s);
  }
  TerminalSink open;
  EXPECT_EQ(open.wait_outcome(1ms), Outcome::unset);
}

// ---- The argument wipe -----------------------------------------------------------

TEST(ArgvWipe, KeyValuesAreOverwrittenInPlace) {
  std::vector<std::string> storage = {"installer", "--headless", "--key", "openai=sk-one",
                                      "--key=anthropic=sk-two", "--with", "a", "--key",
                                      "xai=sk-three", "--key"};
  std::vector<std::vector<char>> bytes;
  for (const auto& s : storage) {
    bytes.emplace_back(s.begin(), s.end());
    bytes.back().push_back('\0');
  }
  std::vector<char*> argv;
  for (auto& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  // The values the program reads are those of flag_values on the copy.
  EXPECT_EQ(entry::flag_values(storage, "--key"),
            (std::vector<std::string>{"openai=sk-one", "anthropic=sk-two", "xai=sk-three"}));
  EXPECT_EQ(entry::wipe_flag_values(argc, argv.data(), "--key"), 3);

  const auto zeros = [](const std::vector<char>& b, std::size_t from) {
    for (std::size_t i = from; i < b.size(); ++i)
      if (b[i] != '\0') return false;
    return true;
  };
  EXPECT_STREQ(argv[1], "--headless");
  EXPECT_STREQ(argv[2], "--key");
  EXPECT_TRUE(zeros(bytes[3], 0));
  EXPECT_EQ(bytes[3].size(), storage[3].size() + 1);  // the area keeps its length
  EXPECT_EQ(std::string(argv[4]), "--key=");
  EXPECT_TRUE(zeros(bytes[4], 6));
  EXPECT_STREQ(argv[5], "--with");
  EXPECT_STREQ(argv[6], "a");
  EXPECT_STREQ(argv[7], "--key");
  EXPECT_TRUE(zeros(bytes[8], 0));
  EXPECT_STREQ(argv[9], "--key");  // last, without a value

  // Nothing of any key is left anywhere in the argument area.
  std::string area;
  for (const auto& b : bytes) area.append(b.begin(), b.end());
  EXPECT_EQ(area.find("sk-"), std::string::npos);

  // A value is the next argument whatever it looks like, as the program reads
  // it: "--key --key v" holds the key "--key" and leaves "v" alone.
  char a0[] = "p", a1[] = "--key", a2[] = "--key", a3[] = "v";
  char* odd[] = {a0, a1, a2, a3, nullptr};
  EXPECT_EQ(entry::flag_values({"p", "--key", "--key", "v"}, "--key"),
            std::vector<std::string>{"--key"});
  EXPECT_EQ(entry::wipe_flag_values(4, odd, "--key"), 1);
  EXPECT_STREQ(odd[1], "--key");
  EXPECT_STREQ(odd[2], "");
  EXPECT_STREQ(odd[3], "v");
}

// ---- Whole runs ------------------------------------------------------------------

// A console with scripted answers that records what is written.
class ScriptedConsole : public headless::Console {
 public:
  ScriptedConsole(bool output_terminal, bool input_terminal,
                  std::deque<std::optional<std::string>> answers = {})
      : output_terminal_(output_terminal),
        input_terminal_(input_terminal),
        answers_(std::move(answers)) {}

  bool output_is_terminal() override { return output_terminal_; }
  bool input_is_terminal() override { return input_terminal_; }
  void out(std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      out_ += text;
      if (text.find("%  ") != std::string_view::npos) ++blocks_;
    }
    changed_.notify_all();
  }
  void err(std::string_view text) override {
    std::lock_guard lock(mutex_);
    err_ += text;
  }
  void flush() override {}
  std::optional<std::string> read_line() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (answers_.empty()) return std::nullopt;
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::string out_text() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err_text() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Waits until `count` progress blocks were written (20 s at most).
  bool wait_blocks(int count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return blocks_ >= count; });
  }

 private:
  const bool output_terminal_;
  const bool input_terminal_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::optional<std::string>> answers_;
  std::string out_;
  std::string err_;
  int reads_ = 0;
  int blocks_ = 0;
};

Profile fixed_profile() {
  Profile p;
  p.os = "linux";
  p.arch = "aarch64";
  p.cpu = "Test CPU";
  p.cores = 8;
  p.ram_gb = 61.6;
  p.gpus = {Gpu{"NVIDIA GB10", 24.0}};
  p.disk_free_gb = 100.4;
  return p;
}

// The components of the test edition: a required one, one recommended, one
// not recommended (it is not a default), one whose memory need does not fit
// the machine (not recommended either), with sizes that exercise both units.
const char* kComponents = R"([
  {"id":"runtime","name":"Veltrane Runtime","tagline":"the daemon","required":true,
   "artifacts":[{"file":"runtime.deb","method":"deb","size":1000000000,
                 "url":"http://127.0.0.1:9/runtime.deb"}]},
  {"id":"brain","name":"Starter Brain","tagline":"a first model",
   "artifacts":[{"file":"brain.gguf","method":"store","size":999999999,
                 "url":"http://127.0.0.1:9/brain.gguf"}]},
  {"id":"media","name":"Media Runtime","tagline":"images and sound","default":false,
   "artifacts":[]},
  {"id":"giant","name":"Giant Model With A Very Long Name","tagline":"too big","minRamGb":512,
   "artifacts":[]}
])";

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string())
        .set("VELTRANE_OFFLINE", "1")
        .set("VELTRANE_AUTOPLAY", std::nullopt)
        .set("VELTRANE_INSTALLERS_URL", std::nullopt);
    fs::create_directories(tmp_ / "payload");
    options_.manifest = testing::parse_or_fail(testing::manifest_text(
        kComponents, R"(,"launch":{"label":"{data}/Veltrane","linux":[]})"));
    options_.payload = Payload::directory(tmp_ / "payload");
    options_.redraw_terminal = 5ms;
    options_.redraw_piped = 5ms;
    options_.mission_wait_step = 5ms;
    options_.probes.machine = [](const std::string&) { return fixed_profile(); };
    options_.probes.disk = [](const std::string&) { return probe::DiskSpace{100.4, 500.0}; };
    options_.engine.start_tick = false;
    // The worker stand-in records the order and finishes at once.
    options_.engine.start_worker = [this](const std::shared_ptr<Engine>& e,
                                          const std::vector<std::string>& order) {
      order_ = order;
      engine::log(*e, "ok", "runtime", "Installed");
      engine::emit(*e, "engine:milestone",
                   {{"kind", "all-done"}, {"ok", all_ok_}, {"failed", json::array()}, {"t", 0}});
    };
    options_.on_engine = [this](const std::shared_ptr<Engine>& e) { engine_ = e; };
  }

  void TearDown() override {
    // The commit's downloads (to a port where nothing listens) are stopped.
    if (engine_) {
      engine::cancel_all(*engine_);
      EXPECT_TRUE(engine::wait_idle(*engine_, 20s));
    }
  }

  int run(std::vector<std::string> args, ScriptedConsole& console) {
    args.insert(args.begin(), "veltrane-platform-installer");
    return headless::run_headless(args, console, options_);
  }

  TempDir tmp_;
  ScopedEnv env_;
  headless::RunOptions options_;
  std::shared_ptr<Engine> engine_;
  std::vector<std::string> order_;
  bool all_ok_ = true;
};

TEST_F(HeadlessRun, YesWithAndWithoutDecideTheSelectionWithoutAQuestion) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {{"--yes"}, {"runtime", "brain"}},
      {{"--yes", "--with", "media", "--without", "brain"}, {"runtime", "media"}},
      // A required component named in --without is still installed.
      {{"--yes", "--with= giant , media", "--without=runtime"},
       {"runtime", "brain", "media", "giant"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SetUp();
    ScriptedConsole console(false, true);
    EXPECT_EQ(run(c.args, console), 0);
    EXPECT_EQ(order_, c.order);
    EXPECT_EQ(console.reads(), 0);
    TearDown();
    engine_.reset();
  }
}

TEST_F(HeadlessRun, QuestionsOnATerminalAndPipedInputActsLikeYes) {
  // Answers for brain (default yes), media and giant (default no).
  ScriptedConsole asked(false, true, {"n", "yep", std::nullopt});
  EXPECT_EQ(run({}, asked), 0);
  EXPECT_EQ(order_, (std::vector<std::string>{"runtime", "media"}));
  const std::string out = asked.out_text();
  EXPECT_NE(out.find("  Starter Brain — a first model (1000 MB download)? [Y/n] "), std::string::npos);
  EXPECT_NE(out.find("  Media Runtime — images and sound (included)? [y/N] "), std::string::npos);
  EXPECT_EQ(out.find("Veltrane Runtime —"), std::string::npos);  // required: never asked
  EXPECT_EQ(asked.reads(), 3);

  TearDown();
  SetUp();
  ScriptedConsole piped_input(false, false, {"n", "n", "n"});
  EXPECT_EQ(run({}, piped_input), 0);
  EXPECT_EQ(piped_input.reads(), 0);
  EXPECT_EQ(order_, (std::vector<std::string>{"runtime", "brain"}));
}

TEST_F(HeadlessRun, PipedOutputHoldsHeaderLogLinesAndSummaryWithoutEscapes) {
  all_ok_ = false;
  ScriptedConsole console(false, false);
  EXPECT_EQ(run({"--key", "openai=sk-secret-value", "--no-launch"}, console), 2);
  const std::string out = console.out_text();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find("sk-secret-value"), std::string::npos);
  EXPECT_EQ(console.err_text().find("sk-secret-value"), std::string::npos);
  EXPECT_EQ(out.rfind("\n  ORVALIS · \n  ─", 0), 0u) << out;
  EXPECT_NE(out.find("  Test CPU · 8 cores · 62 GB · NVIDIA GB10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  100 GB free for models at " + (tmp_ / "sandbox/data/Veltrane/models").string()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  ✓ [runtime] Installed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("%  "), std::string::npos);  // no progress rows in a piped log
  EXPECT_NE(out.find("\n  Finished with errors after 0m 0"), std::string::npos) << out;
  EXPECT_NE(out.find("  Open " + (tmp_ / "sandbox/data/Veltrane").string() + "/Veltrane\n"),
            std::string::npos)
      << out;
}

// The header's free space is the models folder's own: the folder the
// models go to (--models-dir, trimmed, as the commit takes it), measured on
// its own file system, not the default folder's. A folder whose space is
// not known gets no line; a blank --models-dir changes nothing.
TEST_F(HeadlessRun, TheHeaderMeasuresTheModelsFolderTheModelsGoTo) {
  const std::string chosen = (tmp_ / "small" / "models").string();
  std::vector<std::string> measured;
  options_.probes.disk = [&](const std::string& folder) -> probe::DiskSpace {
    measured.push_back(folder);
    if (folder == chosen) return {0.004, 0.1};
    if (folder.find("unknown") != std::string::npos) return {};
    return {100.4, 500.0};
  };
  const std::string default_models = (tmp_ / "sandbox/data/Veltrane/models").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // empty: no line names free space for models
  } rows[] = {
      {"a folder of its own", {"--yes", "--list", "--models-dir", " " + chosen + " "},
       "  0 GB free for models at " + chosen + "\n"},
      {"the joined form", {"--yes", "--list", "--models-dir=" + chosen}, "  0 GB free for models at " + chosen + "\n"},
      {"no folder given", {"--yes", "--list"}, "  100 GB free for models at " + default_models + "\n"},
      {"a blank folder", {"--yes", "--list", "--models-dir= "}, "  100 GB free for models at " + default_models + "\n"},
      {"a folder whose space is not known", {"--yes", "--list", "--models-dir", (tmp_ / "unknown").string()}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedConsole console(false, false);
    EXPECT_EQ(run(row.args, console), 0);
    const std::string out = console.out_text();
    if (row.line.empty()) {
      EXPECT_EQ(out.find("free for models"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(row.line), std::string::npos) << out;
      EXPECT_EQ(out.find("free for models"), out.rfind("free for models")) << out;
    }
  }
}

// Whichever names the models folder, the header's free space is that
// folder's: a live manifest from the feed that names another models folder
// (a 1 MB file system) has it measured there, not on the built-in folder's
// disk; --models-dir still names the folder over it.
TEST_F(HeadlessRun, TheHeaderMeasuresTheModelsFolderALiveManifestNames) {
  const std::string live = (tmp_ / "sandbox/data/Veltrane/live-models").string();
  const std::string chosen = (tmp_ / "chosen").string();
  testing::FeedServer feed([](const std::string&) {
    return testing::FeedServer::Reply{
        200, testing::manifest_text(kComponents, R"(,"locations":{"models":"{data}/live-models"})", "dgx", 1,
                                    "2026.9")};
  });
  env_.set("VELTRANE_OFFLINE", std::nullopt).set("VELTRANE_INSTALLERS_URL", feed.base());
  options_.probes.disk = [&](const std::string& folder) -> probe::DiskSpace {
    if (folder == live) return {0.001, 0.001};
    if (folder == chosen) return {7.2, 16.0};
    return {100.4, 500.0};
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {"the live manifest's folder", {"--yes", "--list"}, "  0 GB free for models at " + live + "\n"},
      {"--models-dir over it", {"--yes", "--list", "--models-dir", chosen}, "  7 GB free for models at " + chosen + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedConsole console(false, false);
    EXPECT_EQ(run(row.args, console), 0);
    const std::string out = console.out_text();
    EXPECT_NE(out.find(row.line), std::string::npos) << out;
    EXPECT_EQ(out.find("free for models"), out.rfind("free for models")) << out;
  }
}

TEST_F(HeadlessRun, TerminalOutputRedrawsTheProgressBlockInPlace) {
  // This worker finishes only after the block was drawn twice.
  std::thread finisher;
  ScriptedConsole console(true, false);
  options_.engine.start_worker = [&](const std::shared_ptr<Engine>& e,
                                     const std::vector<std::string>& order) {
    order_ = order;
    finisher = std::thread([&console, e] {
      console.wait_blocks(2);
      engine::emit_phase(*e, "runtime", Phase::done, "Installed");
      engine::emit(*e, "engine:milestone", {{"kind", "all-done"}, {"ok", true}});
    });
  };
  EXPECT_EQ(run({"--yes"}, console), 0);
  finisher.join();
  const std::string out = console.out_text();
  // Two rows (runtime, brain); media and giant are skipped and not shown.
  EXPECT_NE(out.find("\x1b[2A\x1b[J"), std::string::npos) << out;
  EXPECT_NE(out.find("  " + headless::pad_right("Veltrane Runtime", 26) + " " + cells(22) +
                     "  100%  Installed"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Media Runtime"), std::string::npos);
  EXPECT_NE(out.find("  Ready in 0m 0"), std::string::npos);
}

// Stopped while the progress block shows on a terminal: the block is erased,
// the terminal says that the program stops, the downloads are cancelled and
// waited for, the rows are drawn once more, and the last words say what was
// kept (here nothing: the downloads to a port where nothing listens never
// got a byte). The status is 128 + the signal; no summary, no pointer to the
// application.
TEST_F(HeadlessRun, AStopAfterTheCommitSaysWhatWasKeptAndEndsWith128PlusTheSignal) {
  std::thread stopper;
  ScriptedConsole console(true, false);
  options_.stop = std::make_shared<stop::StopRequest>();
  options_.engine.start_worker = [&](const std::shared_ptr<Engine>& e, const std::vector<std::string>& order) {
    order_ = order;
    stopper = std::thread([&console, e, stop = options_.stop] {
      console.wait_blocks(2);
      // A line logged just before the stop is printed before its words.
      engine::log(*e, "warn", "brain", "a line logged before the stop");
      EXPECT_TRUE(stop->request(SIGTERM));
      stop->request(SIGINT);  // a later one changes nothing here
    });
  };
  EXPECT_EQ(run({"--yes"}, console), 128 + SIGTERM);
  stopper.join();
  EXPECT_TRUE(engine_->closing.load());
  const std::string out = console.out_text();
  // The block is erased before the stopping line; log lines that came
  // meanwhile (a download's retry) may stand between the two, rows may not.
  const auto stopping = out.find(headless::stopping_line());
  ASSERT_NE(stopping, std::string::npos) << out;
  const auto erased = out.rfind("\x1b[2A\x1b[J", stopping);
  ASSERT_NE(erased, std::string::npos) << out;
  EXPECT_EQ(out.substr(erased, stopping - erased).find("Veltrane Runtime"), std::string::npos) << out;
  EXPECT_LT(out.find("a line logged before the stop"), stopping) << out;
  const std::string after = out.substr(stopping);
  EXPECT_NE(after.find("  " + headless::pad_right("Veltrane Runtime", 26)), std::string::npos) << out;
  const auto last = after.rfind("\n  Interrupted after 0m 0");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_TRUE(after.ends_with("s; no download was cut short.\n")) << out;
  EXPECT_EQ(out.find("Ready in"), std::string::npos);
  EXPECT_EQ(out.find("Finished with errors"), std::string::npos);
  EXPECT_EQ(out.find("  Open "), std::string::npos);
}

// Stopped before the commit: the run commits nothing and says nothing (the
// program ends where the stop came from), with 128 + the signal.
TEST_F(HeadlessRun, AStopBeforeTheCommitCommitsNothing) {
  ScriptedConsole console(false, false);
  options_.stop = std::make_shared<stop::StopRequest>();
  EXPECT_FALSE(options_.stop->request(SIGINT));  // nobody listens yet
  EXPECT_EQ(run({"--yes"}, console), 128 + SIGINT);
  EXPECT_FALSE(engine_->committed.load());
  EXPECT_TRUE(order_.empty());
  EXPECT_EQ(console.out_text().find("Stopping"), std::string::npos);
  EXPECT_EQ(console.out_text().find("Interrupted"), std::string::npos);
}

TEST_F(HeadlessRun, ListPrintsTheTableAndCommitsNothing) {
  ScriptedConsole console(false, true, {"n", "n", "n"});
  EXPECT_EQ(run({"--list", "--with", "media"}, console), 0);
  EXPECT_EQ(console.reads(), 0);
  EXPECT_FALSE(engine_->committed.load());
  const std::string out = console.out_text();
  const auto row = [](std::string id, std::string tag, std::string size, std::string name) {
    return "  " + id + std::string(22 - id.size(), ' ') + " " + tag +
           std::string(12 - tag.size(), ' ') + " " + size + std::string(18 - size.size(), ' ') +
           " " + name + "\n";
  };
  EXPECT_NE(out.find(row("runtime", "required", "1.0 GB download", "Veltrane Runtime")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(row("brain", "recommended", "1000 MB download", "Starter Brain")),
            std::string::npos);
  EXPECT_NE(out.find(row("media", "optional", "included", "Media Runtime")), std::string::npos);
  EXPECT_NE(out.find(row("giant", "optional", "included", "Giant Model With A Very Long Name")),
            std::string::npos);
  EXPECT_EQ(out.find("Ready in"), std::string::npos);
}

TEST_F(HeadlessRun, ARefusedCommitEndsWithOneOnStandardError) {
  options_.on_engine = [this](const std::shared_ptr<Engine>& e) {
    engine_ = e;
    e->committed = true;  // as if an install had already started
  };
  ScriptedConsole console(false, false);
  EXPECT_EQ(run({"--yes"}, console), 1);
  EXPECT_EQ(console.err_text(), "  Install already started\n");
  EXPECT_TRUE(order_.empty());
  EXPECT_EQ(console.out_text().find("Ready in"), std::string::npos);
}

TEST_F(HeadlessRun, ABuiltInComponentTheLiveManifestLacksNeitherStopsNorBreaksTheRun) {
  // The feed's copy of the edition knows only the runtime and the giant.
  testing::FeedServer feed([](const std::string&) {
    return testing::FeedServer::Reply{
        200, testing::manifest_text(R"([{"id":"runtime","name":"Runtime","required":true,
                                         "artifacts":[]},
                                        {"id":"giant","name":"Giant","artifacts":[]}])")};
  });
  env_.set("VELTRANE_OFFLINE", std::nullopt).set("VELTRANE_INSTALLERS_URL", feed.base());

  ScriptedConsole listed(false, false);
  EXPECT_EQ(run({"--list"}, listed), 0);
  // Listed from the built-in list; brain has no size and no recommendation.
  EXPECT_NE(listed.out_text().find("  brain                  optional     included           "
                                   "Starter Brain\n"),
            std::string::npos)
      << listed.out_text();

  TearDown();
  SetUp();
  env_.set("VELTRANE_OFFLINE", std::nullopt).set("VELTRANE_INSTALLERS_URL", feed.base());
  ScriptedConsole asked(false, true, {"y", "", ""});
  EXPECT_EQ(run({"--with", "media"}, asked), 0);
  // brain was asked about with the default no and chosen; giant took the
  // adopted manifest's recommendation (it asks for no memory there); the
  // commit passes over the ids the adopted manifest does not know.
  EXPECT_NE(asked.out_text().find("  Starter Brain — a first model (included)? [y/N] "),
            std::string::npos)
      << asked.out_text();
  EXPECT_NE(asked.out_text().find("  Giant Model With A Very Long Name — too big (included)? [Y/n] "),
            std::string::npos);
  EXPECT_EQ(order_, (std::vector<std::string>{"runtime", "giant"}));
}

TEST_F(HeadlessRun, MissionFromTheCommandLine) {
  // A blank mission is refused on standard error and the install goes on.
  ScriptedConsole blank(false, false);
  EXPECT_EQ(run({"--yes", "--mission", "   "}, blank), 0);
  EXPECT_EQ(blank.err_text(), "  ! mission: Write a mission first\n");

  // A real one is saved with the given window; nothing is printed for it.
  TearDown();
  SetUp();
  ScriptedConsole saved(false, false);
  EXPECT_EQ(run({"--yes", "--mission=Summarise my notes", "--mission-window", "now",
                 "--mission-window", "quiet"},
                saved),
            0);
  EXPECT_EQ(saved.err_text(), "");
  const auto file = tmp_ / "sandbox/data/Veltrane/first-mission.json";
  const auto doc = parse_json(testing::read_text(file));
  ASSERT_TRUE(doc.has_value()) << file;
  EXPECT_EQ((*doc)["mission"], "Summarise my notes");
  EXPECT_EQ((*doc)["window"], "now");
}

TEST_F(HeadlessRun, TheWaitForAMissionStillBeingPostedIsBounded) {
  options_.mission_waits = 3;
  options_.mission_wait_step = 1ms;
  options_.on_engine = [this](const std::shared_ptr<Engine>& e) {
    engine_ = e;
    // A mission that its task never gets to post.
    e->mission.set(PendingMission{"text", "quiet", 1});
    e->mission_running = true;
  };
  ScriptedConsole console(false, false);
  EXPECT_EQ(run({"--yes"}, console), 0);
  EXPECT_NE(console.out_text().find("  Ready in 0m 0"), std::string::npos);
}

// A stop while a download's HEAD waits for a server that never answers: the
// first HEAD (choosing the URL) or the download's own (the size check before
// the transfer). The HEAD is cut short as a GET would be, and the run ends
// at once. The HEADs' own limits (and the wait for the downloads) are
// lengthened to a minute so that only the cut can end it in time.
TEST_F(HeadlessRun, AStopDuringAHeadThatNeverAnswersEndsAtOnce) {
  const fetch::Timing before = fetch::timing();
  struct Restore {
    fetch::Timing timing;
    ~Restore() { fetch::set_timing(timing); }
  } restore{before};
  fetch::Timing waits = before;
  waits.mirror_probe_limit = 60s;
  waits.head_limit = 60s;
  fetch::set_timing(waits);

  for (const int held : {1, 2}) {
    SCOPED_TRACE(held == 1 ? "the HEAD choosing the URL" : "the download's own HEAD");
    TearDown();
    SetUp();
    options_.close_wait = 60s;
    testing::TestHttpServer server;
    server.add_file("/brain.gguf", 5000, 7);
    server.hold("/brain.gguf", "HEAD", held);
    options_.manifest = testing::parse_or_fail(testing::manifest_text(
        R"([{"id":"brain","name":"Starter Brain","tagline":"a first model","required":true,
             "artifacts":[{"file":"brain.gguf","method":"store","size":5000,"dest":"{models}",
                           "url":")" + server.url("/brain.gguf") + R"("}]}])"));
    // The worker never finishes: only the stop ends the run.
    options_.engine.start_worker = [this](const std::shared_ptr<Engine>&, const std::vector<std::string>& order) {
      order_ = order;
    };
    options_.stop = std::make_shared<stop::StopRequest>();
    std::optional<Clock::time_point> asked;
    std::thread stopper([&] {
      // (On a HEAD that never came the run is stopped all the same.)
      if (server.wait_requests("/brain.gguf", "HEAD", held, 30s)) asked = Clock::now();
      EXPECT_TRUE(options_.stop->request(SIGINT));
    });
    ScriptedConsole console(false, false);
    EXPECT_EQ(run({"--yes"}, console), 128 + SIGINT);
    const auto ended = Clock::now();
    stopper.join();
    ASSERT_TRUE(asked.has_value()) << console.out_text();
    // Well before either limit (a minute): the cancel wakes the request.
    EXPECT_LT(ended - *asked, 5s) << console.out_text();
    const std::string out = console.out_text();
    EXPECT_EQ(out.find("not stopped in time"), std::string::npos) << out;
    EXPECT_NE(out.find("no download was cut short"), std::string::npos) << out;
    server.release_hold("/brain.gguf");
  }
}

// The program's own HTTP client, with one thing added: its wake, which the
// cancel of a stop calls, returns only once `after_wake` has returned. A
// test holds the stop's thread there, between the cancel and what follows.
class WakeHoldingClient final : public http::Client {
 public:
  WakeHoldingClient(std::shared_ptr<http::Client> inner, std::function<void()> after_wake)
      : inner_(std::move(inner)), after_wake_(std::move(after_wake)) {}

  Result<http::Response> get(const std::string& url, std::chrono::milliseconds timeout,
                             std::size_t max_body) const override {
    return inner_->get(url, timeout, max_body);
  }
  Result<http::ResponseHead> head(const std::string& url, std::chrono::milliseconds timeout) const override {
    return inner_->head(url, timeout);
  }
  Result<http::ResponseHead> head_cancellable(const std::string& url, std::chrono::milliseconds timeout,
                                              const std::function<bool()>& abort_when) const override {
    return inner_->head_cancellable(url, timeout, abort_when);
  }
  Result<http::StreamEnd, http::StreamError> stream(const http::StreamRequest& request,
                                                    http::BodySink& sink) const override {
    return inner_->stream(request, sink);
  }
  void wake() const override {
    inner_->wake();
    after_wake_();
  }

 private:
  std::shared_ptr<http::Client> inner_;
  std::function<void()> after_wake_;
};

// A stop reads as a stop whichever path ends the run. Here the worker ends
// the install at once when a stop has cancelled its download: once the
// download has ended, it announces "all-done" (not ok), and the stop's
// thread is held in the cancel until it has, so the end of the install
// always comes before anything else of the stop (as it may on a busy
// machine). The run still says that it stops and what the download kept,
// offers nothing to open, and ends with 128 + the signal: for SIGINT,
// SIGTERM and SIGHUP 4.3 kB into a 40 kB model that then stalls, and for a
// Ctrl-C while the download's HEAD waits on a server that never answers.
// The piped output's redraw is a minute, so only the end of the install or
// the stop wakes the run.
TEST_F(HeadlessRun, AStopReadsAsAStopWhenTheInstallEndsFirst) {
  struct Row {
    const char* name;
    int signal;
    bool head_held;  // else the body stalls after kHeld bytes
    const char* kept;
  };
  constexpr std::uint64_t kSize = 40'000;
  constexpr std::uint64_t kHeld = 4'300;
  const Row rows[] = {
      {"SIGINT", SIGINT, false, "    brain.gguf  4.3 kB of 40.0 kB\n"},
      {"SIGTERM", SIGTERM, false, "    brain.gguf  4.3 kB of 40.0 kB\n"},
      {"SIGHUP", SIGHUP, false, "    brain.gguf  4.3 kB of 40.0 kB\n"},
      {"SIGINT during a HEAD", SIGINT, true, "s; no download was cut short.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    fs::remove_all(tmp_ / "sandbox");  // no row resumes what the last one kept
    SetUp();
    options_.redraw_piped = 60s;
    testing::TestHttpServer server;
    testing::FileBehaviour stalling;
    stalling.throttle = 4'000;
    stalling.fault_times = -1;
    stalling.stall_after = kHeld;
    stalling.stall_for = std::chrono::minutes(5);
    server.add_file("/brain.gguf", kSize, 7, stalling);
    if (row.head_held) server.hold("/brain.gguf", "HEAD", 1);
    options_.manifest = testing::parse_or_fail(testing::manifest_text(
        R"([{"id":"brain","name":"Starter Brain","tagline":"a first model","required":true,
             "artifacts":[{"file":"brain.gguf","method":"store","size":40000,"dest":"{models}",
                           "url":")" + server.url("/brain.gguf") + R"("}]}])",
        R"(,"launch":{"label":"{data}/Veltrane","linux":[]})"));

    // The worker: once the stop has cancelled the download and the download
    // has ended, the install ends, not ok.
    struct Said {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
    };
    auto said = std::make_shared<Said>();
    std::thread worker;
    options_.engine.start_worker = [&, said](const std::shared_ptr<Engine>& e, const std::vector<std::string>& order) {
      order_ = order;
      worker = std::thread([e, said] {
        const auto running = [&e] {
          return e->jobs.with([](const std::map<std::string, std::shared_ptr<Job>>& jobs) {
            return std::any_of(jobs.begin(), jobs.end(), [](const auto& entry) {
              const Job& job = *entry.second;
              return job.started.load() && !job.outcome.closed() && job.outcome.get().pending();
            });
          });
        };
        const auto until = Clock::now() + 30s;
        while ((!e->closing.load() || running()) && Clock::now() < until) std::this_thread::sleep_for(2ms);
        engine::emit(*e, "engine:milestone",
                     {{"kind", "all-done"}, {"ok", false}, {"failed", json::array({"brain"})}, {"t", 0}});
        std::lock_guard lock(said->mutex);
        said->done = true;
        said->cv.notify_all();
      });
    };
    auto own = http::Client::create();
    ASSERT_TRUE(own.has_value());
    options_.engine.client = std::make_shared<WakeHoldingClient>(*own, [said] {
      std::unique_lock lock(said->mutex);
      said->cv.wait_for(lock, 30s, [&] { return said->done; });
    });

    options_.stop = std::make_shared<stop::StopRequest>();
    std::thread stopper([&] {
      if (row.head_held) {
        EXPECT_TRUE(server.wait_requests("/brain.gguf", "HEAD", 1, 30s));
      } else {
        const auto until = Clock::now() + 30s;
        while (server.bytes_sent() < kHeld && Clock::now() < until) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(server.bytes_sent(), kHeld);
        EXPECT_TRUE(server.wait_all_read());
      }
      EXPECT_TRUE(options_.stop->request(row.signal));
    });
    ScriptedConsole console(false, false);
    EXPECT_EQ(run({"--yes"}, console), 128 + row.signal);
    stopper.join();
    if (worker.joinable()) worker.join();
    const std::string out = console.out_text();
    EXPECT_NE(out.find(headless::stopping_line()), std::string::npos) << out;
    EXPECT_NE(out.find("\n  Interrupted after 0m 0"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(row.kept)) << out;
    EXPECT_EQ(out.find("Finished with errors"), std::string::npos) << out;
    EXPECT_EQ(out.find("Ready in"), std::string::npos) << out;
    EXPECT_EQ(out.find("  Open "), std::string::npos) << out;
    EXPECT_EQ(out.find("  ✗ "), std::string::npos) << out;
    if (row.head_held) server.release_hold("/brain.gguf");
  }
}

// The near miss: an install that ended before the stop came (here the
// worker announces "all-done" and only then is the program stopped, as in
// the wait for a first mission) reads as its end, with the pointer to the
// application; the status is still the stop's.
TEST_F(HeadlessRun, AnInstallThatEndedBeforeTheStopReadsAsItsEnd) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "ready" : "finished with errors");
    TearDown();
    SetUp();
    options_.redraw_piped = 60s;
    options_.stop = std::make_shared<stop::StopRequest>();
    options_.engine.start_worker = [&, ok](const std::shared_ptr<Engine>& e, const std::vector<std::string>& order) {
      order_ = order;
      engine::emit(*e, "engine:milestone", {{"kind", "all-done"}, {"ok", ok}, {"failed", json::array()}, {"t", 0}});
      EXPECT_TRUE(options_.stop->request(SIGTERM));
    };
    ScriptedConsole console(false, false);
    EXPECT_EQ(run({"--yes"}, console), 128 + SIGTERM);
    const std::string out = console.out_text();
    EXPECT_NE(out.find(ok ? "\n  Ready in 0m 0" : "\n  Finished with errors after 0m 0"), std::string::npos) << out;
    EXPECT_NE(out.find("  Open " + (tmp_ / "sandbox/data/Veltrane").string() + "/Veltrane\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Stopping"), std::string::npos) << out;
    EXPECT_EQ(out.find("Interrupted"), std::string::npos) << out;
  }
}

// A stop while packages are being installed as administrator: the helper
// finishes the transaction after the program has gone, and the last lines
// say so.
TEST_F(HeadlessRun, AStopDuringThePackageTransactionSaysItFinishesInTheBackground) {
  // A Ctrl-C once `comp` is installing with `words` and two blocks have been
  // written; what the run said, once it has ended with 130.
  const auto stopped_while = [this](const char* comp, const char* words) {
    std::thread stopper;
    ScriptedConsole console(true, false);
    options_.stop = std::make_shared<stop::StopRequest>();
    options_.engine.start_worker = [&, comp, words](const std::shared_ptr<Engine>& e,
                                                    const std::vector<std::string>& order) {
      order_ = order;
      engine::emit_phase(*e, comp, Phase::installing, words);
      stopper = std::thread([&console, stop = options_.stop] {
        console.wait_blocks(2);
        EXPECT_TRUE(stop->request(SIGINT));
      });
    };
    EXPECT_EQ(run({"--yes"}, console), 128 + SIGINT);
    stopper.join();
    return console.out_text();
  };
  const std::string out = stopped_while("runtime", "Installing package");
  EXPECT_TRUE(out.ends_with("s; no download was cut short.\n"
                            "  The package installation under way (Veltrane Runtime) finishes in the background: "
                            "let it end before the next run.\n"))
      << out;
  // A component that installs no package (a model file being placed) is
  // not named.
  TearDown();
  SetUp();
  const std::string placing = stopped_while("brain", "Placing model files");
  EXPECT_TRUE(placing.ends_with("s; no download was cut short.\n")) << placing;
}

}  // namespace headless_test
}  // namespace veltrane::installer
