// Installation by method, every row with recording stand-ins for the outside
// programs and a stand-in privileged helper.
#include "veltrane/installer/install/install_methods.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "veltrane/installer/elevated/elevated_client.hpp"
#include "standin_bin.hpp"

namespace veltrane::installer::install {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::StandinBin;
using testing::StandinHelper;
using testing::read_text;
using testing::write_text;

const std::vector<std::string> kPrograms = {"id",      "sudo",     "pkexec", "tar",   "chmod",
                                            "chown",   "msiexec",  "hdiutil", "ditto", "xattr",
                                            "osascript", "installer"};

// Fixture for the per-method tests: each test gets a fresh StandinBin whose root holds a sandbox,
// and every folder in the install context points inside that sandbox, so placeholder expansion,
// copies and recorded program calls can all be checked against known paths.
class Methods : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called here and again in TearDown, so no elevated helper started by one test is still around
    // when the next test runs.
    elevated::drop_helper();
    sandbox_ = bin_.root() / "sandbox";
    fs::create_directories(sandbox_ / "tmp");
    bin_.env()
        .set("VELTRANE_SANDBOX", sandbox_.string())
        .set("TMPDIR", (sandbox_ / "tmp").string())
        .set("DISPLAY", std::nullopt)
        .set("WAYLAND_DISPLAY", std::nullopt);
    bin_.as_root(true);
    // Placeholders in destinations and arguments expand from these fields: "{data}/elsewhere"
    // becomes sandbox/data/elsewhere and "{home}/bin" becomes sandbox/home/bin.
    ctx_.dirs.home = (sandbox_ / "home").string();
    ctx_.dirs.data = (sandbox_ / "data").string();
    ctx_.dirs.config = (sandbox_ / "config").string();
    ctx_.dirs.cache = (sandbox_ / "cache").string();
    // The models folder sits inside data and is where store and zip place files when the artifact
    // has no dest.
    ctx_.dirs.models = (sandbox_ / "data" / "models").string();
    ctx_.dirs.claude = (sandbox_ / "home" / ".claude").string();
    ctx_.dirs.payload = (sandbox_ / "payload").string();
    // Log lines are kept in the parent's vector; in a forked child they land only in the child's
    // copy.
    ctx_.log = [this](const std::string& line) { log_.push_back(line); };
  }
  void TearDown() override { elevated::drop_helper(); }

  // A downloaded file with its ".ok" marker.
  fs::path download(const std::string& name, const std::string& content) {
    // Downloads live under cache/DGX, and every file gets a sibling ".ok" marker so the store
    // tests can check whether the marker follows the file or stays.
    const fs::path path = sandbox_ / "cache" / "DGX" / name;
    write_text(path, content);
    write_text(path.string() + ".ok", "digest");
    return path;
  }

  // Builds an artifact with only a file name and method set; each test fills in dest, owner or
  // args as needed.
  static Artifact artifact(const std::string& file, const std::string& method) {
    Artifact a;
    a.file = file;
    a.method = method;
    return a;
  }

  // The method's message, or its failure's text (the cause is looked at
  // where it matters).
  Result<std::string> install(const fs::path& source, const Artifact& a, bool movable = false) {
    // Passes the fixture's context and progress through, so tests can inspect progress_.verified
    // and log_ afterwards.
    auto done = install_artifact(source, a, ctx_, progress_, movable);
    // Only the error's text is kept, so tests compare whole messages as strings.
    if (!done) return Err{done.error().text};
    return std::move(*done);
  }

  // The calls of the outside programs, without the `id -u` checks.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (auto& c : bin_.calls()) {
      // The `id -u` checks are dropped here, so the expected lists hold only the programs doing
      // the actual work; tests that care about the check read bin_.calls() directly.
      if (c[0] != "id") out.push_back(c);
    }
    return out;
  }

  // Declared before helper_ on purpose: members are built in declaration order, and helper_ is
  // constructed from bin_.root().
  StandinBin bin_{kPrograms};
  StandinHelper helper_{bin_.root()};
  fs::path sandbox_;
  InstallCtx ctx_;
  // Counts bytes handled by the method; the store tests read verified to see how much was copied.
  JobProgress progress_;
  std::vector<std::string> log_;
};

