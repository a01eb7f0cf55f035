// A job's event timeline and its fold into what the field shows. Events come
// from the desk and are untrusted: each is reduced to the few fields the
// fold reads, and one without the fields its type needs is skipped.
import { EMITTERS, laneId } from './roster.js';

export const MAX_EVENTS = 50000;
const MAX_TEXT = 64;
const MAX_GROUPS = 1000;
const MAX_MEMBERS = 5000;

function text(v, max = MAX_TEXT) {
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return typeof v === 'string' && v ? v.slice(0, max) : null;
}
function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}
function count(v) {
  const n = num(v);
  return n === null ? 0 : Math.max(0, Math.min(1e9, Math.floor(n)));
}

// The event reduced to the fields the fold reads, or null when it cannot be
// used. `jobId` stands in for an attempt's missing "job_id".
export function cleanEvent(ev, jobId) {
  if (ev === null || typeof ev !== 'object' || Array.isArray(ev)) return null;
  const t = typeof ev.t === 'string' ? ev.t : null;
  if (!t || t.length > MAX_TEXT) return null;
  const out = { t, ts: num(ev.ts) };
  const lane = laneId(ev.lane);
  if (lane !== null) out.lane = lane;
  const seq = num(ev.seq);
  if (seq !== null) out.seq = seq;
  const job = text(ev.job_id) ?? (jobId ?? null);
  if (job !== null) out.job = job;
  switch (t) {
    case 'attempt':
      if (seq === null || lane === null) return null;
      break;
    case 'attempt_deleted':
      if (seq === null) return null;
      break;
    case 'groups':
    case 'recluster':
      out.groups = groupsOf(ev.groups ?? ev.clusters);
      if (!out.groups) return null;
      break;
    case 'transform':
    case 'media':
    case 'refine_head':
    case 'make_deleted':
      out.make = text(ev.make_id) ?? text(ev.id);
      if (t === 'make_deleted' && out.make === null) return null;
      break;
    case 'lane':
      if (lane === null) return null;
      out.state = text(ev.state);
      if (ev.enabled === false) out.state = 'off';
      break;
    case 'outcome':
    case 'done':
      out.verdict = text(ev.verdict);
      break;
    case 'enrich_progress':
      out.scribes = { active: count(ev.active), pending: count(ev.pending), cap: num(ev.cap) === null ? null : count(ev.cap) };
      break;
    default:
      break;
  }
  return out;
}

// Cluster membership: a list of groups, each a list of attempt seqs or a
// record with "seqs" or "members".
function groupsOf(v) {
  if (!Array.isArray(v)) return null;
  const out = [];
  let members = 0;
  for (const g of v.slice(0, MAX_GROUPS)) {
    const list = Array.isArray(g) ? g : g && typeof g === 'object' ? (Array.isArray(g.seqs) ? g.seqs : g.members) : null;
    if (!Array.isArray(list)) continue;
    const seqs = [];
    for (const s of list) {
      if (members >= MAX_MEMBERS) break;
      const n = num(s);
      if (n !== null) { seqs.push(n); members++; }
    }
    if (seqs.length) out.push(seqs);
  }
  return out;
}

export function cleanEvents(list, jobId) {
  if (!Array.isArray(list)) return [];
  const out = [];
  const from = Math.max(0, list.length - MAX_EVENTS * 2);
  for (let i = from; i < list.length; i++) {
    const e = cleanEvent(list[i], jobId);
    if (e) out.push(e);
  }
  return out.length > MAX_EVENTS ? out.slice(out.length - MAX_EVENTS) : out;
}

const SILENT_STATES = new Set(['silent', 'error', 'failed', 'unconfigured', 'down']);
const OFF_STATES = new Set(['off', 'disabled', 'hidden']);

export const attemptKey = (job, seq) => `${job ?? ''}\n${seq}`;

// What the events up to a point leave on the field. Folding an event costs
// in proportion to that event: an attempt's cluster is not stored on it but
// read from an index of the current groups, built once per groups event when
// first asked. Attempt, make and scribe records are never changed once made,
// so a snapshot shares them and copies only the collections that hold them.
export class Fold {
  constructor() { this.reset(); }

  reset() {
    this.upto = 0;
    this.attempts = new Map(); // key → { seq, job, lane, order }
    this.order = 0;
    this.groups = [];
    this.index = null; // seq → its first group in `groups`, once asked
    this.makes = new Map();
    this.makeSeq = 0;
    this.verdict = null;
    this.silent = new Set();
    this.off = new Set();
    this.generating = new Set();
    this.scribes = { active: 0, pending: 0, cap: null };
  }

