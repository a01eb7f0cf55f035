// Argument reading: every kind, the exact error texts, optional and null
// members, whole-number ranges, and that the first failure ends the reading.
#include "brisel/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "veltrane/common/json.hpp"

using brisel::json;
using brisel::ArgReader;

namespace {

// How a read value shows in the table below.
std::string show(const std::string& s) { return "\"" + s + "\""; }
// bool is integral too, but this non-template overload wins over the Int template for it, so a
// read true shows as true, not 1.
std::string show(bool b) { return b ? "true" : "false"; }
// Goes through the JSON dumper, so a whole double keeps its fraction: -2 read as a number shows as
// -2.0, while 0.7 shows as 0.7.
std::string show(double d) { return veltrane::dump_json(json(d)); }
// Compact dumped text, so an object read whole shows as {"b":[1,"x"]}.
std::string show(const json& j) { return veltrane::dump_json(j); }
// Covers every integral width read below; to_string prints the full range, e.g.
// 18446744073709551615 for the u64 maximum.
template <class Int>
  requires std::is_integral_v<Int>
std::string show(Int v) {
  return std::to_string(v);
}
// Each element is quoted and followed by a comma, the last one included: ["a","b"] shows as
// ["a","b",], and an empty list as [].
std::string show(const std::vector<std::string>& v) {
  std::string out = "[";
  for (const auto& s : v) out += show(s) + ",";
  return out + "]";
}
// std::map iterates in key order, so {"b":"2","a":"1"} shows as {a=1,b=2,} whatever order the JSON
// had.
std::string show(const std::map<std::string, std::string>& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += k + "=" + v + ",";
  return out + "}";
}
// A member present as null prints as the word null: {"lane-b":null} gives lane-b=null.
std::string show(const std::map<std::string, std::optional<std::string>>& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += k + "=" + (v ? *v : "null") + ",";
  return out + "}";
}
// An empty optional, from a missing key or a null member, shows as absent; otherwise the inner
// value shows in its own form.
template <class T>
std::string show(const std::optional<T>& v) {
  return v ? show(*v) : "absent";
}

// One table case: an argument text, a read of key "k", and what the row must show.
struct Row {
  const char* args;                               // the argument object, as JSON text
  std::function<std::string(ArgReader&)> read;    // reads key "k"
  std::string expected;                           // the value shown, or the error text
};

// Each row gets a fresh reader on command rt_test_cmd, so no error carries over between rows; the
// shown value counts only while the reader is ok, otherwise its error text is compared and
// whatever the failed read returned is ignored.
void check_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    // Failures name the argument text of their row.
    SCOPED_TRACE(row.args);
    const json args = json::parse(row.args);
    ArgReader r("rt_test_cmd", args);
    const std::string value = row.read(r);
    EXPECT_EQ(r.ok() ? value : r.error(), row.expected);
  }
}

// Shared by the first test; later tests define their readers next to the rows that use them.
const auto kString = [](ArgReader& r) { return show(r.string("k")); };
const auto kOptString = [](ArgReader& r) { return show(r.opt_string("k")); };
const auto kBoolean = [](ArgReader& r) { return show(r.boolean("k")); };
const auto kOptBoolean = [](ArgReader& r) { return show(r.opt_boolean("k")); };

// Required reads reject a missing key, null and any other kind; keys match case-sensitively, so K
// does not supply k, and extra members such as other are ignored. Optional reads turn a missing
// key or null into absent but still reject a wrong kind, and a string in an error is quoted with
// its inner quotes escaped.
TEST(ArgReader, StringsAndBooleans) {
  check_rows({
      {R"({"k":"x","other":1})", kString, "\"x\""},
      {R"({"k":""})", kString, "\"\""},
      {R"({})", kString,
       "invalid args `k` for command `rt_test_cmd`: command rt_test_cmd missing required key k"},
      {R"({"k":null})", kString, "invalid args `k` for command `rt_test_cmd`: invalid type: null, expected a string"},
      {R"({"k":1})", kString,
       "invalid args `k` for command `rt_test_cmd`: invalid type: integer `1`, expected a string"},
      {R"({"k":["x"]})", kString,
       "invalid args `k` for command `rt_test_cmd`: invalid type: sequence, expected a string"},
      {R"({"K":"x"})", kString,
       "invalid args `k` for command `rt_test_cmd`: command rt_test_cmd missing required key k"},
      {R"({})", kOptString, "absent"},
      {R"({"k":null})", kOptString, "absent"},
      {R"({"k":"y"})", kOptString, "\"y\""},
      {R"({"k":false})", kOptString,
       "invalid args `k` for command `rt_test_cmd`: invalid type: boolean `false`, expected a string"},
      {R"({"k":true})", kBoolean, "true"},
      {R"({"k":false})", kBoolean, "false"},
      {R"({"k":"yes"})", kBoolean,
       R"(invalid args `k` for command `rt_test_cmd`: invalid type: string "yes", expected a boolean)"},
      {R"({"k":"say \"hi\""})", kBoolean,
       R"(invalid args `k` for command `rt_test_cmd`: invalid type: string "say \"hi\"", expected a boolean)"},
      {R"({"k":0})", kBoolean,
       "invalid args `k` for command `rt_test_cmd`: invalid type: integer `0`, expected a boolean"},
      {R"({"k":{}})", kBoolean, "invalid args `k` for command `rt_test_cmd`: invalid type: map, expected a boolean"},
      {R"({"k":null})", kOptBoolean, "absent"},
      {R"({"k":true})", kOptBoolean, "true"},
  });
}

