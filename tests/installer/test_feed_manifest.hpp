#pragma once
// The live manifest a loopback test feed serves for platform "dgx" (channel
// "DGX"), schema 1: the lines every feed test shares. Each test adds what is
// its own (launch candidates, keys, mission).
#include <filesystem>
#include <string>

#include "veltrane/common/json.hpp"

namespace veltrane::installer::testing {

struct TestFeedManifest {
  std::string release = "test-feed.1";
  std::string edition = "Feed Edition";
  int remote_timeout_ms = 1500;
  std::filesystem::path models;
  json components = json::array();
};

inline json test_feed_manifest(const TestFeedManifest& m) {
  return {
      {"schema", 1},
      {"release", m.release},
      {"platform",
       {{"id", "dgx"}, {"name", "Orvalis test"}, {"edition", m.edition}, {"os", "linux"}, {"channel", "DGX"}}},
      {"remote", {{"base", "http://127.0.0.1:9/unused/"}, {"timeoutMs", m.remote_timeout_ms}}},
      {"locations", {{"models", m.models.string()}}},
      {"components", m.components},
  };
}

}  // namespace veltrane::installer::testing
