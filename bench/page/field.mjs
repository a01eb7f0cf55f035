// Frame time of the field engine against a plain three.js scene (run by
// scripts/bench).
//
// Headless Chromium on SwiftShader, one phone-sized canvas (390 × 844 CSS px,
// pixel ratio 2) in each of two runs of FIELD_BENCH_SECONDS (20) seconds:
//   engine: window.OVField with the six demo lanes and a generated timeline of
//           20,000 events (2,000 attempts), in replay standing at its end;
//   plain:  a three.js scene from the same three-bundle.js with one mesh per
//           lane and per attempt (2,006), the same lights, camera distance,
//           elevation and rotation, drawn on every animation frame.
// Figure: mean and 95th percentile of the animation-frame interval of each,
// and the ratio of the means (engine / plain). Goal: at most 1.5.
//
// Then a large replay, the engine alone, mounted first with its demo night
// as the phone page mounts it: 20,000 attempts and 100 "groups" events of
// 1,000 groups (five seqs each, the per-event cap of 5,000 grouped seqs),
// 4.5 MB as JSON, below the desk's 8 MB limit. Every
// animation-frame callback of the page is timed (the engine's own work on
// the main thread: fold, layout, draw calls; not SwiftShader's rasterising
// in the GPU process). Figures: the setEvents call; the longest frame while
// the replay loads and stands at its end, and while it plays; a backward
// scrub (the setScrub call and the longest frame after it), the worst of
// five, each from a later point to an earlier one. Goal: at most 100 ms for
// the longest frame and for a backward scrub.
//
// FIELD_BENCH_ONLY=frames or FIELD_BENCH_ONLY=large runs one of the two.
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { PAGE_ORIGIN, REPO_ROOT, launchChromium, newPhoneContext, servePage } from '../../tests/support/chromium.mjs';

const SECONDS = Number(process.env.FIELD_BENCH_SECONDS || 20);
const ONLY = process.env.FIELD_BENCH_ONLY || '';
const LARGE_GOAL_MS = 100;
const UI = path.join(REPO_ROOT, 'orvalis-ui');
const LANES = ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier'];

function timeline() {
  const events = [];
  const kinds = ['turn', 'progress', 'verify', 'checkpoint', 'stage', 'validate', 'tool', 'ctx_fold', 'seen'];
  let ts = 1_765_000_000;
  for (let i = 1; i <= 2000; i++) {
    const lane = LANES[i % LANES.length];
    for (const t of kinds) events.push({ t, ts: ts++, lane });
    events.push({ t: 'attempt', ts: ts++, seq: i, job_id: 'bench', lane });
  }
  return events;
}

// The large replay: an attempt a lane in turn, and after every 200th attempt
// 1,000 groups of five seqs over the newest 5,000.
function largeTimeline() {
  const events = [];
  let ts = 1_765_000_000;
  for (let i = 1; i <= 20_000; i++) {
    events.push({ t: 'attempt', ts: ts++, seq: i, job_id: 'bench', lane: LANES[i % LANES.length] });
    if (i % 200 === 0) {
      const groups = [];
      for (let g = 0; g < 1000; g++) groups.push(Array.from({ length: 5 }, (_, m) => i - (g * 5 + m)));
      events.push({ t: 'groups', ts: ts++, groups });
    }
  }
  return events;
}

const PAGE = `<!doctype html><meta charset="utf-8">
<link rel="stylesheet" href="/exposure/field3d.css">
<style>html,body{margin:0;background:#020202}#host{position:fixed;inset:0}</style>
<script src="/exposure/three-bundle.js"></script>
<script src="/exposure/field3d-bundle.js"></script>
<div id="host"></div>`;

