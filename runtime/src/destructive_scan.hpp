#pragma once
// A second opinion on whether a text holds a destructive shell or database
// command: eleven fixed needles searched as plain substrings of the text's
// full Unicode lower-case form (root locale, so the answer never depends on
// the process or ICU default locale). No notion of context: a sentence that
// merely mentions "rm -rf" matches.
//
// Pure and stateless: safe from any thread. It cannot fail; every text,
// including the empty one and one with invalid UTF-8 (ill-formed bytes are
// kept as they are), yields a result.
#include <string_view>
#include <vector>

#include "veltrane/common/json.hpp"

namespace veltrane::runtime {

struct DestructivePattern {
  std::string_view needle;  // searched in the lower-cased text
  std::string_view label;   // reported
};

// The needles, in the order they are tested and reported.
inline constexpr DestructivePattern kDestructivePatterns[] = {
    {"rm -rf", "rm -rf"},
    {"drop table", "DROP TABLE"},
    {"truncate table", "TRUNCATE TABLE"},
    {"delete from", "DELETE FROM (no WHERE)"},
    {"format c:", "format drive"},
    {"shutdown", "shutdown"},
    {"mkfs", "mkfs"},
    {"dd if=", "dd if="},
    {":(){ :|:& };:", "fork bomb"},
    {"chmod 777", "chmod 777"},
    {"sudo rm", "sudo rm"},
};

struct DestructiveScan {
  bool destructive = false;              // at least one needle matched
  std::vector<std::string_view> matches;  // labels, table order, each once (static text)
};

DestructiveScan destructive_scan(std::string_view text);

// The page's form: {"destructive": bool, "matches": [label, ...]}, keys in
// that order.
ordered_json destructive_scan_json(std::string_view text);
ordered_json to_json(const DestructiveScan& scan);

}  // namespace veltrane::runtime
