// The pure pieces of the model commands: an installed file for the page, the
// checksum as the daemon takes it, and a download row as progress.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "local_runtime/models.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::local_runtime {
namespace {

// Parses a JSON literal so that each case can write the daemon's reply as inline text.
json doc(const char* text) { return json::parse(text); }

// Entries without a string name (the size-only one and the one named 7) are dropped and the rest
// keep the daemon's order. The id is the lowercased name with '_' and '.' turned into '-'. The
// sizes are floored to whole MiB: 4920734976 / 1048576 = 4692.75 gives 4692, and 1048575 is one
// byte short of 1 MiB so gives 0.
TEST(InstalledModels, EachNamedFileInTheDaemonsOrder) {
  // Negative and fractional sizes (-3, 2.5e6) are not taken as byte counts and come out as 0. Only
  // the lowercase ".gguf" names are marked magicValid.
  const json reply = doc(R"({"models_dir":"/srv/m","models":[
      {"name":"Qwen3-8B-Q4_K_M.gguf","size_bytes":4920734976},
      {"name":"model.safetensors","size_bytes":1048575},
      {"size_bytes":5},
      {"name":7},
      {"name":"x.GGUF","size_bytes":-3},
      {"name":"y.gguf","size_bytes":2.5e6}]})");
  // A lowercase ".gguf" or ".safetensors" ending is cut from the display name, but "x.GGUF" keeps
  // its full name. The path is models_dir and filename joined with '/'.
  EXPECT_EQ(dump_json(installed_models(reply)),
            R"([{"id":"qwen3-8b-q4-k-m","name":"Qwen3-8B-Q4_K_M","filename":"Qwen3-8B-Q4_K_M.gguf",)"
            R"("path":"/srv/m/Qwen3-8B-Q4_K_M.gguf","sizeMb":4692,"magicValid":true},)"
            R"({"id":"model","name":"model","filename":"model.safetensors","path":"/srv/m/model.safetensors",)"
            R"("sizeMb":0,"magicValid":false},)"
            R"({"id":"x-gguf","name":"x.GGUF","filename":"x.GGUF","path":"/srv/m/x.GGUF","sizeMb":0,)"
            R"("magicValid":false},)"
            R"({"id":"y","name":"y","filename":"y.gguf","path":"/srv/m/y.gguf","sizeMb":0,"magicValid":true}])");
}

// Without models_dir the path falls back to the "/var/lib/veltrane/models" folder.
TEST(InstalledModels, DefaultsWithoutAFolderOrAList) {
  EXPECT_EQ(dump_json(installed_models(doc(R"({"models":[{"name":"a.gguf"}]})"))),
            R"([{"id":"a","name":"a","filename":"a.gguf","path":"/var/lib/veltrane/models/a.gguf","sizeMb":0,)"
            R"("magicValid":true}])");
  // An empty models_dir still gets the '/' joiner, so the path becomes "/a.gguf".
  EXPECT_EQ(dump_json(installed_models(doc(R"({"models_dir":"","models":[{"name":"a.gguf"}]})")))
                .find(R"("path":"/a.gguf")") != std::string::npos,
            true);
  // A models value that is not an array, a null document and a top-level array all yield an empty
  // list rather than an error.
  EXPECT_EQ(dump_json(installed_models(doc(R"({"models":{}})"))), "[]");
  EXPECT_EQ(dump_json(installed_models(doc("null"))), "[]");
  EXPECT_EQ(dump_json(installed_models(doc("[1,2]"))), "[]");
}

// Surrounding whitespace is trimmed and any run of lowercase "sha256:" prefixes is dropped.
// Uppercase hex is lowercased. Only exactly 64 hex digits are sent, and anything else gives
// nullopt.
TEST(Sha256, NormalisedOrLeftOut) {
  const std::string hex(64, 'a');
  const std::string upper(64, 'A');
  const struct {
    std::string given;
    std::optional<std::string> sent;
  } rows[] = {
      {hex, hex},
      {"sha256:" + hex, hex},
      {"sha256:sha256:sha256:" + hex, hex},
      {"  sha256:" + upper + " \n", hex},
      {upper, hex},
      {"SHA256:" + hex, std::nullopt},  // the prefix is case-sensitive: 71 characters remain
      {"sha256: " + hex, std::nullopt},
      {hex.substr(1), std::nullopt},
      {hex + "a", std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {"", std::nullopt},
      {"sha256:", std::nullopt},
  };
  // SCOPED_TRACE tags each failure with the input string, since the table rows have no names.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(normalize_sha256(row.given), row.sent);
  }
}

