// The installer page with a large manifest (run by scripts/bench).
//
// The page (installer/ui/) in headless Chromium at the window's size, on a
// fake window bridge that answers `boot` with a manifest of
// INSTALLER_BENCH_COMPONENTS (4,096, the page's cap) components: one
// required app, eight groups of four models, the rest optional models and
// tools, every one with one artifact. From the loadout on, the fake engine
// sends a tick every 100 ms whose snapshot has every component in it and
// twenty of them fetching (the window's own form: JSON text parsed on
// arrival). The same run is made with 64 components (as many lanes as the
// ring shows, so the scene draws as much) and with 7, for comparison.
//
// Figures:
// - from the boot answer to the loadout: the wall time beyond the page's own
//   hold (the loadout waits until 1.5 s after the boot answer, 2.3 s after
//   the boot call and 2.2 s of intro), the longest main-thread task on the
//   way (a long-task observer), and the main thread's busy time over the
//   interval (CDP Performance.getMetrics TaskDuration; the scene animates
//   all the while); goal: the loadout at most 1 s after the hold, and no
//   task that long.
// - the loadout for INSTALLER_BENCH_SECONDS (10) seconds: the main thread's
//   busy time per frame (everything the page does: ticks, renders, the
//   scene's frame and the lane labels), the mean and 95th percentile of the
//   animation-frame callbacks, the frame interval, and the mean time of one
//   tick (parsing the snapshot and storing it); goal: at most 16 ms busy per
//   frame, and about as much as with 64 components.
// - opening Customize (the drawer with every component in it): the wall time
//   from the click to the first frame painted after it, and the longest
//   main-thread task and the longest animation frame (script, style, layout
//   and paint together) on the way; then, with the drawer open, a scroll to
//   its end, with the same figures. Goal: no task or frame over 200 ms.
// - entering the install act (the commit's answer to the first frame), then
//   50 engine ticks of the install act, one every 100 ms, in the engine's
//   form: every component in each, twenty fetching with new counters each
//   time, and every tick moving the install on (one more component done, the
//   next one installing); figures: the longest task and the longest
//   animation frame over the 50, the mean busy time per tick (CDP
//   TaskDuration over the ticks ÷ 50, the scene's frames included), and the
//   longest tick handler (parsing the text and storing the snapshot; the
//   texts are made before the first tick). Goal: no task or frame over
//   200 ms.
//
// The longest task comes from a long-task observer (it sees tasks of 50 ms
// and more: 0 means none that long), the longest frame from a
// long-animation-frame observer (likewise, frames of 50 ms and more).
// The last line says whether each goal was met ("…WithinGoal"); the
// program ends with status 3 when one was not.
import path from 'node:path';

import { INSTALLER_SCRIPTS, REPO_ROOT, launchChromium, newDesktopContext, servePage } from '../../tests/support/chromium.mjs';

const COMPONENTS = Number(process.env.INSTALLER_BENCH_COMPONENTS || 4096);
const SECONDS = Number(process.env.INSTALLER_BENCH_SECONDS || 10);
const ORIGIN = 'http://127.0.0.1:8092';
const UI = path.join(REPO_ROOT, 'installer', 'ui');
const GOAL_LOADOUT_MS = 1000;
const GOAL_FRAME_MS = 16;
const GOAL_TASK_MS = 200;
const INSTALL_TICKS = 50;

