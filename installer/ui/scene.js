// The live stage behind the installer page: the sky (nebulae and stars,
// drawn once offscreen, with twinkles on top) and the field, where every lane
// is a glowing point on a slowly turning ring around the core. Download
// throughput streams into the core as additive comets; an installing lane
// sends a shuttle to the core and back; a finished lane locks in with a bone
// ring. The page drives the scene and places its lane labels from onFrame.
//
// Budget per frame: one fading fill, one stroke per lane colour for the
// comets and about a dozen sprites. The pixel ratio is capped, quality drops
// when drawing gets slow, and the loop sleeps while the page is hidden.
//
// This file holds the scene itself (createScene): its `world`, the state
// that the sky and the field draw from; the layouts the ring glides
// between; the loop that measures the window, moves the world on and runs
// each frame's steps; and what the page calls. The sky's drawing is in
// scene_sky.js, the field's in scene_field.js.
//
// Uses scene_sky.js and scene_field.js.
import { BONE, MINT, buildSky, clamp, drawSky, finite } from './scene_sky.js';
import {
  LANE_COLORS, drawComets, drawCore, drawEdges, drawLanes, drawShuttles, dropComets, emissionRate, parseHex,
  placeLanes, scatter, spawn,
} from './scene_field.js';

export { LANE_COLORS };

// The most lanes the ring draws; the page places labels for no more.
export const LANE_LIMIT = 64;
const PHASES = new Set(['idle', 'queued', 'fetching', 'unpacking', 'verifying', 'waiting', 'installing',
  'configuring', 'done', 'error', 'skipped']);
const TARGET_MS = 9;

