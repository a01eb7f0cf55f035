/*
 * Implements the strict single-pass JSON reader: a cursor pos_ only moves forward over the text,
 * and each read_ method first calls peek() to skip white space and classify the next value, then
 * consumes exactly that token. Objects and arrays are walked by the caller through begin_/next_
 * pairs, which count depth_ against kMaxDepth. read_value builds a generic json value by recursing
 * through the same calls. Every fault throws JsonReadFailure with the byte offset where it was
 * found, and position_of later turns that offset into a line and column. The number_to_ helpers
 * convert a JsonNumber token only after it has been read, checking the range the caller asks for.
 */
#include "veltrane/installer/manifest/manifest_json_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "veltrane/installer/manifest/manifest_messages.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::installer::manifest_detail {

namespace msg = manifest_messages;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only these four characters count as white space. Form feed, vertical tab and non-ASCII spaces
// are not skipped, so they fail wherever a token is expected.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns -1 for any non-hex character, which read_hex4 reports as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The magnitude of an integer token's digits, or nothing on overflow.
bool digits_to_u64(std::string_view digits, std::uint64_t& out) {
  // The digits must be only '0' to '9'. read_number guarantees this for integral tokens, and
  // magnitude_digits has already removed any leading '-'.
  out = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses before out * 10 + d could pass UINT64_MAX. With out = 1844674407370955161 and d = 6,
    // the bound (max - 6) / 10 is 1844674407370955160, so 18446744073709551616 is refused. With d
    // = 5 the bound is 1844674407370955161, so 18446744073709551615 fits.
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

std::string_view magnitude_digits(const JsonNumber& n) {
  // Drops the leading '-' so digit loops see only the magnitude, plus the fraction and exponent
  // for non-integral tokens.
  return n.negative ? n.text.substr(1) : n.text;
}

}  // namespace

TextPosition position_of(std::string_view text, std::size_t offset) {
  // Offsets past the end are clamped, so an EOF fault reported at text.size() still maps to the
  // last line.
  if (offset > text.size()) offset = text.size();
  TextPosition p;
  std::size_t line_start = 0;
  // Counts newlines before the offset. The column is a byte count from the last line start, so a
  // multi-byte UTF-8 character advances it by more than one.
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = static_cast<std::uint32_t>(offset - line_start + 1);
  return p;
}

// Every fault goes through here. The offset is the one the caller passes, which may lie before
// pos_, such as the start of a number or the backslash of an escape.
void JsonReader::fail_at(std::size_t at, std::string message) const {
  throw JsonReadFailure{at, std::move(message)};
}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
}

void JsonReader::expect_literal(std::string_view literal) {
  // Compares without advancing pos_. read_boolean and read_null step over the literal afterwards.
  if (text_.substr(pos_, literal.size()) != literal) fail_at(pos_, msg::expected_value());
}

JsonKind JsonReader::peek() {
  // Leaves pos_ at the value's first character, so offset() then names the value in error
  // messages. A second call just returns the same kind, since the white space is already skipped.
  skip_white_space();
  if (pos_ >= text_.size()) fail_at(pos_, msg::eof_in_value());
  const char c = text_[pos_];
  switch (c) {
    case '{':
      return JsonKind::Object;
    case '[':
      return JsonKind::Array;
    case '"':
      return JsonKind::String;
    case 't':
      expect_literal("true");
      return JsonKind::Boolean;
    case 'f':
      expect_literal("false");
      return JsonKind::Boolean;
    case 'n':
      expect_literal("null");
      return JsonKind::Null;
    default:
      // A '-' or a digit only signals a number; read_number checks the rest of the grammar.
      if (c == '-' || is_digit(c)) return JsonKind::Number;
      fail_at(pos_, msg::expected_value());
  }
}

void JsonReader::enter(std::size_t at) {
  // depth_ counts the objects and arrays now open. With kMaxDepth at 128, the 129th nested bracket
  // fails at its own offset, and leave() lowers the count when the matching close is consumed.
  if (++depth_ > kMaxDepth) fail_at(at, msg::nesting_too_deep());
}

JsonReader::Members JsonReader::begin_object() {
  // A non-object here fails with a bare "expected value". The manifest reader peeks first so that
  // it can report a typed mismatch instead.
  if (peek() != JsonKind::Object) fail_at(pos_, msg::expected_value());
  enter(pos_);
  ++pos_;
  return {};
}