// "done" maps to complete and "verifying" passes through. "error" becomes invalid only when its
// error text contains the given marker anywhere, and error otherwise. Any other state, including
// "Done", a number or none at all, counts as still downloading.
TEST(DownloadRows, StateMapping) {
  const struct {
    const char* row;
    const char* marker;
    const char* state;
  } rows[] = {
      {R"({"state":"done"})", "not_gguf_content", "complete"},
      {R"({"state":"verifying"})", "not_gguf_content", "verifying"},
      {R"({"state":"error","error":"bad: not_gguf_content, bad magic"})", "not_gguf_content", "invalid"},
      {R"({"state":"error","error":"sha256_mismatch: a vs b"})", "sha256_mismatch", "invalid"},
      {R"({"state":"error","error":"sha256_mismatch"})", "not_gguf_content", "error"},
      {R"({"state":"error","error":"disk full"})", "not_gguf_content", "error"},
      {R"({"state":"error"})", "not_gguf_content", "error"},
      {R"({"state":"error","error":5})", "not_gguf_content", "error"},
      {R"({"state":"queued"})", "not_gguf_content", "downloading"},
      {R"({"state":"starting"})", "not_gguf_content", "downloading"},
      {R"({"state":"Done"})", "not_gguf_content", "downloading"},
      {R"({"state":"finished"})", "not_gguf_content", "downloading"},
      {R"({"state":7})", "not_gguf_content", "downloading"},
      {R"({})", "not_gguf_content", "downloading"},
  };
  // The marker comes from the row, so the same "sha256_mismatch" text is invalid under one marker
  // and a plain error under another.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    EXPECT_EQ(event_state(read_download_row(doc(row.row)), row.marker), row.state);
  }
}

// The filename and modelId come from the arguments, so the row's own "f" is ignored. The percent
// is received / total × 100 (50 / 200 = 25.0), capped at 100.0 for 150 of 100. A zero or missing
// total gives 0.0.
TEST(DownloadRows, ProgressPayload) {
  const struct {
    const char* row;
    const char* payload;
  } rows[] = {
      {R"({"filename":"f","state":"downloading","received_bytes":50,"total_bytes":200})",
       R"({"error":null,"filename":"f.gguf","modelId":"m","percent":25.0,"receivedBytes":50,"state":"downloading","totalBytes":200})"},
      {R"({"state":"downloading","received_bytes":150,"total_bytes":100})",
       R"({"error":null,"filename":"f.gguf","modelId":"m","percent":100.0,"receivedBytes":150,"state":"downloading","totalBytes":100})"},
      {R"({"state":"downloading","received_bytes":10,"total_bytes":0})",
       R"({"error":null,"filename":"f.gguf","modelId":"m","percent":0.0,"receivedBytes":10,"state":"downloading","totalBytes":0})"},
      {R"({"state":"downloading","received_bytes":10})",
       R"({"error":null,"filename":"f.gguf","modelId":"m","percent":0.0,"receivedBytes":10,"state":"downloading","totalBytes":null})"},
      {R"({"state":"downloading","received_bytes":-1,"total_bytes":1.5})",
       R"({"error":null,"filename":"f.gguf","modelId":"m","percent":0.0,"receivedBytes":0,"state":"downloading","totalBytes":null})"},
      {R"({"state":"error","error":"not_gguf_content","received_bytes":4})",
       R"({"error":"not_gguf_content","filename":"f.gguf","modelId":"m","percent":0.0,"receivedBytes":4,"state":"invalid","totalBytes":null})"},
  };
  // A negative received count reads as 0 and a fractional total as null. An error row's state goes
  // through event_state, so the marker text turns it into "invalid".
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    EXPECT_EQ(dump_json(progress_payload("m", "f.gguf", read_download_row(doc(row.row)), "not_gguf_content")),
              row.payload);
  }
}

// The match needs an exact, case-sensitive string filename, so "B" and the numeric 5 find nothing.
TEST(DownloadRows, TheFirstRowOfTheKeyIsTheDownloadsRow) {
  const json table = doc(R"([{"filename":"a"},{"filename":"b","n":1},{"filename":"b","n":2},{"filename":5}])");
  // ASSERT stops the test here on null, so the dereference on the next line never sees nullptr.
  ASSERT_NE(find_download_row(table, "b"), nullptr);
  // Of the two "b" rows the first one (n = 1) is returned.
  EXPECT_EQ((*find_download_row(table, "b"))["n"], 1);
  EXPECT_EQ(find_download_row(table, "B"), nullptr);
  EXPECT_EQ(find_download_row(table, "5"), nullptr);
  // A table that is an object, not an array, finds no row.
  EXPECT_EQ(find_download_row(doc(R"({"filename":"a"})"), "a"), nullptr);
}

// The expected text keeps the keys in the order they were built, unlike the alphabetical progress
// payload. The path is the folder and filename joined with '/'.
TEST(DownloadRows, ResultKeepsItsDeclaredOrder) {
  EXPECT_EQ(dump_json(download_result("m", "f.gguf", "/srv/m", 12)),
            R"({"modelId":"m","filename":"f.gguf","path":"/srv/m/f.gguf","status":"complete","bytes":12})");
}

}  // namespace
}  // namespace veltrane::local_runtime
