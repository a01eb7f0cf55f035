// The daemon's sealed key store as the installer writes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_env.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/sealed.hpp"
#include "veltrane/installer/keys/key_stores.hpp"

namespace keys = veltrane::installer::keys;
namespace sealed = veltrane::sealed;
using veltrane::json;
using veltrane::installer::testing::read_text;
using veltrane::installer::testing::TempDir;
using veltrane::installer::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Reads secret.key into a fixed-size key. The EXPECT records any size mismatch, and the copy takes
// at most key.size() bytes, so a short or long file still yields a key (the rest keeps its
// value-initialised bytes) and the later open fails instead of overrunning the array.
sealed::Key key_of(const fs::path& dir) {
  const std::string raw = read_text(dir / "secret.key");
  sealed::Key key{};
  EXPECT_EQ(raw.size(), key.size());
  std::copy(raw.begin(), raw.begin() + std::min(raw.size(), key.size()), key.begin());
  return key;
}

// Opens one member of keys.json with the folder's own key. rfind with start position 0 only tries
// index 0, so it is a starts-with check for the 8-character "vtke:v1:" tag that substr(8) then
// drops. A failed open returns the marker "<unopened>", which matches no expected secret here, so
// the comparison fails instead of reading an empty result.
std::string open_member(const fs::path& dir, const std::string& provider) {
  const auto doc = json::parse(read_text(dir / "keys.json"));
  const std::string value = doc.at(provider).get<std::string>();
  EXPECT_EQ(value.rfind("vtke:v1:", 0), 0u);
  auto plain = sealed::open(key_of(dir), value.substr(8));
  return plain ? *plain : "<" + std::string("unopened") + ">";
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so the result compares directly with 0600.
unsigned key_file_mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// The folder a/b/veltrane does not exist yet, so this also shows the call makes every missing
// parent; the count returned is the number of members written.
TEST(SealKeys, CreatesBothFilesPrivateAndPrettyPrinted) {
  TempDir work;
  const fs::path dir = work / "a/b/veltrane";
  auto n = keys::seal_keys_file(dir.string(), {{"openai", "sk-o"}, {"anthropic", "sk-a"}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(key_file_mode(dir / "secret.key"), 0600u);
  EXPECT_EQ(key_file_mode(dir / "keys.json"), 0600u);
  EXPECT_EQ(open_member(dir, "openai"), "sk-o");
  EXPECT_EQ(open_member(dir, "anthropic"), "sk-a");
  const std::string text = read_text(dir / "keys.json");
  // anthropic comes first though listed second, so members are written in sorted name order with
  // two-space indentation, and the file ends at the closing brace with no newline.
  EXPECT_EQ(text.rfind("{\n  \"anthropic\": \"vtke:v1:", 0), 0u);
  EXPECT_NE(text.find("\",\n  \"openai\": \"vtke:v1:"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // No temporary file stays behind.
  std::size_t files = 0;
  // Only secret.key and keys.json may remain; any leftover temporary file would make the count 3.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);

  auto none = keys::seal_keys_file((work / "empty").string(), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(read_text(work / "empty/keys.json"), "{}");
}

TEST(SealKeys, KeepsOtherProvidersAndGivesEveryWrittenMemberAFreshNonce) {
  TempDir work;
  const fs::path dir = work / "store";
  ASSERT_TRUE(keys::seal_keys_file(dir.string(), {{"openai", "o1"}, {"anthropic", "a1"}}));
  const auto before = json::parse(read_text(dir / "keys.json"));
  const std::string key_before = read_text(dir / "secret.key");
  // Re-sealing the same plaintext a1 must give a different string, while the untouched openai
  // member stays byte-identical and the key file is reused, so earlier members still open.
  ASSERT_TRUE(keys::seal_keys_file(dir.string(), {{"anthropic", "a1"}}));
  const auto after = json::parse(read_text(dir / "keys.json"));
  EXPECT_EQ(read_text(dir / "secret.key"), key_before);
  EXPECT_EQ(after.at("openai"), before.at("openai"));
  EXPECT_NE(after.at("anthropic"), before.at("anthropic"));
  EXPECT_EQ(open_member(dir, "anthropic"), "a1");
}

TEST(SealKeys, NeverReplacesAStoreItCannotReadOrUnderstand) {
  struct Case {
    std::string name;
    std::string key;   // content of secret.key; "<none>" for no file
    std::string json;  // content of keys.json; "<none>" for no file
    std::string want;  // the error, with {dir} for the folder
  };
  // 31 and 33 bytes bracket the required 32 on both sides. The last case has no key file at all,
  // so keys.json must be checked before any key is generated.
  const std::vector<Case> cases = {
      {"short key", std::string(31, 'k'), "<none>", "{dir}/secret.key is not a 32-byte key"},
      {"long key", std::string(33, 'k'), "<none>", "{dir}/secret.key is not a 32-byte key"},
      {"array", std::string(32, 'k'), "[1]", "{dir}/keys.json is not a JSON object of strings"},
      {"number member", std::string(32, 'k'), R"({"openai":1})",
       "{dir}/keys.json is not a JSON object of strings"},
      {"not json", std::string(32, 'k'), "{oops", "{dir}/keys.json is not a JSON object of strings"},
      {"no key, bad store", "<none>", "[]", "{dir}/keys.json is not a JSON object of strings"},
  };
  for (const auto& c : cases) {
    TempDir work;
    const fs::path dir = work / "s";
    fs::create_directories(dir);
    if (c.key != "<none>") write_text(dir / "secret.key", c.key);
    if (c.json != "<none>") write_text(dir / "keys.json", c.json);
    auto n = keys::seal_keys_file(dir.string(), {{"openai", "x"}});
    ASSERT_FALSE(n) << c.name;
    std::string want = c.want;
    want.replace(want.find("{dir}"), 5, dir.string());
    EXPECT_EQ(n.error(), want) << c.name;
    // Untouched, and no key made up.
    if (c.key != "<none>") {
      EXPECT_EQ(read_text(dir / "secret.key"), c.key);
    } else {
      EXPECT_FALSE(fs::exists(dir / "secret.key")) << c.name;
    }
    if (c.json != "<none>") {
      EXPECT_EQ(read_text(dir / "keys.json"), c.json);
    }
  }
}

TEST(SealKeys, AnUnreadableKeyIsNeverRegenerated) {
  // Run as a user who cannot read the key: as root in a child that drops to
  // the unprivileged "nobody" first, in a folder that user can reach.
  char base_template[] = "/tmp/veltrane-keys-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so base_template then names the folder it created.
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  const fs::path base(base_template);
  ::chmod(base.c_str(), 0755);
  const fs::path dir = base / "s";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0777);
  write_text(dir / "secret.key", std::string(32, 'k'));
  ::chmod((dir / "secret.key").c_str(), 0);
  const uid_t nobody = 65534;
  // The identity change happens in a child so the test process keeps its own rights; the child
  // reports only through its exit status.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit 90 means the drop of rights failed, 91 that sealing succeeded, 92 a different message,
    // and 0 a pass; _exit skips the child's exit handlers.
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(90);
    auto n = keys::seal_keys_file(dir.string(), {{"openai", "x"}});
    if (n) ::_exit(91);
    const std::string want =
        "read " + (dir / "secret.key").string() + ": Permission denied (os error 13)";
    ::_exit(n.error() == want ? 0 : 92);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(dir / "secret.key"), std::string(32, 'k'));
  EXPECT_FALSE(fs::exists(dir / "keys.json"));
  std::error_code ec;
  fs::remove_all(base, ec);
}

TEST(SealKeys, LinksAtTheStoreFilesAreNotFollowed) {
  TempDir work;
  const fs::path dir = work / "s";
  fs::create_directories(dir);
  write_text(work / "elsewhere", std::string(32, 'k'));
  // secret.key is a link to a valid 32-byte file, so the only reason left to fail is that the link
  // is not followed.
  fs::create_symlink(work / "elsewhere", dir / "secret.key");
  auto n = keys::seal_keys_file(dir.string(), {{"openai", "x"}});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "read " + (dir / "secret.key").string() +
                           ": Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(dir / "keys.json"));
}

TEST(SealKeys, ConcurrentSavesLoseNoKey) {
  TempDir work;
  const fs::path dir = work / "s";
  std::vector<std::thread> threads;
  // 8 threads each save 5 distinct names, 40 in all; each call merges one member into the shared
  // store, so any save that overwrote another's read-modify-write would leave fewer than 40
  // members.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        const std::string id = "p" + std::to_string(i) + "-" + std::to_string(j);
        auto n = keys::seal_keys_file(dir.string(), {{id, "key-" + id}});
        EXPECT_TRUE(n) << (n ? "" : n.error());
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto doc = json::parse(read_text(dir / "keys.json"));
  EXPECT_EQ(doc.size(), 40u);
  EXPECT_EQ(open_member(dir, "p3-4"), "key-p3-4");
}

TEST(SealKeys, AFolderThatCannotBeMadeIsReported) {
  TempDir work;
  // A regular file named file makes file/sub impossible to create, and the error names mkdir with
  // the full path.
  write_text(work / "file", "x");
  auto n = keys::seal_keys_file((work / "file/sub").string(), {{"a", "b"}});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "mkdir " + (work / "file/sub").string() + ": Not a directory (os error 20)");
}
