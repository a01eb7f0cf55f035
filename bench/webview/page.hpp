#pragma once
// The one page both web-view benchmark programs serve from their own custom
// scheme. It picks its call path from what the page finds:
//   - `window.__BRISEL__.core.invoke` present: the framework's call;
//   - otherwise the bare WebKit message handlers, `?path=reply` (the handler
//     with reply, answered through WebKitScriptMessageReply) or `?path=eval`
//     (plain postMessage answered by the native side evaluating script).
//
// Sequence: at the load event it stamps the time, sends "bench_loaded" and
// waits for its answer, which the native side holds back until the driver
// has sampled memory and says go; the answer carries the call counts. Then
// `seq` sequential "ping" calls, `flight` calls in flight at once, and a
// final "bench_report" whose arguments are the figures. Every ping answers
// its own argument `n`; the page counts wrong answers.
#include <cerrno>
#include <cstdlib>

namespace bench {

// A non-negative decimal option value; false for anything else.
inline bool parse_long(const char* text, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

inline constexpr char kPage[] = R"PAGE(<!doctype html>
<html><head><meta charset="utf-8"><title>web-view bench</title></head>
<body><p id="state">loading</p>
<script>
(function () {
  "use strict";
  const now = () => performance.now();
  // Wall clock (CLOCK_REALTIME, ms) with sub-ms digits where the engine allows.
  const wall = () => (performance.timeOrigin ? performance.timeOrigin + performance.now() : Date.now());

  function make_call() {
    const b = window.__BRISEL__;
    if (b && b.core && typeof b.core.invoke === "function") {
      return { kind: "brisel", call: (cmd, args) => b.core.invoke(cmd, args) };
    }
    const handlers = window.webkit && window.webkit.messageHandlers;
    const path = new URLSearchParams(location.search).get("path") || "reply";
    if (path === "eval") {
      const pending = new Map();
      let next = 1;
      window.__benchResolve = (id, value) => {
        const resolve = pending.get(id);
        pending.delete(id);
        if (resolve) resolve(value);
      };
      return {
        kind: "eval",
        call: (cmd, args) => new Promise((resolve) => {
          const id = next++;
          pending.set(id, resolve);
          handlers.benchEval.postMessage({ id: id, cmd: cmd, args: args });
        }),
      };
    }
    return { kind: "reply", call: (cmd, args) => handlers.benchReply.postMessage({ cmd: cmd, args: args }) };
  }

  async function run(t_load) {
    const state = document.getElementById("state");
    let bridge;
    try {
      bridge = make_call();
    } catch (e) {
      state.textContent = "no bridge: " + e;
      return;
    }
    const call = bridge.call;
    const report = { kind: bridge.kind, t_load_ms: t_load };
    try {
      const go = await call("bench_loaded", { t_load_ms: t_load, kind: bridge.kind });
      const seq = (go && go.seq) | 0;
      const flight = (go && go.flight) | 0;
      let wrong = 0;

      state.textContent = "sequential";
      const t0 = now();
      for (let i = 0; i < seq; i++) {
        const v = await call("ping", { n: i });
        if (v !== i) wrong++;
      }
      const seq_ms = now() - t0;

      state.textContent = "in flight";
      const t1 = now();
      const answers = await Promise.all(Array.from({ length: flight }, (_, i) => call("ping", { n: i })));
      const flight_ms = now() - t1;
      answers.forEach((v, i) => { if (v !== i) wrong++; });

      report.seq = seq;
      report.seq_total_ms = seq_ms;
      report.seq_mean_ms = seq > 0 ? seq_ms / seq : 0;
      report.flight = flight;
      report.flight_total_ms = flight_ms;
      report.wrong_answers = wrong;
    } catch (e) {
      report.error = String(e);
    }
    state.textContent = "done";
    await call("bench_report", report);
  }

  window.addEventListener("load", () => { run(wall()); });
})();
</script>
</body></html>
)PAGE";

}  // namespace bench
