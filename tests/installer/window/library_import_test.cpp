// The assistant imports of the installer window (import_skills,
// import_agents) and the copy they share, over temporary trees: what each
// copies and answers, sources that hold or lie inside their destination,
// links in the destination, and a copy that fails part-way.
#include "window/library_import.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "test_env.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

const std::string kIsALink = " is a link; links in the destination are not followed";

// Every entry below `root` (links not followed): its kind, and a file's
// content or a link's target.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else if (!it->is_regular_file()) {
      out[rel] = "other";
    } else {
      out[rel] = "file " + testing::read_text(it->path());
    }
  }
  return out;
}

// A scratch folder with the operator's home in it ("home", its ".claude"
// inside; neither made yet), and the folders the imports write to.
class WindowImports : public ::testing::Test {
 protected:
  WindowImports() {
    dirs.home = home.string();
    dirs.claude = claude.string();
  }

  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path claude = home / ".claude";
  const fs::path skills = claude / "skills";
  const fs::path agents = claude / "agents";
  const fs::path opencode = home / ".config" / "opencode" / "agent";
  Dirs dirs;
};

// One table over a temporary tree: what each import copies and answers.
TEST_F(WindowImports, CopiesFilesAndFoldersAsTheOperatorPicked) {
  const fs::path src = tmp / "src";
  write_text(src / "skill" / "a.md", "a");
  write_text(src / "skill" / "b.txt", "b");
  write_text(src / "skill" / "nested" / "c.txt", "c");
  fs::create_directories(src / "skill" / "empty");
  write_text(src / "note.md", "note");
  write_text(src / "linked" / "real.txt", "real");
  fs::create_symlink(src / "linked" / "real.txt", src / "linked" / "link.txt");
  fs::create_directory_symlink(src / "skill", src / "skill-link");
  write_text(src / "agent.MD", "agent");
  write_text(src / "agent.markdown", "agent2");

  const struct {
    const char* what;
    bool agents;
    std::vector<std::string> sources;
    std::vector<std::string> lines;
    std::vector<fs::path> present;
    std::vector<fs::path> absent;
  } kCases[] = {
      {"a folder of three files and an empty one", false, {(src / "skill").string()}, {"skill (3 file(s))"},
       {skills / "skill" / "a.md", skills / "skill" / "nested" / "c.txt", skills / "skill" / "empty"}, {}},
      {"one file", false, {(src / "note.md").string()}, {"note.md (1 file(s))"}, {skills / "note.md"}, {}},
      {"a path ending in ..", false, {(src / "skill" / "..").string()}, {"imported-skill (7 file(s))"},
       {skills / "imported-skill" / "note.md"}, {}},
      {"a link inside is skipped", false, {(src / "linked").string()}, {"linked (1 file(s))"},
       {skills / "linked" / "real.txt"}, {skills / "linked" / "link.txt"}},
      {"a link as the source is followed", false, {(src / "skill-link").string()}, {"skill-link (3 file(s))"},
       {skills / "skill-link" / "b.txt"}, {}},
      {"an empty list", false, {}, {}, {skills}, {}},
      {"an empty list of agents", true, {}, {}, {agents}, {opencode}},
      {".MD goes to both targets, .markdown to the first", true,
       {(src / "agent.MD").string(), (src / "agent.markdown").string()},
       {"agent.MD (1 file(s))", "agent.markdown (1 file(s))"},
       {agents / "agent.MD", opencode / "agent.MD", agents / "agent.markdown"}, {opencode / "agent.markdown"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto lines = c.agents ? window::import_agents(dirs, c.sources) : window::import_skills(dirs, c.sources);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, c.lines);
    for (const auto& p : c.present) EXPECT_TRUE(fs::exists(p)) << p;
    for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  }

  // Importing again overwrites the copied files and keeps extra ones.
  write_text(skills / "skill" / "extra.txt", "mine");
  write_text(src / "skill" / "a.md", "changed");
  ASSERT_TRUE(window::import_skills(dirs, {(src / "skill").string()}));
  EXPECT_EQ(testing::read_text(skills / "skill" / "a.md"), "changed");
  EXPECT_EQ(testing::read_text(skills / "skill" / "extra.txt"), "mine");

  // A missing source stops the import with the walk's error; those before
  // it stay.
  auto missing = window::import_skills(dirs, {(src / "note.md").string(), (src / "gone").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("walk: ", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// A link planted at a destination name is not written through: the import
// is refused and the file it points to stays as it was.
TEST_F(WindowImports, ALinkAtTheDestinationIsNotFollowed) {
  write_text(tmp / "outside.txt", "keep me");
  write_text(tmp / "src" / "note.md", "note");
  write_text(tmp / "src" / "skill" / "a.md", "a");
  fs::create_directories(skills / "skill");
  fs::create_symlink(tmp / "outside.txt", skills / "note.md");
  fs::create_symlink(tmp / "outside.txt", skills / "skill" / "a.md");
  auto file = window::import_skills(dirs, {(tmp / "src" / "note.md").string()});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "import refused: " + (skills / "note.md").string() + kIsALink);
  auto folder = window::import_skills(dirs, {(tmp / "src" / "skill").string()});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "import refused: " + (skills / "skill" / "a.md").string() + kIsALink);
  EXPECT_EQ(testing::read_text(tmp / "outside.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(skills / "note.md"));
  EXPECT_TRUE(fs::is_symlink(skills / "skill" / "a.md"));
}

TEST_F(WindowImports, NamesFallBackWhenThePathHasNoLastComponent) {
  EXPECT_EQ(window::import_name("/", "imported-skill"), "imported-skill");
  EXPECT_EQ(window::import_name("/home/me/..", "imported-agent"), "imported-agent");
  EXPECT_EQ(window::import_name("/home/me/skill/", "imported-skill"), "skill");
  EXPECT_EQ(window::import_name("/home/me/skill/.", "imported-skill"), "skill");
  EXPECT_EQ(window::import_name(std::string("/home/me/bad\xff"), "imported-skill"), "imported-skill");
}

TEST_F(WindowImports, ASkillsPathThatIsAFileStopsBeforeCopying) {
  write_text(skills, "a file");
  write_text(tmp / "agents-src" / "x.md", "x");
  auto skill_import = window::import_skills(dirs, {(tmp / "agents-src").string()});
  ASSERT_FALSE(skill_import);
  EXPECT_EQ(skill_import.error().rfind("mkdir skills: ", 0), 0u) << skill_import.error();
  write_text(agents, "a file");
  auto agent_import = window::import_agents(dirs, {});
  ASSERT_FALSE(agent_import);
  EXPECT_EQ(agent_import.error().rfind("mkdir agents: ", 0), 0u) << agent_import.error();
}


// Sources that hold their destination, lie inside it, are it, or reach it
// through a link or "..", and links in the destination: each import is
// refused with its text before anything is copied, and nothing changes
// anywhere in the tree (the skills and agents folders existed before). A
// link to the destination inside a source is skipped like any link.
TEST_F(WindowImports, ASourceThatHoldsOrLiesInsideItsDestinationIsRefused) {
  write_text(home / "doc.txt", "doc");
  write_text(skills / "existing" / "SKILL.md", "mine");
  write_text(skills / "twin" / "twin" / "a.md", "twin");
  write_text(agents / "helper.md", "agent");
  fs::create_directory_symlink(claude, tmp / "to-claude");
  write_text(tmp / "src" / "skill" / "a.md", "a");
  fs::create_directory_symlink(skills, tmp / "src" / "skill" / "loop");
  fs::create_directories(tmp / "outside");
  write_text(tmp / "src" / "linked" / "x.md", "x");
  fs::create_directory_symlink(tmp / "outside", skills / "linked");
  write_text(tmp / "src" / "deep" / "nested" / "c.txt", "c");
  fs::create_directories(skills / "deep");
  fs::create_directory_symlink(tmp / "outside", skills / "deep" / "nested");

  const auto refused = [](const std::string& text) { return "import refused: " + text; };
  const struct {
    const char* what;
    bool agents;
    std::vector<std::string> sources;
    std::string error;
  } kCases[] = {
      {"the home folder", false, {home.string()},
       refused(home.string() + " contains the destination " + (skills / "home").string())},
      {"the destination's parent", false, {claude.string()},
       refused(claude.string() + " contains the destination " + (skills / ".claude").string())},
      {"a folder and ..", true, {(agents / "..").string()},
       refused((agents / "..").string() + " (" + claude.string() + ") contains the destination " +
               (agents / "imported-agent").string())},
      {"a link to the destination's parent", false, {(tmp / "to-claude").string()},
       refused((tmp / "to-claude").string() + " (" + claude.string() + ") contains the destination " +
               (skills / "to-claude").string())},
      {"the destination itself", false, {(skills / "existing").string()},
       refused((skills / "existing").string() + " is the destination itself")},
      {"an agent file already in place", true, {(agents / "helper.md").string()},
       refused((agents / "helper.md").string() + " is the destination itself")},
      {"a folder inside the destination", false, {(skills / "twin" / "twin").string()},
       refused((skills / "twin" / "twin").string() + " lies inside the destination " + (skills / "twin").string())},
      {"a folder link at the destination", false, {(tmp / "src" / "linked").string()},
       refused((skills / "linked").string() + kIsALink)},
      {"a folder link inside the destination", false, {(tmp / "src" / "deep").string()},
       refused((skills / "deep" / "nested").string() + kIsALink)},
      {"a good source before a bad one is not copied either", false,
       {(tmp / "src" / "skill").string(), home.string()},
       refused(home.string() + " contains the destination " + (skills / "home").string())},
  };
  const auto before = tree(tmp.path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto lines = c.agents ? window::import_agents(dirs, c.sources) : window::import_skills(dirs, c.sources);
    ASSERT_FALSE(lines) << ::testing::PrintToString(*lines);
    EXPECT_EQ(lines.error(), c.error);
    EXPECT_EQ(tree(tmp.path()), before);
    if (tree(tmp.path()) != before) return;  // one runaway copy is enough
  }

  // A link to the destination inside the source is skipped: one copy, no
  // nesting, and nothing new outside the destination.
  auto safe = window::import_skills(dirs, {(tmp / "src" / "skill").string()});
  ASSERT_TRUE(safe) << safe.error();
  EXPECT_EQ(*safe, std::vector<std::string>{"skill (1 file(s))"});
  auto after = tree(tmp.path());
  const std::string rel = fs::path("home/.claude/skills/skill").string();
  EXPECT_EQ(after[rel], "folder");
  EXPECT_EQ(after[rel + "/a.md"], "file a");
  after.erase(rel);
  after.erase(rel + "/a.md");
  EXPECT_EQ(after, before);
}

// Near misses of the refusals above: a source whose path only begins like
// its destination's (a sibling of the skills folder named like it, one whose
// name is the start of the folder's, a source at "<destination>2") neither
// holds nor lies inside it, and is imported as any other.
TEST_F(WindowImports, ASourceThatOnlyBeginsLikeItsDestinationIsImported) {
  write_text(claude / "skills-old" / "old.md", "old");
  write_text(claude / "skill" / "one.md", "one");
  write_text(skills / "pack2" / "two.md", "two");
  fs::create_directories(tmp / "src");
  fs::create_directory_symlink(skills / "pack2", tmp / "src" / "pack");

  const struct {
    const char* what;
    fs::path source;
    std::string line;
    fs::path copied;
    std::string text;
  } kCases[] = {
      {"a sibling named like the skills folder", claude / "skills-old", "skills-old (1 file(s))",
       skills / "skills-old" / "old.md", "old"},
      {"a sibling whose name begins the skills folder's", claude / "skill", "skill (1 file(s))",
       skills / "skill" / "one.md", "one"},
      {"a source at the destination's path and a 2", tmp / "src" / "pack", "pack (1 file(s))",
       skills / "pack" / "two.md", "two"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto lines = window::import_skills(dirs, {c.source.string()});
    if (!lines) {
      ADD_FAILURE() << lines.error();
      continue;
    }
    EXPECT_EQ(*lines, std::vector<std::string>{c.line});
    EXPECT_EQ(testing::read_text(c.copied), c.text);
  }
  EXPECT_EQ(testing::read_text(skills / "pack2" / "two.md"), "two");
}

// Mount points made by a test, undone (in reverse order) when it ends, also
// when an assertion ends it early, so that its scratch folder can go.
class Mounts {
 public:
  Mounts() = default;
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  // ::mount's status and errno, the point remembered when it worked.
  int add(const char* source, const fs::path& point, const char* kind, unsigned long flags, const char* data) {
    const int rc = ::mount(source, point.c_str(), kind, flags, data);
    if (rc == 0) points_.push_back(point);
    return rc;
  }

 private:
  std::vector<fs::path> points_;
};

// Writes above a file-size limit fail (EFBIG) while it lasts; the signal
// such a write raises is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_{};
};

// A copy that fails part-way (a file the file system will not take) leaves
// the destination as it was: nothing of the failed source, no staging
// folder, the files it would have replaced unchanged; the error says which
// sources were imported before it.
TEST_F(WindowImports, AnImportThatFailsPartWayLeavesTheDestinationAsItWas) {
  const fs::path src = tmp / "src";
  write_text(src / "note.md", "note");
  write_text(src / "pack" / "a.md", "new");
  write_text(src / "pack" / "sub" / "c.md", "c");
  write_text(src / "pack" / "big.bin", std::string(256 * 1024, 'x'));
  write_text(src / "fresh" / "a.md", "new");
  write_text(src / "fresh" / "big.bin", std::string(256 * 1024, 'x'));
  write_text(skills / "pack" / "a.md", "old");
  write_text(skills / "pack" / "mine.txt", "mine");

  const std::string too_large = ": File too large (os error 27)";
  {
    FileSizeLimit limit(64 * 1024);
    auto merged = window::import_skills(dirs, {(src / "note.md").string(), (src / "pack").string()});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(),
              "copy " + (src / "pack" / "big.bin").string() + too_large + "; imported before it: note.md (1 file(s))");
    auto fresh = window::import_skills(dirs, {(src / "fresh").string()});
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), "copy " + (src / "fresh" / "big.bin").string() + too_large);
  }
  EXPECT_EQ(tree(skills), (std::map<std::string, std::string>{{"note.md", "file note"},
                                                              {"pack", "folder"},
                                                              {"pack/a.md", "file old"},
                                                              {"pack/mine.txt", "file mine"}}));
  // Without the limit the same imports go through.
  auto again = window::import_skills(dirs, {(src / "pack").string(), (src / "fresh").string()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (std::vector<std::string>{"pack (3 file(s))", "fresh (2 file(s))"}));
  EXPECT_EQ(testing::read_text(skills / "pack" / "a.md"), "new");
  EXPECT_EQ(testing::read_text(skills / "pack" / "mine.txt"), "mine");
  EXPECT_EQ(fs::file_size(skills / "fresh" / "big.bin"), 256u * 1024);
}

// Staging folders and files that an import left behind when it was stopped
// mid-copy (the program ended or crashed) are removed when the next import
// into the same folder starts: exactly the names an import makes (a dot,
// "veltrane-import-", 12 lower-case hexadecimal digits), only folders and
// regular files, never through a link.
TEST_F(WindowImports, LeftoverStagingIsRemovedAtTheStartOfTheNextImport) {
  write_text(tmp / "outside" / "keep.md", "keep");
  write_text(tmp / "src" / "pack" / "SKILL.md", "skill");
  write_text(tmp / "src" / "helper.md", "agent");

  // Leftovers, in each folder an import writes to.
  for (const fs::path& folder : {skills, agents, opencode}) {
    write_text(folder / ".veltrane-import-0123456789ab" / "half" / "SKILL.md", "half");
    fs::create_directory_symlink(tmp / "outside", folder / ".veltrane-import-0123456789ab" / "half" / "out");
    write_text(folder / ".veltrane-import-ba9876543210", "half a file");
  }
  // Near misses, all kept.
  const std::map<std::string, std::string> kept_in_skills = {
      {".veltrane-import-0123456789a", "file eleven digits"},
      {".veltrane-import-0123456789abc", "file thirteen digits"},
      {".veltrane-import-0123456789AB", "file upper case"},
      {".veltrane-import-notes", "file not hexadecimal"},
      {".veltrane-import-", "file no digits"},
      {"veltrane-import-0123456789ab", "file no dot"},
      {".veltrane-import-0123456789ab.bak", "file a longer name"},
      {"mine", "folder"},
      {"mine/SKILL.md", "file mine"},
  };
  for (const auto& [name, what] : kept_in_skills) {
    if (what.starts_with("file ")) write_text(skills / name, what.substr(5));
  }
  fs::create_directory_symlink(tmp / "outside", skills / ".veltrane-import-aaaaaaaaaaaa");
  ASSERT_EQ(::mkfifo((skills / ".veltrane-import-bbbbbbbbbbbb").c_str(), 0600), 0);

  auto skill = window::import_skills(dirs, {(tmp / "src" / "pack").string()});
  ASSERT_TRUE(skill) << skill.error();
  auto want = kept_in_skills;
  want[".veltrane-import-aaaaaaaaaaaa"] = "link " + (tmp / "outside").string();
  want["pack"] = "folder";
  want["pack/SKILL.md"] = "file skill";
  want[".veltrane-import-bbbbbbbbbbbb"] = "other";
  EXPECT_EQ(tree(skills), want);
  EXPECT_EQ(tree(tmp / "outside"), (std::map<std::string, std::string>{{"keep.md", "file keep"}}));
  // The agents' folders are swept by an agent import, not by a skill one.
  EXPECT_TRUE(fs::exists(agents / ".veltrane-import-0123456789ab"));

  auto agent = window::import_agents(dirs, {(tmp / "src" / "helper.md").string()});
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_EQ(tree(agents), (std::map<std::string, std::string>{{"helper.md", "file agent"}}));
  EXPECT_EQ(tree(opencode), (std::map<std::string, std::string>{{"helper.md", "file agent"}}));
  EXPECT_EQ(tree(tmp / "outside"), (std::map<std::string, std::string>{{"keep.md", "file keep"}}));
}

// A lock on `folder` as an import under way (LOCK_SH) or the sweep at the
// start of one (LOCK_EX) holds it, until release() or the end of the scope.
class FolderLock {
 public:
  FolderLock(const fs::path& folder, int how) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, how) != 0) release();
  }
  ~FolderLock() { release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// An import holds a shared lock on the folder its staging entries lie in
// from before it makes them until they are gone; the sweep at the start of
// another import needs that folder's lock alone. So the staging of an import
// under way (here: the lock such an import holds) is never swept, and an
// import that meets a sweep waits for it.
TEST_F(WindowImports, TheStagingOfAnImportUnderWayIsNeverSwept) {
  write_text(tmp / "src" / "pack" / "SKILL.md", "skill");
  write_text(skills / ".veltrane-import-0123456789ab" / "SKILL.md", "under way");
  const auto staging_entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(skills)) {
      if (e.path().filename().string().starts_with(".veltrane-import-")) names.push_back(e.path().filename());
    }
    return names;
  };

  {
    // Another import under way.
    FolderLock lock(skills, LOCK_SH);
    ASSERT_TRUE(lock.held());
    auto copied = window::import_skills(dirs, {(tmp / "src" / "pack").string()});
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(staging_entries(), std::vector<std::string>{".veltrane-import-0123456789ab"});
  }
  {
    // A sweep under way: the import waits for it before it stages anything.
    FolderLock lock(skills, LOCK_EX);
    ASSERT_TRUE(lock.held());
    fs::remove_all(skills / "pack");
    auto copying = std::async(std::launch::async, [&] { return window::import_skills(dirs, {(tmp / "src" / "pack").string()}); });
    EXPECT_EQ(copying.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(skills / "pack"));
    EXPECT_EQ(staging_entries(), std::vector<std::string>{".veltrane-import-0123456789ab"});
    lock.release();
    auto copied = copying.get();
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(testing::read_text(skills / "pack" / "SKILL.md"), "skill");
  }
  // Nothing holds the folder now: the leftover goes with the next import.
  auto copied = window::import_skills(dirs, {(tmp / "src" / "pack").string()});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(staging_entries().empty());

  // Two imports into one folder at once, again and again: neither loses its
  // staging folder to the other's sweep.
  for (int i = 0; i < 100; ++i) write_text(tmp / "src" / "many" / ("f" + std::to_string(i)), "x");
  for (int round = 0; round < 20; ++round) {
    auto first = std::async(std::launch::async, [&] { return window::import_skills(dirs, {(tmp / "src" / "many").string()}); });
    auto second = window::import_skills(dirs, {(tmp / "src" / "pack").string()});
    auto one = first.get();
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(second) << second.error();
  }
  EXPECT_TRUE(staging_entries().empty());
}

