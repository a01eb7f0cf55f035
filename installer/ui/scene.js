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

export const LANE_COLORS = Object.freeze({
  anchor: '#E9C46A', coder: '#9BC995', swift: '#6FA8DC', fast: '#4CC3D9',
  verifier: '#D4576B', deep: '#8B6CC1', reasoner: '#B57EDC', local: '#3D9B8F',
  generalist: '#5FBFA8', flash: '#E07A5F', workhorse: '#F2A65A', vision: '#D98E73',
});

const VIOLET = [178, 151, 255];
const MINT = [159, 224, 179];
const BONE = [232, 228, 218];
const SKY = '#05060A';
const DONE_DOT = '#F4F1EA';
const ERROR_COLOR = '#D4576B';
// The most lanes the ring draws; the page places labels for no more.
export const LANE_LIMIT = 64;
const PHASES = new Set(['idle', 'queued', 'fetching', 'unpacking', 'verifying', 'waiting', 'installing',
  'configuring', 'done', 'error', 'skipped']);
const TARGET_MS = 9;

const rgba = (c, a) => `rgba(${c[0]},${c[1]},${c[2]},${a})`;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const easeOut = (x) => 1 - (1 - clamp(x, 0, 1)) ** 3;
const smooth = (x) => x * x * (3 - 2 * x);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

function parseHex(text) {
  const m = /^#([0-9a-f]{6})$/i.exec(typeof text === 'string' ? text : '');
  const hex = m ? m[1] : LANE_COLORS.anchor.slice(1);
  return { color: `#${hex}`, rgb: [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) };
}

