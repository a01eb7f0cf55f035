/*
 * Reads one page of a tools listing into ToolDecl records appended to the caller's vector and
 * returns the next page's cursor, none on the last page; to_json writes records back, schema under
 * input_schema.
 */
#include "veltrane/mcp/tool_decl.hpp"

namespace veltrane::mcp {

std::optional<std::string> parse_tools_page(const json& result, std::vector<ToolDecl>& tools) {
  if (!result.is_object()) return std::nullopt;
  if (auto list = result.find("tools"); list != result.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      auto name = item.find("name");
      // An entry that is not an object or has no string name is skipped; the rest of the page is
      // still read.
      if (name == item.end() || !name->is_string()) continue;
      ToolDecl tool;
      tool.name = name->get<std::string>();
      if (auto d = item.find("description"); d != item.end() && d->is_string()) {
        tool.description = d->get<std::string>();
      }
      if (auto s = item.find("inputSchema"); s != item.end()) {
        tool.input_schema = *s;
      } else {
        // A missing schema becomes an empty object schema; a present one is kept whatever its
        // type.
        tool.input_schema = json{{"type", "object"}};
      }
      if (auto a = item.find("annotations"); a != item.end()) tool.annotations = *a;
      tools.push_back(std::move(tool));
    }
  }
  // Read even when tools is absent.
  if (auto cursor = result.find("nextCursor"); cursor != result.end() && cursor->is_string()) {
    return cursor->get<std::string>();
  }
  return std::nullopt;
}

ordered_json to_json(const ToolDecl& tool) {
  ordered_json out = ordered_json::object();
  out["name"] = tool.name;
  out["description"] = tool.description;
  out["input_schema"] = ordered_json(tool.input_schema);
  if (tool.annotations) out["annotations"] = ordered_json(*tool.annotations);
  return out;
}

ordered_json to_json(const std::vector<ToolDecl>& tools) {
  ordered_json out = ordered_json::array();
  for (const auto& tool : tools) out.push_back(to_json(tool));
  return out;
}

}  // namespace veltrane::mcp
