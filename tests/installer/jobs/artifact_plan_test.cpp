/*
 * These tests check how engine::artifact_source and engine::plan_artifact decide, for one
 * artifact, how it is obtained, where it ends up and how it is verified. Each table row sets the
 * artifact's file name, method and optional sha256, and what already lies on disk. The plan is
 * then compared field by field. The cache for channel DGX sits under cache/DGX, and download URLs
 * are built from the manifest's remote base. Every row also checks that planning created no
 * models/.installer folder.
 */
#include "veltrane/installer/jobs/artifact_plan.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace veltrane::installer {
namespace artifact_plan_test {

namespace fs = std::filesystem;
using engine::ArtifactPlan;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

constexpr const char* kSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// What lies on disk before the job starts.
enum class OnDisk { nothing, placed, cached, in_payload_dir, in_appended_payload };

// One plan per artifact kind and what is on disk: how the file is had,
// where it will be for the install, whether the install may move it, and
// the rule it is held to. Only paths are joined: the plan reads no file.
TEST(ArtifactPlan, KindAndDiskToPlan) {
  TempDir tmp;
  ScopedEnv env;
  // Both variables are cleared, so the expected URLs come only from manifest.remote.base and the
  // paths only from dirs.
  env.set("VELTRANE_INSTALLERS_URL", std::nullopt).set("VELTRANE_SANDBOX", std::nullopt);
  // The Dirs fields in order are home, data, config, cache, models, a .claude folder under home,
  // and payload.
  const Dirs dirs{tmp.str() + "/home",   tmp.str() + "/data",   tmp.str() + "/config",
                  tmp.str() + "/cache",  tmp.str() + "/models", tmp.str() + "/home/.claude",
                  tmp.str() + "/payload"};
  const fs::path cache = tmp / "cache" / "DGX";
  const fs::path models = tmp / "models";
  const fs::path payload_dir = tmp / "payload";
  const fs::path exe = tmp / "installer.bin";
  Manifest manifest;
  manifest.platform.channel = "DGX";
  manifest.remote.base = "http://127.0.0.1:9/feed";

  using Take = ArtifactPlan::Take;
  using Check = ArtifactPlan::Check;
  // Notable rows: a store file to download goes to the cache with beside under models/.installer.
  // Without a sha, deb and exe get Check::refused while zip gets none. A file in the payload
  // directory stays put and is not movable. An appended payload is planned to cache/unpacked. A
  // name with ../ yields an error instead of a path.
  const struct {
    std::string name;
    std::string file;
    std::string method;
    std::optional<std::string> sha;
    OnDisk disk;
    Take take;
    Result<fs::path> to;
    std::optional<fs::path> beside;
    bool movable;
    Check check;
  } rows[] = {
      {"a model file already placed", "w.gguf", "store", std::nullopt, OnDisk::placed,
       Take::in_place, models / "w.gguf", std::nullopt, false, Check::none},
      {"a model file to download lands beside its place", "w.gguf", "store", kSha,
       OnDisk::nothing, Take::download, cache / "w.gguf", models / ".installer" / "w.gguf", true,
       Check::sha256},
      {"a verified archive in the cache", "a.zip", "zip", kSha, OnDisk::cached, Take::cached,
       cache / "a.zip", std::nullopt, true, Check::sha256},
      {"an unchecked archive in the cache", "a.zip", "zip", std::nullopt, OnDisk::cached,
       Take::cached, cache / "a.zip", std::nullopt, true, Check::none},
      {"an unchecked package in the cache", "p.deb", "deb", std::nullopt, OnDisk::cached,
       Take::cached, cache / "p.deb", std::nullopt, true, Check::refused},
      {"a package in the payload directory", "p.deb", "deb", std::nullopt, OnDisk::in_payload_dir,
       Take::bundled, payload_dir / "p.deb", std::nullopt, false, Check::none},
      {"a package appended to the installer", "p.deb", "deb", kSha, OnDisk::in_appended_payload,
       Take::bundled, cache / "unpacked" / "p.deb", std::nullopt, true, Check::none},
      {"a package to download", "p.deb", "deb", kSha, OnDisk::nothing, Take::download,
       cache / "p.deb", std::nullopt, true, Check::sha256},
      {"an unchecked package to download", "p.exe", "exe", std::nullopt, OnDisk::nothing,
       Take::download, cache / "p.exe", std::nullopt, true, Check::refused},
      {"an archive without checksum to download", "a.zip", "zip", std::nullopt, OnDisk::nothing,
       Take::download, cache / "a.zip", std::nullopt, true, Check::none},
      {"a file name that climbs out", "../a.zip", "zip", kSha, OnDisk::nothing, Take::download,
       Err{std::string("artifact file name '../a.zip' is not a plain file name")}, std::nullopt,
       true, Check::sha256},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from empty models, cache and payload folders, so files written for one row
    // cannot change the plan of the next.
    fs::remove_all(tmp / "models");
    fs::remove_all(tmp / "cache");
    fs::remove_all(payload_dir);
    fs::create_directories(payload_dir);

    Artifact a;
    a.file = row.file;
    a.method = row.method;
    a.sha256 = row.sha;
    // Size 3 matches the three bytes "abc" written for on-disk rows; plan.size must echo it.
    a.size = 3;
    Payload payload = Payload::directory(payload_dir);
    switch (row.disk) {
      case OnDisk::nothing:
        break;
      case OnDisk::placed:
        write_text(models / row.file, "abc");
        break;
      case OnDisk::cached:
        write_text(cache / row.file, "abc");
        // The ok marker beside a cached file holds the expected sha; only rows with a sha get one.
        if (row.sha) write_text(fetch::ok_path(cache / row.file), *row.sha);
        break;
      case OnDisk::in_payload_dir:
        write_text(payload_dir / row.file, "abc");
        break;
      case OnDisk::in_appended_payload:
        // The overlay entry places the file at offset 16 with length 3 inside installer.bin. That
        // file is never written, because the plan reads nothing.
        payload = Payload::overlay(exe, payload::index_by_name({OverlayEntry{row.file, 16, 3, {}}}));
        break;
    }

    const ArtifactSource source = engine::artifact_source(payload, manifest, a, dirs);
    const ArtifactPlan plan = engine::plan_artifact(source, a, payload, "DGX", dirs);
    EXPECT_EQ(plan.take, row.take);
    EXPECT_EQ(plan.to, row.to);
    EXPECT_EQ(plan.beside, row.beside);
    EXPECT_EQ(plan.movable, row.movable);
    EXPECT_EQ(plan.check, row.check);
    EXPECT_EQ(plan.size, a.size);
    EXPECT_EQ(plan.sha256, a.sha256);
    if (row.take == Take::download) {
      // Download URLs are the base, then the channel, then the percent-encoded file name.
      EXPECT_EQ(plan.urls, std::vector<std::string>{"http://127.0.0.1:9/feed/DGX/" +
                                                   paths::percent_encode(row.file)});
    }
    if (row.disk == OnDisk::in_appended_payload) {
      ASSERT_TRUE(plan.entry.has_value());
      EXPECT_EQ(plan.entry->offset, 16u);
      EXPECT_EQ(plan.from, exe);
    } else {
      EXPECT_FALSE(plan.entry.has_value());
    }
    // Working out the plan made no folder.
    EXPECT_FALSE(fs::exists(models / ".installer"));
  }
}

}  // namespace artifact_plan_test
}  // namespace veltrane::installer
