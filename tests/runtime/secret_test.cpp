// Secret sealing: the shared layout and the per-user key file.
#include "services/secret.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "veltrane/common/sealed.hpp"

namespace fs = std::filesystem;
namespace secret = veltrane::runtime::secret;
namespace sealed = veltrane::sealed;

namespace {

// Key 00 01 … 1f, nonce 00 01 … 0b, plaintext "sk-golden-key é": sealed by
// Node's crypto module (chacha20-poly1305, 16-byte tag).
constexpr const char* kGolden = "AAECAwQFBgcICQoL+pAlZ0Z7wSXZrlSW4T3NyonCcTFHUYXAQOFt20PGOmQ=";
constexpr const char* kGoldenPlain = "sk-golden-key \xC3\xA9";

// Bytes 0..31, the key the golden vector was sealed with.
sealed::Key counting_key() {
  sealed::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// Each test gets its own directory, named with the pid and the test name, and both XDG_CONFIG_HOME
// and HOME point inside it, so the key file is made fresh and the old values are restored
// afterwards.
class Secret : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    root_ = fs::path(base ? base : "/tmp") / ("secret-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "xdg");
    fs::create_directories(root_ / "home");
    saved_xdg_ = getenv_or_null("XDG_CONFIG_HOME");
    saved_home_ = getenv_or_null("HOME");
    ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", saved_xdg_);
    restore("HOME", saved_home_);
    fs::remove_all(root_);
  }
  static std::optional<std::string> getenv_or_null(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  }
  // The path the key is expected at when XDG_CONFIG_HOME is set.
  fs::path key_file() const { return root_ / "xdg" / "com.veltrane.orvalis" / "secret.key"; }

  fs::path root_;
  std::optional<std::string> saved_xdg_, saved_home_;
};

}  // namespace

// With nonce bytes 0..11 fixed, sealing is deterministic, so the output must equal Node's blob
// exactly and open back to the same text.
TEST(SealedLayout, GoldenVectorFromAnIndependentImplementation) {
  sealed::Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
  auto blob = sealed::seal_with_nonce(counting_key(), nonce, kGoldenPlain);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, kGolden);
  auto plain = sealed::open(counting_key(), kGolden);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, kGoldenPlain);
}

TEST(SealedLayout, OnlyCanonicalPaddedBase64Decodes) {
  EXPECT_TRUE(sealed::base64_decode("QUJD"));
  EXPECT_TRUE(sealed::base64_decode("QUI="));
  for (const char* bad : {"QUI", "QUJ=", "QU I=", "QUI=\n", "QUI==", "QU-_", "vtke:v1:QUI=", "Q===", "====",
                          "QUI=QUI="}) {
    SCOPED_TRACE(bad);
    auto r = sealed::base64_decode(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sealed::OpenError::Decode);
  }
}

TEST_F(Secret, RoundTripAndFreshNonces) {
  // Two seals of the same text must differ, which shows a fresh nonce is drawn each time, and both
  // must open.
  for (const char* text : {"", "sk-abc", "\xF0\x9F\x94\x91 key with emoji", "a\0b"}) {
    auto a = secret::encrypt(text);
    auto b = secret::encrypt(text);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*secret::decrypt(*a), text);
    EXPECT_EQ(*secret::decrypt(*b), text);
  }
  auto empty = secret::encrypt("");
  // An empty text seals to 12 nonce bytes plus a 16-byte tag, 28 bytes in all, which base64 writes
  // as 40 characters.
  EXPECT_EQ(empty->size(), 40u);
  // The key file is made with mode 0600 and holds exactly 32 raw bytes.
  EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_FALSE(fs::exists(root_ / "home" / ".config"));  // XDG_CONFIG_HOME wins over HOME
}

TEST_F(Secret, ShortBlobFailsBeforeAnyKeyIsMade) {
  // 27 bytes is one short of nonce plus tag, so the length check fails before a key is looked up
  // or created.
  const std::string blob27 = sealed::base64_encode(std::string(27, 'x'));
  auto r = secret::decrypt(blob27);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "vtke_blob_short");
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_FALSE(fs::exists(key_file().parent_path()));
}

TEST_F(Secret, DamagedPrefixedOrForeignBlobs) {
  auto blob = secret::encrypt("sk-abc");
  ASSERT_TRUE(blob);
  std::string tampered = *blob;
  // Swapping between 'A' and 'B' always changes character 20, which alters a byte past the nonce,
  // so authentication fails rather than decoding.
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  EXPECT_EQ(secret::decrypt(tampered).error(), "vtke_decrypt_failed");
  EXPECT_EQ(secret::decrypt("vtke:v1:" + *blob).error(), "vtke_decode_failed");
  EXPECT_EQ(secret::decrypt("not base64!").error(), "vtke_decode_failed");
  // Sealed under another key.
  EXPECT_EQ(secret::decrypt(kGolden).error(), "vtke_decrypt_failed");
  // Opens, but the bytes are not UTF-8.
  sealed::Key key{};
  // Reads back the key encrypt just made, so this blob opens and only the UTF-8 check can reject
  // it.
  std::ifstream(key_file(), std::ios::binary).read(reinterpret_cast<char*>(key.data()), 32);
  auto latin1 = sealed::seal(key, "caf\xE9");
  EXPECT_EQ(secret::decrypt(*latin1).error(), "vtke_utf8");
}

