// What the failed components of an install need before another run can
// bring them, as the snapshot says it once for both faces (`mends`): what
// to mend first and where (each face ends each of these with its own
// "then …"), the downloads that were deleted, how many failures another run
// resumes, and what only a server can mend. Every folder, file, owner and
// holder is named once however many components it refused; a cause that
// names too little, or a stop, is a failure another run resumes.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine_test_support.hpp"
#include "test_env.hpp"
#include "veltrane/installer/core/snapshot.hpp"

namespace veltrane::installer {
namespace mends_test {

using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;
using Cause = FailureCause;
using Kind = Cause::Kind;

// Eighty-one letters is one past the bound on a shown name, so the row "a name past the bound"
// expects this name cut to kCutName.
const std::string kLongName(81, 'n');
// Seventy-nine letters and an ellipsis give 80 characters, the same count as the 80-letter
// "eighty" name, which is expected whole.
const std::string kCutName = std::string(79, 'n') + "…";

// Components in manifest order; the names are what the mends say.
const std::string kComponents = R"([
  {"id":"brain","name":"Starter Brain","artifacts":[]},
  {"id":"runtime","name":"Veltrane Runtime","artifacts":[]},
  {"id":"extra","name":"Extra","artifacts":[]},
  {"id":"a","name":"A","artifacts":[]},{"id":"b","name":"B","artifacts":[]},
  {"id":"c","name":"C","artifacts":[]},{"id":"d","name":"D","artifacts":[]},
  {"id":"long","name":")" + kLongName + R"(","artifacts":[]},
  {"id":"eighty","name":")" + std::string(80, 'e') + R"(","artifacts":[]}])";

// The path defaults to empty, which makes a cause that names no folder or file;
// WhatAnotherRunResumes expects each such cause of a kind whose mend needs a path to count as one
// resumable failure.
Cause at(Kind kind, std::string path = {}) { return Cause(kind, std::move(path)); }
// The default folder is the folder of kLock, so rows that leave it out share one folder. Only a
// pid from 1 to the largest 32-bit value is named; 0, -1 and pid_max + 1 fall back to the wording
// for an unnamed installer in that folder.
Cause holder(long pid, std::string folder = "/m/.installer") {
  Cause c(Kind::folder_taken, std::move(folder));
  c.pid = pid;
  return c;
}
// An empty owner gives the wording "have its owner remove …". An empty file makes the failure one
// that another run resumes.
Cause lock_of(std::string owner, std::string file) {
  Cause c(Kind::lock_unreadable, std::move(file));
  c.owner = std::move(owner);
  return c;
}

// One failed component: its id, its cause, and whether the failure was the
// cancel of its download.
struct Failed {
  // Must be an id from kComponents, because the deleted and server mends name the component by its
  // manifest name, for example "brain" as "Starter Brain".
  std::string id;
  Cause cause;
  // Passed on to emit_phase as the stop flag. A stopped failure counts toward "resume" whatever
  // its cause, as the rows with a full disk and a checksum show.
  bool stopped = false;
};

// Builds a fresh temp folder, environment and engine on each call, so no row sees the phases of
// another. Returns the snapshot's "mends" member, or a null json when the snapshot has none; the
// last check of WhatAnotherRunResumes relies on that null.
json mends_of(const std::vector<Failed>& failed, const std::vector<std::string>& done = {}) {
  TempDir tmp;
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", (tmp / "sandbox").string()).set("VELTRANE_OFFLINE", "");
  auto engine = testing::test_engine(testing::parse_or_fail(testing::manifest_text(kComponents)), tmp / "payload",
                                     std::make_shared<RecordingSink>());
  // Done phases go in before the failures. The "d" passed by WhatAnotherRunResumes thus stands
  // beside every row and must add nothing to the mends.
  for (const auto& id : done) engine::emit_phase(*engine, id, Phase::done, "Installed");
  // The message "<id>: failed" never appears in any expected mend, so every wording checked comes
  // from the cause, the stop flag and the component name.
  for (const auto& f : failed) engine::emit_phase(*engine, f.id, Phase::error, f.id + ": failed", f.stopped, f.cause);
  const json snapshot = engine::build_snapshot(*engine);
  return snapshot.contains("mends") ? snapshot["mends"] : json();
}

