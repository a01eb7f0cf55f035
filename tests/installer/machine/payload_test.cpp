/*
 * Tests the installer payload: reading its JSON index, finding a payload appended to a program or
 * falling back to a payload folder, and copying entries out to a cache. The helpers build a
 * payload in this order: each blob's bytes, then the index as JSON, then the index length as eight
 * little-endian bytes, then the marker "VLTRNPLD". Entry offsets count from the start of the file.
 * Some tests run a copy of the probe program as a child process to see what it finds for itself.
 * Others call find_payload, lookup, take_artifact and unpack_entry directly, with Counters that
 * collect progress and carry a cancel flag.
 */
#include "veltrane/installer/machine/payload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_env.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/spawn.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// ---- building executables with an appended payload ------------------------

std::string le64(std::uint64_t v) {
  // Puts the low byte first: 0x0102 gives bytes 02 01 and then six zero bytes, the form the
  // trailer's length field takes.
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Binary append mode leaves the program bytes in place and writes after them, with no newline
// translation.
void append_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

// One payload entry: the name written into the index and the bytes appended for it.
struct Blob {
  std::string name;
  std::string data;
};

// Appends the blobs' data, their index and the trailer to `file`.
void append_payload(const fs::path& file, const std::vector<Blob>& blobs) {
  // Offsets are absolute file positions. The first blob starts where the program ends. With a
  // 13-byte program the first blob has offset 13, and a 5-byte blob moves the next one to 18.
  std::uint64_t offset = fs::file_size(file);
  json index = json::array();
  std::string data;
  for (const auto& blob : blobs) {
    index.push_back({{"name", blob.name}, {"offset", offset}, {"len", blob.data.size()}});
    offset += blob.data.size();
    data += blob.data;
  }
  // An empty blob list still writes an index and a full trailer, which EmptyIndexIsAnEmptyOverlay
  // relies on.
  const std::string text = dump_json(index);
  // The trailer comes last, so a reader can start from the final 16 bytes: eight for the index
  // length, eight for the marker.
  append_bytes(file, data + text + le64(text.size()) + "VLTRNPLD");
}

// Fills bytes that are fixed for a given seed. The i >> 12 term shifts the cycle every 4096 bytes,
// so a copy taken from a wrong offset, or two swapped entries, fails a byte-for-byte comparison.
std::string pattern(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 12)) & 0xFF);
  return out;
}

// Progress counters and a cancel flag, handed to the copy calls through view(). The tests read
// done and total after a call and set cancel before one.
struct Counters {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancel{false};
  CopyProgress view() { return CopyProgress{done, total, cancel}; }
};

// ---- the index -------------------------------------------------------------