  apply(e) {
    this.upto++;
    switch (e.t) {
      case 'attempt': {
        const key = attemptKey(e.job, e.seq);
        if (!this.attempts.has(key)) this.attempts.set(key, { seq: e.seq, job: e.job ?? null, lane: e.lane, order: this.order++ });
        this.generating.delete(e.lane);
        break;
      }
      case 'attempt_deleted':
        this.attempts.delete(attemptKey(e.job, e.seq));
        break;
      case 'turn':
      case 'progress':
        if (e.lane !== undefined && !this.off.has(e.lane)) this.generating.add(e.lane);
        break;
      case 'groups':
      case 'recluster':
        this.groups = e.groups;
        this.index = null;
        break;
      case 'transform':
      case 'media':
      case 'refine_head':
        this.makes.set(e.make ?? `#${this.makeSeq}`, { seq: e.seq ?? null });
        this.makeSeq++;
        break;
      case 'make_deleted':
        this.makes.delete(e.make);
        break;
      case 'lane':
        this.silent.delete(e.lane);
        this.off.delete(e.lane);
        if (SILENT_STATES.has(e.state)) this.silent.add(e.lane);
        else if (OFF_STATES.has(e.state)) this.off.add(e.lane);
        if (SILENT_STATES.has(e.state) || OFF_STATES.has(e.state)) this.generating.delete(e.lane);
        break;
      case 'error':
        if (e.lane !== undefined) { this.silent.add(e.lane); this.generating.delete(e.lane); }
        break;
      case 'outcome':
        if (e.verdict !== null) this.verdict = e.verdict;
        break;
      case 'done':
        if (e.verdict !== null) this.verdict = e.verdict;
        this.generating.clear();
        break;
      case 'enrich_progress':
        this.scribes = e.scribes;
        break;
      default:
        break;
    }
  }

  // The cluster of an attempt's seq: the first group that lists it, or -1.
  clusterOf(seq) {
    if (this.index === null) {
      this.index = new Map();
      this.groups.forEach((g, i) => {
        for (const s of g) if (!this.index.has(s)) this.index.set(s, i);
      });
    }
    const i = this.index.get(seq);
    return i === undefined ? -1 : i;
  }

  clusterCount() {
    return this.groups.length;
  }

  // How many entries a snapshot copies.
  size() {
    return this.attempts.size + this.makes.size + this.silent.size + this.off.size + this.generating.size;
  }

  snapshot() {
    return {
      upto: this.upto, attempts: new Map(this.attempts), order: this.order, groups: this.groups, index: this.index,
      makes: new Map(this.makes), makeSeq: this.makeSeq, verdict: this.verdict,
      silent: new Set(this.silent), off: new Set(this.off), generating: new Set(this.generating), scribes: this.scribes,
      size: this.size(),
    };
  }

  // Back (or forward) to a snapshot, which stays as it was.
  restore(s) {
    this.upto = s.upto;
    this.attempts = new Map(s.attempts);
    this.order = s.order;
    this.groups = s.groups;
    this.index = s.index;
    this.makes = new Map(s.makes);
    this.makeSeq = s.makeSeq;
    this.verdict = s.verdict;
    this.silent = new Set(s.silent);
    this.off = new Set(s.off);
    this.generating = new Set(s.generating);
    this.scribes = s.scribes;
  }
}

// The ambient demo night: a fixed pseudo-random timeline over the six demo
// lanes, the same on every load.
export function demoTimeline() {
  let s = 0x0f1e1d;
  const rand = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const lanes = EMITTERS.map((e) => e.lane);
  const events = [];
  let ts = 1_700_000_000;
  let seq = 0;
  events.push({ t: 'stage', ts, stage: 'race' });
  for (let round = 0; round < 6; round++) {
    for (const lane of lanes) {
      ts += 1 + Math.floor(rand() * 3);
      events.push({ t: 'turn', ts, lane });
      if (rand() < 0.85) {
        ts += 1 + Math.floor(rand() * 2);
        events.push({ t: 'attempt', ts, lane, seq: ++seq, job_id: '__ambient' });
      }
    }
    if (round === 3) {
      const groups = [[], [], []];
      for (let i = 1; i <= seq; i++) groups[Math.floor(rand() * 3)].push(i);
      events.push({ t: 'groups', ts: ++ts, groups });
    }
  }
  events.push({ t: 'transform', ts: ++ts, make_id: 'demo-make', seq: 1 });
  events.push({ t: 'outcome', ts: ++ts, verdict: 'converging' });
  return cleanEvents(events, '__ambient');
}
