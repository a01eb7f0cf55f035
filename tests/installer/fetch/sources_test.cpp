/*
 * Tests how the engine decides where an artifact comes from: already placed at its destination,
 * bundled in the payload, a verified cache copy, or a list of download addresses. It also tests
 * the path and marker helpers that decision rests on. The fixture points every folder into a fresh
 * temporary directory, clears the feed and sandbox variables, and sets a channel and feed base.
 * Each test then lays files on disk and asks engine::artifact_source, pick_artifacts or the
 * helpers. The precedence checked throughout is placed (store only), then bundled, then cached,
 * then remote.
 */
#include "veltrane/installer/fetch/sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_env.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// The digest given to artifacts and written into ".ok" markers; the tests only compare it as text,
// alone or in upper-case and padded variants.
constexpr const char* kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    // With both variables cleared, feed addresses come from manifest_.remote.base and no sandbox
    // from the caller's environment can move the folders; ScopedEnv puts them back when the test
    // ends.
    env_.set("VELTRANE_INSTALLERS_URL", std::nullopt).set("VELTRANE_SANDBOX", std::nullopt);
    dirs_ = Dirs{tmp_.str() + "/home",   tmp_.str() + "/data",   tmp_.str() + "/config",
                 tmp_.str() + "/cache",  tmp_.str() + "/models", tmp_.str() + "/home/.claude",
                 tmp_.str() + "/payload"};
    manifest_.platform.channel = "DGX";
    manifest_.remote.base = "https://feed.example/installers";
    // Only payload and home are created: the models folder stays absent so
    // AskingForASourceCreatesNoFolder can check that a lookup never makes it.
    fs::create_directories(tmp_ / "payload");
    fs::create_directories(tmp_ / "home");
  }

  Payload dir_payload() const { return Payload::directory(tmp_ / "payload"); }

  // Reads dirs_ and manifest_ at call time, so a test that changes the channel or a folder between
  // calls sees the change.
  ArtifactSource source_of(const Artifact& a) const {
    return engine::artifact_source(dir_payload(), manifest_, a, dirs_);
  }

  static Artifact artifact(std::string file, std::string method) {
    Artifact a;
    a.file = std::move(file);
    a.method = std::move(method);
    return a;
  }

  static ArtifactSource remote(std::vector<std::string> urls) {
    return ArtifactSource{ArtifactSource::Remote{std::move(urls)}};
  }

  TempDir tmp_;
  ScopedEnv env_;
  Dirs dirs_;
  Manifest manifest_;
};

