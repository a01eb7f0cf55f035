#include "veltrane/common/json.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veltrane/common/utf8.hpp"

namespace veltrane {
namespace {

// A string of a document that is decoded before the library's reader runs
// and shown to it as "" (which it reads as any other string): the reader
// keeps every string it reads twice over while it reads it (its token and
// its copy of the raw bytes for error messages), so a tool result of many
// megabytes would cost three or four times its size; decoded here it costs
// once its size, beside the text.
struct LongString {
  std::size_t ordinal = 0;  // which string of the document, keys included, from 0
  std::size_t begin = 0;    // its content in the text, quotes left out
  std::size_t end = 0;
  std::string value;
};

// Strings at least this long (in the text) take the path above.
constexpr std::size_t kLongString = 64 * 1024;

bool hex4(std::string_view s, std::size_t at, char32_t& out) {
  if (at + 4 > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

// The value of a string literal's content, decoded as the library's reader
// decodes it; nothing for anything it would refuse (it then reads the
// string itself and reports the fault in its own words).
std::optional<std::string> decode_string(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (c == '\\') {
      if (i + 1 >= content.size()) return std::nullopt;
      switch (content[i + 1]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(content, i + 2, cp)) return std::nullopt;
          i += 6;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (i + 1 >= content.size() || content[i] != '\\' || content[i + 1] != 'u' ||
                !hex4(content, i + 2, low) || low < 0xDC00 || low > 0xDFFF) {
              return std::nullopt;
            }
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, cp);
          continue;
        }
        default:
          return std::nullopt;
      }
      i += 2;
      continue;
    }
    if (c < 0x20) return std::nullopt;
    if (c < 0x80) {
      // A run of plain characters in one step.
      std::size_t run = i + 1;
      while (run < content.size()) {
        const auto r = static_cast<unsigned char>(content[run]);
        if (r < 0x20 || r >= 0x80 || r == '\\') break;
        ++run;
      }
      out.append(content.data() + i, run - i);
      i = run;
      continue;
    }
    std::size_t next = i;
    if (!utf8::next_code_point(content, next)) return std::nullopt;
    out.append(content.data() + i, next - i);
    i = next;
  }
  return out;
}

// The strings of at least `threshold` bytes of a text, decoded, in order.
// In a valid document every quote outside a string opens one, so the
// ordinals count exactly the strings the reader will see; in any other text
// the reader fails, and the value is dropped.
std::vector<LongString> find_long_strings(std::string_view text, std::size_t threshold) {
  std::vector<LongString> out;
  // A text too short to hold one, with its quotes, is not looked through:
  // most texts read (a phone's every command) are.
  if (text.size() < threshold + 2) return out;
  std::size_t ordinal = 0;
  std::size_t i = text.find('"');
  while (i != std::string_view::npos) {
    std::size_t j = i + 1;
    for (;;) {
      j = text.find_first_of("\"\\", j);
      if (j == std::string_view::npos || text[j] == '"') break;
      j += 2;  // an escape and the character after it
      if (j >= text.size()) {
        j = std::string_view::npos;
        break;
      }
    }
    if (j == std::string_view::npos) break;  // not closed: the reader refuses the text
    if (j - i - 1 >= threshold) {
      if (auto value = decode_string(text.substr(i + 1, j - i - 1))) {
        out.push_back(LongString{ordinal, i + 1, j, std::move(*value)});
      }
    }
    ++ordinal;
    i = text.find('"', j + 1);
  }
  return out;
}

// Walks a text as the reader should see it: the content of each long
// string left out.
class SkippingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  SkippingIterator() = default;
  SkippingIterator(std::string_view text, std::size_t at, const std::vector<LongString>* skips)
      : base_(text.data()), at_(at), skips_(skips) {}

  reference operator*() const { return base_[at_]; }
  SkippingIterator& operator++() {
    ++at_;
    if (skips_ && next_ < skips_->size() && at_ == (*skips_)[next_].begin) {
      at_ = (*skips_)[next_].end;
      ++next_;
    }
    return *this;
  }
  SkippingIterator operator++(int) {
    SkippingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const SkippingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const SkippingIterator& other) const { return at_ != other.at_; }

 private:
  const char* base_ = nullptr;
  std::size_t at_ = 0;
  const std::vector<LongString>* skips_ = nullptr;
  std::size_t next_ = 0;
};

// Walks a text as the reader should see it, each NUL byte shown as a
// control character (U+0001): the reader takes a NUL for the end of the
// text, but refuses U+0001 wherever it stands, in a string or between
// tokens, as it should refuse the NUL.
class NulRefusingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  NulRefusingIterator() = default;
  explicit NulRefusingIterator(const char* at) : at_(at) {}

  char operator*() const { return *at_ == '\0' ? '\x01' : *at_; }
  NulRefusingIterator& operator++() {
    ++at_;
    return *this;
  }
  NulRefusingIterator operator++(int) {
    NulRefusingIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const NulRefusingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const NulRefusingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_ = nullptr;
};