// Method names match exactly: a different case ("Store", "DEB"), an empty name or a trailing space
// ("zip ") is refused, and no program or helper task runs before the refusal.
TEST_F(Methods, UnknownMethodsAreRefusedExactly) {
  const fs::path source = download("x.bin", "x");
  for (const char* method : {"rpm", "Store", "DEB", "", "zip "}) {
    SCOPED_TRACE(method);
    auto r = install(source, artifact("x.bin", method));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("unknown install method '") + method + "'");
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(helper_.tasks().empty());
}

TEST_F(Methods, NoneDoesNothing) {
  // "none" succeeds with "Ready" and runs no outside program.
  auto r = install(download("x.bin", "x"), artifact("x.bin", "none"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Ready");
  EXPECT_TRUE(calls().empty());
}

// --- store ------------------------------------------------------------------

TEST_F(Methods, StoreCopiesIntoTheModelsFolderAndKeepsTheSource) {
  // Without movable the source is copied, so the download and its marker both survive.
  const fs::path source = download("w.gguf", "weights");
  auto r = install(source, artifact("w.gguf", "store"), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Ready");
  EXPECT_EQ(read_text(fs::path(ctx_.dirs.models) / "w.gguf"), "weights");
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::exists(source.string() + ".ok"));
  // The copy goes through a ".part" file beside the target; none may remain after success.
  EXPECT_FALSE(fs::exists(fs::path(ctx_.dirs.models) / "w.gguf.part"));
  // verified ends at 7, the byte length of "weights".
  EXPECT_EQ(progress_.verified.load(), 7u);
  EXPECT_EQ(log_, std::vector<std::string>{"w.gguf placed in " + ctx_.dirs.models});
  EXPECT_TRUE(calls().empty());
}

TEST_F(Methods, StoreMovesAMovableFileAndDropsItsMarker) {
  // With movable set the file is moved and the ".ok" marker goes with it.
  const fs::path source = download("w.gguf", "weights");
  Artifact a = artifact("w.gguf", "store");
  a.dest = "{data}/elsewhere";
  a.owner = "bob:staff";
  auto r = install(source, a, true);
  ASSERT_TRUE(r) << r.error();
  const fs::path target = sandbox_ / "data" / "elsewhere" / "w.gguf";
  EXPECT_EQ(read_text(target), "weights");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(source.string() + ".ok"));
  // The owner string is passed to chown unchanged, "bob:staff" included.
  EXPECT_EQ(calls(), (std::vector<Call>{{"chown", "bob:staff", target.string()}}));
  EXPECT_EQ(log_, std::vector<std::string>{"w.gguf placed in " + (sandbox_ / "data" / "elsewhere").string()});
}

TEST_F(Methods, StoreKeepsATargetOfTheSameLength) {
  // A target already holding the same number of bytes ("WEIGHTS" against "weights", 7 each) is
  // left as it is: the contents stay, and even with movable set the source and its marker are
  // kept.
  const fs::path source = download("w.gguf", "weights");
  const fs::path target = fs::path(ctx_.dirs.models) / "w.gguf";
  write_text(target, "WEIGHTS");
  Artifact a = artifact("w.gguf", "store");
  a.owner = "bob";
  auto r = install(source, a, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Ready");
  EXPECT_EQ(read_text(target), "WEIGHTS");
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::exists(source.string() + ".ok"));
  // The owner is still applied to the kept target.
  EXPECT_EQ(calls(), (std::vector<Call>{{"chown", "bob", target.string()}}));
}

// A move across file systems cannot be a rename, so the file is copied and, unlike the same-device
// move, the source and its marker stay.
TEST_F(Methods, StoreAcrossFileSystemsCopiesAndKeepsTheMarker) {
  // /dev/shm is a file system of its own on most machines.
  const fs::path other = "/dev/shm";
  struct stat a{}, b{};
  // Skipped unless /dev/shm is writable and on a different device from the sandbox, since only
  // then does the cross-device case arise.
  if (::stat(other.c_str(), &a) != 0 || ::stat(sandbox_.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access(other.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  }
  testing::TempDir scratch;  // only for a unique name
  const fs::path dest = other / ("veltrane-test-" + scratch.path().filename().string());
  Artifact art = artifact("w.gguf", "store");
  art.dest = dest.string();
  const fs::path source = download("w.gguf", "weights");
  auto r = install(source, art, true);
  std::error_code ec;
  // The placed file is read and the folder removed before any assertion, so an early ASSERT return
  // cannot leave the folder behind in /dev/shm.
  const std::string placed = read_text(dest / "w.gguf");
  fs::remove_all(dest, ec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(placed, "weights");
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::exists(source.string() + ".ok"));
}

TEST_F(Methods, StoreRefusesAFileNameThatIsNotPlain) {
  // A name with a parent step is refused before anything is copied, since joining it to the
  // destination would leave the folder.
  auto r = install(download("w.gguf", "w"), artifact("../w.gguf", "store"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "artifact file name '../w.gguf' is not a plain file name");
}

TEST_F(Methods, StoreWithAMissingSourceNamesIt) {
  auto r = install(sandbox_ / "gone.gguf", artifact("gone.gguf", "store"));
  ASSERT_FALSE(r);
  // Errors from the system read as "<path>: <message> (os error N)".
  EXPECT_EQ(r.error(), (sandbox_ / "gone.gguf").string() + ": No such file or directory (os error 2)");
}

// Runs `body` in a child process as the unprivileged user nobody when we are
// root (so a root-owned folder really refuses), else in a child as we are;
// returns what the body returned, or a description of how the child failed.
std::string as_unprivileged(const std::function<std::string()>& body) {
  // The pipe carries the body's result from child to parent; the parent closes its write end right
  // after fork so the read loop ends at EOF once the child exits.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Dropping to nobody happens only for root; supplementary groups and the gid are dropped
    // before the uid, since after setuid the process may no longer change them. Any failure exits
    // with 3, which the parent reports as "child failed: 768" (3 shifted into the exit byte).
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    }
    // The body runs in the forked copy of the test, so its fixture state, log_ included, changes
    // only in the child and must travel back through the pipe.
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    // _exit ends the child without running exit handlers or static destructors that belong to the
    // parent test process.
    _exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads until EOF, which comes once the child has exited and its write end is closed.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal or exiting non-zero gives a "child failed" text instead of its
  // output, so the string comparisons in the tests fail visibly.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return out;
}

TEST_F(Methods, StoreIntoASystemOwnedFolderGoesToTheHelperAsOnePlaceTask) {
  // Everything the unprivileged child touches must be reachable by it.
  const char* test_tmp = std::getenv("VELTRANE_TEST_TMP");
  if (test_tmp != nullptr) fs::permissions(test_tmp, fs::perms(0755));
  fs::permissions(bin_.root(), fs::perms(0755));
  fs::permissions(bin_.path(), fs::perms(0777));
  fs::permissions(helper_.program().parent_path(), fs::perms(0777));
  const fs::path source = download("w.gguf", "weights");
  for (fs::path p = source.parent_path(); p != bin_.root(); p = p.parent_path()) {
    fs::permissions(p, fs::perms(0755));
  }
  const fs::path system_dir = sandbox_ / "system";
  fs::create_directories(system_dir);
  // Mode 0555 makes a direct copy fail with permission denied for the child, which is what sends
  // the placement to the helper.
  fs::permissions(system_dir, fs::perms(0555));  // and root-owned when we are root

  bin_.as_root(false);  // the child is not root: the helper comes through sudo
  Artifact a = artifact("w.gguf", "store");
  a.dest = system_dir.string();
  const std::string outcome = as_unprivileged([&] {
    auto r = install(source, a, true);
    std::string out = r ? "ok:" + *r : "error:" + r.error();
    // The log lines are appended because they exist only in the child's copy of log_.
    for (const auto& line : log_) out += "\n" + line;
    return out;
  });
  // Restores write access so the fixture can remove the folder afterwards.
  fs::permissions(system_dir, fs::perms(0755));

  EXPECT_EQ(outcome, "ok:Ready\n" + system_dir.string() +
                         " is system-owned \u2014 placing with administrator rights\n"
                         "w.gguf placed in " + system_dir.string());
  // The whole store becomes one "place" op carrying the source, the full target path, a null owner
  // and the movable flag.
  EXPECT_EQ(helper_.tasks(),
            std::vector<std::string>{R"({"ops":[{"op":"place","src":")" + source.string() +
                                     R"(","dest":")" + (system_dir / "w.gguf").string() +
                                     R"(","owner":null,"movable":true}]})"});
  // Exactly one sudo call: the helper is started once, and the method adds no chown of its own
  // after it.
  EXPECT_EQ(bin_.calls_of("sudo").size(), 1u);
  // No chown of our own after a privileged placement.
  EXPECT_TRUE(bin_.calls_of("chown").empty());
}

