// Reading `lanes.toml`: TOML text -> parsed tree (toml++) -> typed document.
//
// toml++ checks the syntax (duplicate keys included) and keeps the place of
// every node. The mapping below walks the tree against one field table per
// record and stops at the first fault; every fault is then phrased the same
// way, with its line, column, the quoted line and a caret marker.
#include "veltrane/core/manifest.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <sstream>
#include <type_traits>
#include <utility>

#include <toml++/toml.h>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::core::manifest {

std::string default_backend() { return "llamacpp"; }
std::string default_engine_lifecycle() { return "per-step"; }
std::string default_engine_reach() { return "local-only"; }

// --- ManifestError -----------------------------------------------------------

ManifestError ManifestError::io(std::error_code error) {
  // Operating-system errors read the same everywhere in the system.
  std::string text = error.category() == std::system_category() ||
                             error.category() == std::generic_category()
                         ? sys_error_text(error.value())
                         : error.message();
  return ManifestError(Kind::Io, std::move(text), error);
}

ManifestError ManifestError::parse(std::string message) {
  return ManifestError(Kind::Parse, std::move(message));
}

ManifestError ManifestError::invalid(std::string message) {
  return ManifestError(Kind::Invalid, std::move(message));
}

std::string ManifestError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "manifest io: " + message_;
    case Kind::Parse:
      return "manifest parse: " + message_;
    case Kind::Invalid:
      return "manifest invalid: " + message_;
  }
  return message_;
}

std::ostream& operator<<(std::ostream& os, const ManifestError& error) {
  return os << error.to_string();
}

bool is_cloud_lane(const LaneSpec& lane) {
  return lane.provider && !text::trim(*lane.provider).empty();
}