export function createScene({ sky, field, onFrame, colLeft = 524 } = {}) {
  const doc = field.ownerDocument;
  const win = doc.defaultView;
  const clock = () => win.performance.now();
  const skyCtx = sky.getContext('2d');
  const ctx = field.getContext('2d');
  const motionQuery = win.matchMedia ? win.matchMedia('(prefers-reduced-motion: reduce)') : null;

  // What the sky and the field draw from and into: the window's size and
  // pixel ratio, the layout and the ring's place on the way to it (`cur`)
  // and its turn, the lanes and the core, the comets in flight and their
  // pool, the bursts, the glow sprites made so far, and the sky's layer.
  const world = {
    doc, sky, skyCtx, ctx,
    W: 0, H: 0, dpr: 1, layout: 'ignite', reduced: !!(motionQuery && motionQuery.matches),
    cur: { cx: 0, cy: 0, rx: 0, ry: 0, s: 1 }, rotation: 0,
    lanes: [], core: { progress: 0, shown: 0, ready: false, flash: 0, mint: 0 },
    pool: [], live: [], bursts: [], sprites: new Map(), skyLayer: null, twinklers: [],
  };
  if (motionQuery && motionQuery.addEventListener) {
    motionQuery.addEventListener('change', (e) => { world.reduced = e.matches; });
  }

  let quality = 1;
  let cap = 700;
  let avgMs = 4;
  let slowFor = 0;
  let introAt = clock();
  let last = null;
  let lastSky = -Infinity;
  let raf = 0;
  let measurePending = false;
  const { cur, lanes, core, live, bursts } = world;
  const byId = new Map();

  const leftEdge = () => {
    const v = typeof colLeft === 'function' ? colLeft() : colLeft;
    return finite(v) ? v : 524;
  };

  // Where the ring sits in a layout: centred in the first act, in the free
  // area right of the page's column in the others, small in the corner pill.
  function targetOf(name) {
    const { W, H } = world;
    if (name === 'mini') return { cx: 48, cy: H / 2, rx: 27, ry: 19, s: 0.42 };
    if (name === 'side') {
      const rx = clamp((W - leftEdge() - 2 * 150 - 20) / 2, 105, 250);
      return { cx: leftEdge() + 150 + rx, cy: H * 0.47, rx, ry: Math.max(rx * 0.62, 86), s: rx < 140 ? 0.9 : 1 };
    }
    const rx = clamp(W * 0.17, 140, 230);
    return { cx: W / 2, cy: H * 0.4, rx, ry: rx * 0.62, s: 1 };
  }

  function measure() {
    const w = field.clientWidth;
    const h = field.clientHeight;
    if (!(w >= 2 && h >= 2)) return false;
    world.W = w;
    world.H = h;
    const { W, H } = world;
    let r = Math.min(win.devicePixelRatio || 1, 2);
    if (W * H * r * r > 3200000) r = Math.sqrt(3200000 / (W * H));
    world.dpr = Math.max(1, r * quality);
    for (const [canvas, c] of [[sky, skyCtx], [field, ctx]]) {
      canvas.width = Math.round(W * world.dpr);
      canvas.height = Math.round(H * world.dpr);
      c.setTransform(world.dpr, 0, 0, world.dpr, 0, 0);
    }
    buildSky(world);
    lastSky = -Infinity;
    Object.assign(cur, targetOf(world.layout));
    return true;
  }

  function frame() {
    raf = 0;
    if (doc.hidden) return;
    schedule();
    if (world.W < 2 || world.H < 2) {
      if (!measure()) return;
    }
    const now = clock();
    const elapsed = last === null ? 0 : Math.max(0, (now - last) / 1000);
    last = now;
    const glide = Math.min(elapsed, 1);
    const dt = Math.min(elapsed, 0.1);
    const started = clock();
    const { layout, reduced } = world;

    const target = targetOf(layout);
    const g = reduced ? 1 : 1 - (1 - 0.075) ** (glide * 60);
    for (const key of ['cx', 'cy', 'rx', 'ry', 's']) cur[key] += (target[key] - cur[key]) * g;
    if (!reduced) world.rotation += dt * (layout === 'side' ? 0.022 : 0.04);
    const intro = now - introAt;
    const t = reduced ? 0 : now / 1000;

    if (now - lastSky >= 40) {
      lastSky = now;
      drawSky(world, now);
    }
    ctx.globalCompositeOperation = 'destination-out';
    ctx.globalAlpha = 1;
    ctx.fillStyle = `rgba(0,0,0,${1 - (1 - (layout === 'mini' ? 0.3 : 0.17)) ** (dt * 60)})`;
    ctx.fillRect(0, 0, world.W, world.H);

    placeLanes(world, intro);
    for (const lane of lanes) {
      lane.pulse *= 0.95 ** (dt * 60);
      if (!lane.active || reduced) continue;
      lane.emit += emissionRate(world, lane) * dt;
      while (lane.emit >= 1) {
        lane.emit -= 1;
        if (live.length < cap) spawn(world, lane);
      }
    }
    drawComets(world, dt);
    drawEdges(world, intro);
    drawLanes(world, t);
    drawShuttles(world, dt);
    const ring = drawCore(world, t, dt, intro, now);
    ctx.globalCompositeOperation = 'source-over';

    const spent = clock() - started;
    avgMs = avgMs * 0.95 + spent * 0.05;
    if (avgMs > TARGET_MS && quality > 0.6) {
      slowFor += elapsed;
      if (slowFor > 1.5) {
        quality *= 0.8;
        cap = Math.round(cap * 0.7);
        avgMs = 6;
        slowFor = 0;
        measure();
      }
    } else {
      slowFor = 0;
    }
    if (typeof onFrame === 'function') {
      onFrame({ lanes, core: { x: cur.cx, y: cur.cy, r: ring }, layout });
    }
  }

  function schedule() {
    if (!raf) raf = win.requestAnimationFrame(frame);
  }

  doc.addEventListener('visibilitychange', () => {
    if (doc.hidden) {
      if (raf) win.cancelAnimationFrame(raf);
      raf = 0;
    } else {
      last = null;
      schedule();
    }
  });
  if (win.ResizeObserver) {
    new win.ResizeObserver(() => {
      if (measurePending) return;
      measurePending = true;
      win.requestAnimationFrame(() => {
        measurePending = false;
        measure();
      });
    }).observe(field);
  }
  measure();
  schedule();

  const api = {
    setLanes(entries) {
      const next = (Array.isArray(entries) ? entries : []).slice(0, LANE_LIMIT);
      lanes.length = 0;
      const seen = new Set();
      for (const e of next) {
        if (!e || typeof e.id !== 'string' || seen.has(e.id)) continue;
        seen.add(e.id);
        let lane = byId.get(e.id);
        if (!lane) {
          lane = { id: e.id, active: true, phase: 'idle', progress: 0, rate: 0, x: cur.cx, y: cur.cy, ang: 0,
                   scale: 1, alpha: 1, emit: 0, pulse: 0, scribe: 0 };
          scatter(lane);
          byId.set(e.id, lane);
        }
        const { color, rgb } = parseHex(e.color);
        lane.color = color;
        lane.rgb = rgb;
        lane.active = e.active !== false;
        lanes.push(lane);
      }
      for (const id of [...byId.keys()]) if (!seen.has(id)) byId.delete(id);
    },
    update(id, patch) {
      const lane = byId.get(id);
      if (!lane || !patch) return;
      if (PHASES.has(patch.phase)) {
        if (patch.phase === 'done' && lane.phase !== 'done') lane.pulse = 1;
        lane.phase = patch.phase;
      }
      if (finite(patch.progress)) lane.progress = clamp(patch.progress, 0, 1);
      if (finite(patch.rate)) lane.rate = Math.max(0, patch.rate);
      if (typeof patch.active === 'boolean') lane.active = patch.active;
    },
    setLayout(name) {
      if (name !== 'ignite' && name !== 'side' && name !== 'mini') return;
      world.layout = name;
      if (name === 'mini') dropComets(world);
    },
    setCore(patch) {
      if (!patch) return;
      if (finite(patch.progress)) core.progress = clamp(patch.progress, 0, 1);
      if (typeof patch.ready === 'boolean') core.ready = patch.ready;
    },
    burst(rgb = MINT) {
      const c = Array.isArray(rgb) && rgb.length === 3 && rgb.every(finite) ? rgb.map((v) => clamp(v, 0, 255)) : MINT;
      const now = clock();
      bursts.push({ at: now, rgb: c }, { at: now + 200, rgb: BONE });
      core.flash = 1;
    },
    ignite() {
      introAt = clock();
      for (const lane of lanes) scatter(lane);
    },
    resize() {
      measure();
    },
  };
  Object.defineProperty(api, 'stats', {
    enumerable: false,
    get: () => ({ comets: live.length, cap, quality }),
  });
  return api;
}