TEST_F(Methods, AFailedAdministratorPlacementIsTheResult) {
  const fs::path source = download("w.gguf", "weights");
  const fs::path system_dir = sandbox_ / "system";
  fs::create_directories(system_dir);
  fs::permissions(system_dir, fs::perms(0555));
  const char* test_tmp = std::getenv("VELTRANE_TEST_TMP");
  if (test_tmp != nullptr) fs::permissions(test_tmp, fs::perms(0755));
  fs::permissions(bin_.root(), fs::perms(0755));
  fs::permissions(bin_.path(), fs::perms(0777));
  fs::permissions(helper_.program().parent_path(), fs::perms(0777));
  for (fs::path p = source.parent_path(); p != bin_.root(); p = p.parent_path()) {
    fs::permissions(p, fs::perms(0755));
  }
  // The helper's reply with ok false; its error text has to come back as the method's error word
  // for word.
  helper_.answer(1, "{\"error\":\"copy to x: No space left on device (os error 28)\",\"ok\":false}\n");
  bin_.as_root(false);
  Artifact a = artifact("w.gguf", "store");
  a.dest = system_dir.string();
  const std::string outcome = as_unprivileged([&] {
    auto r = install(source, a, false);
    return r ? "ok:" + *r : "error:" + r.error();
  });
  fs::permissions(system_dir, fs::perms(0755));
  // The helper's message is the result unchanged, with nothing added in front.
  EXPECT_EQ(outcome, "error:copy to x: No space left on device (os error 28)");
}