TEST_F(Secret, KeyFilesOfTheWrongSizeAreCorrupt) {
  // Sizes one below, one above and zero all count as corrupt, for both encrypt and decrypt, and
  // the file is left at its size.
  for (std::size_t size : {31u, 33u, 0u}) {
    SCOPED_TRACE(size);
    fs::create_directories(key_file().parent_path());
    { std::ofstream(key_file(), std::ios::binary) << std::string(size, 'k'); }
    EXPECT_EQ(secret::encrypt("x").error(), "vtke_keyfile_corrupt");
    EXPECT_EQ(secret::decrypt(kGolden).error(), "vtke_keyfile_corrupt");
    EXPECT_EQ(fs::file_size(key_file()), size);  // never rewritten
  }
}

// The key file is the program's own: a link at its name is not followed,
// not even to a good key, and nothing is written through it.
TEST_F(Secret, ALinkAtTheKeyFileIsNotFollowed) {
  fs::create_directories(key_file().parent_path());
  const fs::path other = root_ / "other.key";
  { std::ofstream(other, std::ios::binary) << std::string(32, 'k'); }
  fs::create_symlink(other, key_file());
  // The expected error carries the system's own text and number for the refused link.
  const std::string refused = "vtke_keyfile_io: Too many levels of symbolic links (os error 40)";
  auto sealed = secret::encrypt("x");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), refused);
  auto opened = secret::decrypt(kGolden);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), refused);
  // Even with the link's target gone, encrypt must not create a key through it.
  fs::remove(other);  // dangling now: still not followed, no key is made through it
  sealed = secret::encrypt("x");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), refused);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(key_file()));
}

// A directory that already exists with 0755 is tightened to 0700 when the key is made in it.
TEST_F(Secret, KeyDirectoryIsMade0700AndHomeIsTheFallback) {
  fs::create_directories(key_file().parent_path());
  ::chmod(key_file().parent_path().c_str(), 0755);
  ASSERT_TRUE(secret::encrypt("x"));
  struct stat st {};
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::unsetenv("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME the key goes under HOME/.config.
  ASSERT_TRUE(secret::encrypt("x"));
  EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "com.veltrane.orvalis" / "secret.key"));
  ::unsetenv("HOME");
  // With neither variable set there is nowhere to put the key.
  EXPECT_EQ(secret::encrypt("x").error(), "vtke_no_home");
  // This blob is long enough to pass the length check, so the no-home error comes from the key
  // lookup.
  EXPECT_EQ(secret::decrypt(*sealed::seal(counting_key(), "")).error(), "vtke_no_home");
}

TEST_F(Secret, KeyIoErrorsCarryTheSystemText) {
  { std::ofstream(root_ / "xdg" / "com.veltrane.orvalis") << "a file where the directory goes"; }
  // A regular file where the key directory should go makes creation fail. rfind(…, 0) == 0 checks
  // that the error starts with the prefix, and "(os error " shows it carries the system text.
  auto r = secret::encrypt("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("vtke_keyfile_io: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
}

#include "veltrane/common/spawn.hpp"

TEST_F(Secret, ProcessesRacingToCreateTheKeyAllEndWithTheSameKey) {
  namespace process = veltrane::process;
  // Each round uses a new config directory and start file, so every round races to create the key
  // again.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const fs::path xdg = root_ / ("race" + std::to_string(round));
    const fs::path go = root_ / ("go" + std::to_string(round));
    std::vector<process::Child> children;
    for (int i = 0; i < 6; ++i) {
      process::SpawnOptions o;
      // Each child waits for the start file, then prints the key in hex; it inherits HOME, but its
      // XDG_CONFIG_HOME is set to this round's directory.
      o.argv = {SECRET_KEY_PROBE, go.string()};
      o.env_set = {{"XDG_CONFIG_HOME", xdg.string()}};
      o.stderr_mode = process::Output::Inherit;
      auto child = process::spawn(o);
      ASSERT_TRUE(child) << child.error();
      children.push_back(std::move(*child));
    }
    { std::ofstream(go) << "go"; }
    // The start file is made only after all six children are spawned, so they ask for the key at
    // nearly the same moment.
    std::set<std::string> keys;
    for (auto& child : children) {
      std::string out;
      char buf[256];
      ssize_t n;
      while ((n = ::read(child.stdout_fd().get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
      // Stdout is read to end of file before waiting, so a child never blocks on a full pipe.
      auto status = child.wait();
      ASSERT_TRUE(status && status->success()) << out;
      keys.insert(out);
    }
    // One distinct output means every child ended with the same key, whichever child created it.
    ASSERT_EQ(keys.size(), 1u);
    std::ifstream in(xdg / "com.veltrane.orvalis" / "secret.key", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 32u);
    std::string hex;
    char h[3];
    for (unsigned char c : bytes) {
      std::snprintf(h, sizeof h, "%02x", c);
      hex += h;
    }
    // The shared output must equal the file's 32 bytes in hex plus a newline, which is the probe's
    // print format.
    EXPECT_EQ(*keys.begin(), hex + "\n");
    // No temporary sibling is left behind.
    int entries = 0;
    // A count of one means only the key file is left in the directory.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(xdg / "com.veltrane.orvalis")) ++entries;
    EXPECT_EQ(entries, 1);
  }
}
