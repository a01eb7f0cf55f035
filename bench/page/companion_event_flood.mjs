// The desk's phone companion (runtime/ui/js/engine/mobile/) while the
// daemon floods one phone's live field (run by scripts/bench).
//
// The module runs in headless Chromium on a fixture page with a fake native
// bridge (as in tests/page/companion.test.mjs), against the stand-in daemon
// (VELTRANE_STANDIN) on a loopback port. One phone follows the running night;
// the stand-in then floods its event stream (the fault switch "flood") until
// the desk ends the stream for sending too much. Figures, each the worst of
// ROUNDS rounds: how long another phone's status read took while the desk
// dropped the flood's events (goal at most 3 s), and the longest wait of a
// 50 ms timer of the page meanwhile (goal at most 1.5 s); status 3 when a
// goal is missed. The tests check
// that the read is answered and what the flood leaves behind; how soon is
// measured here.
import { companionScriptTags, launchChromium, newPhoneContext, serveDeskPage } from '../../tests/support/chromium.mjs';
import { poll, until } from '../../tests/support/mock_desk.mjs';
import { spawnStandin } from '../../tests/support/standin.mjs';

const STANDIN = process.env.VELTRANE_STANDIN;
const ROUNDS = Number(process.env.FLOOD_BENCH_ROUNDS || 3);
const STATUS_GOAL_MS = 3000;
const TIMER_GOAL_MS = 1500;
const TOKEN = 'companion-bench-token';

if (!STANDIN) {
  console.log('companion flood benchmark not run: VELTRANE_STANDIN (the stand-in daemon) is not set');
  process.exit(1);
}

const FIXTURE_PAGE = `<!doctype html><html><body><script>
(function () {
  var f = window.__fx = { pushes: [], eventCount: 0 };
  var answers = {
    rt_host_snapshot: function () { return { cpu_percent: 10, gpu_estimated_percent: 5, memory_percent: 40, thermal: 'fair' }; },
    rt_daemon_status: function () { return { running: true, lanes: [{ id: 'chat', state: 'ready' }] }; },
    rt_app_version: function () { return '1.5.1'; },
    rt_proxy_auth_token: function () { return '${TOKEN}'; },
    'plugin:store|load': function () { return 1; },
    'plugin:store|get': function () { return [null, false]; },
    'plugin:store|set': function () { return null; }
  };
  window.__BRISEL__ = {
    core: { invoke: function (name, args) {
      if (name === 'rt_mobile_push') {
        if (args && args.msg && args.msg.type === 'field.event') f.eventCount++;
        else f.pushes.push(args);
        return Promise.resolve(null);
      }
      return answers[name] ? Promise.resolve(answers[name](args || {})) : Promise.reject('Command ' + name + ' not found');
    } },
    event: { listen: function () { return Promise.resolve(function () {}); } }
  };
})();
</script>${companionScriptTags()}</body></html>`;

async function round(page, standin, n) {
  const logs = [];
  const onConsole = (m) => logs.push(m.text());
  page.on('console', onConsole);
  const device = `flood-${n}`;
  const opens = () => (standin.log().match(/events\?from=\d+&/g) || []).length;
  const opened = opens();
  await page.evaluate((d) => window.RT.mobile.handleMobileCmd(d, 'field.open', { id: 'night-aurora' }), device);
  await until(page, (d) => window.RT.mobile.openStreams().includes(d), device);
  await poll(() => opens() > opened, 'the stream');
  await page.evaluate(() => {
    const t = window.__tick = { last: performance.now(), max: 0 };
    t.timer = setInterval(() => { const now = performance.now(); t.max = Math.max(t.max, now - t.last); t.last = now; }, 50);
  });
  await standin.fault({ events: { job: 'night-aurora', mode: 'flood', count: 3000000 } });
  const dropped = new RegExp(`^\\[mobile\\] events: \\d+ of night-aurora dropped for ${device}`);
  await poll(() => logs.some((l) => dropped.test(l)), 'the drop count');
  const t0 = performance.now();
  await page.evaluate(() => window.RT.mobile.handleMobileCmd('other', 'status.read', {}));
  const statusMs = performance.now() - t0;
  await poll(() => logs.some((l) => /^\[mobile\] events: night-aurora (sends more than the desk reads|sent over \d+ MB in a second); stream ended/.test(l)), 'the flood cut');
  const timerMs = await page.evaluate(() => { clearInterval(window.__tick.timer); return window.__tick.max; });
  await page.evaluate((d) => window.RT.mobile.handleMobileCmd(d, 'field.unsubscribe', {}), device);
  page.off('console', onConsole);
  return { statusMs, timerMs };
}

let browser;
let standin;
let server;
try {
  let origin;
  ({ server, origin } = await serveDeskPage({ '/desk': { body: () => FIXTURE_PAGE, type: 'text/html; charset=utf-8' } }));
  standin = await spawnStandin({ token: TOKEN, origin, faults: true, prefix: 'companion-bench-' });
  browser = await launchChromium();
  const context = await newPhoneContext(browser);
  const page = await context.newPage();
  await page.goto(`${origin}/desk`);
  await page.evaluate((b) => { window.RT.mobile.config.daemonBase = b; return window.RT.initMobileReflex(); }, standin.base);
  let worstStatus = 0;
  let worstTimer = 0;
  for (let n = 1; n <= ROUNDS; n++) {
    const r = await round(page, standin, n);
    console.log(`round ${n}: another phone's status read ${r.statusMs.toFixed(0)} ms, the page's timers waited at most ${r.timerMs.toFixed(0)} ms`);
    worstStatus = Math.max(worstStatus, r.statusMs);
    worstTimer = Math.max(worstTimer, r.timerMs);
  }
  const verdict = (v, goal) => (v <= goal ? 'within' : 'OVER');
  console.log(`status read during a flood: ${worstStatus.toFixed(0)} ms (goal at most ${STATUS_GOAL_MS} ms: ${verdict(worstStatus, STATUS_GOAL_MS)})`);
  console.log(`longest wait of the page's timers: ${worstTimer.toFixed(0)} ms (goal at most ${TIMER_GOAL_MS} ms: ${verdict(worstTimer, TIMER_GOAL_MS)})`);
  // Status 3: measured, but a goal missed (scripts/bench).
  if (worstStatus > STATUS_GOAL_MS || worstTimer > TIMER_GOAL_MS) process.exitCode = 3;
} finally {
  if (browser) await browser.close();
  if (standin) await standin.stop();
  if (server) server.close();
}