bool JsonReader::next_member(Members& members, std::string& key, std::size_t& key_offset) {
  // On true, pos_ sits just past the ':' with white space not yet skipped; the value's own peek
  // skips it.
  skip_white_space();
  if (pos_ >= text_.size()) fail_at(pos_, msg::eof_in_value());
  // A closing brace is accepted before the comma check, so "{}" ends at once. Its offset is kept
  // so read_record can report a missing field there.
  if (text_[pos_] == '}') {
    members.close_offset = pos_;
    ++pos_;
    leave();
    return false;
  }
  if (!members.first) {
    if (text_[pos_] != ',') fail_at(pos_, msg::expected_comma_or_object_end());
    ++pos_;
    skip_white_space();
    if (pos_ >= text_.size()) fail_at(pos_, msg::eof_in_value());
  }
  // Also refuses a trailing comma: in {"a":1,} the '}' after the comma fails here as a missing
  // key.
  if (text_[pos_] != '"') fail_at(pos_, msg::expected_key());
  members.first = false;
  key_offset = pos_;
  key = read_string();
  skip_white_space();
  if (pos_ >= text_.size()) fail_at(pos_, msg::eof_in_value());
  if (text_[pos_] != ':') fail_at(pos_, msg::expected_colon());
  ++pos_;
  return true;
}

JsonReader::Elements JsonReader::begin_array() {
  if (peek() != JsonKind::Array) fail_at(pos_, msg::expected_value());
  enter(pos_);
  ++pos_;
  return {};
}

// Mirrors next_member without keys. "[]" closes at once, and after the first element a comma must
// come before each further element.
bool JsonReader::next_element(Elements& elements) {
  skip_white_space();
  if (pos_ >= text_.size()) fail_at(pos_, msg::eof_in_value());
  if (text_[pos_] == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (!elements.first) {
    if (text_[pos_] != ',') fail_at(pos_, msg::expected_comma_or_array_end());
    ++pos_;
    // A value must follow: "[1,]" fails in the element's own read.
  }
  elements.first = false;
  return true;
}

unsigned JsonReader::read_hex4() {
  if (text_.size() - pos_ < 4) fail_at(pos_, msg::eof_in_string());
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(text_[pos_]);
    if (h < 0) fail_at(pos_, msg::invalid_escape());
    v = v * 16 + static_cast<unsigned>(h);
    ++pos_;
  }
  return v;
}

// Returns the decoded value. Escapes are replaced, raw bytes below 0x80 are copied one by one, and
// longer UTF-8 sequences are validated and then copied as written. Faults point at the bad
// character itself, except inside escapes, which fail at their backslash.
std::string JsonReader::read_string() {
  if (peek() != JsonKind::String) fail_at(pos_, msg::expected_value());
  ++pos_;
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) fail_at(pos_, msg::eof_in_string());
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    // JSON requires raw bytes 0x00 to 0x1F to be escaped, so a literal tab or newline inside a
    // string fails here.
    if (c < 0x20) fail_at(pos_, msg::control_character_in_string());
    if (c == '\\') {
      const std::size_t escape_at = pos_;
      ++pos_;
      if (pos_ >= text_.size()) fail_at(pos_, msg::eof_in_string());
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = read_hex4();
          // A low surrogate with no high surrogate before it is unpaired.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(escape_at, msg::lone_surrogate());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") fail_at(escape_at, msg::lone_surrogate());
            pos_ += 2;
            const char32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail_at(escape_at, msg::lone_surrogate());
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default:
          fail_at(escape_at, msg::invalid_escape());
      }
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    const std::size_t start = pos_;
    // Once next_code_point accepts the sequence, the bytes it stepped over are appended unchanged.
    // On refusal, the fault points at the sequence's first byte.
    if (!utf8::next_code_point(text_, pos_)) fail_at(start, msg::invalid_utf8_in_string());
    out.append(text_.substr(start, pos_ - start));
  }
}

