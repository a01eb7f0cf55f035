// The installer scene's palette and easing, and its sky: nebulae and stars
// drawn once into an offscreen layer at each size of the window, with the
// twinkling stars (about a fifth of them) drawn over that layer.
//
// The sky keeps nothing of its own: it draws from and into the scene's
// `world` (made by createScene in scene.js): its size and pixel ratio, its
// layout, whether motion is reduced, the sky canvas and its context, and the
// layer and twinklers that buildSky leaves there.
//
// Uses nothing else; scene_field.js and scene.js use its palette.

export const VIOLET = [178, 151, 255];
export const MINT = [159, 224, 179];
export const BONE = [232, 228, 218];
const SKY = '#05060A';

export const rgba = (c, a) => `rgba(${c[0]},${c[1]},${c[2]},${a})`;
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const easeOut = (x) => 1 - (1 - clamp(x, 0, 1)) ** 3;
export const smooth = (x) => x * x * (3 - 2 * x);
export const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// The still sky at the world's size: a layer the size of the sky canvas,
// and the stars that twinkle over it (drawn each time by drawSky).
export function buildSky(world) {
  const { doc, sky, W, H, dpr } = world;
  const skyLayer = doc.createElement('canvas');
  world.skyLayer = skyLayer;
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
  const twinklers = [];
  world.twinklers = twinklers;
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

// The sky at time `now`: the still layer, then the twinklers (none in the
// corner pill; still ones while motion is reduced).
export function drawSky(world, now) {
  const { skyLayer, skyCtx, W, H } = world;
  if (!skyLayer) return;
  skyCtx.globalCompositeOperation = 'source-over';
  skyCtx.globalAlpha = 1;
  skyCtx.drawImage(skyLayer, 0, 0, W, H);
  if (world.layout === 'mini') return;
  const t = now / 1000;
  for (const s of world.twinklers) {
    const swing = world.reduced ? 1 : 0.55 + 0.45 * Math.sin(s.ph + t * s.w);
    skyCtx.fillStyle = rgba(s.rgb, s.a * swing);
    skyCtx.beginPath();
    skyCtx.arc(s.x, s.y, s.r, 0, Math.PI * 2);
    skyCtx.fill();
  }
}
