// The installer page's state (S) and what reads it: the manifest's
// components by id and group, the snapshot's entries by id and whether each
// one's bytes are moving, the texts that need the manifest (a component's
// name, a failure's text), the toast, the selection and the plan it makes
// (with the bridge's prefetch and deselect that follow it), and which act
// shows.
//
// Uses texts.js and bridge.js (COMPONENT_LIMIT).
import { COMPONENT_LIMIT } from './bridge.js';
import { NAME_MAX, TEXT_MAX, URL_MAX, arr, clip, finite, obj, str } from './texts.js';

export const S = {
  be: null, info: null, m: null, prof: null, ci: new Map(), sel: new Set(), act: 'ignite', snap: null,
  startedAt: 0, introAt: 0, coreReady: false, allDone: false, launched: false, modelsDir: '',
  bootModelsDir: '', bootAt: 0, scene: null, lanes: [], drawerOpen: false, committing: false,
  readyShown: false, missionSaved: false, missionWindow: 'quiet', coreOk: true, coreFailed: [],
  tabsDone: new Set(), laneEls: new Map(), mini: false, readyVisible: false, hasStore: false,
  comps: [], byId: new Map(), groups: new Map(), snapById: new Map(), selVersion: 0, resCache: null,
  lanesBeyond: 0, drawerDirty: true, doneMain: 'launch', drawer: null, rowList: [], rowsView: null,
  flow: new Map(),
};

export const $ = (id) => document.getElementById(id);

export const brand = () => obj(S.m && S.m.brand);
export const comps = () => S.comps;
export const comp = (id) => S.byId.get(id);
export const nameOf = (id) => clip(str(obj(comp(id)).name) || id, NAME_MAX);
export const ORVALIS = 'Orvalis';

// The manifest's components by id (the first of an id wins) and by group.
export function indexComponents() {
  S.comps = arr(S.m && S.m.components).filter((c) => c && typeof c.id === 'string');
  S.byId = new Map();
  S.groups = new Map();
  for (const c of S.comps) {
    if (!S.byId.has(c.id)) S.byId.set(c.id, c);
    if (typeof c.group === 'string') {
      if (!S.groups.has(c.group)) S.groups.set(c.group, []);
      S.groups.get(c.group).push(c);
    }
  }
  S.hasStore = S.comps.some((c) => arr(c.artifacts).some((a) => obj(a).method === 'store'));
}

// A snapshot's entries by component id, at most one per component.
export function indexSnapshot(snap) {
  const byId = new Map();
  for (const e of arr(snap && snap.comps).slice(0, COMPONENT_LIMIT)) {
    if (e && typeof e.id === 'string' && !byId.has(e.id)) byId.set(e.id, e);
  }
  return byId;
}

// When each component's bytes last moved, by the page's clock. A download
// whose bytes have not moved for STALL_MS is not flowing (a dropped
// connection waiting to be tried again, a server that went quiet): the
// engine's rate for it only fades then, and a time left worked out from
// that rate would grow while nothing comes, so none is shown.
const STALL_MS = 2000;
export function noteFlow(byId) {
  const now = Date.now();
  for (const [id, e] of byId) {
    const done = finite(e.done) ? e.done : 0;
    const f = S.flow.get(id);
    if (!f) S.flow.set(id, { done, at: now });
    else if (f.done !== done) {
      f.done = done;
      f.at = now;
    }
  }
}
export function flowing(id) {
  const f = S.flow.get(id);
  return !!f && Date.now() - f.at < STALL_MS;
}

// A component's snapshot entry (null before a tick that has it), how far
// its download is, and the entry it counts as until then.
export function entryOf(id) {
  return S.snapById.get(id) || null;
}

export const pctOf = (e) => (finite(e.total) && e.total > 0 && finite(e.done) ? Math.floor((e.done / e.total) * 100) : 0);

// The engine's note beside a fetching component while one of its requests
// is being tried again (its `note` "retrying": "retrying", "retrying (2 of
// 5)") or its server has sent nothing for a while (`note` "waiting":
// "waiting for the server"): its message then; any other message beside
// "fetching" is the component's own from before, whatever its words.
export const NOTES = new Set(['retrying', 'waiting']);
export const retryNote = (e) => (e.phase === 'fetching' && NOTES.has(e.note) ? clip(str(e.msg), NAME_MAX) : '');

// Whether a component in error is so because its download was cancelled (a
// stop, a close): the engine says so (`stopped`), never the text.
export const isStopped = (e) => e.phase === 'error' && e.stopped === true;

// failureText of a component's entry: a cancel reads "stopped" where the
// engine's text says "cancelled" ("{file}: cancelled" reads "stopped ·
// {file}", whole "{file}: stopped").
export function reasonOf(e, id) {
  const msg = str(e.msg);
  return failureText(isStopped(e) && msg.endsWith('cancelled') ? `${msg.slice(0, -'cancelled'.length)}stopped` : msg, id);
}

export const pendingEntry = (id) => ({ id, phase: 'queued', msg: '', done: 0, total: 0, verified: 0, rate: 0, eta: null });

