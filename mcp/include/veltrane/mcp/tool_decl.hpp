#pragma once
// One tool of a server, as the page receives it, and the reading of a
// `tools/list` page.
#include <optional>
#include <string>
#include <vector>

#include "veltrane/common/json.hpp"

namespace veltrane::mcp {

struct ToolDecl {
  std::string name;
  std::string description;  // may be empty
  json input_schema;        // the server's "inputSchema"
  std::optional<json> annotations;
};

// Appends the tools of one `tools/list` result to `tools` and answers the
// next cursor. A tool without a text "name" is skipped; a missing
// "description" is empty; a missing "inputSchema" is {"type":"object"};
// "annotations" is kept only when present (null included).
std::optional<std::string> parse_tools_page(const json& result, std::vector<ToolDecl>& tools);

// {"name","description","input_schema"[,"annotations"]} in this order; the
// schema and annotations inside keep their members sorted.
ordered_json to_json(const ToolDecl& tool);
ordered_json to_json(const std::vector<ToolDecl>& tools);

}  // namespace veltrane::mcp
