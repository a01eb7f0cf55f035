// Lanes as the field's anchors: the six demo lanes, and the roster that the
// page hands over (records or plain ids, from the desk: untrusted).

export const MAX_LANES = 64;
const MAX_ID = 64;
const MAX_MODEL = 128;
const HEX = /^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})$/;

export const EMITTERS = Object.freeze([
  Object.freeze({ lane: 'workhorse', hex: '#F2A65A' }),
  Object.freeze({ lane: 'anchor', hex: '#E9C46A' }),
  Object.freeze({ lane: 'reasoner', hex: '#B57EDC' }),
  Object.freeze({ lane: 'generalist', hex: '#5FBFA8' }),
  Object.freeze({ lane: 'swift', hex: '#6FA8DC' }),
  Object.freeze({ lane: 'verifier', hex: '#D4576B' }),
]);

// A lane id as text: strings and finite numbers, at most MAX_ID characters;
// anything else is no id.
export function laneId(v) {
  if (typeof v === 'number' && Number.isFinite(v)) v = String(v);
  if (typeof v !== 'string') return null;
  const id = v.trim().slice(0, MAX_ID);
  return id ? id : null;
}

export function safeHex(v) {
  return typeof v === 'string' && HEX.test(v) ? v.toUpperCase() : null;
}

// A colour of the lane's own for a lane that came without one: the demo
// colour for a demo lane's name, else a hue from a hash of the id, so a lane
// keeps its colour when the roster around it changes.
export function colourOf(id) {
  for (const e of EMITTERS) if (e.lane === id) return e.hex;
  let h = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) {
    h ^= id.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return hslHex((h % 360) / 360, 0.55, 0.64);
}

function hslHex(h, s, l) {
  const f = (n) => {
    const k = (n + h * 12) % 12;
    const c = l - s * Math.min(l, 1 - l) * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(c * 255).toString(16).padStart(2, '0');
  };
  return `#${f(0)}${f(8)}${f(4)}`.toUpperCase();
}

export function demoRoster() {
  return EMITTERS.map((e) => ({ id: e.lane, hex: e.hex, model: null }));
}

// The roster from the page's list: null, a non-list or an empty list give the
// demo lanes; entries without a usable id and repeated ids are dropped; at
// most MAX_LANES lanes.
export function rosterOf(list) {
  if (!Array.isArray(list) || list.length === 0) return demoRoster();
  const out = [];
  const seen = new Set();
  for (const item of list) {
    if (out.length >= MAX_LANES) break;
    const rec = item !== null && typeof item === 'object' && !Array.isArray(item);
    const id = laneId(rec ? item.id : item);
    if (id === null || seen.has(id)) continue;
    seen.add(id);
    const hex = (rec && (safeHex(item.color) || safeHex(item.hex))) || colourOf(id);
    const model = rec && typeof item.model === 'string' && item.model ? item.model.slice(0, MAX_MODEL) : null;
    out.push({ id, hex, model });
  }
  return out.length ? out : demoRoster();
}