// Whole numbers: integers, or floats without a fraction, within the width.
TEST(ArgReader, WholeNumberRanges) {
  const auto u16 = [](ArgReader& r) { return show(r.u16("k")); };
  const auto opt_u16 = [](ArgReader& r) { return show(r.opt_u16("k")); };
  const auto u32 = [](ArgReader& r) { return show(r.u32("k")); };
  const auto u64 = [](ArgReader& r) { return show(r.u64("k")); };
  const auto opt_u64 = [](ArgReader& r) { return show(r.opt_u64("k")); };
  const auto i64 = [](ArgReader& r) { return show(r.i64("k")); };
  // Every error starts with the key and the command, then the detail.
  const std::string bad = "invalid args `k` for command `rt_test_cmd`: ";
  // Integers outside the width are invalid values; floats pass only when whole, so 11435.0 gives
  // 11435 and 1e19 gives the u64 10000000000000000000, while 1.5 is an invalid type. A whole float
  // out of range, like 1e20 or -2.0 for u64, is an invalid value, and 18446744073709551616, one
  // past the u64 maximum, is reported as the float 1.8446744073709552e+19. For i64, -7.0 reads as
  // -7 and 9223372036854775808 fails.
  check_rows({
      {R"({"k":0})", u16, "0"},
      {R"({"k":65535})", u16, "65535"},
      {R"({"k":11435.0})", u16, "11435"},
      {R"({"k":65536})", u16, bad + "invalid value: integer `65536`, expected u16"},
      {R"({"k":70000})", u16, bad + "invalid value: integer `70000`, expected u16"},
      {R"({"k":-1})", u16, bad + "invalid value: integer `-1`, expected u16"},
      {R"({"k":1.5})", u16, bad + "invalid type: floating point `1.5`, expected u16"},
      {R"({"k":"8088"})", u16, bad + "invalid type: string \"8088\", expected u16"},
      {R"({"k":null})", u16, bad + "invalid type: null, expected u16"},
      {R"({"k":null})", opt_u16, "absent"},
      {R"({})", opt_u16, "absent"},
      {R"({"k":70000})", opt_u16, bad + "invalid value: integer `70000`, expected u16"},
      {R"({"k":4294967295})", u32, "4294967295"},
      {R"({"k":4294967296})", u32, bad + "invalid value: integer `4294967296`, expected u32"},
      {R"({"k":18446744073709551615})", u64, "18446744073709551615"},
      {R"({"k":1e19})", u64, "10000000000000000000"},
      {R"({"k":-3})", u64, bad + "invalid value: integer `-3`, expected u64"},
      {R"({"k":-0.5})", u64, bad + "invalid type: floating point `-0.5`, expected u64"},
      {R"({"k":2.5})", u64, bad + "invalid type: floating point `2.5`, expected u64"},
      {R"({"k":1e20})", u64, bad + "invalid value: floating point `1e+20`, expected u64"},
      {R"({"k":18446744073709551616})", u64,
       bad + "invalid value: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"k":true})", u64, bad + "invalid type: boolean `true`, expected u64"},
      {R"({"k":-2.0})", opt_u64, bad + "invalid value: floating point `-2.0`, expected u64"},
      {R"({"k":-9223372036854775808})", i64, "-9223372036854775808"},
      {R"({"k":9223372036854775807})", i64, "9223372036854775807"},
      {R"({"k":-1})", i64, "-1"},
      {R"({"k":9223372036854775808})", i64, bad + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"k":-7.0})", i64, "-7"},
      {R"({"k":0.25})", i64, bad + "invalid type: floating point `0.25`, expected i64"},
  });
}

// number takes any JSON number as a double but not a numeric string; any returns the member as
// JSON, null included, yet still needs the key, and opt_any turns null into absent.
TEST(ArgReader, NumbersAndAnyJson) {
  const auto number = [](ArgReader& r) { return show(r.number("k")); };
  const auto opt_number = [](ArgReader& r) { return show(r.opt_number("k")); };
  const auto any = [](ArgReader& r) { return show(r.any("k")); };
  const auto opt_any = [](ArgReader& r) { return show(r.opt_any("k")); };
  const std::string bad = "invalid args `k` for command `rt_test_cmd`: ";
  check_rows({
      {R"({"k":0.7})", number, "0.7"},
      {R"({"k":-2})", number, "-2.0"},
      {R"({"k":"1"})", number, bad + "invalid type: string \"1\", expected a number"},
      {R"({"k":null})", opt_number, "absent"},
      {R"({"k":null})", any, "null"},
      {R"({"k":{"b":[1,"x"]}})", any, R"({"b":[1,"x"]})"},
      {R"({})", any, bad + "command rt_test_cmd missing required key k"},
      {R"({"k":null})", opt_any, "absent"},
      {R"({"k":"auto"})", opt_any, "\"auto\""},
  });
}