// Scans the number grammar without converting: an optional '-', then either '0' alone or a digit
// run, then an optional fraction and exponent. Conversion is left to the number_to_ helpers so the
// caller picks the range. Every grammar fault is reported at the token's start.
JsonNumber JsonReader::read_number() {
  if (peek() != JsonKind::Number) fail_at(pos_, msg::expected_value());
  JsonNumber n;
  n.offset = pos_;
  n.integral = true;
  std::size_t p = pos_;
  const auto at_digit = [&] { return p < text_.size() && is_digit(text_[p]); };
  if (text_[p] == '-') {
    n.negative = true;
    ++p;
  }
  if (!at_digit()) fail_at(n.offset, msg::invalid_number());
  // A leading zero may not be followed by another digit: "0" and "0.5" pass, while "01" fails.
  if (text_[p] == '0') {
    ++p;
    if (at_digit()) fail_at(n.offset, msg::invalid_number());
  } else {
    while (at_digit()) ++p;
  }
  // A fraction and an exponent each need at least one digit, so "1." and "1e+" fail. Either one
  // marks the token as not integral.
  if (p < text_.size() && text_[p] == '.') {
    n.integral = false;
    ++p;
    if (!at_digit()) fail_at(n.offset, msg::invalid_number());
    while (at_digit()) ++p;
  }
  if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
    n.integral = false;
    ++p;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (!at_digit()) fail_at(n.offset, msg::invalid_number());
    while (at_digit()) ++p;
  }
  // The token text is a view into the reader's text, so it is valid only while that text lives.
  n.text = text_.substr(pos_, p - pos_);
  pos_ = p;
  return n;
}

bool JsonReader::read_boolean() {
  if (peek() != JsonKind::Boolean) fail_at(pos_, msg::expected_value());
  // peek has already matched "true" or "false", so the first character decides the value and
  // whether to skip 4 or 5 bytes.
  const bool value = text_[pos_] == 't';
  pos_ += value ? 4 : 5;
  return value;
}

void JsonReader::read_null() {
  if (peek() != JsonKind::Null) fail_at(pos_, msg::expected_value());
  pos_ += 4;
}

json JsonReader::read_value() {
  // Builds a json value by recursion. Every nested object or array passes through begin_object or
  // begin_array, so the recursion depth is bounded by kMaxDepth.
  switch (peek()) {
    case JsonKind::Object: {
      json object = json::object();
      Members members = begin_object();
      std::string key;
      std::size_t key_offset = 0;
      while (next_member(members, key, key_offset)) object[key] = read_value();
      return object;
    }
    case JsonKind::Array: {
      json array = json::array();
      Elements elements = begin_array();
      while (next_element(elements)) array.push_back(read_value());
      return array;
    }
    case JsonKind::String:
      return read_string();
    case JsonKind::Boolean:
      return read_boolean();
    case JsonKind::Null:
      read_null();
      return nullptr;
    case JsonKind::Number: {
      const JsonNumber n = read_number();
      // Integers that fit become uint64 when not negative and int64 when negative.
      // "-9223372036854775808" has magnitude 2^63, which does not fit in int64 before negation, so
      // it maps straight to INT64_MIN. A larger magnitude, a fraction or an exponent falls through
      // to a double; for example, 18446744073709551616 reads as about 1.8e19.
      if (n.integral) {
        std::uint64_t magnitude = 0;
        if (digits_to_u64(magnitude_digits(n), magnitude)) {
          if (!n.negative) return magnitude;
          constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
          if (magnitude == kMinMagnitude) return std::numeric_limits<std::int64_t>::min();
          if (magnitude < kMinMagnitude) return -static_cast<std::int64_t>(magnitude);
        }
      }
      return number_to_double(*this, n);
    }
  }
  fail_at(pos_, msg::expected_value());
}

void JsonReader::finish() {
  // Must be called after the root value. Reading stops just past the root's last token, so without
  // this check a text like "{}x" would be accepted.
  skip_white_space();
  if (pos_ != text_.size()) fail_at(pos_, msg::trailing_characters());
}

namespace {

// `text` between backquotes.
std::string backquoted(std::string_view text) {
  return std::string("`").append(text).append("`");
}

}  // namespace

std::uint64_t number_to_u64(const JsonReader& in, const JsonNumber& n, std::string_view expected,
                            std::uint64_t max) {
  // A fraction or exponent is a type mismatch even when the value is whole, so "1.0" and "1e3"
  // both fail for an unsigned field.
  if (!n.integral) {
    in.fail_at(n.offset, msg::invalid_type(std::string("number `").append(n.text).append(
                                               "` with a fraction or exponent"),
                                           expected));
  }
  std::uint64_t magnitude = 0;
  const bool fits = digits_to_u64(magnitude_digits(n), magnitude);
  // A sign fails unless the value is zero. "-0" reads as 0, while "-5" and any negative token too
  // long for 64 bits are reported as negative rather than out of range.
  if (n.negative && (!fits || magnitude != 0)) {
    in.fail_at(n.offset, msg::invalid_value(backquoted(n.text), "negative", expected));
  }
  // Overflowing 64 bits and exceeding max share one message; with max 4294967295, "4294967296"
  // fails here.
  if (!fits || magnitude > max) {
    in.fail_at(n.offset,
               msg::invalid_value(backquoted(n.text), "out of range", expected));
  }
  return magnitude;
}