// Runs in the page before its scripts: the fake bridge and the probes.
function setUp(count) {
  const roles = ['anchor', 'coder', 'swift', 'fast', 'verifier', 'deep', 'reasoner', 'local', 'generalist', 'flash',
    'workhorse', 'vision'];
  const components = [];
  const facts = [];
  for (let i = 0; i < count; i += 1) {
    const id = i === 0 ? 'core' : `c${String(i).padStart(4, '0')}`;
    const group = count > 64 && i >= 1 && i <= 32 ? `group-${Math.floor((i - 1) / 4)}` : undefined;
    const size = (i % 7 + 1) * 37_000_000;
    const c = {
      id, name: i === 0 ? 'Core' : `Component ${i}`, tagline: `Tagline of component ${i}`,
      kind: i === 0 ? 'app' : i % 3 === 0 ? 'tool' : 'models', required: i === 0, default: i % 5 !== 0,
      background: i % 11 === 0 && i > 0, priority: 10 + (i % 50), prefetch: i % 13 === 0,
      requires: i > 40 && i % 17 === 0 ? [`c${String(i - 1).padStart(4, '0')}`] : [],
      ui: { lane: roles[i % roles.length] },
      artifacts: [{ file: `${id}.bin`, size, method: i === 0 ? 'deb' : 'store', sha256: null }],
    };
    if (group) c.group = group;
    components.push(c);
    facts.push({ id, download: size, bundled: 0, sources: [{ file: `${id}.bin`, label: '', source: 'remote', size }],
                 fits: true, recommended: c.default !== false && (!group || (i - 1) % 4 === 0), installed: false });
  }
  const manifest = {
    schema: 1, release: '2026.11.2-bench.1',
    platform: { id: 'dgx', name: 'Bench', os: 'linux', edition: 'Bench Edition', channel: 'DGX' },
    brand: { installerName: 'Bench Setup' }, remote: { base: 'http://127.0.0.1:9/feed/' },
    locations: { models: '/srv/models' }, components, launch: { label: 'Open Orvalis' },
    keys: { providers: [], stores: [] }, mission: null, engage: {},
  };
  const boot = {
    manifest, components: facts, dirs: { models: '/srv/models' }, autoplay: false, payload: null,
    eligibility: { ok: true, issues: [], suggest: null }, platformId: 'dgx', version: '1.0.1',
    profile: { os: 'linux', hostname: 'bench', cpu: 'Bench CPU', cores: 16, ramGb: 128, isDgx: false,
               gpus: [{ name: 'NVIDIA GeForce RTX 4090', vramGb: 24 }], diskFreeGb: 1800 },
  };
  let step = 0;
  // The install act's ticks: `settled` components done (in row order the
  // first ones), the next one installing, twenty fetching, the rest queued.
  let settled = 0;
  const installSnapshot = () => {
    step += 1;
    settled += 1;
    const comps = components.map((c, i) => {
      const total = c.artifacts[0].size;
      let phase = 'queued';
      let done = 0;
      let verified = 0;
      let msg = '';
      if (i < settled) { phase = 'done'; done = total; verified = total; msg = 'Installed'; }
      else if (i === settled) { phase = 'installing'; done = total; verified = Math.round(total / 3); msg = 'Placing files'; }
      else if (i % 200 === 0) { phase = 'fetching'; done = Math.min(total, (step * 1_500_000 + i * 1000) % total); }
      return { id: c.id, phase, msg, done, total, verified, rate: phase === 'fetching' ? 15_000_000 : 0,
               eta: phase === 'fetching' ? 10 : null, elapsedMs: phase === 'done' ? 1000 : null };
    });
    return { t: step * 100, sig: `i${step}`, comps, committed: true, coreReady: false, allDone: false,
             totals: { done: 0, total: 0, rate: 300_000_000, eta: 60 }, core: { done: 0, total: 0, rate: 0, eta: 30 } };
  };
  const snapshot = () => {
    step += 1;
    const comps = components.map((c, i) => {
      const fetching = i > 0 && i % 200 === 0;
      const total = c.artifacts[0].size;
      const done = fetching ? Math.min(total, (step * 1_500_000 + i * 1000) % total) : 0;
      return { id: c.id, phase: fetching ? 'fetching' : 'idle', msg: '', done, total, verified: 0,
               rate: fetching ? 15_000_000 : 0, eta: fetching ? 10 : null, elapsedMs: null };
    });
    return { t: step * 100, sig: String(step), comps, committed: false, coreReady: false, allDone: false,
             totals: { done: 0, total: 0, rate: 300_000_000, eta: 60 }, core: { done: 0, total: 0, rate: 0, eta: null } };
  };
  const listeners = {};
  const raf = window.requestAnimationFrame.bind(window);
  const bench = { frames: [], ticks: [], longTasks: [], releaseBoot: null, answeredAt: 0, bootCalledAt: 0, loadoutAt: 0 };
  bench.longFrames = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.longTasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.longFrames.push([e.startTime, e.duration]);
  }).observe({ type: 'long-animation-frame', buffered: true });
  // The longest task and frame that overlap [from, to].
  bench.longest = (from, to) => {
    const over = (rows) => rows.filter(([t, d]) => t + d >= from && t <= to).reduce((m, [, d]) => Math.max(m, d), 0);
    return { task: over(bench.longTasks), frame: over(bench.longFrames) };
  };
  // Resolves at the first frame painted after now: the rendering update that
  // follows has run once the next task after this frame starts.
  bench.painted = () => new Promise((resolve) => {
    raf(() => setTimeout(() => resolve(performance.now()), 0));
  });
  window.__bench = bench;
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const t0 = performance.now();
    cb(ts);
    bench.frames.push([t0, performance.now() - t0]);
  });
  window.__BRISEL__ = {
    core: Object.freeze({
      invoke: (cmd) => {
        if (cmd === 'boot') {
          bench.bootCalledAt = performance.now();
          return new Promise((resolve) => {
            bench.releaseBoot = () => { bench.answeredAt = performance.now(); resolve(boot); };
          });
        }
        return Promise.resolve(null);
      },
    }),
    event: Object.freeze({
      listen: (name, handler) => {
        (listeners[name] ||= []).push(handler);
        return Promise.resolve(() => {});
      },
    }),
  };
  // As the window delivers a tick: JSON text, parsed on arrival.
  const arrive = (text) => {
    const t0 = performance.now();
    const payload = JSON.parse(text);
    for (const h of listeners['engine:tick'] || []) h({ payload });
    bench.ticks.push(performance.now() - t0);
  };
  bench.startTicks = () => {
    bench.tickTimer = setInterval(() => arrive(JSON.stringify(snapshot())), 100);
  };
  bench.stopTicks = () => clearInterval(bench.tickTimer);
  // `n` install ticks, one every 100 ms (their texts made beforehand);
  // resolves after the frame that follows the last one.
  bench.prepareInstallTicks = (n) => {
    bench.tickTexts = Array.from({ length: n }, () => JSON.stringify(installSnapshot()));
  };
  bench.installTicks = (n) => new Promise((resolve) => {
    bench.ticks = [];
    const texts = bench.tickTexts;
    let sent = 0;
    const timer = setInterval(() => {
      arrive(texts[sent]);
      sent += 1;
      if (sent === n) {
        clearInterval(timer);
        setTimeout(() => bench.painted().then(resolve), 0);
      }
    }, 100);
  });
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(() => {
      if (!bench.loadoutAt && document.getElementById('loadout').classList.contains('shown')) {
        bench.loadoutAt = performance.now();
      }
    }).observe(document.getElementById('loadout'), { attributes: true });
  });
}

