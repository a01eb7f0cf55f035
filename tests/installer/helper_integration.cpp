// The built installer: its entry, and its privileged helper started with
// --elevated-serve as the client starts it. The ownership tests need root
// (CI runs as root); everything happens inside a sandbox folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "helper_support.hpp"
#include "test_env.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/sealed.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"
#include "veltrane/installer/keys/key_stores.hpp"

using veltrane::json;
using namespace veltrane::installer::testing;
namespace fs = std::filesystem;
namespace sealed = veltrane::sealed;

namespace {

constexpr uid_t kNobody = 65534;

const char* kHelp =
    "Veltrane platform installer\n"
    "\n"
    "  (no flags)            open the installer window\n"
    "  --headless            install from the terminal (automatic over SSH)\n"
    "  --yes                 accept the recommended selection without asking\n"
    "  --with a,b            add components by id\n"
    "  --without a,b         drop optional components by id\n"
    "  --models-dir DIR      where model packs go\n"
    "  --key provider=value  store a provider key (anthropic, openai, google, openrouter, xai, "
    "opencode-go)\n"
    "  --mission \"text\"      queue your first night as soon as the runtime is up\n"
    "  --mission-window W    quiet (tonight, default) or now\n"
    "  --no-launch           don't open the app at the end\n"
    "  --list                show components and exit\n"
    "  --version\n";

struct Stat {
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned mode = 0;
  bool regular = false;
};
Stat stat_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777), S_ISREG(st.st_mode) != 0};
}

std::string q(const fs::path& p) { return json(p.string()).dump(); }

// A sandbox the unprivileged user can enter (the test's own temporary folder
// is private to root).
class Sandbox {
 public:
  Sandbox() {
    char t[] = "/tmp/veltrane-helper-XXXXXX";
    if (::mkdtemp(t) != nullptr) root_ = t;
    ::chmod(root_.c_str(), 0755);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path operator/(const std::string& n) const { return root_ / n; }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"VELTRANE_SANDBOX", root_.string()}};
  }

 private:
  fs::path root_;
};

void skip_unless_root() {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper's ownership changes need root";
}

}  // namespace

// ------------------------------------------------------------------ entry

TEST(InstallerEntry, VersionAndHelp) {
  auto v = run_installer({"--version"});
  EXPECT_EQ(v.status.code, 0);
  EXPECT_EQ(v.out, "veltrane-platform-installer 1.0.1 (dgx)\n");
  auto both = run_installer({"--help", "--version"});
  EXPECT_EQ(both.out, "veltrane-platform-installer 1.0.1 (dgx)\n");
  for (const char* flag : {"--help", "-h"}) {
    auto h = run_installer({flag});
    EXPECT_EQ(h.status.code, 0);
    EXPECT_EQ(h.out, kHelp);
    EXPECT_EQ(h.err, "");
  }
}

TEST(InstallerEntry, TaskFileInBothFormsAndItsFailures) {
  TempDir t;
  const fs::path task = t / "task.json";
  write_text(task, "\n  {\"ops\": [{\"op\": \"run\",\n \"argv\": [\"touch\", " + q(t / "ran") + "]}]}\n\n");
  auto spaced = run_installer({"--yes", "--elevated-task", task.string()});
  EXPECT_EQ(spaced.status.code, 0) << spaced.err;
  EXPECT_EQ(spaced.out, "");
  EXPECT_TRUE(fs::exists(t / "ran"));
  fs::remove(t / "ran");
  auto joined = run_installer({"--elevated-task=" + task.string(), "--version"});
  EXPECT_EQ(joined.status.code, 0) << joined.err;
  EXPECT_EQ(joined.out, "");
  EXPECT_TRUE(fs::exists(t / "ran"));

  auto missing = run_installer({"--elevated-task", (t / "nope.json").string()});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_EQ(missing.err,
            "elevated task failed: read task: No such file or directory (os error 2)\n");
  EXPECT_EQ(missing.out, "");

  write_text(t / "bad.json", "{\"ops\": [{\"op\": \"keys\", \"dir\": 1, \"keys\": {\"a\": \"sk-hidden\"}}]}");
  auto bad = run_installer({"--elevated-task", (t / "bad.json").string()});
  EXPECT_EQ(bad.status.code, 1);
  EXPECT_EQ(bad.err, "elevated task failed: parse task: member 'dir' of a keys operation must be a string\n");

  // The file is read with a bound: a device never fills the memory.
  auto device = run_installer({"--elevated-task", "/dev/zero"});
  EXPECT_EQ(device.status.code, 1);
  EXPECT_EQ(device.err, "elevated task failed: read task: not a regular file\n");

  write_text(t / "fails.json", R"({"ops":[{"op":"run","argv":["false"]}]})");
  auto fails = run_installer({"--elevated-task", (t / "fails.json").string()});
  EXPECT_EQ(fails.status.code, 1);
  EXPECT_EQ(fails.err, "elevated task failed: false exited with 1\n");
}

