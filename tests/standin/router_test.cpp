// Matching requests to routes: literal segments, placeholders, 404 and 405.
#include "standin/router.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltrane::standin {
namespace {

Router sample_router() {
  Router router;
  // Each handler answers with its route's name and the placeholders it captured, so a case shows
  // which route matched and how.
  auto echo = [](std::string name) {
    return [name](const Request&, const PathParams& p) {
      json params = json::object();
      for (const auto& [k, v] : p) params[k] = v;
      return json_reply(200, json{{"route", name}, {"params", params}});
    };
  };
  router.add("GET", "/admin/status", echo("status"));
  router.add("POST", "/admin/lanes/colors", echo("colors"));
  // The literal "colors" route above is POST only, so DELETE on "/admin/lanes/colors" falls
  // through to this placeholder with id "colors".
  router.add("DELETE", "/admin/lanes/{id}", echo("remove"));
  // This route comes before the {action} route, so a POST to ".../rename" takes it; both routes
  // are POST, so a GET there gets 405.
  router.add("POST", "/admin/lanes/{id}/rename", echo("rename"));
  router.add("POST", "/admin/lanes/{id}/{action}", echo("action"));
  return router;
}

TEST(Router, TakesTheFirstRouteThatMatchesPathAndMethod) {
  const struct {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/admin/status", 200, R"({"params":{},"route":"status"})"},
      {"GET", "/admin/status?verbose=1", 200, R"({"params":{},"route":"status"})"},
      // The literal route added first wins over a placeholder in its place.
      {"POST", "/admin/lanes/colors", 200, R"({"params":{},"route":"colors"})"},
      {"DELETE", "/admin/lanes/colors", 200, R"({"params":{"id":"colors"},"route":"remove"})"},
      {"POST", "/admin/lanes/Lane.1/rename", 200, R"({"params":{"id":"Lane.1"},"route":"rename"})"},
      {"POST", "/admin/lanes/a/start", 200, R"({"params":{"action":"start","id":"a"},"route":"action"})"},
      // Path known under other methods only.
      {"POST", "/admin/status", 405, R"({"error":"method_not_allowed: POST /admin/status"})"},
      {"GET", "/admin/lanes/a/rename", 405, R"({"error":"method_not_allowed: GET /admin/lanes/a/rename"})"},
      // Unknown paths; empty segments match no placeholder.
      {"GET", "/admin/nope", 404, R"({"error":"not_found: GET /admin/nope"})"},
      {"DELETE", "/admin/lanes/", 404, R"({"error":"not_found: DELETE /admin/lanes/"})"},
      {"POST", "/admin/lanes//start", 404, R"({"error":"not_found: POST /admin/lanes//start"})"},
      {"GET", "/admin/status/", 404, R"({"error":"not_found: GET /admin/status/"})"},
  };
  const Router router = sample_router();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.method + " " + row.target);
    // Only the method and target are set; a query such as "?verbose=1" does not affect matching.
    Request r;
    r.method = row.method;
    r.target = row.target;
    const Response out = router.handle(r);
    EXPECT_EQ(out.status, row.status);
    EXPECT_EQ(out.body, row.body);
  }
}

}  // namespace
}  // namespace veltrane::standin