async function busyMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : 0;
};

async function run(browser, count) {
  const context = await newDesktopContext(browser);
  const files = {};
  for (const f of ['index.html', ...INSTALLER_SCRIPTS, 'styles.css']) files[`/${f}`] = path.join(UI, f);
  await servePage(context, files, { origin: ORIGIN });
  const page = await context.newPage();
  await page.addInitScript(setUp, count);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => window.__bench && window.__bench.releaseBoot, null, { timeout: 30_000 });

  const busyBefore = await busyMs(cdp);
  await page.evaluate(() => window.__bench.releaseBoot());
  await page.waitForFunction(() => window.__bench.loadoutAt > 0, null, { timeout: 600_000, polling: 50 });
  const busyLoadout = (await busyMs(cdp)) - busyBefore;
  const times = await page.evaluate(() => {
    const b = window.__bench;
    const intro = window.__installer.S.introAt - Date.now() + performance.now();
    const hold = Math.max(b.answeredAt + 1500, b.bootCalledAt + 2300, intro + 2200);
    const longest = b.longTasks.filter(([t, d]) => t + d >= b.answeredAt && t <= b.loadoutAt)
      .reduce((m, [, d]) => Math.max(m, d), 0);
    return { wall: b.loadoutAt - b.answeredAt, beyondHold: Math.max(0, b.loadoutAt - hold), longest };
  });

  await page.evaluate(() => window.__bench.startTicks());
  await page.waitForTimeout(1000);
  const framesBefore = await page.evaluate(() => window.__bench.frames.length);
  const busyFramesBefore = await busyMs(cdp);
  const from = await page.evaluate(() => performance.now());
  await page.waitForTimeout(SECONDS * 1000);
  const busyFrames = (await busyMs(cdp)) - busyFramesBefore;
  const frames = await page.evaluate(([start, skip]) => window.__bench.frames.slice(skip).filter(([t]) => t >= start),
    [from, framesBefore]);
  const ticks = await page.evaluate(() => window.__bench.ticks.slice(10));
  const lanes = await page.evaluate(() => document.querySelectorAll('#lanes .lane').length);
  await page.evaluate(() => window.__bench.stopTicks());
  await page.waitForTimeout(500);

  // Opening Customize, then a scroll to the drawer's end.
  const timed = async (act) => {
    const start = await page.evaluate(() => performance.now());
    await act();
    const end = await page.evaluate(() => window.__bench.painted());
    // The observers report a little later.
    await page.waitForTimeout(300);
    const longest = await page.evaluate(([a, b]) => window.__bench.longest(a, b), [start, end]);
    return { wall: end - start, ...longest };
  };
  const drawer = await timed(() => page.evaluate(() => document.getElementById('customize').click()));
  await page.waitForTimeout(700);
  const drawerScroll = await timed(() => page.evaluate(() => {
    const list = document.getElementById('drawer-list');
    list.scrollTop = list.scrollHeight;
  }));
  await page.waitForTimeout(300);
  await page.evaluate(() => document.getElementById('drawer-done').click());
  await page.waitForTimeout(700);

  // The commit, then 50 ticks of the install act.
  const enter = await timed(async () => {
    await page.evaluate(() => document.getElementById('go').click());
    await page.waitForFunction(() => window.__installer.S.act === 'install', null, { timeout: 600_000, polling: 20 });
  });
  await page.evaluate((n) => window.__bench.prepareInstallTicks(n), INSTALL_TICKS);
  await page.waitForTimeout(500);
  const busyTicksBefore = await busyMs(cdp);
  const tickFrom = await page.evaluate(() => performance.now());
  const tickTo = await page.evaluate((n) => window.__bench.installTicks(n), INSTALL_TICKS);
  const busyTicks = (await busyMs(cdp)) - busyTicksBefore;
  await page.waitForTimeout(300);
  const installTicks = await page.evaluate(([a, b]) => ({ ...window.__bench.longest(a, b), handlers: window.__bench.ticks }),
    [tickFrom, tickTo]);
  await context.close();

  const callbacks = frames.map(([, d]) => d);
  const intervals = frames.slice(1).map(([t], i) => t - frames[i][0]);
  return {
    components: count,
    laneLabels: lanes,
    bootAnswerToLoadoutMs: Math.round(times.wall),
    beyondTheHoldMs: Math.round(times.beyondHold),
    busyToLoadoutMs: Math.round(busyLoadout),
    longestTaskToLoadoutMs: Math.round(times.longest),
    frames: frames.length,
    busyPerFrameMs: Number((busyFrames / Math.max(1, frames.length)).toFixed(2)),
    frameCallbackMeanMs: Number((callbacks.reduce((s, d) => s + d, 0) / Math.max(1, callbacks.length)).toFixed(2)),
    frameCallbackP95Ms: Number(percentile(callbacks, 0.95).toFixed(2)),
    frameIntervalMeanMs: Number((intervals.reduce((s, d) => s + d, 0) / Math.max(1, intervals.length)).toFixed(2)),
    frameIntervalP95Ms: Number(percentile(intervals, 0.95).toFixed(2)),
    tickMeanMs: Number((ticks.reduce((s, d) => s + d, 0) / Math.max(1, ticks.length)).toFixed(2)),
    drawerOpenMs: Math.round(drawer.wall),
    drawerOpenLongestTaskMs: Math.round(drawer.task),
    drawerOpenLongestFrameMs: Math.round(drawer.frame),
    drawerScrollToEndMs: Math.round(drawerScroll.wall),
    drawerScrollLongestTaskMs: Math.round(drawerScroll.task),
    drawerScrollLongestFrameMs: Math.round(drawerScroll.frame),
    installEnterMs: Math.round(enter.wall),
    installEnterLongestTaskMs: Math.round(enter.task),
    installEnterLongestFrameMs: Math.round(enter.frame),
    installTicks: INSTALL_TICKS,
    installTicksLongestTaskMs: Math.round(installTicks.task),
    installTicksLongestFrameMs: Math.round(installTicks.frame),
    installBusyPerTickMs: Number((busyTicks / INSTALL_TICKS).toFixed(2)),
    installTickHandlerMaxMs: Number(Math.max(0, ...installTicks.handlers).toFixed(2)),
  };
}