namespace {

// --- Faults and their text ---------------------------------------------------

// A fault met while mapping the tree: the node whose place the message
// points at, and the reason, which names the key.
struct Fault {
  const toml::node* at;
  std::string reason;
};

template <class T>
using Read = Result<T, Fault>;
using Fail = Unexpected<Fault>;

// "lane[0].port": the key path as a reader of the file would write it.
std::string key_of(const std::string& parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string out = parent;
  out += '.';
  out += key;
  return out;
}

std::string index_of(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

// A string as a TOML basic string, control characters escaped, so the
// reason stays on one line whatever the value holds.
std::string toml_quoted(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// The found value as the reason shows it: its kind, and for a scalar its
// TOML form.
std::string describe(const toml::node& node) {
  std::ostringstream os;
  switch (node.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      os << "string";
      break;
    case toml::node_type::integer:
      os << "integer";
      break;
    case toml::node_type::floating_point:
      os << "float";
      break;
    case toml::node_type::boolean:
      os << "boolean";
      break;
    case toml::node_type::date:
      os << "date";
      break;
    case toml::node_type::time:
      os << "time";
      break;
    case toml::node_type::date_time:
      os << "date-time";
      break;
    case toml::node_type::none:
      return "nothing";
  }
  os << " `";
  if (const auto* string = node.as_string()) {
    os << toml_quoted(string->get());
  } else {
    node.visit([&os](const auto& value) { os << value; });
  }
  os << '`';
  return os.str();
}

Fail wrong_type(const toml::node& node, std::string_view expected, const std::string& key) {
  return Fail{Fault{&node, "invalid type: " + describe(node) + ", expected " +
                               std::string(expected) + " for key `" + key + "`"}};
}

Fail out_of_range(const toml::node& node, std::string_view expected, const std::string& key) {
  return Fail{Fault{&node, "invalid value: " + describe(node) + ", expected " +
                               std::string(expected) + " for key `" + key + "`"}};
}

Fail missing(const toml::node& record, std::string_view field, const std::string& key) {
  std::string reason = "missing field `" + std::string(field) + "`";
  if (!key.empty()) reason += " in `" + key + "`";
  return Fail{Fault{&record, std::move(reason)}};
}

// Line `number` (1-based) of the text, without its line break; empty past
// the end.
std::string_view line_at(std::string_view text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < number; ++line) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::string_view line = text.substr(start, text.find('\n', start) - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// White space as wide as the first `count` characters of `line`, so that a
// marker written after it sits under the next one. toml++ counts columns in
// characters; a tab is kept as a tab so the marker lines up however wide the
// reader's tabs are.
std::string marker_indent(std::string_view line, std::size_t count) {
  std::string out;
  std::size_t chars = 0;
  for (const char c : line) {
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (continuation) continue;
    if (chars == count) break;
    out += c == '\t' ? '\t' : ' ';
    ++chars;
  }
  out.append(count - std::min(count, chars), ' ');
  return out;
}

// The reader's message for a fault at `region`:
//
//   TOML parse error at line 3, column 8
//     |
//   3 | port = 70000
//     |        ^^^^^
//   invalid value: integer `70000`, expected ... for key `lane[0].port`
std::string located_message(std::string_view text, const toml::source_region& region,
                            std::string_view reason) {
  const toml::source_position& begin = region.begin;
  if (!begin) return std::string(reason) + "\n";

  // The quoted line goes into an error string shown to the user; keep it
  // valid UTF-8 even when the fault is a bad byte.
  const std::string quoted = utf8::lossy(line_at(text, begin.line));
  const std::string number = std::to_string(begin.line);
  const std::string gutter(number.size(), ' ');
  const std::size_t width = region.end.line == begin.line && region.end.column > begin.column
                                ? region.end.column - begin.column
                                : 1;

  std::string out = "TOML parse error at line " + number + ", column " +
                    std::to_string(begin.column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + quoted + "\n";
  out += gutter + " | " + marker_indent(quoted, begin.column - 1) + std::string(width, '^') + "\n";
  out += reason;
  out += '\n';
  return out;
}

// --- Mapping the tree onto the records ---------------------------------------

template <class T>
Read<T> read_value(const toml::node& node, const std::string& key);

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// Reads one field's value into the record.
template <auto Member>
Read<void> assign(const toml::node& node, typename MemberOf<decltype(Member)>::Record& record,
                  const std::string& key) {
  auto value = read_value<typename MemberOf<decltype(Member)>::Type>(node, key);
  if (!value) return Fail{std::move(value).error()};
  record.*Member = std::move(*value);
  return {};
}

enum class Need { Optional, Required };

// One row of a record's field table; rows are in declaration order, which
// is also the order of the record's positional form.
template <class R>
struct Field {
  std::string_view key;
  Need need;
  Read<void> (*read)(const toml::node&, R&, const std::string&);
};

std::span<const Field<LaneDefaults>> fields_of(std::type_identity<LaneDefaults>) {
  static constexpr Field<LaneDefaults> fields[] = {
      {"backend", Need::Optional, &assign<&LaneDefaults::backend>},
      {"ubatch", Need::Optional, &assign<&LaneDefaults::ubatch>},
      {"batch", Need::Optional, &assign<&LaneDefaults::batch>},
      {"flags", Need::Optional, &assign<&LaneDefaults::flags>},
  };
  return fields;
}

std::span<const Field<LaneSpec>> fields_of(std::type_identity<LaneSpec>) {
  static constexpr Field<LaneSpec> fields[] = {
      {"id", Need::Required, &assign<&LaneSpec::id>},
      {"model", Need::Required, &assign<&LaneSpec::model>},
      {"provider", Need::Optional, &assign<&LaneSpec::provider>},
      {"port", Need::Optional, &assign<&LaneSpec::port>},
      {"ctx_per_slot", Need::Optional, &assign<&LaneSpec::ctx_per_slot>},
      {"parallel", Need::Optional, &assign<&LaneSpec::parallel>},
      {"ubatch", Need::Optional, &assign<&LaneSpec::ubatch>},
      {"batch", Need::Optional, &assign<&LaneSpec::batch>},
      {"backend", Need::Optional, &assign<&LaneSpec::backend>},
      {"autostart", Need::Optional, &assign<&LaneSpec::autostart>},
      {"extra_flags", Need::Optional, &assign<&LaneSpec::extra_flags>},
      {"footprint_mb", Need::Optional, &assign<&LaneSpec::footprint_mb>},
      {"aliases", Need::Optional, &assign<&LaneSpec::aliases>},
      {"active_gb", Need::Optional, &assign<&LaneSpec::active_gb>},
      {"races", Need::Optional, &assign<&LaneSpec::races>},
      {"family", Need::Optional, &assign<&LaneSpec::family>},
      {"distilled_from", Need::Optional, &assign<&LaneSpec::distilled_from>},
      {"tools", Need::Optional, &assign<&LaneSpec::tools>},
      {"role", Need::Optional, &assign<&LaneSpec::role>},
      {"runtime", Need::Optional, &assign<&LaneSpec::runtime>},
      {"autopilot", Need::Optional, &assign<&LaneSpec::autopilot>},
  };
  return fields;
}

std::span<const Field<MediaEngineSpec>> fields_of(std::type_identity<MediaEngineSpec>) {
  static constexpr Field<MediaEngineSpec> fields[] = {
      {"id", Need::Required, &assign<&MediaEngineSpec::id>},
      {"runtime", Need::Required, &assign<&MediaEngineSpec::runtime>},
      {"display_name", Need::Optional, &assign<&MediaEngineSpec::display_name>},
      {"reserve_mb", Need::Optional, &assign<&MediaEngineSpec::reserve_mb>},
      {"lifecycle", Need::Optional, &assign<&MediaEngineSpec::lifecycle>},
      {"reach", Need::Optional, &assign<&MediaEngineSpec::reach>},
      {"cancel_supported", Need::Optional, &assign<&MediaEngineSpec::cancel_supported>},
      {"pause_supported", Need::Optional, &assign<&MediaEngineSpec::pause_supported>},
  };
  return fields;
}

std::span<const Field<LanesFile>> fields_of(std::type_identity<LanesFile>) {
  static constexpr Field<LanesFile> fields[] = {
      {"defaults", Need::Optional, &assign<&LanesFile::defaults>},
      {"lane", Need::Optional, &assign<&LanesFile::lane>},
      {"engine", Need::Optional, &assign<&LanesFile::engine>},
  };
  return fields;
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// A record from a table (any TOML form of one) or, below the document root,
// from an array of its values in declaration order. Fields not given take
// the record's defaults; keys the record does not know are skipped.
template <class R>
Read<R> read_record(const toml::node& node, const std::string& key) {
  const auto fields = fields_of(std::type_identity<R>{});
  R record{};

  if (const toml::table* table = node.as_table()) {
    // Known keys are read in the order they appear in the text, so that of
    // several faults the user is shown the first one.
    std::vector<std::pair<const toml::node*, const Field<R>*>> present;
    for (const Field<R>& field : fields) {
      if (const toml::node* value = table->get(field.key)) present.emplace_back(value, &field);
    }
    std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) {
      return before(a.first->source().begin, b.first->source().begin);
    });
    for (const auto& [value, field] : present) {
      if (auto read = field->read(*value, record, key_of(key, field->key)); !read) {
        return Fail{std::move(read).error()};
      }
    }
    for (const Field<R>& field : fields) {
      if (field.need == Need::Required && !table->contains(field.key)) {
        return missing(node, field.key, key);
      }
    }
    return record;
  }

  constexpr bool positional = !std::is_same_v<R, LanesFile>;
  if (const toml::array* array = node.as_array(); positional && array) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Field<R>& field = fields[i];
      if (i < array->size()) {
        if (auto read = field.read(*array->get(i), record, key_of(key, field.key)); !read) {
          return Fail{std::move(read).error()};
        }
      } else if (field.need == Need::Required) {
        return missing(node, field.key, key);
      }
    }
    // Values past the last field are skipped, like keys a record does not
    // know, so a file written for a record with more fields still reads.
    return record;
  }

  return wrong_type(node, "a table or an array of its values", key);
}

template <class U>
Read<U> read_unsigned(const toml::node& node, const std::string& key) {
  // TOML integers are signed 64-bit, so a 64-bit field ends at INT64_MAX.
  constexpr std::uint64_t max =
      std::min<std::uint64_t>(std::numeric_limits<U>::max(),
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  const std::string expected = "an integer from 0 to " + std::to_string(max);
  const auto* integer = node.as_integer();
  if (!integer) return wrong_type(node, expected, key);
  const std::int64_t value = integer->get();
  if (value < 0 || static_cast<std::uint64_t>(value) > max) {
    return out_of_range(node, expected, key);
  }
  return static_cast<U>(value);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
Read<T> read_value(const toml::node& node, const std::string& key) {
  if constexpr (IsOptional<T>::value) {
    auto value = read_value<typename T::value_type>(node, key);
    if (!value) return Fail{std::move(value).error()};
    return T{std::move(*value)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const auto* string = node.as_string()) return string->get();
    return wrong_type(node, "a string", key);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const auto* boolean = node.as_boolean()) return boolean->get();
    return wrong_type(node, "a boolean", key);
  } else if constexpr (std::is_same_v<T, double>) {
    if (const auto* number = node.as_floating_point()) return number->get();
    if (const auto* integer = node.as_integer()) return static_cast<double>(integer->get());
    return wrong_type(node, "a number", key);
  } else if constexpr (std::is_integral_v<T>) {
    return read_unsigned<T>(node, key);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    const toml::array* array = node.as_array();
    if (!array) return wrong_type(node, "an array of strings", key);
    T out;
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& element = *array->get(i);
      const auto* string = element.as_string();
      if (!string) return wrong_type(element, "a string", index_of(key, i));
      out.push_back(string->get());
    }
    return out;
  } else if constexpr (IsVector<T>::value) {
    // `lane` and `engine`: a single `[lane]` table is not a list of lanes.
    const toml::array* array = node.as_array();
    if (!array) return wrong_type(node, "an array", key);
    T out;
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      auto record = read_record<typename T::value_type>(*array->get(i), index_of(key, i));
      if (!record) return Fail{std::move(record).error()};
      out.push_back(std::move(*record));
    }
    return out;
  } else {
    return read_record<T>(node, key);
  }
}

}  // namespace

Result<LanesFile, ManifestError> parse_lanes(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return Unexpected<ManifestError>(
        ManifestError::parse(located_message(text, error.source(), error.description())));
  }

  auto file = read_record<LanesFile>(document, "");
  if (!file) {
    const Fault& fault = file.error();
    return Unexpected<ManifestError>(
        ManifestError::parse(located_message(text, fault.at->source(), fault.reason)));
  }

  if (auto valid = validate_lanes(*file); !valid) {
    return Unexpected<ManifestError>(std::move(valid).error());
  }
  return std::move(*file);
}

}  // namespace veltrane::core::manifest
