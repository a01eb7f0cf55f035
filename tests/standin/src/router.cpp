/*
 * Keeps routes in the order added and dispatches a request to the first one whose method and path
 * pattern both match, passing the values of {name} segments as PathParams. A path that matches
 * only routes of other methods gets 405, and anything else gets 404.
 */
#include "standin/router.hpp"

#include <optional>
#include <utility>

#include "standin/errors.hpp"

namespace veltrane::standin {

namespace {

// "/admin/lanes/x" -> {"admin", "lanes", "x"}; empty segments are kept, so
// "/admin//lanes" and "/admin/lanes/" match no pattern.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    // A lone "/" or an empty path yields one empty segment.
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

bool is_placeholder(std::string_view segment) {
  // "{}" is too short to be a placeholder and is matched literally.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

std::optional<PathParams> match(const std::vector<std::string>& pattern,
                                const std::vector<std::string>& path) {
  if (pattern.size() != path.size()) return std::nullopt;
  PathParams params;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (is_placeholder(pattern[i])) {
      // A placeholder never matches an empty segment, so "/admin/models/" does not reach a
      // {filename} route.
      if (path[i].empty()) return std::nullopt;
      params.emplace(pattern[i].substr(1, pattern[i].size() - 2), path[i]);
    } else if (pattern[i] != path[i]) {
      return std::nullopt;
    }
  }
  return params;
}

}  // namespace

void Router::add(std::string method, std::string_view pattern, RouteHandler handler) {
  routes_.push_back(Route{std::move(method), split_path(pattern), std::move(handler)});
}

Response Router::handle(const Request& request) const {
  const auto path = split_path(request.path());
  bool other_method = false;
  for (const auto& route : routes_) {
    auto params = match(route.segments, path);
    if (!params) continue;
    // Note that the path exists under another method, but keep looking in case a later route has
    // the right one.
    if (route.method != request.method) {
      other_method = true;
      continue;
    }
    return route.handler(request, *params);
  }
  if (other_method) return error_reply(405, method_not_allowed(request.method, request.path()));
  return error_reply(404, route_not_found(request.method, request.path()));
}

}  // namespace veltrane::standin