const browser = await launchChromium(['--disable-gpu']);
try {
  const rows = [];
  for (const count of [COMPONENTS, 64, 7]) {
    const row = await run(browser, count);
    rows.push(row);
    console.log(JSON.stringify(row));
  }
  const big = rows[0];
  const within = {
    loadoutWithinGoal: big.beyondTheHoldMs <= GOAL_LOADOUT_MS && big.longestTaskToLoadoutMs <= GOAL_LOADOUT_MS,
    frameWithinGoal: big.busyPerFrameMs <= GOAL_FRAME_MS,
    drawerWithinGoal: Math.max(big.drawerOpenLongestTaskMs, big.drawerOpenLongestFrameMs,
      big.drawerScrollLongestTaskMs, big.drawerScrollLongestFrameMs) <= GOAL_TASK_MS,
    installTicksWithinGoal: Math.max(big.installTicksLongestTaskMs, big.installTicksLongestFrameMs) <= GOAL_TASK_MS,
  };
  console.log(JSON.stringify({
    ...within,
    busyPerFrameAgainst64: Number((big.busyPerFrameMs / Math.max(0.01, rows[1].busyPerFrameMs)).toFixed(2)),
    goal: `the loadout at most ${GOAL_LOADOUT_MS} ms after the page's own hold, no task longer than that on the way; ` +
      `busy per frame <= ${GOAL_FRAME_MS} ms; opening and scrolling the drawer and each install tick: ` +
      `no task or frame over ${GOAL_TASK_MS} ms`,
  }));
  // Status 3: measured, but a goal missed (scripts/bench).
  if (Object.values(within).includes(false)) process.exitCode = 3;
} finally {
  await browser.close();
}