// The arguments come in the order first, servers, resume, deleted. Leaving them out means no first
// mends, no server mends, nothing to resume and a null "deleted", which is how each expected value
// states what is absent.
json mends(std::vector<std::string> first, std::vector<std::string> servers = {}, std::uint64_t resume = 0,
           json deleted = nullptr) {
  return {{"first", first}, {"servers", servers}, {"resume", resume}, {"deleted", std::move(deleted)}};
}

// The check word is "checksum" when every deleted download failed its checksum, and "check" once a
// too-long file is among them. Count 1 takes "download … its … was", and more than one take
// "downloads … their …s … were".
json deleted(std::uint64_t count, const char* check, std::string words) {
  return {{"count", count}, {"check", check}, {"words", std::move(words)}};
}

const std::string kLock = "/m/.installer/.veltrane-installer.lock";
// The singular tail. The rows with two or three pids spell out their own plural form, "finish, or
// bring them back with fg if they are stopped,".
const std::string kFinish = " finish, or bring it back with fg if it is stopped,";

// Each first-mend kind gathers the folders, files, pids or owners of all failed components, drops
// repeats and joins them with commas and a final "and", for example three disks as "/m, /c and
// /q". The last row shows the mends come in a fixed order of kinds, not in the order of the
// failures. That order is disk, writable, named installer, unnamed installer, in the way, lock
// file. A named and an unnamed installer make two separate mends, as do lock files of different
// owners.
TEST(Mends, WhatToMendFirstNamesEachFolderFileAndHolderOnce) {
  // Held in a long so that pid_max + 1 is formed without overflow and reaches the engine as a
  // value just past the range.
  const long pid_max = std::numeric_limits<std::int32_t>::max();
  const struct {
    const char* name;
    std::vector<Failed> failed;
    json said;
  } rows[] = {
      {"a full disk", {{"brain", at(Kind::disk_full, "/m/.installer")}}, mends({"free space on /m/.installer"})},
      {"two full disks in one folder",
       {{"brain", at(Kind::disk_full, "/m/.installer")}, {"runtime", at(Kind::disk_full, "/m/.installer")}},
       mends({"free space on /m/.installer"})},
      {"two full disks",
       {{"brain", at(Kind::disk_full, "/m/.installer")}, {"runtime", at(Kind::disk_full, "/c/DGX")}},
       mends({"free space on /m/.installer and /c/DGX"})},
      {"three full disks",
       {{"brain", at(Kind::disk_full, "/m")}, {"runtime", at(Kind::disk_full, "/c")}, {"a", at(Kind::disk_full, "/q")}},
       mends({"free space on /m, /c and /q"})},
      {"a folder and a file that cannot be written",
       {{"brain", at(Kind::not_writable, "/ro")}, {"runtime", at(Kind::not_writable, "/d/x: y/r.deb.part")}},
       mends({"make /ro and /d/x: y/r.deb.part writable"})},
      {"another installer, named", {{"brain", holder(4242)}},
       mends({"let the installer with pid 4242" + kFinish})},
      {"one installer that refused two components", {{"brain", holder(4242)}, {"runtime", holder(4242)}},
       mends({"let the installer with pid 4242" + kFinish})},
      {"one installer that refused two components in two folders",
       {{"brain", holder(4242)}, {"runtime", holder(4242, "/c/DGX")}},
       mends({"let the installer with pid 4242" + kFinish})},
      {"two installers", {{"brain", holder(4242)}, {"runtime", holder(4243, "/c/DGX")}},
       mends({"let the installers with pids 4242 and 4243 finish, or bring them back with fg if they are stopped,"})},
      {"three installers, one of them twice",
       {{"brain", holder(4242)}, {"runtime", holder(4243)}, {"a", holder(4242)}, {"b", holder(4244)}},
       mends({"let the installers with pids 4242, 4243 and 4244 finish, or bring them back with fg if they are "
              "stopped,"})},
      {"another installer, unnamed", {{"brain", at(Kind::folder_taken, "/m/.installer")}},
       mends({"let the other installer downloading into /m/.installer" + kFinish})},
      {"two folders taken, unnamed, one twice",
       {{"brain", at(Kind::folder_taken, "/m/.installer")}, {"runtime", at(Kind::folder_taken, "/c/DGX")},
        {"a", at(Kind::folder_taken, "/m/.installer")}},
       mends({"let the other installer downloading into /m/.installer and /c/DGX" + kFinish})},
      {"one named and one not", {{"brain", holder(4242)}, {"runtime", at(Kind::folder_taken, "/c/DGX")}},
       mends({"let the installer with pid 4242" + kFinish,
              "let the other installer downloading into /c/DGX" + kFinish})},
      // The pid is named only within the range of a process id.
      {"the largest pid", {{"brain", holder(pid_max)}},
       mends({"let the installer with pid " + std::to_string(pid_max) + kFinish})},
      {"a pid past the largest", {{"brain", holder(pid_max + 1)}},
       mends({"let the other installer downloading into /m/.installer" + kFinish})},
      {"pid 1", {{"brain", holder(1)}}, mends({"let the installer with pid 1" + kFinish})},
      {"pid 0", {{"brain", holder(0)}}, mends({"let the other installer downloading into /m/.installer" + kFinish})},
      {"pid -1", {{"brain", holder(-1)}},
       mends({"let the other installer downloading into /m/.installer" + kFinish})},
      {"one read-only folder under two components",
       {{"brain", at(Kind::not_writable, "/ro")}, {"runtime", at(Kind::not_writable, "/ro")}},
       mends({"make /ro writable"})},
      {"something in the way", {{"brain", at(Kind::in_the_way, kLock)}}, mends({"remove " + kLock})},
      {"one thing in the way of two components",
       {{"brain", at(Kind::in_the_way, kLock)}, {"runtime", at(Kind::in_the_way, kLock)}}, mends({"remove " + kLock})},
      {"a lock file of another user", {{"brain", lock_of("root", kLock)}},
       mends({"have root remove " + kLock + " or make it readable"})},
      {"two lock files of one user, one twice",
       {{"brain", lock_of("root", kLock)}, {"runtime", lock_of("root", "/c/.veltrane-installer.lock")},
        {"a", lock_of("root", kLock)}},
       mends({"have root remove " + kLock + " and /c/.veltrane-installer.lock or make them readable"})},
      {"lock files of two users and one without an owner",
       {{"brain", lock_of("root", kLock)}, {"runtime", lock_of("ann", "/c/l")}, {"a", lock_of("", "/q/l")}},
       mends({"have root remove " + kLock + " or make it readable", "have ann remove /c/l or make it readable",
              "have its owner remove /q/l or make it readable"})},
      {"each kind once, in the order of their mends",
       {{"brain", lock_of("root", kLock)}, {"runtime", at(Kind::in_the_way, "/w")}, {"a", holder(7)},
        {"b", at(Kind::folder_taken, "/t")}, {"c", at(Kind::not_writable, "/ro")}, {"d", at(Kind::disk_full, "/f")}},
       mends({"free space on /f", "make /ro writable", "let the installer with pid 7" + kFinish,
              "let the other installer downloading into /t" + kFinish, "remove /w",
              "have root remove " + kLock + " or make it readable"})},
  };
  // Every row calls mends_of, which builds its own engine, so the rows can be run in any order.
  for (const auto& row : rows) {
    // Puts the row's name into any failure message, since all rows share one EXPECT.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mends_of(row.failed), row.said);
  }
}