// --- copy_file ----------------------------------------------------------------

TEST(CopyFile, LeavesTheDestinationAloneAndThePartBehindOnFailure) {
  // A folder as the source fails at read time with EISDIR (21): the old destination keeps its
  // contents and the ".part" file is left where it was.
  testing::TempDir dir;
  write_text(dir / "dest", "old");
  fs::create_directories(dir / "a-folder");
  JobProgress progress;
  auto r = copy_file(dir / "a-folder", dir / "dest", progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read: Is a directory (os error 21)");
  EXPECT_EQ(read_text(dir / "dest"), "old");
  EXPECT_TRUE(fs::exists(dir / "dest.part"));

  // A missing source fails at open, and that message names the source path.
  auto missing = copy_file(dir / "none", dir / "dest", progress);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + (dir / "none").string() + ": No such file or directory (os error 2)");
}

// A symlink planted at dest.part makes the create fail with ELOOP (40) instead of writing through
// it, so the linked file keeps "precious".
TEST(CopyFile, DoesNotFollowALinkPlantedAtThePartPath) {
  testing::TempDir dir;
  write_text(dir / "src", "new");
  write_text(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "dest.part");
  JobProgress progress;
  auto r = copy_file(dir / "src", dir / "dest", progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "create " + (dir / "dest.part").string() +
                           ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_text(dir / "victim"), "precious");
}