// The plain scene, as the engine draws its field: the same renderer options,
// fog, lights, grid, camera and turn.
function plainScene(lanes) {
  const host = document.getElementById('host');
  const renderer = new THREE.WebGLRenderer({ antialias: devicePixelRatio < 2, alpha: false, powerPreference: 'low-power' });
  renderer.setClearColor(0x020202, 1);
  renderer.setPixelRatio(Math.min(devicePixelRatio, 2));
  renderer.setSize(host.clientWidth, host.clientHeight, false);
  renderer.domElement.className = 'ovf-canvas';
  host.appendChild(renderer.domElement);
  const aspect = host.clientWidth / host.clientHeight;
  const fov = aspect < 1 ? (2 * Math.atan(Math.tan((28 * Math.PI) / 180) / aspect) * 180) / Math.PI : 56;
  const camera = new THREE.PerspectiveCamera(fov, aspect, 0.1, 200);
  const scene = new THREE.Scene();
  scene.fog = new THREE.Fog(0x020202, 16, 40);
  scene.add(new THREE.AmbientLight(0xffffff, 0.55));
  const sun = new THREE.DirectionalLight(0xffffff, 1.4);
  sun.position.set(4, 10, 6);
  scene.add(sun);
  scene.add(new THREE.PolarGridHelper(7, 12, 6, 48, 0x1c2338, 0x121728));
  const anchorGeo = new THREE.SphereGeometry(0.32, 20, 14);
  const attemptGeo = new THREE.IcosahedronGeometry(0.16, 1);
  lanes.forEach((hex, i) => {
    const a = -Math.PI / 2 + (i / lanes.length) * Math.PI * 2;
    const m = new THREE.Mesh(anchorGeo, new THREE.MeshStandardMaterial({ color: hex, emissive: hex, emissiveIntensity: 0.55 }));
    m.position.set(Math.cos(a) * 5, 0.6, Math.sin(a) * 5);
    scene.add(m);
    const mat = new THREE.MeshStandardMaterial({ color: hex, roughness: 0.45 });
    for (let k = 0; k < 2000 / lanes.length; k++) {
      const b = new THREE.Mesh(attemptGeo, mat);
      const ang = k * 2.39996 + i;
      const r = 0.7 + 0.16 * Math.sqrt(k);
      b.position.set(m.position.x + Math.cos(ang) * r, 0.25, m.position.z + Math.sin(ang) * r);
      scene.add(b);
    }
  });
  let azimuth = 0;
  let last = performance.now();
  const draw = (now) => {
    requestAnimationFrame(draw);
    azimuth += (0.12 * Math.min(0.25, (now - last) / 1000));
    last = now;
    camera.position.set(Math.sin(azimuth) * Math.cos(0.62) * 14, Math.sin(0.62) * 14, Math.cos(azimuth) * Math.cos(0.62) * 14);
    camera.lookAt(0, 0.4, 0);
    renderer.render(scene, camera);
  };
  requestAnimationFrame(draw);
}

function startEngine(events) {
  const h = window.OVField.mount(document.getElementById('host'), {});
  h.setRoster(null);
  h.setMode('replay');
  h.setEvents(events, { atEnd: true, jobId: 'bench' });
}

async function run(browser, name, setup, arg) {
  const context = await newPhoneContext(browser, { deviceScaleFactor: Number(process.env.FIELD_BENCH_DPR || 2) });
  await servePage(context, { '/f': { body: PAGE } }, {
    exposure: (p) => ({ body: readFileSync(path.join(UI, p.slice('/exposure/'.length))), contentType: p.endsWith('.css') ? 'text/css' : 'text/javascript' }),
  });
  const page = await context.newPage();
  await page.goto(`${PAGE_ORIGIN}/f`);
  await page.evaluate(`(${setup})(${JSON.stringify(arg)})`);
  // Two seconds to settle, then the frame intervals.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 2000)));
  const intervals = await page.evaluate((ms) => new Promise((resolve) => {
    const out = [];
    let last = null;
    const end = performance.now() + ms;
    const tick = (now) => {
      if (last !== null) out.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick); else resolve(out);
    };
    requestAnimationFrame(tick);
  }), SECONDS * 1000);
  await context.close();
  const sorted = [...intervals].sort((a, b) => a - b);
  const mean = intervals.reduce((a, b) => a + b, 0) / intervals.length;
  const p95 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))];
  console.log(`${name.padEnd(7)} frames ${String(intervals.length).padStart(5)}  mean ${mean.toFixed(2)} ms  p95 ${p95.toFixed(2)} ms`);
  return mean;
}

// Times every animation-frame callback of the page into window.__frames.
function timeFrames() {
  window.__frames = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    const start = performance.now();
    try { cb(t); } finally { window.__frames.push(performance.now() - start); }
  });
}