// A folder locked by another program for longer than an import waits: the
// import stops with a clear error and stages nothing.
TEST_F(WindowImports, AFolderLockedForTooLongStopsTheImport) {
  write_text(tmp / "src" / "pack" / "SKILL.md", "skill");
  write_text(tmp / "src" / "one.md", "one");
  fs::create_directories(skills);
  FolderLock lock(skills, LOCK_EX);
  ASSERT_TRUE(lock.held());
  window::set_import_lock_wait(std::chrono::milliseconds(200));
  auto folder = window::import_skills(dirs, {(tmp / "src" / "pack").string()});
  auto file = window::import_skills(dirs, {(tmp / "src" / "one.md").string()});
  window::set_import_lock_wait(window::kImportLockWait);
  lock.release();
  const std::string busy = skills.string() + " is locked by another program; try again";
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "mkdir " + (skills / "pack").string() + ": " + busy);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "copy file: " + busy);
  EXPECT_TRUE(fs::is_empty(skills));
}

// A Markdown agent picked from opencode's own folder is its own second
// target: it keeps its content there and is copied to the first.
TEST_F(WindowImports, AnAgentPickedFromItsSecondTargetKeepsItsContent) {
  write_text(opencode / "writer.md", "the writer");
  auto lines = window::import_agents(dirs, {(opencode / "writer.md").string()});
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, std::vector<std::string>{"writer.md (1 file(s))"});
  EXPECT_EQ(testing::read_text(opencode / "writer.md"), "the writer");
  EXPECT_EQ(testing::read_text(agents / "writer.md"), "the writer");
  EXPECT_EQ(tree(opencode).size(), 1u);  // no staging file left
}