// The one-shot helper runs its file's operations as root: only a file that
// root or the user it acts for (sudo's or pkexec's caller) wrote, and that
// neither group nor others may write, is run.
TEST(InstallerEntry, TaskFileOfAnotherUserOrWritableByOthersIsRefused) {
  PrivateMount box;
  if (!box.ready()) GTEST_SKIP() << box.reason();
  const std::string other = "elevated task failed: read task: the task file belongs to another user\n";
  const std::string writable =
      "elevated task failed: read task: the task file is writable by group or others\n";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::vector<std::pair<std::string, std::string>> env;  // who invoked the helper
    bool link;          // handed over through a link owned by root
    std::string error;  // empty: the task runs
  };
  const std::vector<Case> cases = {
      {"root's own", 0, 0644, {}, false, ""},
      {"the sudo caller's", kNobody, 0600, {{"SUDO_UID", "65534"}, {"SUDO_USER", "nobody"}}, false, ""},
      {"the sudo caller's by name", kNobody, 0644, {{"SUDO_USER", "nobody"}}, false, ""},
      {"the pkexec caller's", kNobody, 0644, {{"PKEXEC_UID", "65534"}}, false, ""},
      {"another user's", kNobody, 0644, {}, false, other},
      {"not the sudo caller's", kNobody, 0644, {{"SUDO_UID", "1000"}, {"SUDO_USER", "root"}}, false, other},
      {"not the pkexec caller's", kNobody, 0644, {{"PKEXEC_UID", "1000"}}, false, other},
      {"another user's behind root's link", kNobody, 0644, {}, true, other},
      {"group-writable", 0, 0664, {}, false, writable},
      {"writable by others", 0, 0646, {}, false, writable},
      {"the caller's, writable by others", kNobody, 0602, {{"SUDO_UID", "65534"}}, false, writable},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path ran = box / ("ran-" + std::to_string(n));
    const fs::path task = box / ("task-" + std::to_string(n++) + ".json");
    write_text(task, R"({"ops":[{"op":"run","argv":["touch",)" + q(ran) + "]}]}");
    ASSERT_EQ(::chown(task.c_str(), c.owner, c.owner == 0 ? 0 : 65534), 0);
    ASSERT_EQ(::chmod(task.c_str(), c.mode), 0);
    fs::path given = task;
    if (c.link) {
      given = task.string() + ".link";
      fs::create_symlink(task, given);
    }
    veltrane::process::SpawnOptions o;
    o.argv = {kInstaller, "--elevated-task", given.string()};
    o.env_unset = {"PKEXEC_UID", "SUDO_UID", "SUDO_USER"};
    o.env_set = c.env;
    auto r = veltrane::process::run(o, std::chrono::seconds(30));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->err, c.error) << c.name;
    EXPECT_EQ(r->status.code, c.error.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(fs::exists(ran), c.error.empty()) << c.name;
  }
}

TEST(InstallerEntry, TaskFlagWithoutValueIsIgnored) {
  // With a display and no other flag this is the window; an empty DISPLAY
  // names no display to open, so the framework cannot start: one line and
  // 101. The flag itself runs nothing.
  auto r = run_installer({"--elevated-task"}, {{"DISPLAY", ""}});
  EXPECT_EQ(r.status.code, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error while running the Veltrane installer: failed to initialize GTK: cannot open display "
            "(DISPLAY is not set)\n");
  auto v = run_installer({"--version", "--elevated-task"});
  EXPECT_EQ(v.out, "veltrane-platform-installer 1.0.1 (dgx)\n");
}