// Every combination of: already placed (store only), in the payload, in the
// cache, and the three ways of naming download addresses.
TEST_F(Sources, EveryCombination) {
  // The fixture's base, then the channel, then a slash: the prefix every artifact without its own
  // address gets.
  const std::string feed = "https://feed.example/installers/DGX/";
  // 2 methods × 2 × 2 × 2 × 3 addressings gives 48 cases, each checked against the precedence
  // worked out below.
  for (const std::string method : {"store", "deb"}) {
    for (const bool placed : {false, true}) {
      for (const bool bundled : {false, true}) {
        for (const bool cached : {false, true}) {
          for (const int addressing : {0, 1, 2}) {
            const std::string trace = method + (placed ? " placed" : "") +
                                      (bundled ? " bundled" : "") + (cached ? " cached" : "") +
                                      " addressing " + std::to_string(addressing);
            SCOPED_TRACE(trace);
            // A directory per case, with models and cache repointed into it, so files written by
            // an earlier case are never found.
            TempDir case_dir;
            dirs_.models = (case_dir / "models").string();
            dirs_.cache = (case_dir / "cache").string();
            const Payload payload = Payload::directory(case_dir / "payload");
            fs::create_directories(case_dir / "payload");

            Artifact a = artifact("weights.gguf", method);
            a.size = 4;
            a.sha256 = kSha;
            // Addressing 0 leaves url and mirrors unset; 1 gives an empty url and an empty mirror,
            // which are dropped, so the feed address leads and only m1 follows; 2 lists its own
            // url then both mirrors, and no feed address.
            if (addressing == 1) {
              a.url = "";
              a.mirrors = {"", "http://127.0.0.1:9/m1"};
            } else if (addressing == 2) {
              a.url = "http://127.0.0.1:9/w";
              a.mirrors = {"http://127.0.0.1:9/m1", "http://127.0.0.1:9/m2"};
            }
            const fs::path placed_at = case_dir / "models" / "weights.gguf";
            // Store artifacts are cached in the models folder's ".installer", other methods under
            // cache/<channel>.
            const fs::path cache_at = method == "store"
                                          ? case_dir / "models" / ".installer" / "weights.gguf"
                                          : case_dir / "cache" / "DGX" / "weights.gguf";
            if (placed) write_text(placed_at, "abcd");
            if (bundled) write_text(case_dir / "payload" / "weights.gguf", "abcd");
            if (cached) {
              write_text(cache_at, "abcd");
              // A cache copy counts only with a marker beside it that holds the expected digest.
              write_text(cache_at.string() + ".ok", kSha);
            }

            ArtifactSource want;
            // A placed file counts only for store, so a placed deb falls through to bundled,
            // cached or remote.
            if (placed && method == "store") {
              want = ArtifactSource{ArtifactSource::Installed{placed_at}};
            } else if (bundled) {
              want = ArtifactSource{ArtifactSource::Bundled{}};
            } else if (cached) {
              want = ArtifactSource{ArtifactSource::Cached{cache_at}};
            } else if (addressing == 0) {
              want = remote({feed + "weights.gguf"});
            } else if (addressing == 1) {
              want = remote({feed + "weights.gguf", "http://127.0.0.1:9/m1"});
            } else {
              want = remote(
                  {"http://127.0.0.1:9/w", "http://127.0.0.1:9/m1", "http://127.0.0.1:9/m2"});
            }
            EXPECT_EQ(engine::artifact_source(payload, manifest_, a, dirs_), want);
          }
        }
      }
    }
  }
}

