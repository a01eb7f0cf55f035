// The strict manifest reader: one JSON walk that maps the text onto the
// records, with every type, null, default and duplicate rule of the format.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "veltrane/installer/manifest/manifest_json_reader.hpp"
#include "veltrane/installer/manifest/manifest_messages.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer::manifest {

namespace {

namespace msg = manifest_messages;
using manifest_detail::JsonKind;
using manifest_detail::JsonReader;

// Phrases for the "expected" half of invalid_type and invalid_value messages. The OrNull forms go
// with readers that also accept null.
constexpr std::string_view kString = "a string";
constexpr std::string_view kStringOrNull = "a string or null";
constexpr std::string_view kBoolean = "a boolean";
constexpr std::string_view kU32 = "an unsigned 32-bit integer";
constexpr std::string_view kU32OrNull = "an unsigned 32-bit integer or null";
constexpr std::string_view kU64 = "an unsigned 64-bit integer";
constexpr std::string_view kU64OrNull = "an unsigned 64-bit integer or null";
constexpr std::string_view kI32 = "a signed 32-bit integer";
constexpr std::string_view kNumberOrNull = "a number or null";
constexpr std::string_view kArray = "an array";
constexpr std::string_view kObject = "an object";
constexpr std::string_view kObjectOrNull = "an object or null";
constexpr std::string_view kStringMap = "an object of strings";

// Names what was found in type errors, in the same wording as the expected phrases; for example,
// "invalid type: a number, expected a string".
std::string_view kind_text(JsonKind kind) {
  switch (kind) {
    case JsonKind::Object: return "an object";
    case JsonKind::Array: return "an array";
    case JsonKind::String: return "a string";
    case JsonKind::Number: return "a number";
    case JsonKind::Boolean: return "a boolean";
    case JsonKind::Null: return "null";
  }
  return "a value";
}

[[noreturn]] void type_error(JsonReader& in, JsonKind found, std::string_view expected) {
  // Reports at the offending value itself, because every caller has just peeked and offset() is
  // that value's first character.
  in.fail_at(in.offset(), msg::invalid_type(kind_text(found), expected));
}

// True (and the null consumed) when the next value is null.
bool take_null(JsonReader& in) {
  // A non-null value is left unread; the caller's next peek finds it again at the same position.
  if (in.peek() != JsonKind::Null) return false;
  in.read_null();
  return true;
}

// Checks the kind before reading, so a mismatch becomes a type error naming what was found rather
// than the reader's bare "expected value".
std::string read_string(JsonReader& in) {
  const JsonKind kind = in.peek();
  if (kind != JsonKind::String) type_error(in, kind, kString);
  return in.read_string();
}

std::optional<std::string> read_optional_string(JsonReader& in) {
  // Null yields nullopt; any kind other than a string or null fails with "a string or null"
  // expected.
  if (take_null(in)) return std::nullopt;
  const JsonKind kind = in.peek();
  if (kind != JsonKind::String) type_error(in, kind, kStringOrNull);
  return in.read_string();
}

bool read_bool(JsonReader& in) {
  const JsonKind kind = in.peek();
  if (kind != JsonKind::Boolean) type_error(in, kind, kBoolean);
  return in.read_boolean();
}

// Only numbers pass the type check. number_to_u64 then checks sign, fraction and max, reusing the
// same expected phrase in its messages.
std::uint64_t read_unsigned(JsonReader& in, std::string_view expected, std::uint64_t max) {
  const JsonKind kind = in.peek();
  if (kind != JsonKind::Number) type_error(in, kind, expected);
  return manifest_detail::number_to_u64(in, in.read_number(), expected, max);
}

std::uint32_t read_u32(JsonReader& in) {
  // The cast cannot truncate, because read_unsigned has already refused anything above UINT32_MAX.
  return static_cast<std::uint32_t>(
      read_unsigned(in, kU32, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::uint32_t> read_optional_u32(JsonReader& in) {
  // Null is taken before the number check, so a string here fails with the OrNull phrase.
  if (take_null(in)) return std::nullopt;
  return static_cast<std::uint32_t>(
      read_unsigned(in, kU32OrNull, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t read_u64(JsonReader& in) {
  return read_unsigned(in, kU64, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint64_t> read_optional_u64(JsonReader& in) {
  if (take_null(in)) return std::nullopt;
  return read_unsigned(in, kU64OrNull, std::numeric_limits<std::uint64_t>::max());
}

std::int32_t read_i32(JsonReader& in) {
  const JsonKind kind = in.peek();
  if (kind != JsonKind::Number) type_error(in, kind, kI32);
  // The bounds INT32_MIN to INT32_MAX are checked in 64 bits before the cast narrows the value.
  return static_cast<std::int32_t>(manifest_detail::number_to_i64(
      in, in.read_number(), kI32, std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
}

std::optional<double> read_optional_number(JsonReader& in) {
  if (take_null(in)) return std::nullopt;
  const JsonKind kind = in.peek();
  if (kind != JsonKind::Number) type_error(in, kind, kNumberOrNull);
  // Any JSON number becomes a double, including integers and exponents; "8" reads as 8.0.
  return manifest_detail::number_to_double(in, in.read_number());
}

template <class ReadItem>
auto read_list(JsonReader& in, ReadItem read_item) {
  const JsonKind kind = in.peek();
  if (kind != JsonKind::Array) type_error(in, kind, kArray);
  std::vector<decltype(read_item(in))> items;
  JsonReader::Elements elements = in.begin_array();
  while (in.next_element(elements)) items.push_back(read_item(in));
  return items;
}

std::vector<std::string> read_string_list(JsonReader& in) { return read_list(in, read_string); }

// A repeated key keeps its last value.
std::map<std::string, std::string> read_string_map(JsonReader& in) {
  const JsonKind kind = in.peek();
  // A non-object is reported as "an object of strings" expected, while a non-string value inside
  // is reported with "a string" expected.
  if (kind != JsonKind::Object) type_error(in, kind, kStringMap);
  std::map<std::string, std::string> map;
  JsonReader::Members members = in.begin_object();
  std::string key;
  std::size_t key_offset = 0;
  while (in.next_member(members, key, key_offset)) map[key] = read_string(in);
  return map;
}

// Keeps any JSON value as a generic json, with the reader's own integer and repeated-key rules.
json read_any(JsonReader& in) { return in.read_value(); }

// One known key of a record and how its value is read.
struct Field {
  std::string_view key;
  // Checked only at the object's closing brace, after every member has been read.
  bool required = false;
  // Reads the value into the record being built. It is called with the reader just past the key's
  // colon and must consume exactly one value.
  std::function<void()> read;
};

constexpr bool kRequired = true;
constexpr bool kOptional = false;

// Reads one object by the record rules: known keys once each, unknown keys
// skipped whatever they hold, required keys checked at the closing brace in
// table order. Fields not seen keep the values they were built with.
void read_record(JsonReader& in, std::string_view expected, std::initializer_list<Field> fields) {
  const JsonKind kind = in.peek();
  if (kind != JsonKind::Object) type_error(in, kind, expected);
  // seen is indexed by each field's position in the table, so every known key has one slot.
  std::vector<bool> seen(fields.size(), false);
  JsonReader::Members members = in.begin_object();
  std::string key;
  std::size_t key_offset = 0;
  while (in.next_member(members, key, key_offset)) {
    // A linear search in which keys compare exactly, byte for byte.
    const auto it = std::find_if(fields.begin(), fields.end(),
                                 [&](const Field& f) { return f.key == key; });
    if (it == fields.end()) {
      // An unknown key's value is read in full and dropped, so it may be of any type but must
      // still be well-formed JSON.
      in.skip_value();
      continue;
    }
    const auto index = static_cast<std::size_t>(it - fields.begin());
    // A second occurrence of a known key fails at that key's opening quote, before its value is
    // read.
    if (seen[index]) in.fail_at(key_offset, msg::duplicate_field(key));
    seen[index] = true;
    it->read();
  }
  std::size_t index = 0;
  // Required fields are checked in table order, so the first missing one in the table is reported;
  // a platform lacking both "id" and "os" reports "missing field `id`".
  for (const Field& field : fields) {
    if (field.required && !seen[index]) {
      in.fail_at(members.close_offset, msg::missing_field(field.key));
    }
    ++index;
  }
}

Platform read_platform(JsonReader& in) {
  Platform p;
  read_record(in, kObject,
              {
                  {"id", kRequired, [&] { p.id = read_string(in); }},
                  {"name", kRequired, [&] { p.name = read_string(in); }},
                  {"edition", kOptional, [&] { p.edition = read_string(in); }},
                  {"os", kRequired, [&] { p.os = read_string(in); }},
                  {"arch", kOptional, [&] { p.arch = read_string_list(in); }},
                  {"channel", kRequired, [&] { p.channel = read_string(in); }},
              });
  return p;
}

Remote read_remote(JsonReader& in) {
  Remote r;
  // Only base is required. timeoutMs takes an unsigned 64-bit integer and, unlike the optional
  // readers elsewhere, refuses null.
  read_record(in, kObject,
              {
                  {"base", kRequired, [&] { r.base = read_string(in); }},
                  {"manifest", kOptional, [&] { r.manifest = read_string(in); }},
                  {"timeoutMs", kOptional, [&] { r.timeout_ms = read_u64(in); }},
              });
  return r;
}

Requirements read_requirements(JsonReader& in) {
  Requirements r;
  // Every key is optional and every reader here accepts null, which leaves the field empty. The
  // RAM and disk sizes take any number, fractions included, while the Apple generation bounds take
  // only unsigned 32-bit integers.
  read_record(
      in, kObject,
      {
          {"minRamGb", kOptional, [&] { r.min_ram_gb = read_optional_number(in); }},
          {"recommendedRamGb", kOptional,
           [&] { r.recommended_ram_gb = read_optional_number(in); }},
          {"minDiskGb", kOptional, [&] { r.min_disk_gb = read_optional_number(in); }},
          {"appleGenMin", kOptional, [&] { r.apple_gen_min = read_optional_u32(in); }},
          {"appleGenMax", kOptional, [&] { r.apple_gen_max = read_optional_u32(in); }},
          {"gpu", kOptional, [&] { r.gpu = read_optional_string(in); }},
          {"otherwiseSuggest", kOptional, [&] { r.otherwise_suggest = read_optional_string(in); }},
      });
  return r;
}

Artifact read_artifact(JsonReader& in) {
  Artifact a;
  // file and method are required. size and approxSize take null or an unsigned 64-bit integer, so
  // a fractional size is a type error.
  read_record(in, kObject,
              {
                  {"file", kRequired, [&] { a.file = read_string(in); }},
                  {"url", kOptional, [&] { a.url = read_optional_string(in); }},
                  {"mirrors", kOptional, [&] { a.mirrors = read_string_list(in); }},
                  {"sha256", kOptional, [&] { a.sha256 = read_optional_string(in); }},
                  {"size", kOptional, [&] { a.size = read_optional_u64(in); }},
                  {"approxSize", kOptional, [&] { a.approx_size = read_optional_u64(in); }},
                  {"method", kRequired, [&] { a.method = read_string(in); }},
                  {"dest", kOptional, [&] { a.dest = read_optional_string(in); }},
                  {"args", kOptional, [&] { a.args = read_string_list(in); }},
                  {"owner", kOptional, [&] { a.owner = read_optional_string(in); }},
                  {"label", kOptional, [&] { a.label = read_optional_string(in); }},
              });
  return a;
}

std::optional<WriteJson> read_optional_write_json(JsonReader& in) {
  // Null means there is no writeJson at all. Otherwise both path and merge must be present, and
  // merge may hold any JSON value.
  if (take_null(in)) return std::nullopt;
  WriteJson w;
  // Uses kObjectOrNull because null is accepted just above, so the type error names both choices.
  read_record(in, kObjectOrNull,
              {
                  {"path", kRequired, [&] { w.path = read_string(in); }},
                  {"merge", kRequired, [&] { w.merge = read_any(in); }},
              });
  return w;
}

PostStep read_post_step(JsonReader& in) {
  PostStep s;
  // elevated and optional take only booleans, and null there is a type error, unlike os or health.
  read_record(in, kObject,
              {
                  {"label", kRequired, [&] { s.label = read_string(in); }},
                  {"os", kOptional, [&] { s.os = read_optional_string(in); }},
                  {"run", kOptional, [&] { s.run = read_string_list(in); }},
                  {"elevated", kOptional, [&] { s.elevated = read_bool(in); }},
                  {"health", kOptional, [&] { s.health = read_optional_string(in); }},
                  {"timeoutSec", kOptional, [&] { s.timeout_sec = read_optional_u64(in); }},
                  {"writeJson", kOptional, [&] { s.write_json = read_optional_write_json(in); }},
                  {"optional", kOptional, [&] { s.optional = read_bool(in); }},
              });
  return s;
}

Component read_component(JsonReader& in) {
  Component c;
  // Only id, name and artifacts are required. artifacts and post are lists of records read by the
  // same rules, so a fault in any one of them fails the whole manifest.
  read_record(in, kObject,
              {
                  {"id", kRequired, [&] { c.id = read_string(in); }},
                  {"name", kRequired, [&] { c.name = read_string(in); }},
                  {"tagline", kOptional, [&] { c.tagline = read_string(in); }},
                  {"description", kOptional, [&] { c.description = read_string(in); }},
                  {"kind", kOptional, [&] { c.kind = read_string(in); }},
                  {"required", kOptional, [&] { c.required = read_bool(in); }},
                  {"default", kOptional, [&] { c.default_ = read_bool(in); }},
                  {"background", kOptional, [&] { c.background = read_bool(in); }},
                  {"prefetch", kOptional, [&] { c.prefetch = read_bool(in); }},
                  {"priority", kOptional, [&] { c.priority = read_i32(in); }},
                  {"requires", kOptional, [&] { c.requires_ = read_string_list(in); }},
                  {"minRamGb", kOptional, [&] { c.min_ram_gb = read_optional_number(in); }},
                  {"minVramGb", kOptional, [&] { c.min_vram_gb = read_optional_number(in); }},
                  {"group", kOptional, [&] { c.group = read_optional_string(in); }},
                  {"pick", kOptional, [&] { c.pick = read_string(in); }},
                  {"fallbackWith", kOptional, [&] { c.fallback_with = read_optional_string(in); }},
                  {"artifacts", kRequired, [&] { c.artifacts = read_list(in, read_artifact); }},
                  {"post", kOptional, [&] { c.post = read_list(in, read_post_step); }},
                  {"ui", kOptional, [&] { c.ui = read_any(in); }},
              });
  return c;
}

// At most kMaxComponents components. Past the cap the rest of the list is
// only checked as JSON and counted, so that the error can say how many there
// are; it names the first component past the cap.
std::vector<Component> read_components(JsonReader& in) {
  const JsonKind kind = in.peek();
  // A components value that is not an array is a type error before the count rule applies.
  if (kind != JsonKind::Array) type_error(in, kind, kArray);
  std::vector<Component> components;
  std::size_t count = 0;
  std::size_t past_the_cap = 0;
  JsonReader::Elements elements = in.begin_array();
  while (in.next_element(elements)) {
    // At the first element past the cap, peek skips white space so that the recorded offset is
    // that element's first character.
    if (count == kMaxComponents) {
      (void)in.peek();
      past_the_cap = in.offset();
    }
    if (count < kMaxComponents) {
      components.push_back(read_component(in));
    } else {
      // Elements past the cap are still parsed, so a syntax fault later in the list is reported in
      // place of the count.
      in.skip_value();
    }
    // count includes elements past the cap, so the message gives the list's full length.
    ++count;
  }
  // For example, with 70 elements and a cap of 64, the error reports 70 at the offset of element
  // 65.
  if (count > kMaxComponents) in.fail_at(past_the_cap, msg::too_many_components(count, kMaxComponents));
  return components;
}

Launch read_launch(JsonReader& in) {
  Launch l;
  // No key is required, so "{}" gives a default Launch.
  read_record(in, kObject,
              {
                  {"label", kOptional, [&] { l.label = read_string(in); }},
                  {"windows", kOptional, [&] { l.windows = read_string_list(in); }},
                  {"macos", kOptional, [&] { l.macos = read_string_list(in); }},
                  {"linux", kOptional, [&] { l.linux = read_string_list(in); }},
                  {"url", kOptional, [&] { l.url = read_optional_string(in); }},
              });
  return l;
}

KeyStoreTarget read_key_store(JsonReader& in) {
  KeyStoreTarget k;
  // format is the only required key; elevated, optIn and afterWriteElevated take only booleans.
  read_record(
      in, kObject,
      {
          {"format", kRequired, [&] { k.format = read_string(in); }},
          {"dir", kOptional, [&] { k.dir = read_optional_string(in); }},
          {"elevated", kOptional, [&] { k.elevated = read_bool(in); }},
          {"owner", kOptional, [&] { k.owner = read_optional_string(in); }},
          {"optIn", kOptional, [&] { k.opt_in = read_bool(in); }},
          {"afterWrite", kOptional, [&] { k.after_write = read_string_list(in); }},
          {"afterWriteElevated", kOptional, [&] { k.after_write_elevated = read_bool(in); }},
          {"label", kOptional, [&] { k.label = read_optional_string(in); }},
      });
  return k;
}

KeysConfig read_keys(JsonReader& in) {
  KeysConfig k;
  // providers are kept as generic JSON values, while stores are read as KeyStoreTarget records.
  read_record(in, kObject,
              {
                  {"providers", kOptional, [&] { k.providers = read_list(in, read_any); }},
                  {"stores", kOptional, [&] { k.stores = read_list(in, read_key_store); }},
              });
  return k;
}

std::optional<MissionCfg> read_optional_mission(JsonReader& in) {
  // Null gives nullopt, while an empty object gives a MissionCfg whose members all keep their
  // defaults.
  if (take_null(in)) return std::nullopt;
  MissionCfg m;
  read_record(in, kObjectOrNull,
              {
                  {"api", kOptional, [&] { m.api = read_optional_string(in); }},
                  {"health", kOptional, [&] { m.health = read_optional_string(in); }},
                  {"tokenFile", kOptional, [&] { m.token_file = read_optional_string(in); }},
                  {"window", kOptional, [&] { m.window = read_optional_string(in); }},
                  {"file", kOptional, [&] { m.file = read_optional_string(in); }},
              });
  return m;
}

Manifest read_manifest(JsonReader& in) {
  Manifest m;
  // The top level requires schema, platform, remote and components. schema takes any unsigned
  // 32-bit integer, and read_components caps how many components are taken.
  read_record(in, kObject,
              {
                  {"schema", kRequired, [&] { m.schema = read_u32(in); }},
                  {"release", kOptional, [&] { m.release = read_string(in); }},
                  {"platform", kRequired, [&] { m.platform = read_platform(in); }},
                  {"brand", kOptional, [&] { m.brand = read_any(in); }},
                  {"remote", kRequired, [&] { m.remote = read_remote(in); }},
                  {"requirements", kOptional, [&] { m.requirements = read_requirements(in); }},
                  {"locations", kOptional, [&] { m.locations = read_string_map(in); }},
                  {"components", kRequired, [&] { m.components = read_components(in); }},
                  {"launch", kOptional, [&] { m.launch = read_launch(in); }},
                  {"keys", kOptional, [&] { m.keys = read_keys(in); }},
                  {"mission", kOptional, [&] { m.mission = read_optional_mission(in); }},
                  {"engage", kOptional, [&] { m.engage = read_any(in); }},
              });
  return m;
}

}  // namespace

// Reads one root value, then finish() refuses anything but white space after it. A JsonReadFailure
// thrown at any depth becomes a ParseError carrying its message and the 1-based line and byte
// column of its offset.
Result<Manifest, ParseError> parse_manifest(std::string_view text) {
  try {
    // The reader holds only a view of text, which lives for this whole call.
    JsonReader in(text);
    Manifest manifest = read_manifest(in);
    in.finish();
    return manifest;
  } catch (const manifest_detail::JsonReadFailure& failure) {
    // position_of rescans the text from the start, and only on the failure path.
    const auto at = manifest_detail::position_of(text, failure.offset);
    return Unexpected<ParseError>(ParseError{failure.message, at.line, at.column});
  }
}

}  // namespace veltrane::installer::manifest