// ------------------------------------------------------------------ serve loop

TEST(HelperServe, LineDisciplineBadTasksAndEndOfInput) {
  HelperProc h({}, {"--version", "--help"});
  ASSERT_TRUE(h.started());
  EXPECT_EQ(h.line(), R"({"ready":true})");
  h.send("\n   \t \r\n");
  EXPECT_EQ(h.ask(R"({"ops":[]})" "\r"), R"({"ok":true})");
  EXPECT_EQ(h.ask("{}"), R"({"error":"bad task: a task without member 'ops'","ok":false})");
  EXPECT_EQ(h.ask("not json"), R"x({"error":"bad task: not JSON (line 1, column 2)","ok":false})x");
  EXPECT_EQ(h.ask(R"({"ops":[{"op":"zip"}]})"),
            R"({"error":"bad task: operation 0 has an unknown 'op'","ok":false})");
  EXPECT_EQ(h.ask(R"({"ops":[{"op":"run","argv":[]}]})"), R"({"error":"empty command","ok":false})");
  // A line past the limit is answered and dropped; the next one is served.
  EXPECT_EQ(h.ask(std::string(2 * 1024 * 1024, ' ') + "x"),
            R"({"error":"bad task: task line longer than 1048576 bytes","ok":false})");
  EXPECT_EQ(h.ask(R"({"ops":[]})"), R"({"ok":true})");
  h.close_input();
  EXPECT_EQ(h.line(), std::nullopt);
  EXPECT_EQ(h.wait(), 0);
}

TEST(HelperServe, InputThatIsNotTextEndsTheHelperQuietly) {
  HelperProc h;
  ASSERT_TRUE(h.started());
  EXPECT_EQ(h.line(), R"({"ready":true})");
  h.send("{\"ops\":[]}\xff\n{\"ops\":[]}\n");
  EXPECT_EQ(h.line(), std::nullopt);
  EXPECT_EQ(h.wait(), 0);
}

TEST(HelperServe, MalformedLineHoldingAKeyIsNotEchoed) {
  const std::string secret = "sk-ant-api03-SECRETSECRET";
  HelperProc h;
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");
  for (const std::string& line :
       {R"({"ops":[{"op":"keys","dir":"/x","keys":{"anthropic":")" + secret + "\"}",
        R"({"ops":[{"op":")" + secret + R"(","keys":{}}]})",
        R"({"ops":[{"op":"keys","dir":"/x","keys":{"anthropic":")" + secret + R"(","n":5}, "owner":7}]})",
        R"({"ops":[{"op":"keys","dir":"/x","keys":{"anthropic":7,"b":")" + secret + R"("}}]})"}) {
    const std::string reply = h.ask(line);
    EXPECT_EQ(reply.find(secret), std::string::npos) << reply;
    EXPECT_EQ(reply.find("\"error\":\"bad task: "), 1u) << reply;
  }
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
  EXPECT_EQ(h.drain_err().find(secret), std::string::npos);
}

TEST(HelperServe, ProgramsItRunsNeitherWriteToTheChannelNorReadTaskLines) {
  TempDir t;
  HelperProc h;
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");
  // A child that prints a fake reply, and one that reads standard input,
  // with the next task already waiting in the pipe.
  h.send(R"({"ops":[{"op":"run","argv":["sh","-c","echo '{\"ok\":true}'; echo noise; exit 4"]}]})" "\n");
  EXPECT_EQ(h.line(), R"({"error":"sh exited with 4","ok":false})");
  h.send(R"({"ops":[{"op":"run","argv":["sh","-c","cat > )" + (t / "stdin").string() + R"("]}]})" "\n" +
         R"({"ops":[{"op":"run","argv":["touch",)" + q(t / "second") + "]}]}\n");
  EXPECT_EQ(h.line(), R"({"ok":true})");
  EXPECT_EQ(h.line(), R"({"ok":true})");
  EXPECT_TRUE(fs::exists(t / "second"));
  EXPECT_EQ(read_text(t / "stdin"), "");
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
  const std::string err = h.drain_err();
  EXPECT_NE(err.find("noise"), std::string::npos);
}