// Mounts no path text shows: a source that holds the destination's folder
// through a bind mount, and one that holds itself. The walk stops at the
// staging folder or at the loop; nothing is left behind. And a destination
// folder that is a mount of its own. Root only (a private mount namespace of
// this test's own process).
TEST_F(WindowImports, MountsInTheSourceOrTheDestination) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "mounts cannot be made private here: " << std::strerror(errno);
  }
  Mounts mounts;
  write_text(skills / "existing" / "SKILL.md", "mine");
  write_text(tmp / "src" / "shelf" / "a.md", "a");
  fs::create_directories(tmp / "src" / "shelf" / "mirror");
  ASSERT_EQ(mounts.add(skills.c_str(), tmp / "src" / "shelf" / "mirror", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  write_text(tmp / "src" / "loop" / "b.md", "b");
  fs::create_directories(tmp / "src" / "loop" / "again");
  ASSERT_EQ(mounts.add((tmp / "src" / "loop").c_str(), tmp / "src" / "loop" / "again", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  const auto before = tree(skills);

  auto shelf = window::import_skills(dirs, {(tmp / "src" / "shelf").string()});
  ASSERT_FALSE(shelf);
  const std::string lead = "import refused: " + (tmp / "src" / "shelf" / "mirror").string() + "/" + ".veltrane-import-";
  EXPECT_EQ(shelf.error().rfind(lead, 0), 0u) << shelf.error();
  EXPECT_NE(shelf.error().find(" leads to the destination " + (skills / "shelf").string()), std::string::npos)
      << shelf.error();
  auto loop = window::import_skills(dirs, {(tmp / "src" / "loop").string()});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "walk: " + (tmp / "src" / "loop" / "again").string() + ": the folder holds itself (a loop)");
  EXPECT_EQ(tree(skills), before);

  // A folder of the destination on a file system of its own: the move into
  // place stops at the first file that cannot go there, and the error says
  // how many were already in place (which of the two comes first is the
  // file system's listing order).
  write_text(skills / "pack" / "keep.txt", "keep");
  fs::create_directories(skills / "pack" / "sub");
  ASSERT_EQ(mounts.add("tmpfs", skills / "pack" / "sub", "tmpfs", MS_NODEV, "size=1m"), 0) << std::strerror(errno);
  write_text(tmp / "src" / "pack" / "a.md", "new");
  write_text(tmp / "src" / "pack" / "sub" / "c.md", "c");
  auto pack = window::import_skills(dirs, {(tmp / "src" / "pack").string()});
  ASSERT_FALSE(pack);
  const std::string cannot = "copy " + (tmp / "src" / "pack" / "sub" / "c.md").string() + ": " + std::strerror(EXDEV) +
                             " (os error " + std::to_string(EXDEV) + ")";
  if (fs::exists(skills / "pack" / "a.md")) {
    EXPECT_EQ(pack.error(), cannot + "; 1 of 2 file(s) were already in place in " + (skills / "pack").string());
    EXPECT_EQ(testing::read_text(skills / "pack" / "a.md"), "new");
  } else {
    EXPECT_EQ(pack.error(), cannot);
  }
  EXPECT_FALSE(fs::exists(skills / "pack" / "sub" / "c.md"));
  EXPECT_EQ(testing::read_text(skills / "pack" / "keep.txt"), "keep");
  for (const auto& entry : fs::directory_iterator(skills)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".veltrane-import-")) << entry.path();
  }
}

}  // namespace
}  // namespace veltrane::installer
