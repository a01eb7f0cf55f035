// The installer scene's field: every lane a glowing point on a slowly
// turning ring around the core. Download throughput streams into the core
// as additive comets; an installing lane sends a shuttle to the core and
// back; a finished lane locks in with a bone ring; the core grows with the
// progress, turns mint when ready and sends out bursts.
//
// The field keeps nothing of its own: each step below draws from and moves
// the scene's `world` (made by createScene in scene.js): its size, layout
// and ring (`cur`, `rotation`), its lanes and core, the comets in flight and
// their pool, the bursts, the glow sprites made so far, and the field's
// context. scene.js runs the steps in order on each frame.
//
// Uses scene_sky.js (the palette and easing).
import { BONE, MINT, VIOLET, clamp, easeOut, rgba, smooth } from './scene_sky.js';

export const LANE_COLORS = Object.freeze({
  anchor: '#E9C46A', coder: '#9BC995', swift: '#6FA8DC', fast: '#4CC3D9',
  verifier: '#D4576B', deep: '#8B6CC1', reasoner: '#B57EDC', local: '#3D9B8F',
  generalist: '#5FBFA8', flash: '#E07A5F', workhorse: '#F2A65A', vision: '#D98E73',
});

const DONE_DOT = '#F4F1EA';
const ERROR_COLOR = '#D4576B';

// A lane's colour as given ("#rrggbb"), else the anchor's, with its RGB.
export function parseHex(text) {
  const m = /^#([0-9a-f]{6})$/i.exec(typeof text === 'string' ? text : '');
  const hex = m ? m[1] : LANE_COLORS.anchor.slice(1);
  return { color: `#${hex}`, rgb: [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) };
}

// A round glow of one colour, made once per colour and scene.
function sprite(world, rgb) {
  const key = rgb.join(',');
  let c = world.sprites.get(key);
  if (!c) {
    c = world.doc.createElement('canvas');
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
    world.sprites.set(key, c);
  }
  return c;
}

// Where a lane drifts from during the intro, around the core.
export function scatter(lane) {
  const a = Math.random() * Math.PI * 2;
  const radius = 50 + Math.random() * 170;
  lane.sx = Math.cos(a) * radius;
  lane.sy = Math.sin(a) * radius * 0.8;
  lane.sa = Math.random() * Math.PI * 2;
}

export function dropComets(world) {
  const { live, pool } = world;
  while (live.length) pool.push(live.pop());
}

export function spawn(world, lane) {
  const c = world.pool.pop() || {};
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
  world.live.push(c);
}

// Comets a lane sends per second.
export function emissionRate(world, lane) {
  switch (lane.phase) {
    case 'fetching': return clamp(5 + 1.1 * (lane.rate / 1e6), 5, 95);
    case 'unpacking': return 26;
    case 'verifying': return 8;
    case 'done': return 0.35;
    case 'idle': return world.layout === 'mini' ? 0 : 0.5;
    default: return 0;
  }
}

// Each lane on the ring (or on its way there from where it was scattered,
// in the intro's first 1.3 s), with its depth's scale and alpha.
export function placeLanes(world, intro) {
  const { lanes, rotation, reduced } = world;
  const n = lanes.length;
  const { cx, cy, rx, ry, s } = world.cur;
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

// Moves the comets on (one that arrives feeds the core's flash and goes
// back to the pool), then strokes them, one path per colour.
export function drawComets(world, dt) {
  const { ctx, live, pool, core } = world;
  const { cx, cy, s } = world.cur;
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

// The intro's web between nearby lanes, fading out by 2.6 s.
export function drawEdges(world, intro) {
  const { ctx, lanes } = world;
  if (world.reduced || intro >= 2600 || lanes.length < 2) return;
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

// Each lane: an outline when it is not chosen; else its tether to the core,
// its glow, its dot and the ring of its phase (progress, dashes while it
// installs, bone when done, red on error).
export function drawLanes(world, t) {
  const { ctx, lanes, reduced } = world;
  const { cx, cy } = world.cur;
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
    ctx.drawImage(sprite(world, lane.rgb), lane.x - glow / 2, lane.y - glow / 2, glow, glow);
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

// A shuttle for each installing lane, out to the lane and back to the core.
export function drawShuttles(world, dt) {
  const { ctx, lanes, reduced } = world;
  const { cx, cy, s } = world.cur;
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

// The core (its glow and dot easing towards the progress, the mint of a
// ready core), its progress ring once there is one to show, and the bursts
// under way. Answers the ring's radius (the page places its label below).
export function drawCore(world, t, dt, intro, now) {
  const { ctx, core, bursts, reduced, W, H } = world;
  const { cx, cy, s } = world.cur;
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
    ctx.drawImage(sprite(world, core.mint > 0.5 ? MINT : VIOLET), cx - glow / 2, cy - glow / 2, glow, glow);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = rgba(BONE, 1);
    ctx.beginPath();
    ctx.arc(cx, cy, (5.5 + 3.5 * p) * k, 0, Math.PI * 2);
    ctx.fill();
  }
  const ring = 30 * s + 4;
  if (world.layout !== 'ignite' || core.progress > 0) {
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