// ------------------------------------------------------------------ apt entries

TEST(HelperServe, HostileAptEntriesFailBeforeAptGetStarts) {
  TempDir t;
  Sandbox box;
  fs::create_directories(t / "bin");
  write_text(t / "bin/apt-get", "#!/bin/sh\ntouch " + (t / "apt-ran").string() + "\n");
  fs::permissions(t / "bin/apt-get", fs::perms::owner_all);
  write_text(t / "good.deb", "x");
  write_text(t / "plain.txt", "x");
  fs::create_directories(t / "dir.deb");
  const char* path = std::getenv("PATH");
  HelperProc h({{"PATH", (t / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");
  for (const std::string& entry :
       {std::string("--reinstall"), std::string("-y"), std::string("good.deb"),
        std::string("../good.deb"), (t / "missing.deb").string(), (t / "dir.deb").string(),
        (t / "plain.txt").string()}) {
    const std::string reply = h.ask(R"({"ops":[{"op":"apt","debs":[)" + q(t / "good.deb") + "," +
                                    json(entry).dump() + "]}]}");
    EXPECT_EQ(reply.find("{\"error\":\"apt: "), 0u) << entry << " -> " << reply;
    EXPECT_NE(reply.find("\"ok\":false"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(t / "apt-ran"));
  EXPECT_EQ(h.ask(R"({"ops":[{"op":"apt","debs":[)" + q(t / "good.deb") + "]}]}"), R"({"ok":true})");
  EXPECT_TRUE(fs::exists(t / "apt-ran"));
  h.close_input();
  h.wait();
}

// A Ctrl-C on the installer's terminal must not cut a package transaction
// short: the helper leaves the terminal's session, and apt-get (with dpkg
// and the maintainer scripts) leads a process group of its own, which a
// signal relayed to the helper's group does not reach.
TEST(HelperServe, TransactionsRunOutsideTheTerminalsSessionInAGroupOfTheirOwn) {
  TempDir t;
  fs::create_directories(t / "bin");
  write_text(t / "bin/apt-get", "#!/bin/sh\nread -r pid comm state ppid pgrp session rest < /proc/$$/stat\n"
                                "echo \"$$ $pgrp $session\" > " + (t / "ids").string() + "\n");
  fs::permissions(t / "bin/apt-get", fs::perms::owner_all);
  write_text(t / "good.deb", "x");
  const char* path = std::getenv("PATH");
  HelperProc h({{"PATH", (t / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");
  EXPECT_EQ(h.ask(R"({"ops":[{"op":"apt","debs":[)" + q(t / "good.deb") + "]}]}"), R"({"ok":true})");
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
  std::istringstream ids(read_text(t / "ids"));
  pid_t pid = 0, group = 0, session = 0;
  ids >> pid >> group >> session;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(group, pid) << "apt-get does not lead a group of its own";
  EXPECT_NE(session, ::getsid(0)) << "apt-get runs in the terminal's session";
}

// ------------------------------------------------------------------ as root

TEST(HelperRoot, PlaceGivesTheFileToItsOwnerWithMode0644) {
  skip_unless_root();
  Sandbox box;
  write_text(box / "src.bin", "model");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string owner;  // json
    uid_t uid;
    gid_t gid;
  };
  const std::vector<Case> cases = {
      {"explicit owner", {}, R"("nobody:nogroup")", kNobody, 65534},
      {"numeric owner", {}, R"("65534")", kNobody, 0},
      {"pkexec caller", {{"PKEXEC_UID", "65534"}, {"SUDO_USER", "root"}}, "null", kNobody, 0},
      {"sudo caller", {{"SUDO_USER", "nobody"}}, "null", kNobody, 0},
      {"nobody known", {}, "null", 0, 0},
  };
  for (const auto& c : cases) {
    auto env = box.env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    HelperProc h(env);
    ASSERT_TRUE(h.started());
    ASSERT_EQ(h.line(), R"({"ready":true})");
    const fs::path dest = box / ("opt/models/" + c.name + ".bin");
    EXPECT_EQ(h.ask(R"({"ops":[{"op":"place","src":)" + q(box / "src.bin") + R"(,"dest":)" + q(dest) +
                    R"(,"owner":)" + c.owner + R"(,"movable":false}]})"),
              R"({"ok":true})")
        << c.name;
    const Stat s = stat_of(dest);
    EXPECT_EQ(s.uid, c.uid) << c.name;
    EXPECT_EQ(s.gid, c.gid) << c.name;
    EXPECT_EQ(s.mode, 0644u) << c.name;
    EXPECT_EQ(read_text(dest), "model");
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    h.close_input();
    EXPECT_EQ(h.wait(), 0);
  }
}

TEST(HelperRoot, PlaceNeverFollowsALinkPlantedAtTheDestination) {
  skip_unless_root();
  Sandbox box;
  // The link points at a file of root's; the operator would gain it.
  write_text(box / "root-only", "root secret");
  ::chmod((box / "root-only").c_str(), 0600);
  write_text(box / "src.bin", "new");
  fs::create_directories(box / "user");
  for (bool movable : {false, true}) {
    write_text(box / "src.bin", "new");
    std::error_code ec;
    fs::remove(box / "user/dest.bin", ec);
    fs::remove(box / "user/dest.bin.part", ec);
    fs::create_symlink(box / "root-only", box / "user/dest.bin");
    fs::create_symlink(box / "root-only", box / "user/dest.bin.part");
    HelperProc h(box.env());
    ASSERT_TRUE(h.started());
    ASSERT_EQ(h.line(), R"({"ready":true})");
    EXPECT_EQ(h.ask(R"({"ops":[{"op":"place","src":)" + q(box / "src.bin") + R"(,"dest":)" +
                    q(box / "user/dest.bin") + R"(,"owner":"nobody","movable":)" +
                    (movable ? "true" : "false") + "}]}"),
              R"({"ok":true})");
    const Stat victim = stat_of(box / "root-only");
    EXPECT_EQ(victim.uid, 0u);
    EXPECT_EQ(victim.mode, 0600u);
    EXPECT_EQ(read_text(box / "root-only"), "root secret");
    const Stat dest = stat_of(box / "user/dest.bin");
    EXPECT_TRUE(dest.regular);
    EXPECT_EQ(dest.uid, kNobody);
    EXPECT_EQ(read_text(box / "user/dest.bin"), "new");
    h.close_input();
    h.wait();
  }
}

// A link handed over as a file to read is refused: as `place`'s source (the
// copy would hand root's file to the operator) and as a package file (apt-get
// would read whatever it points at). Everything lies on a tmpfs of the
// test's own mount namespace.
TEST(HelperRoot, LinksGivenAsFilesToReadAreRefused) {
  PrivateMount box;
  if (!box.ready()) GTEST_SKIP() << box.reason();
  write_text(box / "root-only", "root secret");
  ::chmod((box / "root-only").c_str(), 0600);
  fs::create_directories(box / "user");
  ::chown((box / "user").c_str(), kNobody, 65534);
  fs::create_symlink(box / "root-only", box / "user/model.gguf");
  // A package file that is fine in itself, reached through a link.
  write_text(box / "real.deb", "x");
  fs::create_symlink(box / "real.deb", box / "user/linked.deb");
  fs::create_directories(box / "bin");
  write_text(box / "bin/apt-get", "#!/bin/sh\ntouch " + (box / "apt-ran").string() + "\n");
  ::chmod((box / "bin/apt-get").c_str(), 0755);
  const char* path = std::getenv("PATH");
  HelperProc h({{"PATH", (box / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"SUDO_USER", "nobody"}});
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");

  for (const char* movable : {"false", "true"}) {
    const fs::path dest = box / ("opt/" + std::string(movable) + "/model.gguf");
    EXPECT_EQ(h.ask(R"({"ops":[{"op":"place","src":)" + q(box / "user/model.gguf") + R"(,"dest":)" +
                    q(dest) + R"(,"owner":null,"movable":)" + movable + "}]}"),
              R"({"error":"copy to )" + dest.string() +
                  R"x(: Too many levels of symbolic links (os error 40)","ok":false})x")
        << "movable " << movable;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest))) << movable;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest.string() + ".part"))) << movable;
    EXPECT_TRUE(fs::is_symlink(box / "user/model.gguf")) << movable;
  }
  const Stat victim = stat_of(box / "root-only");
  EXPECT_EQ(victim.uid, 0u);
  EXPECT_EQ(victim.mode, 0600u);

  EXPECT_EQ(h.ask(R"({"ops":[{"op":"apt","debs":[)" + q(box / "user/linked.deb") + "]}]}"),
            R"({"error":"apt: )" + (box / "user/linked.deb").string() +
                R"( is not a regular file","ok":false})");
  EXPECT_FALSE(fs::exists(box / "apt-ran"));
  // The file itself is accepted.
  EXPECT_EQ(h.ask(R"({"ops":[{"op":"apt","debs":[)" + q(box / "real.deb") + "]}]}"), R"({"ok":true})");
  EXPECT_TRUE(fs::exists(box / "apt-ran"));
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
}