TEST(CopyFile, CopiesLargeFilesInStepsAndCreatesTheFolders) {
  testing::TempDir dir;
  // 9 MiB with one 'y' at the 5 MiB offset, so a copy done in steps that lost, repeated or
  // reordered a block would not match.
  std::string big(9u << 20, 'x');
  big[5u << 20] = 'y';
  write_text(dir / "src", big);
  JobProgress progress;
  // verified starts at 77 and ends at exactly the file size, 9437184, so copy_file sets the byte
  // count instead of adding to what was there.
  progress.verified.store(77);
  ASSERT_TRUE(copy_file(dir / "src", dir / "a" / "b" / "dest", progress));
  EXPECT_EQ(read_text(dir / "a" / "b" / "dest"), big);
  EXPECT_EQ(progress.verified.load(), big.size());
}

// Error numbers 13 and 5 and the plain wordings count as permission errors; EPERM (1), 130 and a
// read-only file system (30) do not, so they are not passed on to the helper.
TEST(PermissionError, RecognisesTheSystemsWordings) {
  static const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"create /x.part: Permission denied (os error 13)", true},
      {"mkdir /x: (os error 13)", true},
      {"Access is denied. (os error 5)", true},
      {"permission denied", true},
      {"Access is denied", true},
      {"Operation not permitted (os error 1)", false},
      {"Interrupted (os error 130)", false},
      {"Read-only file system (os error 30)", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_permission_error(row.text), row.expected);
  }
}

TEST(MsiPerUser, MatchesTheWholeArgumentIgnoringCase) {
  // The argument must be exactly MSIINSTALLPERUSER=1 in any letter case; "=0", a trailing space or
  // no arguments at all mean an all-users install.
  EXPECT_TRUE(msi_per_user({"ALLUSERS=2", "msiinstallperuser=1"}));
  EXPECT_TRUE(msi_per_user({"MSIINSTALLPERUSER=1"}));
  EXPECT_FALSE(msi_per_user({"MSIINSTALLPERUSER=0"}));
  EXPECT_FALSE(msi_per_user({"MSIINSTALLPERUSER=1 "}));
  EXPECT_FALSE(msi_per_user({}));
}

// --- archives, AppImage, Debian packages ------------------------------------------

TEST_F(Methods, TarAndZipBothRunTarIntoTheirFolder) {
  const fs::path source = download("a.tar", "t");
  // Both methods run tar with -xf into their destination, and the artifact's args are not passed
  // on.
  for (const char* method : {"tar", "zip"}) {
    SCOPED_TRACE(method);
    std::filesystem::remove(bin_.path() / "calls.log");
    log_.clear();
    Artifact a = artifact("a.tar", method);
    a.dest = std::string("{data}/") + method;
    a.args = {"ignored"};
    auto r = install(source, a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Unpacked");
    const fs::path dest = sandbox_ / "data" / method;
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_EQ(calls(), (std::vector<Call>{{"tar", "-xf", source.string(), "-C", dest.string()}}));
    EXPECT_EQ(log_, std::vector<std::string>{"unpacked to " + dest.string()});
  }
}

TEST_F(Methods, TarFailuresCarryItsLastLine) {
  // Only the last stderr line is kept: two lines in, "tar: Exiting with failure status" out.
  bin_.err("tar", "tar: This does not look like a tar archive\ntar: Exiting with failure status\n");
  bin_.code("tar", 2);
  auto r = install(download("a.zip", "z"), artifact("a.zip", "zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tar exited with code 2: tar: Exiting with failure status");
}

TEST_F(Methods, ZipWithAStandInTarThatReadsZip) {
  // GNU tar cannot read zip archives; a tar that can (bsdtar) is needed. The
  // stand-in plays one, unpacking a file into the -C folder.
  bin_.script("tar", "mkdir -p \"$4\" && printf unpacked > \"$4/inside.txt\"\n");
  auto r = install(download("m.zip", "PK"), artifact("m.zip", "zip"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(fs::path(ctx_.dirs.models) / "inside.txt"), "unpacked");
}

TEST_F(Methods, AppImageIsCopiedIntoApplicationsAndMadeExecutable) {
  const fs::path source = download("Veltrane.AppImage", "ELF");
  // An AppImage is always copied, even when movable, and then made executable with chmod 755.
  auto r = install(source, artifact("Veltrane.AppImage", "appimage"), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Installed");
  const fs::path target = sandbox_ / "home" / "Applications" / "Veltrane.AppImage";
  EXPECT_EQ(read_text(target), "ELF");
  EXPECT_TRUE(fs::exists(source));  // always a copy
  EXPECT_EQ(calls(), (std::vector<Call>{{"chmod", "755", target.string()}}));
  EXPECT_EQ(log_, std::vector<std::string>{"placed in " + (sandbox_ / "home" / "Applications").string()});

  Artifact a = artifact("Veltrane.AppImage", "appimage");
  a.dest = "{home}/bin";
  // A dest placeholder moves it elsewhere, here to home/bin.
  ASSERT_TRUE(install(source, a));
  EXPECT_TRUE(fs::exists(sandbox_ / "home" / "bin" / "Veltrane.AppImage"));
}

TEST_F(Methods, DebGoesToTheHelperWithAnAbsolutePath) {
  const fs::path source = download("veltraned.deb", "deb");
  // One progress line at 50.0 followed by success; with total set to 4000 the progress line should
  // move verified to 2000.
  helper_.answer(1, "{\"progress\":50.0,\"text\":\"Installing\"}\n{\"ok\":true}\n");
  progress_.total.store(4000);
  // A relative path (a relative payload or cache folder) is made absolute.
  const fs::path old = fs::current_path();
  // Running from the cache folder makes "DGX/veltraned.deb" a relative path, which must reach the
  // helper as the absolute path of the download.
  fs::current_path(source.parent_path().parent_path());
  auto r = install(fs::path("DGX") / "veltraned.deb", artifact("veltraned.deb", "deb"));
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Package installed");
  EXPECT_EQ(helper_.tasks(), std::vector<std::string>{R"({"ops":[{"op":"apt","debs":[")" +
                                                      source.string() + R"("]}]})"});
  EXPECT_EQ(progress_.verified.load(), 2000u);
}