async function runLarge(browser) {
  const events = largeTimeline();
  const json = JSON.stringify(events);
  const context = await newPhoneContext(browser, { deviceScaleFactor: Number(process.env.FIELD_BENCH_DPR || 2) });
  await servePage(context, { '/f': { body: PAGE } }, {
    exposure: (p) => ({ body: readFileSync(path.join(UI, p.slice('/exposure/'.length))), contentType: p.endsWith('.css') ? 'text/css' : 'text/javascript' }),
  });
  const page = await context.newPage();
  await page.addInitScript(timeFrames);
  await page.goto(`${PAGE_ORIGIN}/f`);
  // The events arrive as the phone gets them: parsed from the message's text.
  await page.evaluate((text) => { window.__events = JSON.parse(text); }, json);
  // Waits (in the page) until `n` frames have run since __frames was last
  // emptied, and `more` (a condition) holds; answers the longest of them and
  // empties the list.
  const longest = (n, more = 'true') => page.evaluate(([count, cond]) => new Promise((resolve) => {
    const check = () => {
      // eslint-disable-next-line no-new-func
      if (window.__frames.length >= count && new Function(`return (${cond});`)()) {
        const m = Math.max(0, ...window.__frames);
        window.__frames = [];
        resolve(m);
      } else setTimeout(check, 20);
    };
    check();
  }), [n, more]);
  // Mounted as the phone page mounts it, before the night arrives: the
  // ambient demo draws first.
  await page.evaluate(() => {
    window.h = window.OVField.mount(document.getElementById('host'), { onClock: (c) => { window.__clock = c; } });
    window.__frames = [];
  });
  await longest(5);
  const load = await page.evaluate(() => {
    const h = window.h;
    h.setRoster(null);
    h.setMode('replay');
    window.__frames = [];
    const start = performance.now();
    h.setEvents(window.__events, { atEnd: true, jobId: 'bench' });
    return performance.now() - start;
  });
  const standing = await longest(5);
  const total = await page.evaluate(() => window.h.__test.peekUpto());
  // Plays the last tenth at the pace of a 4-second replay, from a point
  // reached before the timing starts.
  await page.evaluate(() => { window.h.setReplaySeconds(4); window.h.setScrub(0.9); window.__frames = []; });
  await longest(2);
  await page.evaluate(() => { window.h.play(); });
  const playing = await longest(3, '!window.__clock.playing');
  const scrubs = [];
  for (const [from, to] of [[1, 0.75], [0.75, 0.5], [0.6, 0.1], [0.98, 0.97], [1, 0.02]]) {
    await page.evaluate((f) => { window.h.setScrub(f); window.__frames = []; }, from);
    await longest(2);
    const call = await page.evaluate((f) => {
      window.__frames = [];
      const start = performance.now();
      window.h.setScrub(f);
      return performance.now() - start;
    }, to);
    scrubs.push(call + (await longest(2)));
  }
  await context.close();
  const worstScrub = Math.max(...scrubs);
  console.log(`large   ${(json.length / 1e6).toFixed(1)} MB, ${events.length} events (${total} folded)`);
  console.log(`large   setEvents ${load.toFixed(1)} ms  longest frame: loaded ${standing.toFixed(1)} ms, playing ${playing.toFixed(1)} ms`);
  console.log(`large   backward scrubs ${scrubs.map((v) => v.toFixed(1)).join(', ')} ms (worst ${worstScrub.toFixed(1)} ms)`);
  const frame = Math.max(standing, playing);
  console.log(`large   longest frame ${frame.toFixed(1)} ms, worst backward scrub ${worstScrub.toFixed(1)} ms (goal: at most ${LARGE_GOAL_MS} ms each)`);
  // Status 3: measured, but a goal missed (scripts/bench).
  if (frame > LARGE_GOAL_MS || worstScrub > LARGE_GOAL_MS) process.exitCode = 3;
}

const browser = await launchChromium();
try {
  if (ONLY !== 'large') {
    const engine = await run(browser, 'engine', startEngine, timeline());
    const plain = await run(browser, 'plain', plainScene, ['#F2A65A', '#E9C46A', '#B57EDC', '#5FBFA8', '#6FA8DC', '#D4576B']);
    const ratio = engine / plain;
    console.log(`ratio of the means (engine / plain): ${ratio.toFixed(2)} (goal: at most 1.5)`);
    if (ratio > 1.5) process.exitCode = 3;
  }
  if (ONLY !== 'frames') await runLarge(browser);
} finally {
  await browser.close();
}
