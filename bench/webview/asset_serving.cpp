// Asset serving through the framework's custom scheme (Brotli table,
// decompressed on every request) next to a second scheme that serves the same
// bytes uncompressed from memory, in the same web view and the same run.
//
// The page fetches, alternately from each scheme: every small asset
// (--small=N files of about 2 KB) in sequence, and the largest asset (a
// 1.5 MB script) --large=N times. It prints one JSON line with the medians
// and the ratios (framework / plain memory; goal within 1.2 for small assets,
// with "small_goal" "met" or "MISSED"). Run under a display (scripts/bench
// runs it on Xvfb). Status 0, 3 when the goal was missed, 1 when the page
// reported an error or nothing, 2 when the window could not be built.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <brisel/app.hpp>
#include <brisel/pack.hpp>

#include "goals.hpp"

namespace {

constexpr double kSmallGoal = 1.2;  // framework / plain memory, small assets
// The page's report: none yet, an error, or figures.
enum class Report { none, error, figures };
Report g_report = Report::none;

std::map<std::string, std::string> g_plain;  // path -> bytes, for the plain scheme

std::string small_asset(int i) {
  std::string s = "// small asset " + std::to_string(i) + "\n";
  while (s.size() < 2048) s += "export function f" + std::to_string(s.size()) + "(a) { return a * " + std::to_string(i) + "; }\n";
  return s;
}

std::string large_asset() {
  std::string s;
  s.reserve(1600000);
  for (int i = 0; s.size() < 1560000; ++i) {
    s += "function job" + std::to_string(i) + "(state) { state.count = (state.count || 0) + " + std::to_string(i % 97) +
         "; return state; }\n";
  }
  return s;
}

void serve_plain(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto it = g_plain.find(path);
  const std::string& body = it == g_plain.end() ? g_plain["/missing"] : it->second;
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/javascript");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", "text/javascript");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

const char kPage[] = R"(<!doctype html><meta charset="utf-8"><title>asset serving</title>
<script src="bench.js"></script>)";

const char kScript[] = R"(
(async function () {
  var B = window.__BRISEL__;
  var cfg = await B.core.invoke('config', {});
  function median(a) { a = a.slice().sort(function (x, y) { return x - y; }); return a[Math.floor(a.length / 2)]; }
  async function smallRound(base) {
    var t0 = performance.now();
    for (var i = 0; i < cfg.small; i++) { var r = await fetch(base + '/s/' + i + '.js'); await r.text(); }
    return performance.now() - t0;
  }
  async function large(base) {
    var t0 = performance.now();
    var r = await fetch(base + '/big.js'); var t = await r.text();
    if (t.length < 1000000) throw new Error('short large asset from ' + base);
    return performance.now() - t0;
  }
  var brisel = 'brisel://localhost', plain = 'plain://localhost';
  await smallRound(brisel); await smallRound(plain); await large(brisel); await large(plain);  // warm-up
  var sb = [], sp = [], lb = [], lp = [];
  for (var k = 0; k < cfg.rounds; k++) { sb.push(await smallRound(brisel)); sp.push(await smallRound(plain)); }
  for (var j = 0; j < cfg.large; j++) { lb.push(await large(brisel)); lp.push(await large(plain)); }
  var res = {
    small_assets: cfg.small, rounds: cfg.rounds,
    small_rps_brisel: Math.round(cfg.small / median(sb) * 1000), small_rps_plain: Math.round(cfg.small / median(sp) * 1000),
    small_ratio: +(median(sb) / median(sp)).toFixed(3),
    large_ms_brisel: +median(lb).toFixed(2), large_ms_plain: +median(lp).toFixed(2),
    large_ratio: +(median(lb) / median(lp)).toFixed(3)
  };
  await B.core.invoke('report', res);
  window.close();
})().catch(function (e) { window.__BRISEL__.core.invoke('report', { error: String(e) }).then(function () { window.close(); }); });
)";

}  // namespace

int main(int argc, char** argv) {
  int small = 200, rounds = 7, large = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--small=", 8) == 0) small = std::atoi(argv[i] + 8);
    else if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
    else if (std::strncmp(argv[i], "--large=", 8) == 0) large = std::atoi(argv[i] + 8);
  }
  auto add = [](brisel::AssetTable& t, const std::string& key, const std::string& text) {
    t.add(key, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  };
  brisel::Context ctx;
  ctx.identifier = "dev.veltrane.bench.assets";
  ctx.product_name = "asset-serving";
  ctx.version = "1.0.0";
  brisel::WindowConfig window;
  window.title = "asset serving";
  ctx.windows.push_back(window);
  add(ctx.assets, "/index.html", kPage);
  add(ctx.assets, "/bench.js", kScript);
  for (int i = 0; i < small; ++i) {
    std::string s = small_asset(i);
    std::string key = "/s/" + std::to_string(i) + ".js";
    add(ctx.assets, key, s);
    g_plain[key] = s;
  }
  // The largest asset is packed at the build's quality, as the packer does.
  std::string big = large_asset();
  static auto big_packed = brisel::pack::compress(big);
  ctx.assets.add_packed("/big.js", big_packed, big.size());
  g_plain["/big.js"] = big;
  g_plain["/missing"] = "";

  brisel::Builder builder;
  builder.invoke_handler([=](brisel::Invoke& call, brisel::AppHandle&) {
    if (call.name == "config") {
      call.responder.resolve(brisel::json{{"small", small}, {"rounds", rounds}, {"large", large}});
      return true;
    }
    if (call.name == "report") {
      brisel::json report = call.args;
      if (report.contains("error") || !report.contains("small_ratio") || !report["small_ratio"].is_number()) {
        g_report = Report::error;
      } else {
        g_report = Report::figures;
        report["small_goal"] = bench::goal(report["small_ratio"].get<double>() <= kSmallGoal);
      }
      std::printf("%s\n", report.dump().c_str());
      std::fflush(stdout);
      call.responder.resolve(nullptr);
      return true;
    }
    return false;
  });
  auto app = builder.build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "asset serving: %s\n", app.error().c_str());
    return 2;
  }
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "plain", serve_plain, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, "plain");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "plain");
  auto ran = app->run([](brisel::AppHandle&, brisel::RunEvent) {});
  if (!ran || g_report != Report::figures) return 1;
  return bench::goal_missed() ? bench::kGoalMissedStatus : 0;
}