std::int64_t number_to_i64(const JsonReader& in, const JsonNumber& n, std::string_view expected,
                           std::int64_t min, std::int64_t max) {
  // Uses the same fraction rule as number_to_u64. The magnitude is then mapped into int64 before
  // being checked against [min, max].
  if (!n.integral) {
    in.fail_at(n.offset, msg::invalid_type(std::string("number `").append(n.text).append(
                                               "` with a fraction or exponent"),
                                           expected));
  }
  const auto out_of_range = [&] {
    in.fail_at(n.offset,
               msg::invalid_value(backquoted(n.text), "out of range", expected));
  };
  std::uint64_t magnitude = 0;
  // The bounds lie within the signed 64-bit range: a magnitude above 2^63
  // (or 2^63 itself when positive) is out of range whatever they are.
  constexpr auto kLimit = std::uint64_t{1} << 63;
  if (!digits_to_u64(magnitude_digits(n), magnitude) || magnitude > kLimit ||
      (magnitude == kLimit && !n.negative)) {
    out_of_range();
  }
  // A magnitude of exactly 2^63 is only valid when negative and maps straight to INT64_MIN, since
  // 2^63 does not fit in int64.
  const std::int64_t value =
      !n.negative ? static_cast<std::int64_t>(magnitude)
      : magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                            : -static_cast<std::int64_t>(magnitude);
  // For example, for a 32-bit field, "2147483648" passes the 64-bit check above and fails here.
  if (value < min || value > max) out_of_range();
  return value;
}

// Parses the token with from_chars in general format, which accepts the JSON spelling. An
// out-of-range result is split by order of magnitude: underflow reads as a signed zero and
// overflow fails. Any other parse error, leftover character or non-finite result also fails.
double number_to_double(const JsonReader& in, const JsonNumber& n) {
  double value = 0;
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is refused. Decide by
    // the decimal exponent of the leading significant digit.
    std::string_view digits = magnitude_digits(n);
    long exponent = 0;
    if (const auto e = digits.find_first_of("eE"); e != std::string_view::npos) {
      std::string_view exp = digits.substr(e + 1);
      const bool exp_negative = !exp.empty() && exp.front() == '-';
      if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
      for (char c : exp) {
        // Stops accumulating once past 100000, far beyond any double's exponent, so a very long
        // exponent cannot overflow long.
        exponent = exponent * 10 + (c - '0');
        if (exponent > 100000) break;
      }
      if (exp_negative) exponent = -exponent;
      digits = digits.substr(0, e);
    }
    const auto dot = digits.find('.');
    const std::string_view whole = digits.substr(0, dot);
    // magnitude is one more than the decimal exponent of the leading significant digit: the
    // integer part's digit count without leading zeros, or minus the count of zeros after the
    // point. "0.001e-400" gives -2 + -400 = -402 and reads as zero, while "1e400" gives 1 + 400 =
    // 401 and fails.
    std::size_t lead = whole.find_first_not_of('0');
    long magnitude = 0;
    if (lead != std::string_view::npos) {
      magnitude = static_cast<long>(whole.size() - lead);
    } else if (dot != std::string_view::npos) {
      const std::string_view fraction = digits.substr(dot + 1);
      lead = fraction.find_first_not_of('0');
      // An all-zero mantissa has no significant digit, so it is pushed far negative and always
      // reads as zero.
      magnitude = lead == std::string_view::npos ? -100000 : -static_cast<long>(lead);
    }
    // Zero keeps the token's sign, so "-1e-400" reads as -0.0.
    if (magnitude + exponent <= 0) return n.negative ? -0.0 : 0.0;
    in.fail_at(n.offset, msg::number_out_of_range());
  }
  if (ec != std::errc() || end != last || !std::isfinite(value)) {
    in.fail_at(n.offset, msg::number_out_of_range());
  }
  return value;
}

}  // namespace veltrane::installer::manifest_detail
