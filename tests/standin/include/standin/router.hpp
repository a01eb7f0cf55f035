#pragma once
// Routes of one listener: a method and a path pattern to a handler.
//
// A pattern is a path whose segments are literal texts or `{name}`
// placeholders, each matching one non-empty segment, e.g.
// "/admin/lanes/{id}/{action}". Routes are tried in the order added, so a
// literal route ("/admin/lanes/colors") added before a placeholder route
// wins. A path that no pattern matches gets 404; one that matches only
// under other methods gets 405; both with an {"error": …} body.
//
// Later listeners (the HTTP API, the chat endpoint) get routers of their
// own; a router knows nothing of sockets. Handlers may run on several
// connection threads at once.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "standin/http.hpp"

namespace veltrane::standin {

using PathParams = std::map<std::string, std::string, std::less<>>;
using RouteHandler = std::function<Response(const Request&, const PathParams&)>;

class Router {
 public:
  void add(std::string method, std::string_view pattern, RouteHandler handler);
  Response handle(const Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace veltrane::standin