TEST_F(Sources, PlacedFiles) {
  // Five bytes, so the size 5 row matches and the size 6 row does not.
  write_text(tmp_ / "models" / "any.gguf", "12345");
  // Found only through a dest of its own: "elsewhere" directly, or "{home}/../elsewhere", which
  // with home at tmp/home names the same folder.
  write_text(tmp_ / "elsewhere" / "x.gguf", "12");
  struct Row {
    const char* name;
    Artifact artifact;
    std::string want;  // the source's name
  };
  Artifact no_size = artifact("any.gguf", "store");
  Artifact right_size = no_size;
  right_size.size = 5;
  Artifact wrong_size = no_size;
  wrong_size.size = 6;
  Artifact own_dest = artifact("x.gguf", "store");
  own_dest.dest = tmp_.str() + "/elsewhere";
  Artifact placeholder_dest = artifact("x.gguf", "store");
  placeholder_dest.dest = "{home}/../elsewhere";
  // The same placed file under a non-store method is ignored and the artifact stays remote.
  Artifact not_store = artifact("any.gguf", "tar");
  const Row rows[] = {
      {"no size: any length counts", no_size, "installed"},
      {"with the size", right_size, "installed"},
      {"another length does not count", wrong_size, "remote"},
      {"own destination", own_dest, "installed"},
      {"destination with placeholders", placeholder_dest, "installed"},
      {"only store artifacts are placed", not_store, "remote"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(source_of(row.artifact).name(), row.want);
  }
  // Placed and bundled: placed wins.
  write_text(tmp_ / "payload" / "any.gguf", "12345");
  // With the same file placed and bundled, placed wins, and its path is the one under models.
  EXPECT_EQ(source_of(no_size).name(), "installed");
  EXPECT_EQ(std::get<ArtifactSource::Installed>(source_of(no_size).value).path,
            tmp_ / "models" / "any.gguf");
}

TEST_F(Sources, CacheMarkers) {
  struct Row {
    const char* name;
    std::optional<std::string> marker;
    std::optional<std::string> sha;
    std::optional<std::uint64_t> size;
    bool cached;
  };
  // The same digest in upper case: a marker is compared without regard to case or surrounding
  // whitespace, as the newline and blank rows show.
  const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  const Row rows[] = {
      {"marker matches", std::string(kSha), kSha, 4, true},
      {"marker in upper case with a newline", upper + "\n", kSha, 4, true},
      {"expected digest with blanks around it", std::string(kSha), std::string("  ") + kSha + " ",
       4, true},
      {"no marker, digest expected", std::nullopt, kSha, 4, false},
      {"no marker, no digest", std::nullopt, std::nullopt, 4, true},
      {"no marker, no digest, no size", std::nullopt, std::nullopt, std::nullopt, true},
      {"other digest", std::string(64, 'a'), kSha, 4, false},
      {"digest cut short", std::string(kSha).substr(0, 63), kSha, 4, false},
      {"wrong size", std::string(kSha), kSha, 5, false},
  };
  const fs::path copy = tmp_ / "cache" / "DGX" / "veltrane.deb";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_text(copy, "abcd");
    // Removed on every row so a row without a marker never sees the one written by the row before.
    fs::remove(copy.string() + ".ok");
    if (row.marker) write_text(copy.string() + ".ok", *row.marker);
    // cache_valid and the source choice must agree row by row: cached exactly when the helper says
    // the copy is valid.
    EXPECT_EQ(fetch::cache_valid(copy, row.size, row.sha), row.cached);
    Artifact a = artifact("veltrane.deb", "deb");
    a.sha256 = row.sha;
    a.size = row.size;
    EXPECT_EQ(source_of(a).name(), row.cached ? "cached" : "remote");
  }
  // A missing copy is never valid, even when no size and no digest are expected.
  EXPECT_FALSE(fetch::cache_valid(tmp_ / "nothing", std::nullopt, std::nullopt));
  // A marker that is not text does not match.
  write_text(copy.string() + ".ok", "\xff\xfe");
  // Bytes that are not valid text do not match, even against the very same bytes as the expected
  // digest.
  EXPECT_FALSE(fetch::cache_valid(copy, 4, std::string("\xff\xfe")));
}

// The marker is read only as a regular file: one behind a link does not
// count, and a FIFO at its name neither counts nor stalls the question.
TEST_F(Sources, AMarkerBehindALinkOrAFifoDoesNotCount) {
  const fs::path copy = tmp_ / "cache" / "DGX" / "veltrane.deb";
  write_text(copy, "abcd");
  write_text(tmp_ / "elsewhere.ok", kSha);
  // A marker that is a symlink to a file holding the right digest still does not count.
  fs::create_symlink(tmp_ / "elsewhere.ok", copy.string() + ".ok");
  EXPECT_FALSE(fetch::cache_valid(copy, 4, std::string(kSha)));
  fs::remove(copy.string() + ".ok");
  // Opening a FIFO for reading blocks until a writer appears, so this also checks that cache_valid
  // returns instead of hanging.
  ASSERT_EQ(::mkfifo((copy.string() + ".ok").c_str(), 0600), 0);
  EXPECT_FALSE(fetch::cache_valid(copy, 4, std::string(kSha)));
}

