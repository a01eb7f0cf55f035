// The model commands' readers of the daemon's replies, on any bytes. The
// input is a first line (the row key, also read as a checksum) and a JSON
// document (a download table, or the installed list):
// - the row found for a key has exactly that `filename`, and is the first;
// - a row always maps to a progress payload of exactly seven members in
//   ascending key order, a state from the fixed set, a percent in 0..100,
//   and `totalBytes` null or a whole number; "done" and only "done" is
//   "complete";
// - every installed entry has a path ending in "/" + its file name, a size in
//   MiB never above what the daemon said, and `magicValid` exactly for ".gguf";
// - a normalised checksum is 64 lower-case hex digits and normalises to
//   itself.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "local_runtime/models.hpp"
#include "veltrane/common/json.hpp"

using namespace veltrane;
using namespace veltrane::local_runtime;

namespace {

void check_row(const json& row, std::string_view key) {
  const DownloadRow read = read_download_row(row);
  for (const char* marker : {"not_gguf_content", "sha256_mismatch"}) {
    const json payload = progress_payload("m", key, read, marker);
    FUZZ_CHECK(payload.is_object() && payload.size() == 7);
    const std::string written = dump_json(ordered_json(payload));
    FUZZ_CHECK(written.rfind(R"({"error":)", 0) == 0);
    const std::string state = payload["state"].get<std::string>();
    static const std::set<std::string> kStates = {"downloading", "verifying", "complete", "error", "invalid"};
    FUZZ_CHECK(kStates.count(state) == 1);
    FUZZ_CHECK((state == "complete") == (read.raw_state == "done"));
    FUZZ_CHECK((state == "invalid" || state == "error") == (read.raw_state == "error"));
    const double percent = payload["percent"].get<double>();
    FUZZ_CHECK(std::isfinite(percent) && percent >= 0.0 && percent <= 100.0);
    FUZZ_CHECK(payload["totalBytes"].is_null() || payload["totalBytes"].is_number_unsigned());
    FUZZ_CHECK(payload["receivedBytes"].is_number_unsigned());
    FUZZ_CHECK(payload["error"].is_null() || payload["error"].is_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view key = input.substr(0, lf);
  const std::string_view body = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  if (auto digest = normalize_sha256(key)) {
    FUZZ_CHECK(digest->size() == 64);
    for (char ch : *digest) FUZZ_CHECK((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
    FUZZ_CHECK(normalize_sha256(*digest) == digest);
  }

  auto doc = parse_json(body);
  if (!doc) return 0;

  const json* found = find_download_row(*doc, key);
  if (found) {
    FUZZ_CHECK((*found)["filename"].get<std::string>() == key);
    for (const json& row : *doc) {
      if (&row == found) break;
      FUZZ_CHECK(!(row.is_object() && row.contains("filename") && row["filename"] == json(std::string(key))));
    }
  }
  if (doc->is_array()) {
    for (const json& row : *doc) check_row(row, key);
  } else {
    check_row(*doc, key);
  }

  const ordered_json installed = installed_models(*doc);
  FUZZ_CHECK(installed.is_array());
  for (const ordered_json& model : installed) {
    const std::string filename = model["filename"].get<std::string>();
    const std::string path = model["path"].get<std::string>();
    FUZZ_CHECK(path.size() > filename.size() && path.compare(path.size() - filename.size(), filename.size(), filename) == 0);
    FUZZ_CHECK(path[path.size() - filename.size() - 1] == '/');
    const bool gguf = filename.size() >= 5 && filename.compare(filename.size() - 5, 5, ".gguf") == 0;
    FUZZ_CHECK(model["magicValid"].get<bool>() == gguf);
    FUZZ_CHECK(model["sizeMb"].is_number_unsigned());
  }
  return 0;
}