// Checksum and too-long failures merge into one "deleted" entry. The names are comma-joined with
// no "and": four are listed whole, while five show three and "and 2 more". Each server fault kind
// gives its own sentence, singular or plural, in the order no-resume, redirects, sizes. The row
// "every server fault once, in order" feeds them reversed to prove that. None of these failures
// adds to "resume".
TEST(Mends, DeletedDownloadsAndWhatOnlyAServerCanMend) {
  const struct {
    const char* name;
    std::vector<Failed> failed;
    json said;
  } rows[] = {
      {"one checksum", {{"brain", at(Kind::checksum)}},
       mends({}, {}, 0, deleted(1, "checksum", "the download of Starter Brain failed its checksum and was deleted"))},
      {"a longer file", {{"runtime", at(Kind::too_long)}},
       mends({}, {}, 0, deleted(1, "check", "the download of Veltrane Runtime failed its check and was deleted"))},
      {"a checksum and a longer file", {{"brain", at(Kind::checksum)}, {"runtime", at(Kind::too_long)}},
       mends({}, {}, 0,
             deleted(2, "check",
                     "the downloads of Starter Brain, Veltrane Runtime failed their checks and were deleted"))},
      {"four of them", {{"a", at(Kind::checksum)}, {"b", at(Kind::checksum)}, {"c", at(Kind::checksum)},
                        {"d", at(Kind::checksum)}},
       mends({}, {}, 0, deleted(4, "checksum", "the downloads of A, B, C, D failed their checksums and were deleted"))},
      {"five of them", {{"extra", at(Kind::checksum)}, {"a", at(Kind::checksum)}, {"b", at(Kind::checksum)},
                        {"c", at(Kind::checksum)}, {"d", at(Kind::checksum)}},
       mends({}, {}, 0,
             deleted(5, "checksum", "the downloads of Extra, A, B and 2 more failed their checksums and were deleted"))},
      {"a name past the bound", {{"long", at(Kind::checksum)}},
       mends({}, {}, 0, deleted(1, "checksum", "the download of " + kCutName + " failed its checksum and was deleted"))},
      {"a name at the bound", {{"eighty", at(Kind::checksum)}},
       mends({}, {}, 0,
             deleted(1, "checksum", "the download of " + std::string(80, 'e') + " failed its checksum and was deleted"))},
      {"a server that does not resume", {{"brain", at(Kind::no_resume)}},
       mends({}, {"the server of Starter Brain does not resume and its link keeps dropping: try later or over a "
                  "steadier connection"})},
      {"two such servers", {{"brain", at(Kind::no_resume)}, {"extra", at(Kind::no_resume)}},
       mends({}, {"the servers of Starter Brain, Extra do not resume and their links keep dropping: try later or "
                  "over a steadier connection"})},
      {"redirects", {{"extra", at(Kind::redirects)}},
       mends({}, {"the server of Extra answers with redirects that cannot be followed: try later"})},
      {"two servers with redirects", {{"runtime", at(Kind::redirects)}, {"extra", at(Kind::redirects)}},
       mends({}, {"the servers of Veltrane Runtime, Extra answer with redirects that cannot be followed: try later"})},
      {"sizes that disagree", {{"brain", at(Kind::sizes_disagree)}},
       mends({}, {"the server of Starter Brain sends a file of another size than the manifest says: try later"})},
      {"two whose sizes disagree", {{"brain", at(Kind::sizes_disagree)}, {"runtime", at(Kind::sizes_disagree)}},
       mends({}, {"the servers of Starter Brain, Veltrane Runtime send files of other sizes than the manifest says: "
                  "try later"})},
      {"every server fault once, in order",
       {{"brain", at(Kind::sizes_disagree)}, {"runtime", at(Kind::redirects)}, {"extra", at(Kind::no_resume)}},
       mends({}, {"the server of Extra does not resume and its link keeps dropping: try later or over a steadier "
                  "connection",
                  "the server of Veltrane Runtime answers with redirects that cannot be followed: try later",
                  "the server of Starter Brain sends a file of another size than the manifest says: try later"})},
  };
  // Same loop as the first test; each row's expectation is the whole mends object, so a stray
  // first mend or resume count fails it too.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mends_of(row.failed), row.said);
  }
}