// A failure as the downloader words it puts its reason last: "{file}: {error}"
// with the name of one of the component's files, and within the error,
// "GET {url}: {reason}" (or HEAD, or read) behind an address that a feed can
// make as long as it likes, or "{step} {path}: {reason}" behind a path as
// long as the folders make it (a step of its own on a local file; the
// system's reason holds no ":"). `line` is what a place with room for one
// line shows: the reason first, then where it happened; `whole` keeps the
// engine's order. Both are bounded, an address cut in its middle; any other
// text is both, bounded. (The text is cut to a few times its bound before it
// is read, so a long one costs no more than a short one.) This only lays the
// engine's words out: what to mend comes from its cause, never from them.
const AT_ADDRESS = /^([^]*?)\b(GET|HEAD|read) (\S+): ([^]+)$/;
const AT_PATH = /^(create|open|preallocate|mkdir|finalize|remove|write) (\/[^]*): ([^:]+)$/;
export function failureText(msg, id) {
  const text = clip(str(msg), 4 * TEXT_MAX, 'middle');
  const file = arr(obj(comp(id)).artifacts).map((a) => str(obj(a).file))
    .find((f) => f && text.startsWith(`${f}: `));
  const error = file ? text.slice(file.length + 2) : text;
  const at = file ? `${file}: ` : '';
  const local = AT_PATH.exec(error);
  if (local) {
    const [, step, filePath, reason] = local;
    const where = `${at}${step} ${filePath}`;
    return { line: clip(`${reason} · ${where}`, TEXT_MAX), whole: clip(`${where}: ${reason}`, TEXT_MAX, 'middle') };
  }
  const m = AT_ADDRESS.exec(error);
  if (!m) {
    const whole = clip(text, TEXT_MAX, 'middle');
    return { line: file ? clip(`${error} · ${file}`, TEXT_MAX) : whole, whole };
  }
  const [, head, verb, url, reason] = m;
  const where = `${at}${head}${verb} ${clip(url, URL_MAX, 'middle')}`;
  return { line: clip(`${reason} · ${where}`, TEXT_MAX), whole: clip(`${where}: ${reason}`, TEXT_MAX, 'middle') };
}

// ---------------------------------------------------------------- toast

let toastTimer = 0;
export function toast(text, ms = 3200, sticky = false) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  if (!sticky) toastTimer = setTimeout(() => el.classList.remove('show'), ms);
}

// ---------------------------------------------------------------- selection

// Every change of the selection goes through these two, so that the
// resolved selection is worked out once per change.
export function select(id) {
  if (S.sel.has(id)) return;
  S.sel.add(id);
  S.selVersion += 1;
}

function unselectOnly(id) {
  if (!S.sel.delete(id)) return false;
  S.selVersion += 1;
  return true;
}

export function resolved() {
  if (S.resCache && S.resCache.version === S.selVersion && S.resCache.comps === S.comps) return S.resCache.list;
  const out = new Set();
  const visit = (id, depth) => {
    if (out.has(id) || depth > 64) return;
    const c = comp(id);
    if (!c) return;
    out.add(id);
    for (const r of arr(c.requires)) if (typeof r === 'string') visit(r, depth + 1);
  };
  for (const c of comps()) if (c.required === true) visit(c.id, 0);
  for (const id of S.sel) visit(id, 0);
  const list = comps().filter((c) => out.has(c.id)).map((c) => c.id);
  S.resCache = { version: S.selVersion, comps: S.comps, list, set: new Set(list) };
  return list;
}

export function resolvedSet() {
  resolved();
  return S.resCache.set;
}

export function facts(id) {
  return obj(S.ci.get(id));
}

export function sourceOf(id) {
  const f = facts(id);
  if (f.installed === true) return 'installed';
  const srcs = arr(f.sources).map((s) => str(obj(s).source));
  if (srcs.length && srcs.every((s) => s === 'bundled')) return 'bundled';
  if (srcs.length && srcs.every((s) => s === 'cached' || s === 'bundled')) return 'cached';
  return 'download';
}

export function downloadOf(id) {
  const d = facts(id).download;
  return finite(d) ? d : 0;
}

export function plan() {
  let now = 0;
  let later = 0;
  let bundled = 0;
  for (const id of resolved()) {
    const c = comp(id);
    const f = facts(id);
    if (finite(f.bundled)) bundled += f.bundled;
    if (sourceOf(id) === 'installed') continue;
    if (c.background === true) later += downloadOf(id);
    else now += downloadOf(id);
  }
  return { now, later, bundled };
}

export function fitsOf(id) {
  return facts(id).fits !== false;
}

export function groupMembers(g) {
  return S.groups.get(g) || [];
}

export function bestMember(g) {
  const members = groupMembers(g);
  return members.find((c) => facts(c.id).recommended === true) || members.find((c) => fitsOf(c.id)) ||
    members[members.length - 1];
}

// What the bridge is told as the selection changes; a failed call changes
// nothing (`ignore` is the catch of every call whose failure the page does
// not show).
export const ignore = () => {};

export function prefetch(ids) {
  try {
    Promise.resolve(S.be.prefetch(ids)).catch(ignore);
  } catch {
    // a failed prefetch changes nothing
  }
}

function deselect(id) {
  try {
    Promise.resolve(S.be.deselect(id)).catch(ignore);
  } catch {
    // likewise
  }
}

export function unselect(id) {
  if (!unselectOnly(id)) return;
  deselect(id);
}

// ---------------------------------------------------------------- acts

export function showAct(act) {
  S.act = act;
  for (const id of ['ignite', 'loadout', 'install', 'done']) $(id).classList.toggle('shown', id === act);
  const b = document.body.classList;
  b.toggle('ignite', act === 'ignite');
  b.toggle('side', act !== 'ignite');
  b.toggle('installing', act === 'install' || act === 'done');
}