// List elements and map values must be strings, and one wrong element fails the whole read; the
// nullable map keeps null values but not a null map, and a missing key is still an error for it.
TEST(ArgReader, ListsAndMaps) {
  const auto strings = [](ArgReader& r) { return show(r.strings("k")); };
  const auto opt_strings = [](ArgReader& r) { return show(r.opt_strings("k")); };
  const auto map = [](ArgReader& r) { return show(r.string_map("k")); };
  const auto opt_map = [](ArgReader& r) { return show(r.opt_string_map("k")); };
  const auto nullable = [](ArgReader& r) { return show(r.nullable_string_map("k")); };
  const std::string bad = "invalid args `k` for command `rt_test_cmd`: ";
  check_rows({
      {R"({"k":["a","b"]})", strings, R"(["a","b",])"},
      {R"({"k":[]})", strings, "[]"},
      {R"({"k":["a",1]})", strings, bad + "invalid type: integer `1`, expected a string"},
      {R"({"k":"a"})", strings, bad + "invalid type: string \"a\", expected a sequence"},
      {R"({"k":null})", opt_strings, "absent"},
      {R"({"k":{"b":"2","a":"1"}})", map, "{a=1,b=2,}"},
      {R"({"k":{"a":1}})", map, bad + "invalid type: integer `1`, expected a string"},
      {R"({"k":{"a":null}})", map, bad + "invalid type: null, expected a string"},
      {R"({"k":[]})", map, bad + "invalid type: sequence, expected a map"},
      {R"({"k":null})", opt_map, "absent"},
      {R"({"k":{"lane-a":"#ff0000","lane-b":null}})", nullable, "{lane-a=#ff0000,lane-b=null,}"},
      {R"({"k":{}})", nullable, "{}"},
      {R"({"k":{"lane-a":3}})", nullable, bad + "invalid type: integer `3`, expected a string or null"},
      {R"({"k":null})", nullable, bad + "invalid type: null, expected a map"},
      {R"({})", nullable, bad + "command rt_test_cmd missing required key k"},
  });
}

TEST(ArgReader, FirstFailureEndsTheReading) {
  // a holds an integer, so the first string read fails.
  const json args = json::parse(R"({"a":1,"b":"x"})");
  ArgReader r("rt_lane_rename", args);
  EXPECT_EQ(r.string("a"), "");
  EXPECT_EQ(r.string("b"), "");  // not read: the call has failed already
  // A key missing after the failure does not replace the error either; the reader keeps the text
  // from a.
  r.string("missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `a` for command `rt_lane_rename`: invalid type: integer `1`, expected a string");
}

// Arguments that are no JSON object have no members, so a read reports the key as missing rather
// than a type error.
TEST(ArgReader, ArgumentsThatAreNoObjectMissEveryKey) {
  const json args = json::parse("[1,2]");
  ArgReader r("rt_lane_remove", args);
  r.string("id");
  EXPECT_EQ(r.error(), "invalid args `id` for command `rt_lane_remove`: command rt_lane_remove missing required key id");
}

TEST(ArgReader, Channels) {
  brisel::Invoke call;
  call.name = "rt_local_runtime_chat_stream";
  // onDelta and fake both hold the channel marker, but only onDelta is listed among the call's
  // channels below.
  call.args = json::parse(R"({"onDelta":{"__brisel_channel__":4},"fake":{"__brisel_channel__":5},"text":"x"})");
  // Channel with id 4, matching the onDelta marker; its callback accepts every message.
  auto channel = std::make_shared<brisel::Channel>(4, [](std::uint64_t, const json&) { return true; });
  call.channels.emplace_back("onDelta", channel);

  {
    // Built from the whole call, the reader looks a key up among the call's channels and returns
    // that same shared object.
    ArgReader r(call);
    EXPECT_EQ(r.channel("onDelta"), channel);
    EXPECT_TRUE(r.ok());
  }
  // A marker with no registered channel is reported as a map, a string member as a string, and an
  // absent key as missing.
  const struct {
    const char* key;
    std::string expected;
  } rows[] = {
      {"fake", "invalid args `fake` for command `rt_local_runtime_chat_stream`: invalid type: map, expected a channel"},
      {"text",
       "invalid args `text` for command `rt_local_runtime_chat_stream`: invalid type: string \"x\", expected a channel"},
      {"gone",
       "invalid args `gone` for command `rt_local_runtime_chat_stream`: command rt_local_runtime_chat_stream missing "
       "required key gone"},
  };
  // A fresh reader per row, since a failure stays on the reader.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    ArgReader r(call);
    // A failed channel read returns nullptr.
    EXPECT_EQ(r.channel(row.key), nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), row.expected);
  }
  // A reader without the call has no channels to give.
  ArgReader bare(call.name, call.args);
  // onDelta is registered on the call, yet this reader, built from name and arguments alone, still
  // fails on it.
  bare.channel("onDelta");
  EXPECT_FALSE(bare.ok());
}

}  // namespace