TEST(PayloadIndex, Reading) {
  // The expected error is matched as a prefix, so the reader may add detail after it.
  struct Row {
    const char* name;
    std::string text;
    std::vector<OverlayEntry> entries;
    std::string error;  // a prefix of the error; empty when it reads
  };
  // An entry is either an object with named fields in any order or an array of three or four
  // items, where a null fourth item means no hash. Unknown keys are skipped, and a wrong type,
  // length, sign or fraction is an error.
  const Row rows[] = {
      {"objects",
       R"([{"name":"a.deb","offset":0,"len":5},{"len":2,"offset":5,"name":"b","sha256":"ab"}])",
       {{"a.deb", 0, 5, std::nullopt}, {"b", 5, 2, "ab"}},
       ""},
      {"arrays",
       R"([["a",1,2],["b",3,4,"cd"],["c",5,6,null]])",
       {{"a", 1, 2, std::nullopt}, {"b", 3, 4, "cd"}, {"c", 5, 6, std::nullopt}},
       ""},
      {"unknown keys skipped, even twice",
       R"([{"name":"a","x":1,"x":{"y":[1]},"offset":0,"len":0,"sha256":null}])",
       {{"a", 0, 0, std::nullopt}},
       ""},
      {"empty", "[]", {}, ""},
      {"huge values",
       R"([{"name":"a","offset":18446744073709551615,"len":0}])",
       {{"a", 18446744073709551615ull, 0, std::nullopt}},
       ""},
      {"missing len", R"([{"name":"a","offset":0}])", {}, "missing field `len`"},
      {"missing name", R"([{"offset":0,"len":1}])", {}, "missing field `name`"},
      {"duplicate name",
       R"([{"name":"a","offset":0,"len":1,"name":"b"}])",
       {},
       "duplicate field `name`"},
      {"record not a record",
       R"(["a.deb"])",
       {},
       "invalid type: string \"a.deb\", expected struct OverlayEntry"},
      {"short array", R"([["a",1]])", {}, "invalid length 2"},
      {"long array", R"([["a",1,2,"x",5]])", {}, "invalid length 5"},
      {"negative offset",
       R"([{"name":"a","offset":-1,"len":1}])",
       {},
       "invalid value: integer `-1`, expected u64"},
      {"fraction",
       R"([{"name":"a","offset":0,"len":1.5}])",
       {},
       "invalid type: floating point `1.5`, expected u64"},
      {"name not a string",
       R"([{"name":5,"offset":0,"len":1}])",
       {},
       "invalid type: integer `5`, expected a string"},
      {"root not an array", R"({"name":"a"})", {}, "invalid type: map, expected a sequence"},
      {"trailing characters", "[] x", {}, "parse error"},
      {"not JSON", "\x01\x02", {}, "parse error"},
      {"a NUL byte ends nothing", std::string("[]\0[{\"name\":\"x\"}]", 17), {},
       "JSON text holds a NUL byte at byte 2"},
      {"nested too deep", std::string(10'000, '[') + std::string(10'000, ']'), {},
       "JSON nested deeper than 128 levels"},
  };
  // An ASSERT inside the loop ends the whole test at the first failing row; SCOPED_TRACE names
  // that row in the output.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = payload::read_index(row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, row.entries);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(row.error)) << got.error();
    }
  }
}

// Two records named "a" leave one entry whose offset 3 and length 4 come from the later record, so
// the map holds two names.
TEST(PayloadIndex, LaterRecordOfANameWins) {
  const auto index = payload::index_by_name(
      {{"a", 0, 1, std::nullopt}, {"b", 1, 2, std::nullopt}, {"a", 3, 4, std::nullopt}});
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("a").offset, 3u);
  EXPECT_EQ(index.at("a").len, 4u);
}

// ---- finding the payload ---------------------------------------------------

// A copy of a real program with a payload appended finds it for itself and
// the entries read back byte for byte.
TEST(Payload, AppendedToACopyOfAProgram) {
  TempDir tmp;
  // The copy is named like the installer so the probe runs under a realistic name.
  const fs::path exe = tmp / "veltrane-platform-installer";
  // INSTALLER_PAYLOAD_PROBE names the probe program. The payload goes onto a copy so the probe
  // itself stays without one for the other tests.
  fs::copy_file(INSTALLER_PAYLOAD_PROBE, exe);
  // The first blob's offset equals this size, because append_payload starts counting at the
  // current end of file.
  const std::uint64_t program_size = fs::file_size(exe);
  // An entry of (9 << 20) + 123 = 9437307 bytes, an empty one and a 4096-byte one.
  const std::vector<Blob> blobs{{"model.gguf", pattern((9u << 20) + 123, 1)},
                                  {"empty.bin", ""},
                                  {"orvalis_1.0_arm64.deb", pattern(4096, 2)}};
  append_payload(exe, blobs);

  ScopedEnv env;
  // The variable names an existing folder, yet the report must say overlay. An appended payload
  // therefore comes before the folder.
  env.set("VELTRANE_PAYLOAD_DIR", tmp.str());  // an existing directory loses to the overlay
  process::SpawnOptions options;
  options.argv = {exe.string()};
  auto ran = process::run(options, std::chrono::seconds(20));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->err;
  // The probe prints one JSON object on stdout: overlay flag, location, and each entry as [offset,
  // len].
  const json report = json::parse(ran->out);
  EXPECT_EQ(report["overlay"], true);
  EXPECT_EQ(report["location"], exe.string());
  EXPECT_EQ(report["entries"]["model.gguf"], json::array({program_size, (9u << 20) + 123}));
  EXPECT_EQ(report["entries"]["empty.bin"][1], 0);
  EXPECT_EQ(report["entries"]["orvalis_1.0_arm64.deb"][1], 4096);

  // The same file is also examined in this process, so the entries can be copied out and compared.
  const Payload payload = payload::find_payload(exe, "Test Installer");
  ASSERT_TRUE(payload.is_overlay());
  for (const auto& blob : blobs) {
    SCOPED_TRACE(blob.name);
    EXPECT_EQ(payload::lookup(payload, blob.name), blob.data.size());
    Counters counters;
    // Each entry goes to <cache>/<channel>/unpacked/<name> and is marked movable. done and total
    // both end at the entry's length, including 0 for the empty entry.
    auto taken = payload::take_artifact(payload, blob.name, (tmp / "cache").string(), "DGX",
                                        counters.view());
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->path, tmp / "cache" / "DGX" / "unpacked" / blob.name);
    EXPECT_TRUE(taken->movable);
    EXPECT_EQ(read_text(taken->path), blob.data);
    EXPECT_EQ(counters.done.load(), blob.data.size());
    EXPECT_EQ(counters.total.load(), blob.data.size());
  }
  EXPECT_EQ(payload::lookup(payload, "other.bin"), std::nullopt);
  // No temporary file is left. The temporary name replaces the extension with ".unpacking", as
  // EntriesSharingATemporaryNameDoNotMix also relies on.
  EXPECT_FALSE(fs::exists(tmp / "cache" / "DGX" / "unpacked" / "model.unpacking"));
}