export function createScene({ sky, field, onFrame, colLeft = 524 } = {}) {
  const doc = field.ownerDocument;
  const win = doc.defaultView;
  const clock = () => win.performance.now();
  const skyCtx = sky.getContext('2d');
  const ctx = field.getContext('2d');
  const motionQuery = win.matchMedia ? win.matchMedia('(prefers-reduced-motion: reduce)') : null;
  let reduced = !!(motionQuery && motionQuery.matches);
  if (motionQuery && motionQuery.addEventListener) {
    motionQuery.addEventListener('change', (e) => { reduced = e.matches; });
  }

  let W = 0;
  let H = 0;
  let dpr = 1;
  let quality = 1;
  let cap = 700;
  let avgMs = 4;
  let slowFor = 0;
  let layout = 'ignite';
  const cur = { cx: 0, cy: 0, rx: 0, ry: 0, s: 1 };
  let rotation = 0;
  let introAt = clock();
  let last = null;
  let lastSky = -Infinity;
  let raf = 0;
  let measurePending = false;
  const lanes = [];
  const byId = new Map();
  const core = { progress: 0, shown: 0, ready: false, flash: 0, mint: 0 };
  const pool = [];
  const live = [];
  const bursts = [];
  const sprites = new Map();
  let skyLayer = null;
  let twinklers = [];

  const leftEdge = () => {
    const v = typeof colLeft === 'function' ? colLeft() : colLeft;
    return finite(v) ? v : 524;
  };

  function targetOf(name) {
    if (name === 'mini') return { cx: 48, cy: H / 2, rx: 27, ry: 19, s: 0.42 };
    if (name === 'side') {
      const rx = clamp((W - leftEdge() - 2 * 150 - 20) / 2, 105, 250);
      return { cx: leftEdge() + 150 + rx, cy: H * 0.47, rx, ry: Math.max(rx * 0.62, 86), s: rx < 140 ? 0.9 : 1 };
    }
    const rx = clamp(W * 0.17, 140, 230);
    return { cx: W / 2, cy: H * 0.4, rx, ry: rx * 0.62, s: 1 };
  }

  function sprite(rgb) {
    const key = rgb.join(',');
    let c = sprites.get(key);
    if (!c) {
      c = doc.createElement('canvas');
      c.width = 128;
      c.height = 128;
      const g = c.getContext('2d');
      const grad = g.createRadialGradient(64, 64, 0, 64, 64, 64);
      grad.addColorStop(0, rgba(rgb, 1));
      grad.addColorStop(0.18, rgba(rgb, 0.55));
      grad.addColorStop(0.45, rgba(rgb, 0.14));
      grad.addColorStop(1, rgba(rgb, 0));
      g.fillStyle = grad;
      g.fillRect(0, 0, 128, 128);
      sprites.set(key, c);
    }
    return c;
  }

  function buildSky() {
    skyLayer = doc.createElement('canvas');
    skyLayer.width = sky.width;
    skyLayer.height = sky.height;
    const g = skyLayer.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.fillStyle = SKY;
    g.fillRect(0, 0, W, H);
    const nebula = (x, y, w, h, rgb, a) => {
      g.save();
      g.translate(x, y);
      g.scale(w / 2, h / 2);
      const grad = g.createRadialGradient(0, 0, 0, 0, 0, 1);
      grad.addColorStop(0, rgba(rgb, a));
      grad.addColorStop(1, rgba(rgb, 0));
      g.fillStyle = grad;
      g.beginPath();
      g.arc(0, 0, 1, 0, Math.PI * 2);
      g.fill();
      g.restore();
    };
    nebula(0.62 * W, 0.34 * H, 1100, 600, VIOLET, 0.2);
    nebula(0.08 * W, 0.88 * H, 700, 420, [94, 106, 210], 0.1);
    nebula(0.94 * W, 0.12 * H, 600, 400, MINT, 0.08);
    const colors = [VIOLET, [150, 170, 255], [255, 255, 255]];
    twinklers = [];
    const count = Math.floor((W * H) / 9000);
    for (let i = 0; i < count; i += 1) {
      const star = {
        x: Math.random() * W, y: Math.random() * H, r: Math.random() < 0.12 ? 1.3 : 0.7,
        rgb: colors[Math.floor(Math.random() * 3)], a: 0.22 + Math.random() * 0.5,
        w: 1.2 + Math.random() * 2.4, ph: Math.random() * Math.PI * 2,
      };
      if (Math.random() < 0.18) twinklers.push(star);
      else {
        g.fillStyle = rgba(star.rgb, star.a);
        g.beginPath();
        g.arc(star.x, star.y, star.r, 0, Math.PI * 2);
        g.fill();
      }
    }
  }

  function measure() {
    const w = field.clientWidth;
    const h = field.clientHeight;
    if (!(w >= 2 && h >= 2)) return false;
    W = w;
    H = h;
    let r = Math.min(win.devicePixelRatio || 1, 2);
    if (W * H * r * r > 3200000) r = Math.sqrt(3200000 / (W * H));
    dpr = Math.max(1, r * quality);
    for (const [canvas, c] of [[sky, skyCtx], [field, ctx]]) {
      canvas.width = Math.round(W * dpr);
      canvas.height = Math.round(H * dpr);
      c.setTransform(dpr, 0, 0, dpr, 0, 0);
    }
    buildSky();
    lastSky = -Infinity;
    Object.assign(cur, targetOf(layout));
    return true;
  }

  function scatter(lane) {
    const a = Math.random() * Math.PI * 2;
    const radius = 50 + Math.random() * 170;
    lane.sx = Math.cos(a) * radius;
    lane.sy = Math.sin(a) * radius * 0.8;
    lane.sa = Math.random() * Math.PI * 2;
  }

  function dropComets() {
    while (live.length) pool.push(live.pop());
  }

  function spawn(lane) {
    const c = pool.pop() || {};
    c.ox = lane.x + (Math.random() * 6 - 3);
    c.oy = lane.y + (Math.random() * 6 - 3);
    c.px = c.ox;
    c.py = c.oy;
    c.x = c.ox;
    c.y = c.oy;
    c.bend = (0.12 + Math.random() * 0.3) * (Math.random() < 0.5 ? -1 : 1);
    c.t = 0;
    c.sp = (0.42 + Math.random() * 0.36) * (lane.phase === 'idle' || lane.phase === 'done' ? 0.6 : 1);
    c.color = lane.color;
    live.push(c);
  }

  function emissionRate(lane) {
    switch (lane.phase) {
      case 'fetching': return clamp(5 + 1.1 * (lane.rate / 1e6), 5, 95);
      case 'unpacking': return 26;
      case 'verifying': return 8;
      case 'done': return 0.35;
      case 'idle': return layout === 'mini' ? 0 : 0.5;
      default: return 0;
    }
  }

  function drawSky(now) {
    if (!skyLayer) return;
    skyCtx.globalCompositeOperation = 'source-over';
    skyCtx.globalAlpha = 1;
    skyCtx.drawImage(skyLayer, 0, 0, W, H);
    if (layout === 'mini') return;
    const t = now / 1000;
    for (const s of twinklers) {
      const swing = reduced ? 1 : 0.55 + 0.45 * Math.sin(s.ph + t * s.w);
      skyCtx.fillStyle = rgba(s.rgb, s.a * swing);
      skyCtx.beginPath();
      skyCtx.arc(s.x, s.y, s.r, 0, Math.PI * 2);
      skyCtx.fill();
    }
  }

  function placeLanes(intro) {
    const n = lanes.length;
    const { cx, cy, rx, ry, s } = cur;
    lanes.forEach((lane, i) => {
      const ang = 0.75 * Math.PI + (i / n) * Math.PI * 2 + rotation;
      const depth = (Math.sin(ang) + 1) / 2;
      let x = cx + Math.cos(ang) * rx;
      let y = cy + Math.sin(ang) * ry;
      if (!reduced && intro < 1300) {
        const drift = lane.sa + intro / 1000;
        const sx = cx + lane.sx + Math.cos(drift) * 6;
        const sy = cy + lane.sy + Math.sin(drift) * 6;
        const p = intro < 300 ? 0 : easeOut((intro - 300) / 900);
        x = sx + (x - sx) * p;
        y = sy + (y - sy) * p;
      }
      lane.x = x;
      lane.y = y;
      lane.ang = ang;
      lane.scale = (0.82 + 0.34 * depth) * s;
      lane.alpha = 0.55 + 0.45 * depth;
    });
  }

  function drawComets(dt) {
    const { cx, cy, s } = cur;
    for (let i = live.length - 1; i >= 0; i -= 1) {
      const c = live[i];
      c.t += c.sp * dt;
      if (c.t >= 1) {
        core.flash = Math.min(1, core.flash + 0.012);
        live[i] = live[live.length - 1];
        live.pop();
        pool.push(c);
        continue;
      }
      const vx = cx - c.ox;
      const vy = cy - c.oy;
      const kx = (c.ox + cx) / 2 - vy * c.bend;
      const ky = (c.oy + cy) / 2 + vx * c.bend;
      const u = 1 - c.t;
      c.px = c.x;
      c.py = c.y;
      c.x = u * u * c.ox + 2 * u * c.t * kx + c.t * c.t * cx;
      c.y = u * u * c.oy + 2 * u * c.t * ky + c.t * c.t * cy;
    }
    if (!live.length) return;
    ctx.globalCompositeOperation = 'lighter';
    ctx.globalAlpha = 0.9;
    ctx.lineWidth = 1.5 * s + 0.2;
    ctx.lineCap = 'round';
    const byColor = new Map();
    for (const c of live) {
      let group = byColor.get(c.color);
      if (!group) byColor.set(c.color, (group = []));
      group.push(c);
    }
    for (const [color, group] of byColor) {
      ctx.strokeStyle = color;
      ctx.beginPath();
      for (const c of group) {
        ctx.moveTo(c.px, c.py);
        ctx.lineTo(c.x, c.y);
      }
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }

  function drawEdges(intro) {
    if (reduced || intro >= 2600 || lanes.length < 2) return;
    const late = intro >= 1200;
    const limit = late ? 120 : 220;
    const fade = intro < 1800 ? 1 : 1 - (intro - 1800) / 800;
    const rgb = late ? [94, 106, 210] : [120, 120, 130];
    ctx.globalCompositeOperation = 'lighter';
    ctx.lineWidth = 1;
    for (let i = 0; i < lanes.length; i += 1) {
      for (let j = i + 1; j < lanes.length; j += 1) {
        const d = Math.hypot(lanes[i].x - lanes[j].x, lanes[i].y - lanes[j].y);
        if (d >= limit) continue;
        ctx.strokeStyle = rgba(rgb, (1 - d / limit) * 0.22 * (late ? 0.4 : 1) * fade);
        ctx.beginPath();
        ctx.moveTo(lanes[i].x, lanes[i].y);
        ctx.lineTo(lanes[j].x, lanes[j].y);
        ctx.stroke();
      }
    }
  }

  function drawLanes(t) {
    const { cx, cy } = cur;
    const TAU = Math.PI * 2;
    for (const lane of lanes) {
      const k = lane.scale;
      ctx.globalAlpha = lane.alpha;
      if (!lane.active) {
        ctx.globalCompositeOperation = 'source-over';
        ctx.strokeStyle = rgba(lane.rgb, 0.5);
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.arc(lane.x, lane.y, 4.2 * k, 0, TAU);
        ctx.stroke();
        continue;
      }
      const done = lane.phase === 'done';
      const busy = lane.phase === 'fetching' || lane.phase === 'unpacking' || lane.phase === 'verifying';
      ctx.globalCompositeOperation = 'lighter';
      if (lane.phase !== 'idle') {
        ctx.strokeStyle = done ? rgba(BONE, 0.12 + 0.04 * Math.sin(1.3 * t + lane.x)) : rgba(lane.rgb, 0.06);
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.moveTo(lane.x, lane.y);
        ctx.lineTo(cx, cy);
        ctx.stroke();
      }
      const glow = (34 + 40 * lane.pulse) * k;
      const base = busy ? 0.32 + 0.14 * Math.sin(4 * t + 0.1 * lane.x) : done ? 0.26 : 0.2;
      ctx.globalAlpha = lane.alpha * Math.min(1, base + 0.6 * lane.pulse);
      ctx.drawImage(sprite(lane.rgb), lane.x - glow / 2, lane.y - glow / 2, glow, glow);
      ctx.globalAlpha = lane.alpha;
      ctx.globalCompositeOperation = 'source-over';
      ctx.fillStyle = done ? DONE_DOT : lane.phase === 'error' ? ERROR_COLOR : lane.color;
      ctx.beginPath();
      ctx.arc(lane.x, lane.y, (done ? 3.2 : 3.6) * k, 0, TAU);
      ctx.fill();
      const r = 9 * k;
      ctx.lineWidth = 1.2;
      if (busy || lane.phase === 'waiting' || lane.phase === 'queued') {
        ctx.strokeStyle = rgba(lane.rgb, 0.18);
        ctx.beginPath();
        ctx.arc(lane.x, lane.y, r, 0, TAU);
        ctx.stroke();
        if (lane.progress > 0) {
          ctx.strokeStyle = lane.color;
          ctx.beginPath();
          ctx.arc(lane.x, lane.y, r, -Math.PI / 2, -Math.PI / 2 + lane.progress * TAU);
          ctx.stroke();
        }
      } else if (lane.phase === 'installing' || lane.phase === 'configuring') {
        ctx.strokeStyle = lane.color;
        ctx.setLineDash([3, 4]);
        ctx.lineDashOffset = reduced ? 0 : -t * 18;
        ctx.beginPath();
        ctx.arc(lane.x, lane.y, r, 0, TAU);
        ctx.stroke();
        ctx.setLineDash([]);
      } else if (done) {
        ctx.strokeStyle = rgba(BONE, 0.85);
        ctx.beginPath();
        ctx.arc(lane.x, lane.y, (7 + 10 * lane.pulse) * k, 0, TAU);
        ctx.stroke();
      } else if (lane.phase === 'error') {
        ctx.strokeStyle = ERROR_COLOR;
        ctx.beginPath();
        ctx.arc(lane.x, lane.y, r, 0, TAU);
        ctx.stroke();
      }
    }
    ctx.globalAlpha = 1;
  }

  function drawShuttles(dt) {
    const { cx, cy, s } = cur;
    const hw = 3.2 * s + 0.6;
    const hh = 1.6 * hw;
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = rgba(BONE, 0.95);
    for (const lane of lanes) {
      if (!lane.active || (lane.phase !== 'installing' && lane.phase !== 'configuring')) continue;
      if (!reduced) lane.scribe = (lane.scribe + dt * 0.75) % 2;
      const outward = lane.scribe < 1;
      const u = smooth(outward ? lane.scribe : lane.scribe - 1);
      const [ax, ay, bx, by] = outward ? [cx, cy, lane.x, lane.y] : [lane.x, lane.y, cx, cy];
      const kx = (ax + bx) / 2 - (by - ay) * 0.18;
      const ky = (ay + by) / 2 + (bx - ax) * 0.18;
      const v = 1 - u;
      const x = v * v * ax + 2 * v * u * kx + u * u * bx;
      const y = v * v * ay + 2 * v * u * ky + u * u * by;
      ctx.beginPath();
      ctx.moveTo(x, y - hh);
      ctx.lineTo(x + hw, y);
      ctx.lineTo(x, y + hh);
      ctx.lineTo(x - hw, y);
      ctx.closePath();
      ctx.fill();
    }
  }

  function drawCore(t, dt, intro, now) {
    const { cx, cy, s } = cur;
    core.shown += (core.progress - core.shown) * (1 - 0.92 ** (dt * 60));
    core.flash *= 0.94 ** (dt * 60);
    core.mint += ((core.ready ? 1 : 0) - core.mint) * (1 - 0.96 ** (dt * 60));
    if (reduced) core.shown = core.progress;
    const breathe = reduced ? 1 : 1 + 0.04 * Math.sin(1.1 * t);
    const grow = reduced ? 1 : easeOut((intro - 500) / 900);
    const p = core.shown;
    const k = s * breathe * grow;
    if (k > 0) {
      const glow = (110 + 70 * p + 60 * core.flash + 40 * core.mint) * k;
      ctx.globalCompositeOperation = 'lighter';
      ctx.globalAlpha = Math.min(0.9, 0.32 + 0.22 * p + 0.25 * core.flash);
      ctx.drawImage(sprite(core.mint > 0.5 ? MINT : VIOLET), cx - glow / 2, cy - glow / 2, glow, glow);
      ctx.globalAlpha = 1;
      ctx.globalCompositeOperation = 'source-over';
      ctx.fillStyle = rgba(BONE, 1);
      ctx.beginPath();
      ctx.arc(cx, cy, (5.5 + 3.5 * p) * k, 0, Math.PI * 2);
      ctx.fill();
    }
    const ring = 30 * s + 4;
    if (layout !== 'ignite' || core.progress > 0) {
      ctx.globalCompositeOperation = 'source-over';
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = rgba(BONE, 0.1);
      ctx.beginPath();
      ctx.arc(cx, cy, ring, 0, Math.PI * 2);
      ctx.stroke();
      if (p > 0) {
        ctx.strokeStyle = rgba(core.ready ? MINT : VIOLET, 0.9);
        ctx.beginPath();
        ctx.arc(cx, cy, ring, -Math.PI / 2, -Math.PI / 2 + p * Math.PI * 2);
        ctx.stroke();
      }
    }
    const side = Math.max(W, H);
    for (let i = bursts.length - 1; i >= 0; i -= 1) {
      const age = now - bursts[i].at;
      if (age >= 1100) {
        bursts.splice(i, 1);
        continue;
      }
      if (age < 0) continue;
      const f = easeOut(age / 1100);
      ctx.strokeStyle = rgba(bursts[i].rgb, 0.6 * (1 - age / 1100));
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.ellipse(cx, cy, f * side * 0.5, f * side * 0.36, 0, 0, Math.PI * 2);
      ctx.stroke();
    }
    return ring;
  }

  function frame() {
    raf = 0;
    if (doc.hidden) return;
    schedule();
    if (W < 2 || H < 2) {
      if (!measure()) return;
    }
    const now = clock();
    const elapsed = last === null ? 0 : Math.max(0, (now - last) / 1000);
    last = now;
    const glide = Math.min(elapsed, 1);
    const dt = Math.min(elapsed, 0.1);
    const started = clock();

    const target = targetOf(layout);
    const g = reduced ? 1 : 1 - (1 - 0.075) ** (glide * 60);
    for (const key of ['cx', 'cy', 'rx', 'ry', 's']) cur[key] += (target[key] - cur[key]) * g;
    if (!reduced) rotation += dt * (layout === 'side' ? 0.022 : 0.04);
    const intro = now - introAt;
    const t = reduced ? 0 : now / 1000;

    if (now - lastSky >= 40) {
      lastSky = now;
      drawSky(now);
    }
    ctx.globalCompositeOperation = 'destination-out';
    ctx.globalAlpha = 1;
    ctx.fillStyle = `rgba(0,0,0,${1 - (1 - (layout === 'mini' ? 0.3 : 0.17)) ** (dt * 60)})`;
    ctx.fillRect(0, 0, W, H);

    placeLanes(intro);
    for (const lane of lanes) {
      lane.pulse *= 0.95 ** (dt * 60);
      if (!lane.active || reduced) continue;
      lane.emit += emissionRate(lane) * dt;
      while (lane.emit >= 1) {
        lane.emit -= 1;
        if (live.length < cap) spawn(lane);
      }
    }
    drawComets(dt);
    drawEdges(intro);
    drawLanes(t);
    drawShuttles(dt);
    const ring = drawCore(t, dt, intro, now);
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
      layout = name;
      if (name === 'mini') dropComets();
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
