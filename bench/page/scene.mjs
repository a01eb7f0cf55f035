// The installer scene at its peak load (run by scripts/bench).
//
// 1180 × 720 CSS px at device-pixel ratio 2, twelve lanes fetching fast
// enough to keep the comets at their cap, in headless Chromium with the
// canvas drawn by the CPU. Two runs of SCENE_BENCH_SECONDS (20) seconds one
// after the other in the same browser: as is, and under the DevTools
// protocol's 4× CPU throttling, standing for a slow machine.
// Figure: the mean time of one scene frame (its animation-frame callback,
// the drawing that the scene's adaptive quality watches) over the last
// quarter of each run, once quality has settled; printed with the quality
// level and comet cap it settled at, as a ratio of the 9 ms target (goal at
// most 1.0 for both runs; status 3 when missed), and the throttled run
// against the unthrottled one.
// Chromium records canvas calls on the main thread and rasterises them
// later, so the figure leaves raster out; the frame rate is printed beside it.
import path from 'node:path';

import { INSTALLER_SCENE_SCRIPTS, REPO_ROOT, launchChromium, newDesktopContext, servePage } from '../../tests/support/chromium.mjs';

const SECONDS = Number(process.env.SCENE_BENCH_SECONDS || 20);
const TARGET_MS = 9;
const ORIGIN = 'http://127.0.0.1:8091';

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#05060A;overflow:hidden">
<canvas id="sky" style="position:fixed;left:0;top:0;width:100%;height:100%"></canvas>
<canvas id="field" style="position:fixed;left:0;top:0;width:100%;height:100%"></canvas>
<script>
  // Time every animation-frame callback: the scene's frame is the only one.
  window.frameTimes = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const t0 = performance.now();
    cb(ts);
    window.frameTimes.push([t0, performance.now() - t0]);
  });
</script>
<script type="module">
import { createScene, LANE_COLORS } from './scene.js';
const scene = createScene({ sky: document.getElementById('sky'), field: document.getElementById('field'), onFrame: () => {} });
const ids = Object.keys(LANE_COLORS);
scene.setLanes(ids.map((id) => ({ id, color: LANE_COLORS[id], active: true })));
scene.setLayout('side');
scene.resize();
for (const id of ids) scene.update(id, { phase: 'fetching', progress: 0.4, rate: 120e6 });
scene.setCore({ progress: 0.3 });
window.scene = scene;
</script></body></html>`;

async function run(browser, throttle) {
  const context = await newDesktopContext(browser, { deviceScaleFactor: 2 });
  const files = { '/installer/ui/bench.html': { body: PAGE } };
  for (const f of INSTALLER_SCENE_SCRIPTS) files[`/installer/ui/${f}`] = path.join(REPO_ROOT, 'installer', 'ui', f);
  await servePage(context, files, { origin: ORIGIN });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });
  await page.goto(`${ORIGIN}/installer/ui/bench.html`);
  await page.waitForFunction(() => window.scene);
  await page.waitForTimeout(SECONDS * 1000);
  const result = await page.evaluate((seconds) => {
    const times = window.frameTimes;
    const end = times.length ? times[times.length - 1][0] : 0;
    const tail = times.filter(([t]) => t >= end - (seconds * 1000) / 4).map(([, d]) => d);
    const mean = tail.reduce((s, d) => s + d, 0) / Math.max(1, tail.length);
    return { mean, frames: tail.length, stats: { ...window.scene.stats } };
  }, SECONDS);
  await context.close();
  return result;
}

const browser = await launchChromium(['--disable-gpu']);
try {
  const plain = await run(browser, 1);
  const slow = await run(browser, 4);
  const row = (name, r) => ({
    run: name,
    meanFrameMs: Number(r.mean.toFixed(3)),
    ratioToTarget: Number((r.mean / TARGET_MS).toFixed(3)),
    quality: Number(r.stats.quality.toFixed(3)),
    cometCap: r.stats.cap,
    liveComets: r.stats.comets,
    framesMeasured: r.frames,
    framesPerSecond: Number((r.frames / (SECONDS / 4)).toFixed(1)),
  });
  console.log(JSON.stringify(row('as is', plain)));
  console.log(JSON.stringify(row('4x CPU throttling', slow)));
  const met = plain.mean <= TARGET_MS && slow.mean <= TARGET_MS;
  console.log(JSON.stringify({ throttledToPlain: Number((slow.mean / plain.mean).toFixed(3)), goal: 'ratioToTarget <= 1.0 in both runs',
    goalMet: met }));
  // Status 3: measured, but a goal missed (scripts/bench).
  if (!met) process.exitCode = 3;
} finally {
  await browser.close();
}