// Without a payload of its own the program takes the payload directory.
TEST(Payload, ProgramWithoutPayloadUsesTheDirectory) {
  TempDir tmp;
  fs::create_directories(tmp / "payload-here");
  ScopedEnv env;
  env.set("VELTRANE_PAYLOAD_DIR", (tmp / "payload-here").string());
  process::SpawnOptions options;
  // The unmodified probe has no trailer, so it reports the folder from the variable with overlay
  // false.
  options.argv = {INSTALLER_PAYLOAD_PROBE};
  auto ran = process::run(options, std::chrono::seconds(20));
  ASSERT_TRUE(ran) << ran.error();
  const json report = json::parse(ran->out);
  EXPECT_EQ(report["overlay"], false);
  EXPECT_EQ(report["location"], (tmp / "payload-here").string());
}

// Damaged trailers and indexes are passed over: the payload directory is used.
TEST(Payload, DamagedTrailersFallBackToTheDirectory) {
  const std::string index = R"([{"name":"a","offset":0,"len":3}])";
  // Each row builds a file from head bytes, then padding zero bytes, then tail bytes.
  struct Row {
    const char* name;
    std::string head;       // the program's bytes
    std::uint64_t padding;  // zero bytes after them (a sparse hole)
    std::string tail;       // then these
  };
  const Row rows[] = {
      {"no magic", "abc", 0, index + le64(index.size()) + "VLTRNPLX"},
      {"zero length", "abc", 0, le64(0) + "VLTRNPLD"},
      {"index above 16 MiB", "abc", 17u << 20, le64((16u << 20) + 1) + "VLTRNPLD"},
      {"index longer than the file", "abc", 0, index + le64(1000) + "VLTRNPLD"},
      {"index not JSON", "abc", 0, "[{\"name\":" + le64(9) + "VLTRNPLD"},
      {"index not an index", "abc", 0, R"({"a":1})" + le64(7) + "VLTRNPLD"},
      {"truncated trailer", "abc", 0, index + le64(index.size()) + "VLTRN"},
      {"shorter than a trailer", "", 0, "VLTRNPLD"},
  };
  TempDir tmp;
  fs::create_directories(tmp / "dir");
  ScopedEnv env;
  env.set("VELTRANE_PAYLOAD_DIR", (tmp / "dir").string());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row rewrites the same file: write_text replaces its contents, then resize_file and
    // append_bytes rebuild it.
    const fs::path exe = tmp / "installer";
    write_text(exe, row.head);
    // Growing the file with resize_file fills the gap with zero bytes.
    fs::resize_file(exe, row.head.size() + row.padding);
    append_bytes(exe, row.tail);
    const Payload payload = payload::find_payload(exe, "Test Installer");
    EXPECT_FALSE(payload.is_overlay());
    EXPECT_EQ(payload.path(), tmp / "dir");
  }
}