// Builds the value as the library's own reader does, except that strings
// and keys are moved out of the reader's buffer instead of copied: a large
// string from a peer (a tool result of many megabytes) then exists once in
// the value, not twice beside the text it came from.
template <class J>
class ValueBuilder {
 public:
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  ValueBuilder(J& root, std::vector<LongString>& long_strings) : root_(root), long_(long_strings) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(typename J::number_integer_t v) { return put(J(v)); }
  bool number_unsigned(typename J::number_unsigned_t v) { return put(J(v)); }
  bool number_float(typename J::number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) {
    take_long(v);
    return put(J(std::move(v)));
  }
  bool binary(binary_t& v) { return put(J(std::move(v))); }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    take_long(k);
    // A repeated key: the later value replaces the earlier one.
    member_ = &(*stack_.back())[std::move(k)];
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

  std::string& error() { return error_; }

 private:
  // Places `v` where the next value goes; containers on the stack are never
  // moved while open (nothing is added to their parent until they close).
  J* place(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }
  // The depth bound, counted as the containers open: the readers that check
  // the text beforehand never reach it, `read_json_value` relies on it.
  bool open(J&& container) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      error_ = json_too_deep_error();
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // The reader saw a long string as "": its value was decoded beforehand.
  void take_long(string_t& v) {
    if (next_long_ < long_.size() && long_[next_long_].ordinal == ordinal_) {
      v = std::move(long_[next_long_].value);
      ++next_long_;
    }
    ++ordinal_;
  }

  J& root_;
  std::vector<LongString>& long_;
  std::size_t ordinal_ = 0;    // strings (keys and values) read so far
  std::size_t next_long_ = 0;  // the next entry of long_
  std::vector<J*> stack_;
  J* member_ = nullptr;
  std::string error_;
};

template <class J>
Result<J> parse_plain(std::string_view text) {
  try {
    J value;
    std::vector<LongString> none;
    ValueBuilder<J> builder(value, none);
    if (!J::sax_parse(text.begin(), text.end(), &builder)) return Err{std::move(builder.error())};
    return value;
  } catch (const nlohmann::json::exception& e) {
    return Err{e.what()};
  }
}

template <class J>
Result<J> parse_as(std::string_view text, std::size_t long_string) {
  if (json_nesting_exceeds(text)) return Err{json_too_deep_error()};
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) return Err{json_nul_byte_error(nul)};
  std::vector<LongString> long_strings = find_long_strings(text, long_string);
  if (long_strings.empty()) return parse_plain<J>(text);
  bool read = false;
  J value;
  try {
    ValueBuilder<J> builder(value, long_strings);
    read = J::sax_parse(SkippingIterator(text, 0, &long_strings), SkippingIterator(text, text.size(), nullptr),
                        &builder);
  } catch (const nlohmann::json::exception&) {
    read = false;
  }
  if (read) return value;
  // Not a document: read the text as it is, for the reader's own message
  // (its positions count every byte).
  std::vector<LongString>().swap(long_strings);
  return parse_plain<J>(text);
}

template <class J>
std::string dump_as(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    // Replacement mode leaves nothing to throw on; kept as the last guard so
    // a writer never takes the caller down.
    return "null";
  }
}

}  // namespace

std::string json_too_deep_error() {
  return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

std::string json_nul_byte_error(std::size_t at) {
  return "JSON text holds a NUL byte at byte " + std::to_string(at);
}

bool json_nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closer in text that is not JSON; the reader refuses it.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

const json* json_member(const json& doc, std::string_view key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

Result<json> parse_json(std::string_view text) { return parse_as<json>(text, kLongString); }
Result<ordered_json> parse_ordered_json(std::string_view text) {
  return parse_as<ordered_json>(text, kLongString);
}
Result<json> parse_json_long_strings_from(std::string_view text, std::size_t long_string) {
  return parse_as<json>(text, long_string == 0 ? 1 : long_string);
}

std::optional<json> read_json_value(std::string_view text) {
  // Where `parse_json` checks the depth and looks for a NUL byte before it
  // reads, this reads once: the builder stops at the depth bound, and a NUL
  // byte fails as the control character it is shown as. The text is a
  // document here exactly when it is one to `parse_json`.
  try {
    json value;
    std::vector<LongString> none;
    ValueBuilder<json> builder(value, none);
    const char* begin = text.data();
    if (!json::sax_parse(NulRefusingIterator(begin), NulRefusingIterator(begin + text.size()), &builder)) {
      return std::nullopt;
    }
    return value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string dump_json(const json& value) { return dump_as(value, -1); }
std::string dump_json(const ordered_json& value) { return dump_as(value, -1); }
std::string dump_json_pretty(const json& value, int indent) { return dump_as(value, indent); }

json to_sorted(const ordered_json& value) {
  // nlohmann converts between its object kinds member by member; the target's
  // map sorts every level on the way.
  return json(value);
}

}  // namespace veltrane