TEST_F(Methods, AptInstallSendsOneTransactionAndReturnsTheHelpersError) {
  helper_.answer(1, "{\"error\":\"apt-get exited with 100: E: Unmet dependencies\",\"ok\":false}\n");
  // Both packages go into a single apt op, and the helper's error text becomes the result as it
  // stands.
  auto r = apt_install({"/c/a.deb", "/c/b.deb"}, ctx_, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "apt-get exited with 100: E: Unmet dependencies");
  EXPECT_EQ(helper_.tasks(),
            std::vector<std::string>{R"({"ops":[{"op":"apt","debs":["/c/a.deb","/c/b.deb"]}]})"});
}

// --- Windows installers ---------------------------------------------------------

TEST_F(Methods, ExeRunsTheFileWithTheExpandedArguments) {
  bin_.add("setup.exe");
  const fs::path setup = bin_.path() / "setup.exe";
  Artifact a = artifact("setup.exe", "exe");
  // {home} inside an argument is expanded; the other arguments pass through as written.
  a.args = {"--dir={home}/app", "/quiet"};
  auto r = install(setup, a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Installed");
  EXPECT_EQ(calls(), (std::vector<Call>{{"setup.exe", "--dir=" + ctx_.dirs.home + "/app", "/quiet"}}));

  bin_.err("setup.exe", "error 1603\n");
  // Exit statuses keep only 8 bits, so 1603 % 256 = 67 is what the method sees and reports.
  bin_.code("setup.exe", 1603 % 256);
  auto failed = install(setup, a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Setup exited with code 67: error 1603");
}

TEST_F(Methods, NsisRunsSilentlyWithTheFolderLast) {
  bin_.add("setup-nsis.exe");
  Artifact a = artifact("setup-nsis.exe", "nsis");
  // {os} expands to "linux" here; /S comes first and the /D= folder comes last, built from dest.
  a.args = {"/NCRC", "{os}"};
  a.dest = "{programFiles}/Veltrane";
  auto r = install(bin_.path() / "setup-nsis.exe", a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Installed");
  EXPECT_EQ(calls(), (std::vector<Call>{{"setup-nsis.exe", "/S", "/NCRC", "linux",
                                         "/D=" + (sandbox_ / "programfiles").string() + "/Veltrane"}}));
  // With no dest there is no /D= argument at all.
  a.dest.reset();
  std::filesystem::remove(bin_.path() / "calls.log");
  ASSERT_TRUE(install(bin_.path() / "setup-nsis.exe", a));
  EXPECT_EQ(calls(), (std::vector<Call>{{"setup-nsis.exe", "/S", "/NCRC", "linux"}}));
}

TEST_F(Methods, MsiPerUserRunsWithoutElevation) {
  const fs::path source = download("v.msi", "msi");
  Artifact a = artifact("v.msi", "msi");
  a.args = {"msiinstallperuser=1"};
  // Not root, yet the per-user flag means no `id -u` check and no sudo call at all; bin_.calls()
  // is read unfiltered to show this.
  bin_.as_root(false);
  auto r = install(source, a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Installed");
  EXPECT_EQ(bin_.calls(), (std::vector<Call>{{"msiexec", "/i", source.string(), "/qn", "/norestart",
                                              "msiinstallperuser=1"}}));
  bin_.code("msiexec", 1);
  // With nothing on stderr, the last stdout line is what the error carries.
  bin_.out("msiexec", "This installation package could not be opened.\n");
  auto failed = install(source, a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "msiexec exited with code 1: This installation package could not be opened.");
}

TEST_F(Methods, MsiForAllUsersIsElevated) {
  const fs::path source = download("v.msi", "msi");
  Artifact a = artifact("v.msi", "msi");
  a.args = {"ALLUSERS=1"};
  bin_.as_root(false);
  auto r = install(source, a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(bin_.calls(),
            (std::vector<Call>{{"id", "-u"},
                               {"sudo", "msiexec", "/i", source.string(), "/qn", "/norestart", "ALLUSERS=1"},
                               {"msiexec", "/i", source.string(), "/qn", "/norestart", "ALLUSERS=1"}}));
}

TEST_F(Methods, AMissingPlatformProgramIsTheOrdinaryStartError) {
  // A missing program is reported as the plain start error, "<name>: No such file or directory (os
  // error 2)", for msiexec and hdiutil alike.
  bin_.remove("msiexec");
  Artifact a = artifact("v.msi", "msi");
  a.args = {"MSIINSTALLPERUSER=1"};
  auto r = install(download("v.msi", "msi"), a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "msiexec: No such file or directory (os error 2)");
  bin_.remove("hdiutil");
  auto dmg = install(download("v.dmg", "dmg"), artifact("v.dmg", "dmg"));
  ASSERT_FALSE(dmg);
  EXPECT_EQ(dmg.error(), "hdiutil: No such file or directory (os error 2)");
}

// --- macOS ------------------------------------------------------------------------

TEST_F(Methods, PkgGoesToTheMacInstallerAsAdministrator) {
  const fs::path source = download("v.pkg", "pkg");
  // Running as root here, the mac installer runs directly with the package and "/" as target, with
  // no sudo call.
  auto r = install(source, artifact("v.pkg", "pkg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Package installed");
  EXPECT_EQ(calls(), (std::vector<Call>{{"installer", "-pkg", source.string(), "-target", "/"}}));
}

class Dmg : public Methods {
 protected:
  void SetUp() override {
    Methods::SetUp();
    // hdiutil attach fills the mount folder (its 6th argument) with the
    // entries named in image.txt.
    bin_.script("hdiutil",
                "if [ \"$1\" = attach ]; then\n"
                "  for e in $(cat \"$dir/image.txt\"); do mkdir -p \"$6/$e\"; done\n"
                "fi\n");
    // The process id makes the mount folder name unique for this run.
    mount_ = (sandbox_ / "tmp" / ("veltrane-dmg-" + std::to_string(::getpid()))).string();
    source_ = download("v.dmg", "dmg");
  }
  void image(const std::string& entries) { write_text(bin_.path() / "image.txt", entries); }
  // With attach, -nobrowse, -readonly, -noautoopen and -mountpoint before it, the mount folder is
  // the script's $6.
  Call attach() const {
    return {"hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mount_,
            source_.string()};
  }
  Call detach() const { return {"hdiutil", "detach", mount_, "-quiet"}; }

  std::string mount_;
  fs::path source_;
};

TEST_F(Dmg, AnAppIsPreferredOverAPackage) {
  // With both an .app and a .pkg present, the app is copied with ditto, cleared of the quarantine
  // attribute and the image detached; the pkg is not run.
  image("Veltrane.pkg\nVeltrane.app\n");
  auto r = install(source_, artifact("v.dmg", "dmg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Installed");
  const std::string target = (sandbox_ / "home" / "Applications" / "Veltrane.app").string();
  EXPECT_EQ(calls(), (std::vector<Call>{attach(),
                                        {"ditto", mount_ + "/Veltrane.app", target},
                                        {"xattr", "-dr", "com.apple.quarantine", target},
                                        detach()}));
  EXPECT_EQ(log_, std::vector<std::string>{"installed to " + target});
}

TEST_F(Dmg, ARunningOldAppIsAskedToQuitAndReplaced) {
  // For "Veltrane.app.app" the quit script names "Veltrane"; it runs right after attach, and the
  // old bundle is gone before the copy.
  image("Veltrane.app.app\n");
  const fs::path old = sandbox_ / "home" / "Applications" / "Veltrane.app.app";
  write_text(old / "Contents" / "old", "x");
  auto r = install(source_, artifact("v.dmg", "dmg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(old));  // removed before ditto (a stand-in) ran
  const auto all = calls();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[1], (Call{"osascript", "-e", "tell application \"Veltrane\" to quit"}));
}

TEST_F(Dmg, APackageAloneIsInstalledAsAdministrator) {
  // A pkg alone on the image goes to the mac installer, then the image is detached.
  image("Veltrane.pkg\n");
  auto r = install(source_, artifact("v.dmg", "dmg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Package installed");
  EXPECT_EQ(calls(), (std::vector<Call>{attach(),
                                        {"installer", "-pkg", mount_ + "/Veltrane.pkg", "-target", "/"},
                                        detach()}));
}

TEST_F(Dmg, NeitherStillDetachesAndAFailedDetachIsForced) {
  image("README.txt\n");
  bin_.script("hdiutil",
              "if [ \"$1\" = attach ]; then\n"
              "  for e in $(cat \"$dir/image.txt\"); do mkdir -p \"$6/$e\"; done\n"
              "fi\n"
              "if [ \"$1\" = detach ] && [ \"$3\" = -quiet ]; then exit 16; fi\n");
  auto r = install(source_, artifact("v.dmg", "dmg"));
  ASSERT_FALSE(r);
  // Neither an app nor a pkg gives this error, and the image is still detached.
  EXPECT_EQ(r.error(), "No .app found inside the disk image");
  EXPECT_EQ(calls(), (std::vector<Call>{attach(), detach(),
                                        {"hdiutil", "detach", mount_, "-force", "-quiet"}}));
  EXPECT_TRUE(fs::is_directory(mount_));  // the mount folder stays
}

// A failed attach returns straight away with the attach error and runs no detach.
TEST_F(Dmg, AFailedAttachEndsWithoutDetaching) {
  bin_.err("hdiutil", "hdiutil: attach failed - image not recognized\n");
  bin_.code("hdiutil", 1);
  auto r = install(source_, artifact("v.dmg", "dmg"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hdiutil attach exited with code 1: hdiutil: attach failed - image not recognized");
  EXPECT_EQ(calls(), std::vector<Call>{attach()});
}

TEST_F(Dmg, AQuoteInTheAppNameCannotEndTheScriptString) {
  // The entry name holds a backslash and a quote; in the script the backslash is doubled and the
  // quote escaped, so the name stays inside the AppleScript string.
  image("Evil\\\"quit.app\n");
  const fs::path old = sandbox_ / "home" / "Applications" / "Evil\\\"quit.app";
  fs::create_directories(old);
  ASSERT_TRUE(install(source_, artifact("v.dmg", "dmg")));
  const auto scripts = bin_.calls_of("osascript");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0][2], "tell application \"Evil\\\\\\\"quit\" to quit");
}

}  // namespace
}  // namespace veltrane::installer::install