TEST_F(Sources, FeedAddresses) {
  struct Row {
    const char* name;
    std::string file;
    std::optional<std::string> env;
    std::string want;
  };
  const Row rows[] = {
      {"blank", "Qwen3 8B.gguf", std::nullopt,
       "https://feed.example/installers/DGX/Qwen3%208B.gguf"},
      {"plus and tilde", "a+b~c_d-e.deb", std::nullopt,
       "https://feed.example/installers/DGX/a%2Bb~c_d-e.deb"},
      {"UTF-8 bytes", "mod\xC3\xA8le.bin", std::nullopt,
       "https://feed.example/installers/DGX/mod%C3%A8le.bin"},
      {"feed variable", "a.deb", "http://127.0.0.1:8123/feed",
       "http://127.0.0.1:8123/feed/DGX/a.deb"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A ScopedEnv per row, so the feed variable set for one row is unset again before the next.
    ScopedEnv env;
    env.set("VELTRANE_INSTALLERS_URL", row.env);
    EXPECT_EQ(source_of(artifact(row.file, "deb")), remote({row.want}));
  }
  // Letters, digits and "-._~" stay; space becomes %20, "/" %2F, "%" %25, "?" %3F and "#" %23.
  EXPECT_EQ(paths::percent_encode("AZaz09-._~ /%?#"), "AZaz09-._~%20%2F%25%3F%23");
}

// Names that would climb out of their folder are never joined into a path.
TEST_F(Sources, UnsafeNamesStayRemote) {
  // models/../evil.gguf and payload/../evil.gguf both name this file.
  write_text(tmp_ / "evil.gguf", "x");
  fs::create_directories(tmp_ / "models");
  Artifact a = artifact("../evil.gguf", "store");
  // The name goes into the URL encoded ("/" as %2F) and is never joined under models or payload,
  // so tmp/evil.gguf is not taken as placed or bundled, and no ".installer" is made.
  EXPECT_EQ(source_of(a), remote({"https://feed.example/installers/DGX/..%2Fevil.gguf"}));
  EXPECT_FALSE(fs::exists(tmp_ / "models" / ".installer"));

  // cache/../up would reach tmp/up/b.deb if joined; the channel is refused instead and the
  // artifact stays remote.
  manifest_.platform.channel = "../up";
  write_text(tmp_ / "up" / "b.deb", "x");
  EXPECT_TRUE(source_of(artifact("b.deb", "deb")).is_remote());
}

TEST_F(Sources, DownloadPaths) {
  write_text(tmp_ / "a-file", "x");
  Artifact store = artifact("w.gguf", "store");
  Artifact store_bad_dest = store;
  // A regular file as dest: dest/.installer cannot be created, so the download path falls back to
  // cache/DGX.
  store_bad_dest.dest = (tmp_ / "a-file").string();  // its .installer cannot be made
  Artifact deb = artifact("v.deb", "deb");
  Artifact unsafe = artifact("sub/v.deb", "deb");
  struct Row {
    const char* name;
    std::string channel;
    Artifact artifact;
    std::string want;  // a path, or the error text
    bool ok;
  };
  const Row rows[] = {
      {"store beside its destination", "DGX", store, tmp_.str() + "/models/.installer/w.gguf",
       true},
      {"store whose folder cannot be made", "DGX", store_bad_dest, tmp_.str() + "/cache/DGX/w.gguf",
       true},
      {"other methods in the cache", "DGX", deb, tmp_.str() + "/cache/DGX/v.deb", true},
      {"store does not need the channel", "../x", store, tmp_.str() + "/models/.installer/w.gguf",
       true},
      {"unsafe channel", "../x", deb, "platform channel '../x' is not a plain folder name", false},
      {"unsafe file", "DGX", unsafe, "artifact file name 'sub/v.deb' is not a plain file name",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Returns a path on success or the error text; the rows check both sides.
    auto got = paths::download_path(row.channel, row.artifact, dirs_);
    ASSERT_EQ(got.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*got, fs::path(row.want));
    } else {
      EXPECT_EQ(got.error(), row.want);
    }
  }
  // Unlike artifact_source, download_path creates the models folder's ".installer" when it can.
  EXPECT_TRUE(fs::is_directory(tmp_ / "models" / ".installer"));
  // The part, resume state and marker files are named by suffixes appended to the final path.
  EXPECT_EQ(fetch::part_path("/c/a.gguf"), fs::path("/c/a.gguf.part"));
  EXPECT_EQ(fetch::state_path("/c/a.gguf"), fs::path("/c/a.gguf.part.json"));
  EXPECT_EQ(fetch::ok_path("/c/a.gguf"), fs::path("/c/a.gguf.ok"));
}

// Asking where an artifact comes from creates nothing: neither the models
// folder nor its ".installer" (a listing as root must leave the system's
// models folder alone). A model file cached where its ".installer" could not
// be made is still found in the cache.
TEST_F(Sources, AskingForASourceCreatesNoFolder) {
  Artifact model = artifact("w.gguf", "store");
  model.size = 4;
  model.sha256 = kSha;
  // No models folder and nothing cached: remote, and the lookup leaves the folder absent.
  EXPECT_TRUE(source_of(model).is_remote());
  EXPECT_FALSE(fs::exists(tmp_ / "models"));

  const fs::path cached = tmp_ / "cache" / "DGX" / "w.gguf";
  write_text(cached, "abcd");
  write_text(cached.string() + ".ok", kSha);
  // While ".installer" does not exist, a store artifact's cache copy is looked for under
  // cache/DGX.
  EXPECT_EQ(source_of(model), ArtifactSource{ArtifactSource::Cached{cached}});
  EXPECT_FALSE(fs::exists(tmp_ / "models"));

  // Once the folder exists, the copy beside the models is the one looked at.
  fs::create_directories(tmp_ / "models" / ".installer");
  // Once ".installer" exists only it is searched, and it is empty, so the copy under cache/DGX no
  // longer counts.
  EXPECT_TRUE(source_of(model).is_remote());
}

TEST_F(Sources, PickedArtifacts) {
  Component c;
  c.id = "model";
  c.artifacts = {artifact("first.gguf", "store"), artifact("second.gguf", "store"),
                 artifact("third.gguf", "store")};
  const auto files = [](const std::vector<Artifact>& picked) {
    std::vector<std::string> out;
    for (const auto& a : picked) out.push_back(a.file);
    return out;
  };
  const Payload payload = dir_payload();
  using Files = std::vector<std::string>;

  // Without pick, every artifact is returned in list order.
  EXPECT_EQ(files(engine::pick_artifacts(payload, manifest_, c, dirs_)),
            (Files{"first.gguf", "second.gguf", "third.gguf"}));
  // With pick set, one artifact is returned: the named one while all need a download.
  c.pick = "first";
  EXPECT_EQ(files(engine::pick_artifacts(payload, manifest_, c, dirs_)), Files{"first.gguf"});
  // The second is cached, the first needs a download: only the second.
  write_text(tmp_ / "models" / ".installer" / "second.gguf", "x");
  // A local copy (here one without a marker, since the artifact expects no digest) is preferred
  // over the named one that must be fetched.
  EXPECT_EQ(files(engine::pick_artifacts(payload, manifest_, c, dirs_)), Files{"second.gguf"});
  // The third is bundled, the second still cached: the second comes first.
  write_text(tmp_ / "payload" / "third.gguf", "x");
  // Between a cached second and a bundled third, the second, earlier in the list, is still
  // returned.
  EXPECT_EQ(files(engine::pick_artifacts(payload, manifest_, c, dirs_)), Files{"second.gguf"});
  c.artifacts.clear();
  // No artifacts: an empty pick whatever pick says.
  EXPECT_TRUE(engine::pick_artifacts(payload, manifest_, c, dirs_).empty());
}

TEST(ArtifactSourceNames, BootReplyTexts) {
  // The name() text of each variant, which the tests above compare against.
  EXPECT_EQ(ArtifactSource{ArtifactSource::Bundled{}}.name(), "bundled");
  EXPECT_EQ(ArtifactSource{ArtifactSource::Cached{"/c"}}.name(), "cached");
  EXPECT_EQ(ArtifactSource{ArtifactSource::Remote{{}}}.name(), "remote");
  EXPECT_EQ(ArtifactSource{ArtifactSource::Installed{"/i"}}.name(), "installed");
}

}  // namespace
}  // namespace veltrane::installer
