#pragma once
// A small strict JSON reader that the manifest reader pulls tokens from.
//
// A DOM parse cannot serve the manifest: it keeps only the last of two equal
// keys and forgets where a value stood. This reader walks the text once,
// knows the byte offset of every token, and stops at the first fault by
// throwing JsonReadFailure (caught at the manifest reader's boundary, never
// outside this library). It accepts exactly RFC 8259 JSON: no comments, no
// trailing commas, no byte-order mark, strings of valid UTF-8 without raw
// control characters, and at most kMaxDepth nested arrays and objects.
//
// Not thread-safe; one reader per text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"

namespace veltrane::installer::manifest_detail {

// A fault at a byte offset of the text.
struct JsonReadFailure {
  std::size_t offset = 0;
  std::string message;
};

// 1-based line and byte column of an offset.
struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};
TextPosition position_of(std::string_view text, std::size_t offset);

enum class JsonKind { Object, Array, String, Number, Boolean, Null };

// A number token as written: `text` is its exact spelling.
struct JsonNumber {
  std::string_view text;
  bool negative = false;
  bool integral = false;  // no fraction and no exponent
  std::size_t offset = 0;
};

class JsonReader {
 public:
  // Deeper nesting than this is refused, so a hostile text cannot exhaust
  // the stack.
  static constexpr int kMaxDepth = 128;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips white space and tells what the next value is. Fails at the end of
  // the text or at a character that starts no value (a misspelt literal
  // included).
  JsonKind peek();
  // Offset of the next token; valid after peek().
  std::size_t offset() const { return pos_; }

  [[noreturn]] void fail_at(std::size_t offset, std::string message) const;

  // Objects. begin_object() consumes "{"; next_member() consumes "," when
  // needed, the key and the ":", and stops before the value; at "}" it
  // consumes it, stores its offset in `close_offset` and returns false.
  struct Members {
    bool first = true;
    std::size_t close_offset = 0;
  };
  Members begin_object();
  bool next_member(Members& members, std::string& key, std::size_t& key_offset);

  // Arrays, the same way: next_element() returns true before a value.
  struct Elements {
    bool first = true;
  };
  Elements begin_array();
  bool next_element(Elements& elements);

  std::string read_string();
  JsonNumber read_number();
  bool read_boolean();
  void read_null();

  // Any value, as a generic JSON value: integers stay integers (unsigned
  // when not negative), a repeated key keeps its last value.
  json read_value();
  // Any value, checked and dropped.
  void skip_value() { (void)read_value(); }

  // After the root value: only white space may follow.
  void finish();

 private:
  void skip_white_space();
  void enter(std::size_t at);
  void leave() { --depth_; }
  void expect_literal(std::string_view literal);
  unsigned read_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Conversions of a number token; each fails through the reader with a
// message naming `expected` when the token does not fit.
std::uint64_t number_to_u64(const JsonReader& in, const JsonNumber& n, std::string_view expected,
                            std::uint64_t max);
std::int64_t number_to_i64(const JsonReader& in, const JsonNumber& n, std::string_view expected,
                           std::int64_t min, std::int64_t max);
double number_to_double(const JsonReader& in, const JsonNumber& n);

}  // namespace veltrane::installer::manifest_detail