// Near misses: a failure a rerun mends, a stop whatever it met, a cause that
// names no folder or file where its mend needs one; each is one failure
// another run resumes. Nothing failed: the snapshot says nothing of mends.
TEST(Mends, WhatAnotherRunResumes) {
  const struct {
    const char* name;
    std::vector<Failed> failed;
    json said;
  } rows[] = {
      {"a failure without a cause", {{"brain", Cause()}}, mends({}, {}, 1)},
      {"a stop that met a full disk", {{"brain", at(Kind::disk_full, "/m"), true}}, mends({}, {}, 1)},
      {"a stop that met a checksum", {{"brain", at(Kind::checksum), true}}, mends({}, {}, 1)},
      {"a full disk that names no folder", {{"brain", at(Kind::disk_full)}}, mends({}, {}, 1)},
      {"a folder that cannot be written, unnamed", {{"brain", at(Kind::not_writable)}}, mends({}, {}, 1)},
      {"another installer in no folder", {{"brain", holder(4242, "")}}, mends({}, {}, 1)},
      {"nothing in the way named", {{"brain", at(Kind::in_the_way)}}, mends({}, {}, 1)},
      {"a lock file not named", {{"brain", lock_of("root", "")}}, mends({}, {}, 1)},
      {"beside a full disk", {{"brain", Cause()}, {"runtime", at(Kind::disk_full, "/m")}, {"extra", Cause()}},
       mends({"free space on /m"}, {}, 2)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Runs with "d" done on every row, so a finished component never counts toward "resume".
    EXPECT_EQ(mends_of(row.failed, {"d"}), row.said);
  }
  // No failure and two finished components: the snapshot has no "mends" member, so mends_of gives
  // a null json.
  EXPECT_EQ(mends_of({}, {"brain", "runtime"}), json());
}

}  // namespace mends_test
}  // namespace veltrane::installer