TEST(HelperRoot, KeysStoreOwnershipFollowsTheOwnerOrTheFolder) {
  skip_unless_root();
  Sandbox box;
  fs::create_directories(box / "user-dir");
  ::chown((box / "user-dir").c_str(), kNobody, 65534);
  HelperProc h(box.env());
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");
  struct Case {
    fs::path dir;
    std::string owner;
    uid_t uid;
  };
  for (const Case& c : {Case{box / "var/lib/veltrane", "null", 0},
                        Case{box / "user-dir", "null", kNobody},
                        Case{box / "given", R"("nobody:nogroup")", kNobody}}) {
    EXPECT_EQ(h.ask(R"({"ops":[{"op":"keys","dir":)" + q(c.dir) + R"(,"owner":)" + c.owner +
                    R"(,"keys":{"openai":"sk-o"}}]})"),
              R"({"ok":true})");
    for (const char* file : {"keys.json", "secret.key"}) {
      const Stat s = stat_of(c.dir / file);
      EXPECT_EQ(s.uid, c.uid) << c.dir << file;
      EXPECT_EQ(s.mode, 0600u) << c.dir << file;
    }
  }
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
}

TEST(HelperRoot, KeysStoreLinksPlantedInAUserFolderAreRefused) {
  skip_unless_root();
  Sandbox box;
  fs::create_directories(box / "user-dir");
  ::chown((box / "user-dir").c_str(), kNobody, 65534);
  write_text(box / "root-only", std::string(32, 'r'));
  ::chmod((box / "root-only").c_str(), 0600);
  fs::create_symlink(box / "root-only", box / "user-dir/secret.key");
  HelperProc h(box.env());
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");
  const std::string reply = h.ask(R"({"ops":[{"op":"keys","dir":)" + q(box / "user-dir") +
                                  R"(,"owner":null,"keys":{"openai":"sk-o"}}]})");
  EXPECT_EQ(reply, R"({"error":"read )" + (box / "user-dir/secret.key").string() +
                       R"x(: Too many levels of symbolic links (os error 40)","ok":false})x");
  EXPECT_EQ(stat_of(box / "root-only").uid, 0u);
  EXPECT_FALSE(fs::exists(box / "user-dir/keys.json"));
  h.close_input();
  h.wait();
}