// The folder holds a.deb, but an overlay with an empty index still wins. lookup returns nullopt
// because the folder is not consulted.
TEST(Payload, EmptyIndexIsAnEmptyOverlay) {
  TempDir tmp;
  fs::create_directories(tmp / "dir");
  write_text(tmp / "dir" / "a.deb", "x");
  ScopedEnv env;
  env.set("VELTRANE_PAYLOAD_DIR", (tmp / "dir").string());
  write_text(tmp / "installer", "program");
  append_payload(tmp / "installer", {});
  const Payload payload = payload::find_payload(tmp / "installer", "Test Installer");
  EXPECT_TRUE(payload.is_overlay());
  EXPECT_TRUE(payload.index().empty());
  EXPECT_EQ(payload::lookup(payload, "a.deb"), std::nullopt);
  EXPECT_EQ(payload.location(), (tmp / "installer").string());
}

// If the variable's folder exists it wins. Otherwise payload beside the program comes first, then
// ../Resources/payload. A ../lib/<name>/payload folder, or with APPDIR a usr/lib/<name>/payload
// folder, is found when it is the only one. If none exists, the result is the variable's path, or
// beside the program when the variable is unset.
TEST(Payload, DirectoryCandidatesInOrder) {
  const std::string name = "Veltrane Test Installer 7f3a";
  struct Row {
    const char* name;
    std::optional<std::string> env_dir;  // relative to the scratch folder
    std::optional<std::string> appdir;   // relative to the scratch folder
    std::vector<std::string> existing;   // folders made, relative to the scratch folder
    std::string want;                    // relative to the scratch folder
  };
  const Row rows[] = {
      {"variable wins",
       "env",
       "appimage",
       {"env", "app/bin/payload", "app/Resources/payload"},
       "env"},
      {"missing variable skipped", "gone", std::nullopt, {"app/bin/payload"}, "app/bin/payload"},
      {"next to the program",
       std::nullopt,
       std::nullopt,
       {"app/bin/payload", "app/Resources/payload"},
       "app/bin/payload"},
      {"resources folder",
       std::nullopt,
       std::nullopt,
       {"app/Resources/payload"},
       "app/Resources/payload"},
      {"library folder",
       std::nullopt,
       std::nullopt,
       {"app/lib/" + name + "/payload"},
       "app/lib/" + name + "/payload"},
      {"application image",
       std::nullopt,
       "appimage",
       {"appimage/usr/lib/" + name + "/payload"},
       "appimage/usr/lib/" + name + "/payload"},
      {"none: the variable", "gone", std::nullopt, {}, "gone"},
      {"none, no variable: next to the program", std::nullopt, std::nullopt, {}, "app/bin/payload"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    write_text(tmp / "app/bin/installer", "program");
    for (const auto& dir : row.existing) fs::create_directories(tmp / dir);
    ScopedEnv env;
    env.set("VELTRANE_PAYLOAD_DIR",
            row.env_dir ? std::optional<std::string>((tmp / *row.env_dir).string()) : std::nullopt);
    env.set("APPDIR",
            row.appdir ? std::optional<std::string>((tmp / *row.appdir).string()) : std::nullopt);
    const Payload payload = payload::find_payload(tmp / "app/bin/installer", name);
    EXPECT_FALSE(payload.is_overlay());
    // Comparing with tmp / want shows the ".." of the Resources and lib candidates has been
    // resolved.
    EXPECT_EQ(payload.path(), tmp / row.want);  // canonical: no ".." left
  }
}

TEST(Payload, EmptyVariablesCountAsUnset) {
  TempDir tmp;
  ScopedEnv env;
  // With both variables set to "", the result is beside the program even though no folder exists
  // there.
  env.set("VELTRANE_PAYLOAD_DIR", "").set("APPDIR", "");
  const Payload payload = payload::find_payload(tmp / "bin/installer", "Test Installer");
  EXPECT_EQ(payload.path(), tmp / "bin/payload");
}

// In a folder, lookup gives the size of a regular file. A subfolder, a missing name, or a name
// with ".." gives nullopt, even though tmp/secret exists.
TEST(Payload, LookupInADirectory) {
  TempDir tmp;
  write_text(tmp / "p" / "a.deb", "12345");
  write_text(tmp / "secret", "xx");
  fs::create_directories(tmp / "p" / "folder.bin");
  const Payload payload = Payload::directory(tmp / "p");
  EXPECT_EQ(payload::lookup(payload, "a.deb"), 5u);
  EXPECT_EQ(payload::lookup(payload, "folder.bin"), std::nullopt);
  EXPECT_EQ(payload::lookup(payload, "missing"), std::nullopt);
  EXPECT_EQ(payload::lookup(payload, "../secret"), std::nullopt);
}

// ---- copying out -----------------------------------------------------------

class PayloadCopy : public ::testing::Test {
 protected:
  // A 13-byte program followed by a 5 MiB entry, a 5-byte entry and an empty one.
  void SetUp() override {
    exe_ = tmp_ / "installer";
    write_text(exe_, "program bytes");
    append_payload(exe_, {{"a.gguf", pattern(5u << 20, 3)}, {"small.bin", "hello"}, {"zero", ""}});
    payload_ = payload::find_payload(exe_, "Test Installer");
    ASSERT_TRUE(payload_.is_overlay());
  }
  // at() throws for a name that is not in the index.
  const OverlayEntry& entry(const std::string& name) { return payload_.index().at(name); }

  TempDir tmp_;
  fs::path exe_;
  // SetUp replaces this value before any test uses it.
  Payload payload_ = Payload::directory("");
};

TEST_F(PayloadCopy, EmptyEntryGivesAnEmptyFile) {
  Counters c;
  const fs::path dest = tmp_ / "out" / "deep" / "zero";
  // The missing parents out/deep are created, and a zero-length entry still yields a regular file.
  ASSERT_TRUE(payload::unpack_entry(exe_, entry("zero").offset, 0, dest, c.view()));
  EXPECT_TRUE(fs::is_regular_file(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

// With cancel set before the call, nothing is counted. The error is "cancelled", the temporary
// file is gone, and the earlier file at dest is kept.
TEST_F(PayloadCopy, CancelRemovesTheTemporaryFileAndKeepsTheOldCopy) {
  Counters c;
  c.cancel = true;
  const fs::path dest = tmp_ / "out" / "a.gguf";
  write_text(dest, "earlier");
  auto r = payload::unpack_entry(exe_, entry("a.gguf").offset, entry("a.gguf").len, dest, c.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_FALSE(fs::exists(tmp_ / "out" / "a.unpacking"));
  EXPECT_EQ(read_text(dest), "earlier");
  EXPECT_EQ(c.done.load(), 0u);
}

TEST_F(PayloadCopy, Errors) {
  Counters c;
  write_text(tmp_ / "file", "x");
  fs::create_directories(tmp_ / "out" / "dir.unpacking");
  struct Row {
    const char* name;
    fs::path exe;
    std::uint64_t offset;
    std::uint64_t len;
    fs::path dest;
    std::string error;
  };
  // Starting 3 bytes before the end and reading 10 runs past the end of the file.
  const std::uint64_t size = fs::file_size(exe_);
  const Row rows[] = {
      {"data past the end", exe_, size - 3, 10, tmp_ / "out" / "x.bin",
       "read payload: unexpected end of file"},
      {"no such program", tmp_ / "gone", 0, 1, tmp_ / "out" / "x.bin",
       "open self: No such file or directory (os error 2)"},
      {"folder under a file", exe_, 0, 1, tmp_ / "file" / "sub" / "x.bin", "mkdir: "},
      {"temporary file not creatable", exe_, 0, 1, tmp_ / "out" / "dir.bin",
       "create " + (tmp_ / "out" / "dir.unpacking").string() + ": Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = payload::unpack_entry(row.exe, row.offset, row.len, row.dest, c.view());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(row.error)) << r.error();
  }
}

// An existing copy of the right length is kept even when its bytes differ, and progress still
// reports its full length. A copy of another length is replaced with the entry's bytes.
TEST_F(PayloadCopy, CopyIsReusedOnlyWithTheRightLength) {
  const fs::path dest = tmp_ / "cache" / "DGX" / "unpacked" / "small.bin";
  // Same length, other bytes: used as it is, nothing copied.
  write_text(dest, "HELLO");
  Counters same;
  auto taken =
      payload::take_artifact(payload_, "small.bin", (tmp_ / "cache").string(), "DGX", same.view());
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(read_text(dest), "HELLO");
  EXPECT_EQ(same.done.load(), 5u);
  // Another length: copied again and replaced.
  write_text(dest, "stale copy");
  Counters other;
  taken =
      payload::take_artifact(payload_, "small.bin", (tmp_ / "cache").string(), "DGX", other.view());
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(read_text(dest), "hello");
}

// Refused cases: a name not in the index, a channel that is not a plain folder name, and an index
// name that is not a plain file name. Each is refused before any path is built from it.
TEST_F(PayloadCopy, TakeArtifactRefusals) {
  Counters c;
  const std::string cache = (tmp_ / "cache").string();
  EXPECT_EQ(payload::take_artifact(payload_, "nope.deb", cache, "DGX", c.view()).error(),
            "nope.deb is not embedded");
  EXPECT_EQ(payload::take_artifact(payload_, "small.bin", cache, "../up", c.view()).error(),
            "platform channel '../up' is not a plain folder name");
  // An index may name anything; a name that is no plain file name is never
  // joined into a path.
  write_text(tmp_ / "bad", "program");
  append_payload(tmp_ / "bad", {{"../../escape", "x"}});
  const Payload bad = payload::find_payload(tmp_ / "bad", "Test Installer");
  EXPECT_EQ(payload::take_artifact(bad, "../../escape", cache, "DGX", c.view()).error(),
            "artifact file name '../../escape' is not a plain file name");
}

// From a folder payload, the file is used where it is and marked not movable. Progress reports its
// 10 bytes and no cache folder is made. For a missing file the error names its path, and the empty
// cache argument is not used.
TEST(Payload, TakeFromADirectoryUsesTheFileInPlace) {
  TempDir tmp;
  write_text(tmp / "p" / "veltrane.deb", "0123456789");
  const Payload payload = Payload::directory(tmp / "p");
  Counters c;
  auto taken =
      payload::take_artifact(payload, "veltrane.deb", (tmp / "cache").string(), "DGX", c.view());
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->path, tmp / "p" / "veltrane.deb");
  EXPECT_FALSE(taken->movable);
  EXPECT_EQ(c.total.load(), 10u);
  EXPECT_EQ(c.done.load(), 10u);
  EXPECT_FALSE(fs::exists(tmp / "cache"));
  EXPECT_EQ(payload::take_artifact(payload, "gone.deb", "", "DGX", c.view()).error(),
            (tmp / "p" / "gone.deb").string() + ": No such file or directory (os error 2)");
}

// "m.gguf" and "m.json" both copy through "m.unpacking"; copies that run at
// the same time must not mix their bytes.
TEST_F(PayloadCopy, EntriesSharingATemporaryNameDoNotMix) {
  const fs::path exe = tmp_ / "twins";
  write_text(exe, "program");
  const std::string first = pattern((9u << 20) + 5, 11);
  const std::string second = pattern((9u << 20) + 7, 12);
  append_payload(exe, {{"m.gguf", first}, {"m.json", second}});
  const Payload twins = payload::find_payload(exe, "Test Installer");
  ASSERT_TRUE(twins.is_overlay());
  const std::string cache = (tmp_ / "cache").string();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(tmp_ / "cache");
    Counters a, b;
    // Each result starts as an error, so a thread that did not assign it fails the assertions.
    Result<PayloadFile> got_a = Err{"not run"}, got_b = Err{"not run"};
    std::thread ta(
        [&] { got_a = payload::take_artifact(twins, "m.gguf", cache, "DGX", a.view()); });
    std::thread tb(
        [&] { got_b = payload::take_artifact(twins, "m.json", cache, "DGX", b.view()); });
    ta.join();
    tb.join();
    ASSERT_TRUE(got_a) << got_a.error();
    ASSERT_TRUE(got_b) << got_b.error();
    EXPECT_TRUE(read_text(got_a->path) == first);
    EXPECT_TRUE(read_text(got_b->path) == second);
  }
}

// The platform name plus " Installer" is used unless brand.installerName is a string. The number 5
// is ignored.
TEST(Payload, InstallerDisplayName) {
  Manifest m;
  m.platform.name = "Orvalis DGX";
  EXPECT_EQ(installer_display_name(m), "Orvalis DGX Installer");
  m.brand = json{{"installerName", 5}};
  EXPECT_EQ(installer_display_name(m), "Orvalis DGX Installer");
  m.brand = json{{"installerName", "Orvalis DGX Setup"}};
  EXPECT_EQ(installer_display_name(m), "Orvalis DGX Setup");
}

}  // namespace
}  // namespace veltrane::installer