// ------------------------------------------------------------------ key interop

namespace {

// Opens each value with Node's own ChaCha20-Poly1305 under the key file.
constexpr const char* kNodeOpen = R"JS(
const c = require('crypto'), fs = require('fs');
const key = fs.readFileSync(process.argv[1]);
const store = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = {};
for (const [id, v] of Object.entries(store)) {
  if (!v.startsWith('vtke:v1:')) throw new Error('no prefix');
  const blob = Buffer.from(v.slice(8), 'base64');
  const d = c.createDecipheriv('chacha20-poly1305', key, blob.subarray(0, 12), { authTagLength: 16 });
  d.setAuthTag(blob.subarray(blob.length - 16));
  out[id] = Buffer.concat([d.update(blob.subarray(12, blob.length - 16)), d.final()]).toString('utf8');
}
process.stdout.write(JSON.stringify(out));
)JS";

}  // namespace

TEST(KeysInterop, NodeAndTheDesktopProgramOpenWhatTheHelperSealed) {
  TempDir t;
  // The desktop program keeps its key in $XDG_CONFIG_HOME/com.veltrane.orvalis.
  const fs::path dir = t / "config/com.veltrane.orvalis";
  HelperProc h;
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");
  ASSERT_EQ(h.ask(R"({"ops":[{"op":"keys","dir":)" + q(dir) +
                  R"(,"owner":null,"keys":{"anthropic":"sk-ant-\u2713","openai":"sk-o"}}]})"),
            R"({"ok":true})");
  h.close_input();
  h.wait();
  const json store = json::parse(read_text(dir / "keys.json"));

  veltrane::process::SpawnOptions o;
  o.argv = {"node", "-e", kNodeOpen, (dir / "secret.key").string(), (dir / "keys.json").string()};
  auto node = veltrane::process::run(o, std::chrono::seconds(20));
  if (!node) {
    ADD_FAILURE() << "node is needed for this test: " << node.error();
  } else {
    ASSERT_TRUE(node->status.success()) << node->err;
    EXPECT_EQ(json::parse(node->out), (json{{"anthropic", "sk-ant-\u2713"}, {"openai", "sk-o"}}));
  }

  veltrane::process::SpawnOptions d;
  d.argv = {DESKTOP_SECRET_PROBE, store.at("anthropic").get<std::string>().substr(8),
            store.at("openai").get<std::string>().substr(8)};
  d.env_set = {{"XDG_CONFIG_HOME", (t / "config").string()}};
  auto desk = veltrane::process::run(d, std::chrono::seconds(20));
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->out, "sk-ant-\u2713\nsk-o\n") << desk->err;
}

// ------------------------------------------------------------------ through the client

TEST(HelperClient, KeyStoresThroughTheRealClientAndHelperAsRoot) {
  skip_unless_root();
  Sandbox box;
  TempDir t;
  fs::create_directories(t / "bin");
  write_text(t / "bin/systemctl", "#!/bin/sh\necho \"$(id -u) $*\" >> " + (t / "systemctl.log").string() + "\n");
  ::chmod((t / "bin/systemctl").c_str(), 0755);
  ScopedEnv env;
  const char* path = std::getenv("PATH");
  env.set("PATH", (t / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"))
      .set("APPIMAGE", kInstaller)
      .set("DISPLAY", std::nullopt)
      .set("WAYLAND_DISPLAY", std::nullopt);
  veltrane::installer::Dirs dirs;
  dirs.home = (box / "home").string();
  dirs.data = (box / "data").string();
  dirs.claude = (box / "home/.claude").string();
  auto daemon = veltrane::installer::KeyStoreTarget{};
  daemon.format = "vtke";
  daemon.dir = "{data}/daemon";
  daemon.elevated = true;
  daemon.owner = "nobody";
  daemon.after_write = {"systemctl", "restart", "veltraned"};
  daemon.after_write_elevated = true;
  auto claude = veltrane::installer::KeyStoreTarget{};
  claude.format = "claude-code";
  claude.opt_in = true;
  write_text(box / "home/.claude/settings.json", "\xEF\xBB\xBF{\"theme\":\"dark\"}");
  const auto lines = veltrane::installer::keys::write_stores(
      {{"anthropic", "sk-a"}}, true, {daemon, claude}, dirs,
      veltrane::installer::keys::default_writers(false));
  veltrane::installer::elevated::drop_helper();
  EXPECT_EQ(lines, (std::vector<std::string>{"Claude Code: " + dirs.claude + "/settings.json",
                                             "1 key(s) sealed into " + dirs.data + "/daemon"}));
  for (const char* file : {"keys.json", "secret.key"}) {
    const Stat s = stat_of(box / "data/daemon" / file);
    EXPECT_EQ(s.uid, kNobody) << file;
    EXPECT_EQ(s.mode, 0600u) << file;
  }
  EXPECT_EQ(read_text(t / "systemctl.log"), "0 restart veltraned\n");
  EXPECT_EQ(json::parse(read_text(box / "home/.claude/settings.json")),
            (json{{"env", {{"ANTHROPIC_API_KEY", "sk-a"}}}, {"theme", "dark"}}));
  EXPECT_EQ(stat_of(box / "home/.claude/settings.json").mode, 0600u);
}
