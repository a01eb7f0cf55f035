// The installer page: four acts on one document (ignite, loadout, install,
// done), the core-ready card and the corner pill. It talks to the installer
// only through the bridge and draws through the scene.
//
// Every text that comes from the manifest or the machine is escaped before it
// goes into markup (esc); plain texts are set through textContent. Failure
// texts, names in sentences and lists of names are bounded as they are shown
// (failureText, nameList).
//
// A manifest may list up to COMPONENT_LIMIT components (a longer one stops
// the page with a message) and the ring shows up to LANE_LIMIT lanes (the
// rest are in the drawer). Components, groups and snapshot entries are
// looked up through maps made once per boot or tick, so that neither a
// render nor a frame walks the whole list more than once; the drawer and
// the install rows keep only the rows in view in the document (windowedList).
import { COMPONENT_LIMIT, createBridge } from './bridge.js';
import { LANE_COLORS, LANE_LIMIT, createScene } from './scene.js';

// ---------------------------------------------------------------- formats

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const pad2 = (n) => String(n).padStart(2, '0');

function size(bytes) {
  const b = finite(bytes) ? bytes : 0;
  if (b >= 1e9) return b >= 1e10 ? `${Math.round(b / 1e9)} GB` : `${(b / 1e9).toFixed(1)} GB`;
  if (b >= 1e6) return `${Math.round(b / 1e6)} MB`;
  if (b > 0) return `${Math.max(1, Math.round(b / 1e3))} KB`;
  return '0 MB';
}

function rate(bps) {
  const b = finite(bps) ? Math.max(0, bps) : 0;
  return b >= 1e8 ? `${Math.round(b / 1e6)} MB/s` : `${(b / 1e6).toFixed(1)} MB/s`;
}

function eta(seconds) {
  if (!finite(seconds) || seconds < 0) return '';
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))}s`;
  if (seconds < 3600) {
    const r = Math.round(seconds / 5) * 5;
    return `${Math.floor(r / 60)}m ${pad2(r % 60)}s`;
  }
  const r = Math.round(seconds / 60);
  return `${Math.floor(r / 60)}h ${r % 60}m`;
}

function clock(ms) {
  const s = Math.max(0, Math.floor((finite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

function free(gb) {
  if (!finite(gb)) return '—';
  return gb >= 1000 ? `${(gb / 1000).toFixed(1)} TB` : `${Math.round(gb)} GB`;
}

export const formats = Object.freeze({ size, rate, eta, clock, free });

// ---------------------------------------------------------------- outside texts

// How much of a text from outside the page shows: a failure's text
// (TEXT_MAX characters) and an address inside it (URL_MAX), each cut in its
// middle so that its start and its end stay; a name inside a sentence
// (NAME_MAX), cut at its end; and the names that one sentence lists: all of
// them up to NAMES_SHOWN + 1, else the first NAMES_SHOWN and "and {n} more".
const TEXT_MAX = 600;
const URL_MAX = 120;
const NAME_MAX = 80;
const NAMES_SHOWN = 3;

// `text` in at most `max` characters, cut at its 'end' or in its 'middle'
// with an ellipsis, never between the halves of a surrogate pair.
function clip(text, max, where = 'end') {
  if (text.length <= max) return text;
  const head = (n) => text.slice(0, n).replace(/[\uD800-\uDBFF]$/, '');
  if (where === 'end') return `${head(max - 1)}…`;
  const front = Math.ceil((max - 1) / 2);
  const back = text.slice(text.length - (max - 1 - front)).replace(/^[\uDC00-\uDFFF]/, '');
  return `${head(front)}…${back}`;
}

// Names joined into a sentence, each and their number bounded.
function nameList(names, sep = ', ') {
  const shown = names.length <= NAMES_SHOWN + 1 ? names : names.slice(0, NAMES_SHOWN);
  const text = shown.map((n) => clip(n, NAME_MAX)).join(sep);
  return shown.length < names.length ? `${text} and ${names.length - shown.length} more` : text;
}

// A failure as the downloader words it puts its reason last: "{file}: {error}"
// with the name of one of the component's files, and within the error,
// "GET {url}: {reason}" (or HEAD, or read) behind an address that a feed can
// make as long as it likes. `line` is what a place with room for one line
// shows: the reason first, then where it happened; `whole` keeps the
// engine's order. Both are bounded, the address cut in its middle; any other
// text is both, bounded. (The text is cut to a few times its bound before it
// is read, so a long one costs no more than a short one.)
const AT_ADDRESS = /^([^]*?)\b(GET|HEAD|read) (\S+): ([^]+)$/;
function failureText(msg, id) {
  const text = clip(str(msg), 4 * TEXT_MAX, 'middle');
  const file = arr(obj(comp(id)).artifacts).map((a) => str(obj(a).file))
    .find((f) => f && text.startsWith(`${f}: `));
  const error = file ? text.slice(file.length + 2) : text;
  const at = file ? `${file}: ` : '';
  const m = AT_ADDRESS.exec(error);
  if (!m) {
    const whole = clip(text, TEXT_MAX, 'middle');
    return { line: file ? clip(`${error} · ${file}`, TEXT_MAX) : whole, whole };
  }
  const [, head, verb, url, reason] = m;
  const where = `${at}${head}${verb} ${clip(url, URL_MAX, 'middle')}`;
  return { line: clip(`${reason} · ${where}`, TEXT_MAX), whole: clip(`${where}: ${reason}`, TEXT_MAX, 'middle') };
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function esc(v) {
  return String(v ?? '').replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

// ---------------------------------------------------------------- state

const S = {
  be: null, info: null, m: null, prof: null, ci: new Map(), sel: new Set(), act: 'ignite', snap: null,
  startedAt: 0, introAt: 0, coreReady: false, allDone: false, launched: false, modelsDir: '',
  bootModelsDir: '', bootAt: 0, scene: null, lanes: [], drawerOpen: false, committing: false,
  readyShown: false, missionSaved: false, missionWindow: 'quiet', coreOk: true, coreFailed: [],
  tabsDone: new Set(), laneEls: new Map(), mini: false, readyVisible: false, hasStore: false,
  comps: [], byId: new Map(), groups: new Map(), snapById: new Map(), selVersion: 0, resCache: null,
  lanesBeyond: 0, drawerDirty: true, doneMain: 'launch', drawer: null, rowList: [], rowsView: null,
  flow: new Map(),
};

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === 'string' ? v : '');
const arr = (v) => (Array.isArray(v) ? v : []);
const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});
const errText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
const brand = () => obj(S.m && S.m.brand);
const comps = () => S.comps;
const comp = (id) => S.byId.get(id);
const nameOf = (id) => clip(str(obj(comp(id)).name) || id, NAME_MAX);
const ORVALIS = 'Orvalis';

// The manifest's components by id (the first of an id wins) and by group.
function indexComponents() {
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
function indexSnapshot(snap) {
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
function noteFlow(byId) {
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
function flowing(id) {
  const f = S.flow.get(id);
  return !!f && Date.now() - f.at < STALL_MS;
}

// ---------------------------------------------------------------- toast

let toastTimer = 0;
function toast(text, ms = 3200, sticky = false) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  if (!sticky) toastTimer = setTimeout(() => el.classList.remove('show'), ms);
}

// ---------------------------------------------------------------- windowed lists

// A scrolling list that holds in the document only the rows in view and a
// screenful either side, each placed at its offset in a sizer as tall as the
// whole list, so that a list of thousands costs what one of a few dozen does
// to draw and to bring up to date. A row's height is measured when it is
// drawn; one never drawn counts as tall as the first measured row of its
// kind. The gap between rows is the host's own (its CSS row gap).
//
// Keyboard and focus work as if every row were there: the focused row and
// the first and last rows that Tab stops on are always drawn, in list order,
// so Tab comes into the list at its first stop and Shift+Tab at its last,
// and a focused row scrolled out of view keeps the focus; Tab and Shift+Tab
// on a row go to the next stop in the list, drawing it first.
//
// `rows` gives, for row i: kind(i) (a name for rows of one height), create(i)
// (a new element; its content follows in update), update(i, el) (brings the
// element up to date, and answers true when its height may have changed),
// stop(i) (whether Tab stops on it) and focusTarget(el) (the element that
// takes the focus: the row or one inside it).
function windowedList(host, rows) {
  const sizer = document.createElement('div');
  sizer.className = 'vl';
  host.textContent = '';
  host.appendChild(sizer);
  const gap = parseFloat(getComputedStyle(host).rowGap) || 0;
  const guess = new Map();
  let count = 0;
  let measured = new Float64Array(0);
  let offsets = new Float64Array(1);
  let stale = true;
  let stops = { first: -1, last: -1 };
  const drawn = new Map();

  const heightOf = (i) => measured[i] || guess.get(rows.kind(i)) || 40;
  function layout() {
    if (!stale) return;
    stale = false;
    offsets = new Float64Array(count + 1);
    for (let i = 0; i < count; i += 1) offsets[i + 1] = offsets[i] + heightOf(i) + gap;
  }
  const total = () => Math.max(0, offsets[count] - (count ? gap : 0));
  // The first row whose bottom lies below `y`.
  function indexAt(y) {
    let lo = 0;
    let hi = count - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] - gap <= y) lo = mid + 1;
      else hi = mid;
    }
    return Math.max(0, lo);
  }
  function findStops() {
    let first = -1;
    let last = -1;
    for (let i = 0; i < count; i += 1) {
      if (!rows.stop(i)) continue;
      if (first < 0) first = i;
      last = i;
    }
    stops = { first, last };
  }
  function indexOf(node) {
    for (let el = node; el && el !== sizer; el = el.parentElement) {
      if (el.parentElement === sizer) return typeof el.vlIndex === 'number' ? el.vlIndex : -1;
    }
    return -1;
  }
  function focusedIndex() {
    const a = document.activeElement;
    return a && sizer.contains(a) ? indexOf(a) : -1;
  }

  // Draws the rows the view needs; `fresh` rows (and new ones) are measured.
  function draw(fresh = new Set()) {
    layout();
    const want = new Set();
    if (count > 0) {
      const view = host.clientHeight;
      const margin = Math.max(view, 240);
      const top = host.scrollTop;
      const from = indexAt(top - margin);
      const to = indexAt(top + view + margin);
      for (let i = from; i <= to; i += 1) want.add(i);
      for (const i of [focusedIndex(), stops.first, stops.last]) if (i >= 0 && i < count) want.add(i);
    }
    for (const [i, el] of drawn) {
      if (!want.has(i)) {
        el.remove();
        drawn.delete(i);
      }
    }
    // The drawn rows stay in list order; new ones go in between without
    // moving any other (moving the focused one would lose its focus).
    let next = sizer.firstElementChild;
    for (const i of [...want].sort((a, b) => a - b)) {
      const el = drawn.get(i);
      if (el) {
        next = el.nextElementSibling;
        continue;
      }
      const made = rows.create(i);
      made.vlIndex = i;
      made.vlTop = null;
      rows.update(i, made);
      sizer.insertBefore(made, next);
      drawn.set(i, made);
      fresh.add(i);
    }
    // Measured together (one layout), then placed. A row that is not laid
    // out (the list hidden) measures 0 and keeps what it had.
    const anchor = count ? indexAt(host.scrollTop) : 0;
    const anchorShift = host.scrollTop - (offsets[anchor] || 0);
    let changed = false;
    for (const i of fresh) {
      const el = drawn.get(i);
      const h = el ? el.getBoundingClientRect().height : 0;
      if (h > 0 && h !== measured[i]) {
        measured[i] = h;
        if (!guess.has(rows.kind(i))) guess.set(rows.kind(i), h);
        changed = true;
      }
    }
    if (changed) {
      stale = true;
      layout();
    }
    const height = `${total()}px`;
    if (sizer.style.height !== height) sizer.style.height = height;
    if (changed && anchor > 0) {
      // The row at the top of the view stays where it was.
      const keep = Math.round(offsets[anchor] + anchorShift);
      if (host.scrollTop !== keep) host.scrollTop = keep;
    }
    for (const [i, el] of drawn) {
      if (el.vlTop !== offsets[i]) {
        el.vlTop = offsets[i];
        el.style.top = `${offsets[i]}px`;
      }
    }
  }

  // Scrolls row i into view and draws it; answers its element.
  function show(i) {
    for (let pass = 0; pass < 2; pass += 1) {
      layout();
      const top = offsets[i];
      const bottom = offsets[i] + heightOf(i);
      if (top < host.scrollTop) host.scrollTop = top;
      else if (bottom > host.scrollTop + host.clientHeight) host.scrollTop = bottom - host.clientHeight;
      draw();
    }
    return drawn.get(i) || null;
  }

  host.addEventListener('scroll', () => draw(), { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => draw()).observe(host);
  host.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey || ev.defaultPrevented) return;
    const i = indexOf(ev.target);
    if (i < 0 || rows.focusTarget(drawn.get(i)) !== ev.target) return;
    const step = ev.shiftKey ? -1 : 1;
    let j = i + step;
    while (j >= 0 && j < count && !rows.stop(j)) j += step;
    // Past the last stop (or before the first) the focus leaves the list as
    // it would anyway.
    if (j < 0 || j >= count) return;
    ev.preventDefault();
    const el = show(j);
    if (el) rows.focusTarget(el).focus();
  });

  return {
    // A new set of `n` rows.
    reset(n) {
      for (const el of drawn.values()) el.remove();
      drawn.clear();
      count = n;
      measured = new Float64Array(n);
      stale = true;
      findStops();
      draw();
    },
    // The rows' content changed: the drawn ones are brought up to date.
    refresh() {
      findStops();
      const fresh = new Set();
      for (const [i, el] of drawn) if (rows.update(i, el)) fresh.add(i);
      draw(fresh);
    },
    // Row i changed its height.
    remeasure(i) {
      draw(new Set([i]));
    },
    element: (i) => drawn.get(i) || null,
    show,
  };
}

// ---------------------------------------------------------------- selection

// Every change of the selection goes through these two, so that the
// resolved selection is worked out once per change.
function select(id) {
  if (S.sel.has(id)) return;
  S.sel.add(id);
  S.selVersion += 1;
}

function unselectOnly(id) {
  if (!S.sel.delete(id)) return false;
  S.selVersion += 1;
  return true;
}

function resolved() {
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

function resolvedSet() {
  resolved();
  return S.resCache.set;
}

function facts(id) {
  return obj(S.ci.get(id));
}

function sourceOf(id) {
  const f = facts(id);
  if (f.installed === true) return 'installed';
  const srcs = arr(f.sources).map((s) => str(obj(s).source));
  if (srcs.length && srcs.every((s) => s === 'bundled')) return 'bundled';
  if (srcs.length && srcs.every((s) => s === 'cached' || s === 'bundled')) return 'cached';
  return 'download';
}

function downloadOf(id) {
  const d = facts(id).download;
  return finite(d) ? d : 0;
}

function plan() {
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

function fitsOf(id) {
  return facts(id).fits !== false;
}

function groupMembers(g) {
  return S.groups.get(g) || [];
}

function bestMember(g) {
  const members = groupMembers(g);
  return members.find((c) => facts(c.id).recommended === true) || members.find((c) => fitsOf(c.id)) ||
    members[members.length - 1];
}

// ---------------------------------------------------------------- lanes

function laneColor(c) {
  const role = str(obj(c.ui).lane);
  return Object.hasOwn(LANE_COLORS, role) ? LANE_COLORS[role] : LANE_COLORS.anchor;
}

function buildLanes() {
  const lanes = [];
  const groups = new Set();
  for (const c of comps()) {
    if (typeof c.group !== 'string') {
      lanes.push({ key: `c:${c.id}`, group: null });
    } else if (!groups.has(c.group)) {
      groups.add(c.group);
      lanes.push({ key: `g:${c.group}`, group: c.group });
    }
  }
  // The ring holds as many lanes as the scene draws; the others are reached
  // through the drawer (the fleet bar says how many).
  S.lanesBeyond = Math.max(0, lanes.length - LANE_LIMIT);
  S.lanes = lanes.slice(0, LANE_LIMIT);
  const layer = $('lanes');
  layer.textContent = '';
  S.laneEls.clear();
  for (const lane of S.lanes) {
    const el = document.createElement('button');
    el.type = 'button';
    el.className = 'lane';
    el.innerHTML = '<i class="box"></i><span><b class="lane-name"></b><em class="lane-meta"></em></span>';
    el.addEventListener('click', () => toggleLane(lane));
    el.addEventListener('mouseenter', () => {
      if (S.act !== 'loadout') return;
      const c = laneComp(lane);
      $('pick-hint').textContent = str(c.tagline) || str(c.name) || c.id;
    });
    el.addEventListener('mouseleave', () => { $('pick-hint').textContent = 'Click a lane to toggle it'; });
    layer.appendChild(el);
    S.laneEls.set(lane.key, { el, name: el.querySelector('.lane-name'), meta: el.querySelector('.lane-meta'),
                              style: '', metaText: null, cls: '', color: '', title: '' });
  }
  refreshLanes(true);
}

// The component a lane shows: its own, or its group's selected member, else
// the first recommended, else the first fitting, else the last one.
function laneComp(lane) {
  if (!lane.group) return comp(lane.key.slice(2));
  return groupMembers(lane.group).find((c) => S.sel.has(c.id)) || bestMember(lane.group);
}

function laneActive(c, res) {
  return c.required === true || S.sel.has(c.id) || res.has(c.id);
}

function entryOf(id) {
  return S.snapById.get(id) || null;
}

const pctOf = (e) => (finite(e.total) && e.total > 0 && finite(e.done) ? Math.floor((e.done / e.total) * 100) : 0);

function laneMeta(c, active) {
  const e = entryOf(c.id);
  if (active && e && e.phase !== 'idle' && e.phase !== 'skipped') {
    const pct = pctOf(e);
    switch (e.phase) {
      case 'fetching': return `${pct}% · ${rate(e.rate)}`;
      case 'unpacking': return `unpacking ${pct}%`;
      case 'verifying': return 'verifying';
      case 'waiting':
      case 'queued': return e.total > 0 && e.done < e.total ? `${pct}% · queued` : 'queued';
      case 'installing': return 'installing';
      case 'configuring': return str(e.msg).toLowerCase() || 'configuring';
      case 'done': return 'online ✓';
      // The reason follows, first of the failure's text; the label ends in
      // an ellipsis and carries all of it as its title.
      case 'error': return str(e.msg) ? `failed · ${failureText(e.msg, c.id).line}` : 'failed';
      default: break;
    }
  }
  if (active && e && e.total > 0 && e.done >= e.total) return 'downloaded ✓';
  const src = sourceOf(c.id);
  let text;
  if (src === 'bundled') text = 'included';
  else if (src === 'installed') text = 'already here';
  else if (src === 'cached') text = 'cached';
  else text = downloadOf(c.id) > 0 ? size(downloadOf(c.id)) : 'instant';
  if (active && c.background === true && src === 'download' && downloadOf(c.id) > 0) text += ' · after launch';
  return text;
}

function refreshLanes(rebuildScene = false) {
  const res = resolvedSet();
  const list = [];
  for (const lane of S.lanes) {
    const c = laneComp(lane);
    if (!c) continue;
    const active = laneActive(c, res);
    const refs = S.laneEls.get(lane.key);
    const color = laneColor(c);
    list.push({ id: lane.key, color, active });
    const misfit = active && !fitsOf(c.id);
    const cls = ['lane', active ? 'on' : 'off', c.required === true ? 'locked' : '', misfit ? 'misfit' : '',
                 S.act === 'install' || S.act === 'done' ? 'ro' : ''].filter(Boolean).join(' ');
    if (refs.cls !== cls) {
      refs.el.className = cls;
      refs.cls = cls;
    }
    if (refs.color !== color) {
      refs.el.style.setProperty('--lane', color);
      refs.color = color;
    }
    const e = entryOf(c.id);
    const title = active && e && e.phase === 'error' ? failureText(e.msg, c.id).whole : '';
    if (refs.title !== title) {
      refs.el.title = title;
      refs.title = title;
    }
    const name = (str(c.name) || c.id).toUpperCase();
    if (refs.name.textContent !== name) refs.name.textContent = name;
    const meta = laneMeta(c, active);
    const key = `${meta}|${misfit}`;
    if (refs.metaText !== key) {
      refs.metaText = key;
      refs.meta.innerHTML = misfit ? `${esc(meta)}<span class="warn"> · may not fit</span>` : esc(meta);
    }
  }
  if (S.scene) {
    if (rebuildScene) S.scene.setLanes(list);
    else for (const l of list) S.scene.update(l.id, { active: l.active });
  }
}

// Lane labels follow the scene every frame; a style is written only when it
// changed.
function placeLabels(report) {
  if (S.mini || !report || !Array.isArray(report.lanes)) return;
  for (const l of report.lanes) {
    const refs = S.laneEls.get(l.id);
    if (!refs) continue;
    const right = Math.cos(l.ang) >= -0.2;
    const gap = 13 * l.scale + 7;
    const x = Math.round(right ? l.x + gap : l.x - gap);
    const y = Math.round(l.y);
    const alpha = finite(l.alpha) ? l.alpha : 1;
    const op = (0.62 + 0.38 * alpha).toFixed(2);
    const key = `${x}|${y}|${right}|${op}`;
    if (refs.style === key) continue;
    refs.style = key;
    refs.el.style.transform = `translate(${x}px, ${y}px) translate(${right ? '0' : '-100%'}, -50%)`;
    refs.el.style.opacity = op;
    refs.el.classList.toggle('left', !right);
  }
  const core = report.core;
  if (core) {
    const key = `${Math.round(core.x)}|${Math.round(core.y + core.r + 16)}`;
    if (S.coreLabelKey !== key) {
      S.coreLabelKey = key;
      $('core-label').style.transform =
        `translate(${Math.round(core.x)}px, ${Math.round(core.y + core.r + 16)}px) translate(-50%, 0)`;
    }
  }
}

// ---------------------------------------------------------------- machine

function isWeb() {
  return document.body.dataset.os === 'web';
}

function isApple() {
  return finite(S.prof && S.prof.appleGen) || !!str(S.prof && S.prof.appleChip);
}

function verdict() {
  const el = obj(S.info && S.info.eligibility);
  const issues = arr(el.issues).filter((i) => typeof i === 'string');
  if (issues.length) return { text: issues[0], warn: true };
  if (isWeb()) {
    return S.prof.webgpu === false
      ? { text: 'No WebGPU here — cloud lanes still work', warn: true }
      : { text: 'WebGPU ready — models run on this GPU', warn: false };
  }
  const models = resolved().map(comp).filter((c) => c.kind === 'models');
  if (!models.length) {
    const core = comps().find((c) => c.required === true);
    return { text: `Ready for ${core ? nameOf(core.id) : ORVALIS}`, warn: false };
  }
  const big = models.reduce((a, b) => (downloadOf(b.id) > downloadOf(a.id) ? b : a));
  return { text: `Runs ${nameOf(big.id)} locally`, warn: false };
}

function telemetry() {
  const p = S.prof;
  const lines = [];
  const cores = finite(p.cores) && p.cores > 0 ? p.cores : null;
  if (isApple()) lines.push(['chip', `${str(p.appleChip)} · ${cores ?? '?'} cores`]);
  else if (str(p.cpu)) lines.push(['cpu', cores ? `${p.cpu} · ${cores} threads` : p.cpu]);
  const gpu = obj(arr(p.gpus)[0]);
  if (!isApple() && str(gpu.name)) {
    lines.push(['gpu', finite(gpu.vramGb) && p.isDgx !== true ? `${gpu.name} · ${Math.round(gpu.vramGb)} GB` : gpu.name]);
  }
  const platformWeb = str(obj(S.m.platform).os) === 'web' || isWeb();
  if (finite(p.ramGb) && p.ramGb > 0 && !platformWeb) {
    let t = `${Math.round(p.ramGb)} GB ${isApple() || p.isDgx === true ? 'unified memory' : 'memory'}`;
    if (finite(p.diskFreeGb)) t += ` · ${free(p.diskFreeGb)} free`;
    lines.push(['mem', t]);
  }
  const v = verdict();
  lines.push(['fit', v]);
  const tele = $('tele');
  tele.textContent = '';
  lines.forEach(([key, text], i) => {
    const line = document.createElement('p');
    line.className = 'tele-line';
    if (key === 'fit') {
      line.innerHTML = `<span class="k">FIT</span><b class="${text.warn ? 'warn' : 'ok'}">${esc(text.text)}</b>`;
    } else {
      line.innerHTML = `<span class="k">${esc(key.toUpperCase())}</span>${esc(text)}`;
    }
    tele.appendChild(line);
    setTimeout(() => line.classList.add('show'), 420 + 230 * i);
  });
}

function machineCard() {
  const p = S.prof;
  const host = str(p.hostname);
  const verb = str(brand().machineVerb) || 'Your machine';
  const gpu = obj(arr(p.gpus)[0]);
  const cores = finite(p.cores) && p.cores > 0 ? p.cores : null;
  const ram = finite(p.ramGb) ? Math.round(p.ramGb) : '?';
  const specs = [];
  if (isWeb()) {
    let t = `${str(gpu.name) || 'No WebGPU adapter'} · ${cores ?? '?'} threads`;
    if (finite(p.diskFreeGb)) t += ` · ${Math.round(p.diskFreeGb)} GB browser storage`;
    specs.push(t);
  } else if (isApple()) {
    specs.push(`${str(p.appleChip)} · ${cores ?? '?'} cores`, `${ram} GB unified · ${free(p.diskFreeGb)} free`);
  } else if (p.isDgx === true) {
    specs.push(`${str(gpu.name) || 'NVIDIA GB10'} · ${str(p.cpu)}`, `${ram} GB unified · ${free(p.diskFreeGb)} free`);
  } else {
    if (str(p.cpu)) specs.push(p.cpu);
    if (str(gpu.name)) specs.push(finite(gpu.vramGb) ? `${gpu.name} · ${Math.round(gpu.vramGb)} GB` : gpu.name);
    specs.push(`${ram} GB RAM · ${free(p.diskFreeGb)} free`);
  }
  const v = verdict();
  $('machine').innerHTML =
    `<b class="mc-title">${esc(host ? `${verb} · ${host}` : verb)}</b>` +
    `<span class="mc-spec">${specs.map(esc).join('<i class="sep"> · </i>')}</span>` +
    `<span class="mc-verdict ${v.warn ? 'warn' : 'ok'}"><i>${v.warn ? '!' : '✓'}</i> ${esc(v.text)}</span>`;
}

const EDITIONS = { 'mac-m1': 'the M1–M4 edition', 'mac-m5': 'the M5+ edition', dgx: 'the DGX edition',
                   win: 'the Windows edition' };
const CHANNELS = { 'mac-m1': 'M1+/Orvalis-Setup-mac-m1.dmg', 'mac-m5': 'M5+/Orvalis-Setup-mac-m5.dmg', dgx: 'DGX/',
                   win: 'WIN/' };

function suggestion() {
  const id = obj(S.info && S.info.eligibility).suggest;
  const el = $('suggest');
  if (typeof id !== 'string' || !id) {
    el.classList.add('hidden');
    return;
  }
  const chip = str(S.prof.appleChip);
  const lead = id === 'mac-m5' ? `Your ${chip} can run the full local runtime —` : `Built for M5 and newer. On your ${chip},`;
  const edition = Object.hasOwn(EDITIONS, id) ? EDITIONS[id] : id;
  el.innerHTML = `<span>${esc(`${lead} ${edition} fits it best.`)}</span> <button type="button" class="ghost small" id="suggest-get">Get it</button>`;
  el.classList.remove('hidden');
  $('suggest-get').addEventListener('click', () => {
    const base = str(obj(S.m.remote).base);
    const tail = Object.hasOwn(CHANNELS, id) ? CHANNELS[id] : `${id}/`;
    S.be.openPath(base + tail).catch(() => {});
  });
}

// Components the ring has no room for.
function lanesBeyondText() {
  return S.lanesBeyond > 0 ? `+${S.lanesBeyond} more ${S.lanesBeyond === 1 ? 'lane' : 'lanes'} in Customize` : '';
}

function fineLine() {
  const pl = plan();
  const parts = [];
  if (pl.now > 0) parts.push(esc(`${size(pl.now)} now`));
  else if (pl.bundled > 0) parts.push('<b>Everything core is inside this installer</b>');
  else parts.push('<b>Nothing to download first</b>');
  if (pl.later > 0) parts.push(esc(`${size(pl.later)} streams in after launch`));
  const res = resolved();
  const snapRate = res.reduce((sum, id) => sum + (finite(obj(entryOf(id)).rate) ? entryOf(id).rate : 0), 0);
  if (snapRate > 200000) {
    parts.push(esc(`● pulling at ${rate(snapRate)}`));
    let left = 0;
    for (const id of res) {
      const c = comp(id);
      if (c.background === true) continue;
      const e = obj(entryOf(id));
      const total = finite(e.total) && e.total > 0 ? e.total : downloadOf(id);
      left += Math.max(0, total - (finite(e.done) ? e.done : 0));
    }
    // No time left while none of the core's bytes move.
    const moving = res.some((id) => comp(id).background !== true && flowing(id));
    if (left > 0 && moving) parts.push(esc(`ready in ~${eta(left / snapRate + 6)}`));
  } else if (pl.now === 0) {
    parts.push('ready in seconds');
  }
  $('fine').innerHTML = parts.join(' · ');
}

function fleetBar() {
  const res = resolved();
  const pl = plan();
  const models = res.filter((id) => comp(id).kind === 'models').length;
  const parts = [`${res.length} components`];
  if (models) parts.push(models === 1 ? '1 model lane' : `${models} model lanes`);
  if (pl.now + pl.later > 0) parts.push(`${size(pl.now + pl.later)} total`);
  if (S.hasStore && S.modelsDir) parts.push(`models → ${S.modelsDir}`);
  if (S.lanesBeyond > 0) parts.push(lanesBeyondText());
  $('fleet').innerHTML = parts.map((p) => `<span>${esc(p)}</span>`).join('');
}

// ---------------------------------------------------------------- drawer

function drawerItemSize(c) {
  const f = facts(c.id);
  const src = sourceOf(c.id);
  if (src === 'installed') return 'already here';
  if (finite(f.bundled) && f.bundled > 0 && src === 'bundled') return `${size(f.bundled)} · included`;
  if (src === 'cached') return `${size(downloadOf(c.id))} · cached`;
  return downloadOf(c.id) > 0 ? `${size(downloadOf(c.id))} · download` : 'instant';
}

// The drawer's rows: sections in their order, each component once, a
// heading before each section's items. Made once, when the drawer first
// opens; what changes later (the selection) is drawn from the state.
function drawerRows() {
  const all = comps();
  const used = new Set();
  const sections = [];
  const core = all.filter((c) => typeof c.group !== 'string' &&
    (c.required === true || ['app', 'runtime', 'service'].includes(c.kind || 'app')));
  core.forEach((c) => used.add(c.id));
  sections.push(['Core', core, false]);
  const models = all.filter((c) => !used.has(c.id) && typeof c.group !== 'string' && c.kind === 'models');
  models.forEach((c) => used.add(c.id));
  sections.push(['Models', models, false]);
  for (const g of S.groups.keys()) {
    const members = groupMembers(g);
    members.forEach((c) => used.add(c.id));
    sections.push([`${g} · pick one`, members, true]);
  }
  sections.push(['Extras', all.filter((c) => !used.has(c.id)), false]);
  const rows = [];
  let items = 0;
  for (const [title, list, round] of sections) {
    if (!list.length) continue;
    rows.push({ head: title });
    for (const c of list) rows.push({ c, round, pos: (items += 1) });
  }
  return { rows, items };
}

function drawerItemClass(row) {
  const c = row.c;
  const on = c.required === true || S.sel.has(c.id) || (typeof c.group !== 'string' && resolvedSet().has(c.id));
  return `item${on ? ' on' : ''}${c.required === true ? ' locked' : ''}${row.round ? ' round' : ''}` +
    `${fitsOf(c.id) ? '' : ' misfit'}`;
}

// One row of the drawer: a section's heading, or an item in the list (its
// size and position in the whole list given, since only the rows in view
// are in the document).
function drawerRow(i) {
  const row = S.drawer.rows[i];
  if (row.head) {
    const h = document.createElement('h3');
    h.textContent = row.head;
    return h;
  }
  const c = row.c;
  const fit = fitsOf(c.id);
  let line = str(c.tagline);
  if (!fit) {
    line = 'Needs more memory than this machine has';
    if (finite(c.minRamGb)) line += ` (${c.minRamGb} GB)`;
    else if (finite(c.minVramGb)) line += ` (${c.minVramGb} GB VRAM)`;
  }
  const slot = document.createElement('div');
  slot.setAttribute('role', 'listitem');
  slot.setAttribute('aria-setsize', String(S.drawer.items));
  slot.setAttribute('aria-posinset', String(row.pos));
  slot.innerHTML = `<button type="button" class="${drawerItemClass(row)}" data-id="${esc(c.id)}"><i class="box"></i>` +
    `<span class="item-main"><b>${esc(str(c.name) || c.id)}</b>` +
    `${c.background === true ? '<em class="tag">after launch</em>' : ''}` +
    `<span class="item-size">${esc(drawerItemSize(c))}</span>` +
    `<span class="item-line${fit ? '' : ' warn'}">${esc(line)}</span></span></button>`;
  return slot;
}

// The drawer's list is drawn while it is open, and when it opens after a
// change; a closed drawer only notes that its list is out of date. Only the
// rows in view are drawn (a manifest may list thousands of components).
function renderDrawer() {
  $('models-field').classList.toggle('hidden', !S.hasStore);
  const input = $('models-dir');
  if (document.activeElement !== input) input.value = S.modelsDir;
  if (!S.drawerOpen) {
    S.drawerDirty = true;
    return;
  }
  S.drawerDirty = false;
  if (S.drawer) {
    S.drawer.list.refresh();
    return;
  }
  S.drawer = drawerRows();
  S.drawer.list = windowedList($('drawer-list'), {
    kind: (i) => (S.drawer.rows[i].head ? 'head' : 'item'),
    create: drawerRow,
    update: (i, el) => {
      const row = S.drawer.rows[i];
      if (row.head) return false;
      const button = el.firstElementChild;
      const cls = drawerItemClass(row);
      if (button.className !== cls) button.className = cls;
      return false;
    },
    stop: (i) => !S.drawer.rows[i].head,
    focusTarget: (el) => (el.getAttribute('role') === 'listitem' ? el.firstElementChild : el),
  });
  $('drawer-list').firstElementChild.setAttribute('role', 'list');
  S.drawer.list.reset(S.drawer.rows.length);
}

function openDrawer(open) {
  S.drawerOpen = open;
  if (open && S.drawerDirty) renderDrawer();
  document.body.classList.toggle('drawer-open', open);
  $('drawer').setAttribute('aria-hidden', open ? 'false' : 'true');
}

function setModelsDir(dir) {
  S.modelsDir = dir;
  if (document.activeElement !== $('models-dir')) $('models-dir').value = dir;
  $('models-free').textContent = '';
  fleetBar();
  S.be.diskFor(dir).then((answer) => {
    const gb = obj(answer).freeGb;
    $('models-free').textContent = finite(gb) ? `${free(gb)} free on this drive` : '';
  }).catch(() => { $('models-free').textContent = ''; });
}

// ---------------------------------------------------------------- toggling

const ignore = () => {};

function prefetch(ids) {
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

function unselect(id) {
  if (!unselectOnly(id)) return;
  deselect(id);
}

function requiredToast(c) {
  toast(`${nameOf(c.id)} is the heart of the install — it always comes along.`);
}

function toggleUngrouped(c) {
  if (S.sel.has(c.id)) {
    unselect(c.id);
    for (const other of comps()) {
      if (S.sel.has(other.id) && arr(other.requires).includes(c.id)) unselect(other.id);
    }
  } else {
    const ids = [c.id, ...arr(c.requires).filter((r) => typeof r === 'string' && comp(r))];
    for (const id of ids) select(id);
    prefetch(ids);
  }
}

function toggleLane(lane) {
  if (S.act !== 'loadout') return;
  const c = laneComp(lane);
  if (!c) return;
  if (c.required === true) {
    requiredToast(c);
    return;
  }
  if (lane.group) {
    const chosen = groupMembers(lane.group).find((m) => S.sel.has(m.id));
    if (chosen) unselect(chosen.id);
    else {
      const best = bestMember(lane.group);
      select(best.id);
      prefetch([best.id]);
    }
  } else {
    toggleUngrouped(c);
  }
  refreshAll(false);
}

function toggleFromDrawer(id) {
  if (S.act !== 'loadout') return;
  const c = comp(id);
  if (!c) return;
  if (c.required === true) {
    requiredToast(c);
    return;
  }
  if (typeof c.group === 'string') {
    if (S.sel.has(id)) unselect(id);
    else {
      for (const m of groupMembers(c.group)) if (m.id !== id) unselect(m.id);
      select(id);
      prefetch([id]);
    }
    refreshAll(true);
    return;
  }
  toggleUngrouped(c);
  refreshAll(false);
}

function refreshAll(rebuild) {
  refreshLanes(rebuild);
  fineLine();
  fleetBar();
  machineCard();
  renderDrawer();
}

// ---------------------------------------------------------------- acts

function showAct(act) {
  S.act = act;
  for (const id of ['ignite', 'loadout', 'install', 'done']) $(id).classList.toggle('shown', id === act);
  const b = document.body.classList;
  b.toggle('ignite', act === 'ignite');
  b.toggle('side', act !== 'ignite');
  b.toggle('installing', act === 'install' || act === 'done');
}

function fillHeadline(el, parts, fallback) {
  const two = Array.isArray(parts) && parts.length >= 2 && parts.every((p) => typeof p === 'string') ? parts : fallback;
  el.innerHTML = `${esc(two[0])} <em class="grad">${esc(two[1])}</em>`;
}

const LOADOUT_HEADLINE = ['Your machine has a day job.', 'Give it the night shift.'];
const DONE_HEADLINE = ['The night shift', 'is on duty.'];

function enterLoadout() {
  const plat = obj(S.m.platform);
  const release = str(S.m.release);
  const cut = release.indexOf('-');
  const rel = cut >= 0 ? release.slice(0, cut) : release;
  const edition = str(plat.edition);
  $('lo-eyebrow').textContent = rel ? `${edition} · ${rel}` : edition;
  fillHeadline($('lo-headline'), brand().headline, LOADOUT_HEADLINE);
  $('lo-lead').textContent = str(brand().lead);
  $('go').textContent = str(brand().cta) || 'Install';
  refreshAll(false);
  suggestion();
  showAct('loadout');
  S.scene.setLayout('side');
  setTimeout(() => { if (S.act === 'loadout') $('go').focus(); }, 900);
  const query = new URLSearchParams(location.search);
  if ((S.be.kind === 'mock' && query.has('autoplay')) || S.info.autoplay === true) {
    setTimeout(() => { if (S.act === 'loadout') commit(); }, 3200);
  }
}

async function commit() {
  if (S.act !== 'loadout' || S.committing) return;
  S.committing = true;
  const button = $('go');
  button.disabled = true;
  const changed = S.modelsDir !== S.bootModelsDir ? S.modelsDir : null;
  try {
    await S.be.commit([...S.sel], changed);
  } catch (e) {
    S.committing = false;
    button.disabled = false;
    toast(errText(e), 5000);
    return;
  }
  S.committing = false;
  S.startedAt = Date.now();
  openDrawer(false);
  enterInstall();
}

// ---------------------------------------------------------------- install act

function rowOrder() {
  const res = resolved().map(comp);
  const prio = (c) => (finite(c.priority) ? c.priority : 50);
  return res.map((c, i) => ({ c, i }))
    .sort((a, b) => (a.c.background === true) - (b.c.background === true) || prio(a.c) - prio(b.c) || a.i - b.i)
    .map((x) => x.c);
}

// The install act's rows: one per component of the resolved selection, in
// row order. Only the rows in view are drawn; what a row shows comes from
// the snapshot, and whether it is open from here, so a row drawn again
// shows what it did.
function enterInstall() {
  S.res = resolved();
  S.rowList = rowOrder().map((c, index) => ({ id: c.id, c, index, failed: false, open: false }));
  S.rowsView = windowedList($('rows'), {
    kind: () => 'row',
    create: installRow,
    update: updateRow,
    stop: (i) => S.rowList[i].failed,
    focusTarget: (el) => el,
  });
  S.rowsView.reset(S.rowList.length);
  buildTabs();
  startFacts();
  $('status-chip').classList.remove('hidden');
  showAct('install');
  refreshLanes(false);
  render();
}

function installRow(i) {
  const r = S.rowList[i];
  const c = r.c;
  const row = document.createElement('div');
  row.className = 'row';
  row.innerHTML = `<i class="dot"></i><b class="row-name">${esc(str(c.name) || c.id)}` +
    `${c.background === true ? '<em class="tag">background</em>' : ''}</b>` +
    '<span class="row-status">queued</span><div class="track"><div class="bar"></div></div>' +
    '<p class="row-why"></p>';
  row.querySelector('.row-name').title = str(c.name) || c.id;
  row.querySelector('.dot').style.background = laneColor(c);
  row.querySelector('.bar').style.background = laneColor(c);
  // What the element shows, so that only what changed is written.
  row.shown = { status: row.querySelector('.row-status'), bar: row.querySelector('.bar'),
                why: row.querySelector('.row-why'), text: 'queued', title: '', reason: '', scale: -1, cls: 'row',
                failed: false, expanded: null };
  // A failed row opens to show its whole reason, and closes again.
  row.addEventListener('click', (ev) => {
    // The open reason can be selected and copied without closing it.
    if (ev.target instanceof Element && ev.target.closest('.row-why')) return;
    toggleReason(r);
  });
  row.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    ev.preventDefault();
    toggleReason(r);
  });
  return row;
}

const pendingEntry = (id) => ({ id, phase: 'queued', msg: '', done: 0, total: 0, verified: 0, rate: 0, eta: null });

// Brings a drawn row up to date with its snapshot entry, writing only what
// changed; answers whether its height may have changed (it opened or
// closed).
function updateRow(i, row) {
  const r = S.rowList[i];
  const v = row.shown;
  const e = entryOf(r.id) || pendingEntry(r.id);
  const text = rowStatus(e, r.c);
  r.failed = e.phase === 'error';
  if (!r.failed) r.open = false;
  // A row in error can be opened (click, Enter or Space) to show all of its
  // line; any other cannot. Its title is the failure in the engine's words.
  const reason = r.failed ? text : '';
  const title = r.failed && str(e.msg) ? failureText(e.msg, r.id).whole : text;
  if (v.reason !== reason) {
    v.why.textContent = reason;
    v.reason = reason;
  }
  if (v.failed !== r.failed) {
    v.failed = r.failed;
    if (r.failed) {
      row.tabIndex = 0;
      row.setAttribute('role', 'button');
    } else {
      row.removeAttribute('tabindex');
      row.removeAttribute('role');
      row.removeAttribute('aria-expanded');
      v.expanded = null;
    }
  }
  const expanded = r.failed ? String(r.open) : null;
  if (expanded !== null && v.expanded !== expanded) {
    row.setAttribute('aria-expanded', expanded);
    v.expanded = expanded;
  }
  let scale;
  let march = false;
  if (e.phase === 'done') scale = 1;
  else if (INSTALLING.has(e.phase)) {
    if (e.verified > 0) scale = Math.min(1, e.verified / Math.max(1, e.total));
    else { scale = 1; march = true; }
  } else scale = e.total > 0 ? Math.min(1, e.done / e.total) : 0;
  const cls = `row${ACTIVE.has(e.phase) ? ' active' : ''}${e.phase === 'done' ? ' done' : ''}` +
    `${r.failed ? ' error' : ''}${r.open ? ' open' : ''}${march ? ' march' : ''}`;
  const opened = v.cls.includes(' open') !== r.open;
  if (v.cls !== cls) { row.className = cls; v.cls = cls; }
  // The status keeps to one line and ends in an ellipsis (a failure's
  // begins with its reason).
  if (v.text !== text) {
    v.status.textContent = text;
    v.text = text;
  }
  if (v.title !== title) {
    v.status.title = title;
    v.title = title;
  }
  if (v.scale !== scale) { v.bar.style.transform = `scaleX(${scale})`; v.scale = scale; }
  return opened;
}

function toggleReason(r) {
  if (!r.failed) return;
  r.open = !r.open;
  const row = S.rowsView.element(r.index);
  if (row) updateRow(r.index, row);
  S.rowsView.remeasure(r.index);
}

function buildTabs() {
  const mission = obj(S.m.mission);
  const providers = arr(obj(S.m.keys).providers).filter((p) => p && typeof p.id === 'string');
  const tabs = [];
  if (str(mission.api) || str(mission.file)) tabs.push(['mission', 'First night']);
  if (providers.length && S.be.supports && S.be.supports.keys) tabs.push(['keys', 'Keys']);
  if (S.be.supports && S.be.supports.library) tabs.push(['library', 'Library']);
  if (obj(S.m.engage).keysFirst === true) {
    const k = tabs.findIndex((t) => t[0] === 'keys');
    if (k > 0) tabs.unshift(...tabs.splice(k, 1));
  }
  S.tabs = tabs;
  const bar = $('tabs');
  bar.textContent = '';
  for (const [id, label] of tabs) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tab';
    b.dataset.tab = id;
    b.dataset.label = label;
    b.textContent = label;
    b.addEventListener('click', () => openTab(id));
    bar.appendChild(b);
  }
  bar.classList.toggle('hidden', tabs.length === 0);
  // mission pane
  const chips = $('mission-chips');
  chips.textContent = '';
  for (const text of arr(obj(S.m.engage).missions).filter((t) => typeof t === 'string').slice(0, 3)) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'chip';
    chip.textContent = text;
    chip.addEventListener('click', () => { $('mission-text').value = text; $('mission-text').focus(); });
    chips.appendChild(chip);
  }
  // keys pane
  const fields = $('key-fields');
  fields.textContent = '';
  for (const p of providers) {
    const label = document.createElement('label');
    label.className = 'key-field';
    label.innerHTML = `<span><i class="kdot"></i>${esc(str(p.label) || p.id)}</span>` +
      `<input type="password" autocomplete="off" spellcheck="false" placeholder="${esc(str(p.hint))}">`;
    const color = /^#[0-9a-f]{3,8}$/i.test(str(p.color)) ? p.color : '#7F899C';
    label.querySelector('.kdot').style.background = color;
    label.querySelector('input').dataset.provider = p.id;
    fields.appendChild(label);
  }
  const stores = arr(obj(S.m.keys).stores).filter((s) => s && s.optIn === true);
  $('share-line').classList.toggle('hidden', stores.length === 0);
  $('share-text').textContent = `Also share with ${nameList(stores.map((s) => str(s.label)), ' & ')}`;
  if (tabs.length) openTab(tabs[0][0]);
}

function openTab(id) {
  for (const b of $('tabs').querySelectorAll('.tab')) b.classList.toggle('on', b.dataset.tab === id);
  for (const p of document.querySelectorAll('.pane')) p.classList.toggle('hidden', p.dataset.pane !== id);
}

function markTab(id) {
  S.tabsDone.add(id);
  const b = $('tabs').querySelector(`.tab[data-tab="${id}"]`);
  if (b) b.textContent = `${b.dataset.label} ✓`;
}

let factTimer = 0;
function startFacts() {
  const list = arr(obj(S.m.engage).facts).filter((t) => typeof t === 'string');
  const el = $('fact');
  if (!list.length) {
    el.classList.add('hidden');
    return;
  }
  let i = 0;
  el.textContent = list[0];
  clearInterval(factTimer);
  factTimer = setInterval(() => {
    el.classList.add('fade');
    setTimeout(() => {
      i = (i + 1) % list.length;
      el.textContent = list[i];
      el.classList.remove('fade');
    }, 380);
  }, 7500);
}

function setWindow(w) {
  S.missionWindow = w;
  $('win-quiet').classList.toggle('on', w === 'quiet');
  $('win-now').classList.toggle('on', w === 'now');
  $('mission-q').textContent = `What should Orvalis work on ${w === 'now' ? 'right away' : 'tonight'}?`;
}

async function saveMission() {
  const box = $('mission-text');
  const text = box.value.trim();
  if (!text) {
    box.focus();
    toast('Tell Orvalis what you want by morning.');
    return;
  }
  try {
    const answer = obj(await S.be.saveMission(text, S.missionWindow));
    S.missionSaved = true;
    let note;
    if (answer.willQueue === true) note = S.coreReady ? 'Queuing your first night…' : '✓ Saved — it will be queued the moment the runtime wakes.';
    else note = '✓ Saved for your first launch.';
    $('mission-note').textContent = note;
    markTab('mission');
  } catch (e) {
    toast(errText(e), 5000);
  }
}

async function saveKeys() {
  const keys = {};
  for (const input of $('key-fields').querySelectorAll('input')) {
    const v = input.value.trim();
    if (v) keys[input.dataset.provider] = v;
  }
  const n = Object.keys(keys).length;
  if (!n) {
    toast('Paste at least one key — or skip this, it’s optional.');
    return;
  }
  try {
    const answer = obj(await S.be.saveKeys(keys, $('key-share').checked));
    for (const input of $('key-fields').querySelectorAll('input')) input.value = '';
    const count = `${n} key${n === 1 ? '' : 's'}`;
    $('keys-note').textContent = answer.deferred === true
      ? `✓ ${count} sealed — written into Orvalis's encrypted store the moment it lands.`
      : `✓ ${count} sealed into Orvalis's encrypted store.`;
    markTab('keys');
  } catch (e) {
    toast(errText(e), 5000);
  }
}

// Every import failure shows in the pane the operator is looking at (cut to
// a line, whole in its title) and as a toast; a cancelled picker changes
// nothing.
const NOTE_MAX = 240;
async function importLibrary(kind) {
  const el = $(kind === 'skills' ? 'skills-note' : 'agents-note');
  const cut = (text) => (text.length > NOTE_MAX ? `${text.slice(0, NOTE_MAX - 1)}…` : text);
  const show = (text, error = '') => {
    el.classList.toggle('fail', !!error);
    el.title = error.slice(0, 4000);
    el.textContent = text;
  };
  try {
    const picked = kind === 'skills'
      ? await S.be.pickFiles('Pick skill folders', true, [])
      : await S.be.pickFiles('Pick agent files', false,
        [{ name: 'Agents', extensions: ['md', 'markdown', 'json', 'yaml', 'yml'] }]);
    if (!Array.isArray(picked) || !picked.length) return;
    show('importing…');
    const answer = kind === 'skills' ? await S.be.importSkills(picked) : await S.be.importAgents(picked);
    show(`✓ ${arr(answer).length} imported`);
    markTab('library');
  } catch (e) {
    const text = errText(e) || 'the import failed';
    show(`✗ ${cut(text)}`, text);
    toast(cut(text), 5000);
  }
}

// ---------------------------------------------------------------- render

const ACTIVE = new Set(['fetching', 'unpacking', 'verifying', 'installing', 'configuring']);
const INSTALLING = new Set(['installing', 'configuring']);

function fractions(e) {
  const total = finite(e.total) ? e.total : 0;
  const done = finite(e.done) ? e.done : 0;
  const verified = finite(e.verified) ? e.verified : 0;
  const weight = Math.max(total > 0 ? total : downloadOf(e.id), 60e6);
  // A failed component put nothing in place, whatever bytes it received:
  // it holds the progress back rather than counting as downloaded.
  if (e.phase === 'error') return { dl: 0, inst: 0, frac: 0, weight };
  let dl;
  if (total > 0) dl = Math.min(1, done / total);
  else dl = INSTALLING.has(e.phase) || e.phase === 'done' ? 1 : 0;
  let inst = 0;
  if (e.phase === 'done') inst = 1;
  else if (INSTALLING.has(e.phase) && total > 0) inst = Math.min(1, verified / total) * 0.9;
  const frac = e.phase === 'done' ? 1 : 0.82 * dl + 0.18 * inst;
  return { dl, inst, frac, weight };
}

export const progressOf = (entries) => {
  let w = 0;
  let sum = 0;
  for (const e of entries) {
    const f = fractions(e);
    w += f.weight;
    sum += f.weight * f.frac;
  }
  return w > 0 ? sum / w : 1;
};

function rowStatus(e, c) {
  const pct = pctOf(e);
  const msg = str(e.msg);
  switch (e.phase) {
    case 'fetching': {
      // A time left only while bytes come.
      const t = flowing(e.id) ? eta(e.eta) : '';
      return `${pct}% · ${rate(e.rate)}${t ? ` · ${t}` : ''}`;
    }
    case 'unpacking': return `unpacking · ${pct}%`;
    case 'verifying': return 'verifying checksum';
    case 'waiting':
    case 'queued':
    case 'idle':
      if (e.total > 0 && e.done >= e.total) return 'downloaded · up next';
      if (e.done > 0) return c.background === true && !S.coreReady ? `${pct}% · after the core` : `${pct}% · waiting`;
      return c.background === true && !S.coreReady ? 'after the core' : 'queued';
    case 'installing':
    case 'configuring': return msg.toLowerCase() || e.phase;
    case 'done': return !msg || msg === 'Installed' ? 'online ✓' : `${msg.toLowerCase()} ✓`;
    case 'error': return msg ? failureText(msg, c.id).line : 'failed';
    case 'skipped': return 'skipped';
    default: return 'queued';
  }
}

let renderQueued = false;
function requestRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    render();
  });
}

function machineLabel() {
  const p = S.prof;
  if (p.isDgx === true) return `GB10 · ${Math.round(p.ramGb || 0)} GB`;
  if (isApple()) return `${str(p.appleChip).replace(/^Apple /, '')} · ${Math.round(p.ramGb || 0)} GB`;
  if (isWeb()) return 'this browser';
  const g = str(obj(arr(p.gpus)[0]).name);
  return g ? g.replace(/^NVIDIA GeForce /, '') : str(p.hostname);
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function render() {
  if (S.act === 'ignite') return;
  if (S.act === 'loadout') {
    // One update per lane on the ring, whatever the number of components.
    for (const lane of S.lanes) {
      const c = laneComp(lane);
      const e = c ? entryOf(c.id) : null;
      if (!e) continue;
      const downloaded = e.total > 0 && e.done >= e.total;
      S.scene.update(lane.key, { phase: e.phase === 'idle' && downloaded ? 'done' : e.phase,
                                 progress: e.total > 0 ? e.done / e.total : 0, rate: finite(e.rate) ? e.rate : 0 });
    }
    refreshLanes(false);
    fineLine();
    return;
  }
  renderInstall();
}

const FAILURE_RGB = [212, 87, 107];
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// What did not go well, one count for every place on the page: the resolved
// components that are not in place (failed, or skipped because what they
// need is not, each entry with its reason), and whether none of them is
// online.
function outcome(entries) {
  const failed = entries.filter((e) => e.phase !== 'done');
  const online = entries.length - failed.length;
  return { failed, online, nothing: online === 0 && entries.length > 0 };
}

function renderInstall() {
  const res = S.res || resolved();
  const entries = res.map((id) => entryOf(id) || pendingEntry(id));
  const core = entries.filter((e) => comp(e.id).background !== true);
  const overall = progressOf(entries);
  const coreP = core.length ? progressOf(core) : 1;
  const shown = S.coreReady ? overall : coreP;
  const { failed, nothing } = outcome(entries);
  const allOk = S.allDone && failed.length === 0;
  // background line
  let bgLeft = 0;
  let bgEta = null;
  let bgName = null;
  let bgPct = null;
  for (const e of entries) {
    const c = comp(e.id);
    if (c.background !== true || e.phase === 'done' || e.phase === 'error' || e.phase === 'skipped') continue;
    const total = e.total > 0 ? e.total : downloadOf(e.id);
    bgLeft += Math.max(0, total - (e.done || 0));
    if (finite(e.eta) && flowing(e.id)) bgEta = bgEta === null ? e.eta : Math.max(bgEta, e.eta);
    if (bgName === null || e.phase === 'fetching') {
      bgName = nameOf(c.id);
      bgPct = Math.floor(fractions(e).frac * 100);
    }
  }
  // scene: one update per lane on the ring
  for (const lane of S.lanes) {
    const c = laneComp(lane);
    const e = c && resolvedSet().has(c.id) ? entryOf(c.id) : null;
    if (!e) continue;
    const prog = INSTALLING.has(e.phase) ? (e.total > 0 ? e.verified / e.total : 0) : (e.total > 0 ? e.done / e.total : 0);
    S.scene.update(lane.key, { phase: e.phase, progress: prog, rate: finite(e.rate) ? e.rate : 0 });
  }
  S.scene.setCore({ progress: shown });
  // rows: which ones Tab stops at (the failed ones), then the drawn ones
  for (const r of S.rowList) r.failed = obj(entryOf(r.id)).phase === 'error';
  S.rowsView.refresh();
  refreshLanes(false);
  // core label
  const pct = Math.floor(shown * 100);
  if (allOk) { setText($('core-pct'), '100%'); setText($('core-sub'), 'all lanes online'); }
  else if (S.allDone) { setText($('core-pct'), `${pct}%`); setText($('core-sub'), `${failed.length} failed`); }
  else { setText($('core-pct'), `${pct}%`); setText($('core-sub'), S.coreReady ? 'everything' : 'to ready'); }
  // header
  const snapCore = obj(S.snap && S.snap.core);
  const totalRate = finite(obj(S.snap && S.snap.totals).rate) ? S.snap.totals.rate : 0;
  const elapsed = clock(Date.now() - S.startedAt);
  if (allOk) {
    setText($('in-title'), 'All lanes online');
    setText($('in-sub'), `finished in ${elapsed}`);
  } else if (S.allDone) {
    setText($('in-title'), nothing ? 'Nothing was installed' : plural(failed.length, 'component failed', 'components failed'));
    setText($('in-sub'), `finished in ${elapsed}`);
  } else if (S.coreReady) {
    setText($('in-title'), readyWords(core));
    if (bgName !== null) {
      const parts = [`background · ${bgName} ${bgPct}%`];
      if (bgEta !== null) parts.push(`~${eta(bgEta)}`);
      if (totalRate > 0) parts.push(rate(totalRate));
      setText($('in-sub'), parts.join(' · '));
    } else setText($('in-sub'), 'finishing up');
  } else {
    // No time left while none of the core's bytes move.
    const moving = core.some((e) => flowing(e.id));
    setText($('in-title'), finite(snapCore.eta) && moving ? `Ready in ~${eta(snapCore.eta + 4)}` : 'Bringing it online');
    setText($('in-sub'), totalRate > 200000
      ? `${rate(totalRate)} · ${size(snapCore.done)} of ${size(snapCore.total)} · ${elapsed} elapsed`
      : `${elapsed} elapsed`);
  }
  // chip
  let chip;
  if (allOk) chip = 'all lanes online';
  else if (S.allDone) chip = `${failed.length} failed`;
  else chip = `${Math.floor(shown * 100)}%${totalRate > 200000 ? ` · ${rate(totalRate)}` : ''}`;
  setText($('status-text'), chip);
  $('status-chip').classList.toggle('bad', S.allDone && failed.length > 0);
  // ready card background line
  if (S.coreReady && !S.allDone) {
    setText($('ready-bg'), bgName !== null ? `${bgName} keeps streaming — ${size(bgLeft)} left${bgEta !== null ? ` · ~${eta(bgEta)}` : ''}` : '');
  }
  // corner pill
  const overallPct = Math.floor(overall * 100);
  const miniParts = [`${overallPct}%`, `${size(bgLeft)} left`];
  if (bgEta !== null) miniParts.push(`~${eta(bgEta)}`);
  if (totalRate > 0) miniParts.push(rate(totalRate));
  if (allOk) {
    setText($('mini-title'), 'All lanes online ✓');
    setText($('mini-sub'), 'You can close this — Orvalis has everything.');
  } else if (S.allDone) {
    setText($('mini-title'), `${plural(failed.length, 'component', 'components')} didn't install`);
    setText($('mini-sub'), 'Run setup again to retry; everything else is in place.');
  } else {
    setText($('mini-title'), `Finishing ${bgName ?? 'background packs'}`);
    setText($('mini-sub'), miniParts.join(' · '));
  }
  $('mini-bar').style.transform = `scaleX(${overall})`;
}

// How the core came out once it is ready, in the words of the header and
// the ready card: the page's success words only when every core component
// is in place (`core`: the entries of the core components).
function readyWords(core) {
  if (S.coreOk) return 'Orvalis is ready';
  return core.some((e) => e.phase === 'done') ? 'Ready, with a hiccup' : "The core didn't install";
}

// ---------------------------------------------------------------- milestones

function pendingBackground() {
  return (S.res || resolved()).some((id) => {
    if (comp(id).background !== true) return false;
    const e = entryOf(id);
    return !e || !['done', 'error', 'skipped'].includes(e.phase);
  });
}

function onMilestone(ms) {
  const m = obj(ms);
  if (m.kind === 'core-ready') {
    S.coreReady = true;
    S.coreOk = m.ok !== false;
    S.coreFailed = arr(m.failed).filter((f) => typeof f === 'string');
    // Mint is success: a core that is not all in place keeps its colour and
    // bursts red.
    S.scene.setCore({ ready: S.coreOk });
    S.scene.burst(S.coreOk ? undefined : FAILURE_RGB);
    if (!S.launched && !S.readyShown && pendingBackground()) showReady();
    render();
  } else if (m.kind === 'all-done') {
    S.allDone = true;
    S.allFailed = arr(m.failed).filter((f) => typeof f === 'string');
    render();
    if (S.launched) {
      setTimeout(() => Promise.resolve(S.be.close()).catch(ignore), 4500);
      return;
    }
    hideReady();
    if (S.coreReady) setTimeout(enterDone, 900);
    else enterDone();
  } else if (m.kind === 'mission-queued') {
    const id = str(m.jobId);
    let when;
    if (m.window === 'now') when = 'running now';
    else if (typeof m.estimatedStart === 'string' && m.estimatedStart) {
      when = `starts ${localTime(m.estimatedStart)}`;
    } else when = 'starts tonight';
    const note = `✓ First night queued${id ? ` · ${id}` : ''} — ${when}`;
    $('mission-note').textContent = note;
    $('ready-mission').textContent = note;
    markTab('mission');
  }
}

function localTime(text) {
  if (!text.includes('T')) return text;
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

function showReady() {
  S.readyShown = true;
  const b = brand();
  const coreEntries = (S.res || resolved()).filter((id) => comp(id).background !== true).map((id) => obj(entryOf(id)));
  $('ready-title').textContent = S.coreOk ? str(b.readyTitle) || 'Orvalis is ready.' : `${readyWords(coreEntries)}.`;
  if (S.coreOk) {
    const ms = Date.now() - S.startedAt;
    const secs = ms >= 60000 ? clock(ms) : `${Math.max(0, Math.round(ms / 1000))}s`;
    const model = (S.res || resolved()).map(comp).find((c) => c.background !== true && c.kind === 'models');
    $('ready-text').textContent = `Core installed in ${secs}` +
      (model ? ` — ${nameOf(model.id)} is loaded and answering.` : '.');
  } else {
    $('ready-text').textContent = `${nameList(S.coreFailed.map(nameOf))} didn't install. You can still launch; rerun setup to retry.`;
  }
  $('ready-launch').textContent = str(obj(S.m.launch).label) || 'Launch';
  $('ready').classList.remove('hidden');
  S.readyVisible = true;
}

function hideReady() {
  $('ready').classList.add('hidden');
  S.readyVisible = false;
}

async function launch() {
  if (S.launched && !S.allDone) return;
  S.launched = true;
  hideReady();
  const label = str(obj(S.m.launch).label).replace(/^(Launch|Open) /, '') || ORVALIS;
  try {
    await S.be.launch();
    toast(`Opening ${label}…`);
  } catch (e) {
    toast(errText(e), 5000);
  }
  if (S.allDone) {
    setTimeout(() => Promise.resolve(S.be.close()).catch(ignore), 1600);
    return;
  }
  setMini(true);
}

function setMini(on) {
  S.mini = on;
  document.body.classList.toggle('mini', on);
  S.scene.setLayout(on ? 'mini' : 'side');
  Promise.resolve(S.be.setMini(on)).catch(ignore);
}

const closeWindow = () => Promise.resolve(S.be.close()).catch(ignore);

// The done act. When everything is online it reads as the success it is.
// Otherwise it says how many components did not install and why, and its
// main button fits: launching while every required component is in place,
// else closing (with launching offered beside it when anything is online).
function enterDone() {
  if (S.launched) return;
  hideReady();
  clearInterval(factTimer);
  const res = S.res || resolved();
  const entries = res.map((id) => ({ id, ...obj(entryOf(id)) }));
  const { failed: missing, online, nothing } = outcome(entries);
  const bytes = entries.reduce((s, e) => s + (e.phase === 'done' && finite(e.done) ? e.done : 0), 0);
  const stats = [[clock(Date.now() - S.startedAt), 'total time'],
    [String(online), online === 1 ? 'component online' : 'components online'], [size(bytes), 'in place']];
  const list = $('done-failed');
  list.textContent = '';
  if (!missing.length) {
    setText($('done-eyebrow'), 'All lanes online');
    fillHeadline($('done-headline'), brand().doneHeadline, DONE_HEADLINE);
  } else {
    setText($('done-eyebrow'), nothing ? 'Nothing was installed' : `${online} of ${entries.length} components online`);
    fillHeadline($('done-headline'), null,
      [`${missing.length} of ${entries.length} components`, "didn't install."]);
    stats.push([String(missing.length), 'failed']);
    // Each with its reason first: one line, cut with an ellipsis, whole
    // when opened; its title is the failure in the engine's words.
    for (const e of missing) {
      const why = str(e.msg) ? failureText(e.msg, e.id) : { line: e.phase === 'skipped' ? 'skipped' : 'failed' };
      const line = document.createElement('p');
      line.className = 'reason';
      line.tabIndex = 0;
      line.setAttribute('role', 'button');
      line.textContent = `${nameOf(e.id)} — ${why.line}`;
      line.title = `${nameOf(e.id)} — ${why.whole ?? why.line}`;
      const flip = () => line.classList.toggle('open');
      line.addEventListener('click', flip);
      line.addEventListener('keydown', (ev) => {
        if (ev.key !== 'Enter' && ev.key !== ' ') return;
        ev.preventDefault();
        flip();
      });
      list.appendChild(line);
    }
  }
  list.classList.toggle('hidden', !missing.length);
  $('stats').innerHTML = stats.map(([v, k], i) => `<div${i === 3 ? ' class="bad"' : ''}><b>${esc(v)}</b><span>${esc(k)}</span></div>`).join('');
  const required = entries.filter((e) => obj(comp(e.id)).required === true);
  const launchable = online > 0 && required.every((e) => e.phase === 'done');
  S.doneMain = launchable ? 'launch' : 'close';
  const launchButton = $('done-launch');
  launchButton.textContent = str(obj(S.m.launch).label) || 'Launch';
  launchButton.className = launchable ? 'primary' : 'ghost';
  launchButton.classList.toggle('hidden', online === 0);
  $('done-close').className = launchable ? 'ghost' : 'primary';
  const storeHere = res.some((id) => arr(comp(id).artifacts).some((a) => obj(a).method === 'store'));
  $('done-models').classList.toggle('hidden', !(storeHere && S.be.kind !== 'web' && online > 0));
  const mission = obj(S.m.mission);
  let fine = '';
  if (missing.length) fine = keptLine(missing, nothing);
  else if ((str(mission.api) || str(mission.file)) && !S.missionSaved) fine = 'Tip: open Orvalis and queue your first night before bed.';
  $('done-fine').textContent = fine;
  showAct('done');
  $('status-chip').classList.remove('hidden');
  setTimeout(() => $(launchable ? 'done-launch' : 'done-close').focus(), 700);
}

// What a failed install leaves on disk: a download that failed its checksum
// is deleted, and so is one that came out longer than the file; nothing
// else is: a transfer that failed or was cancelled keeps what it received
// for the next run to resume, and a component that failed after its
// download keeps its file. The downloader's texts for these end in what it
// found (the digest it computed; the two lengths).
const CHECKSUM_FAILED = /: checksum mismatch for .+ \(expected .*, got [0-9a-f]{64}\)$/;
const SIZE_FAILED = /: size mismatch: got (\d+) bytes, expected (\d+)$/;

// Whether the download of a failed component was deleted: 'checksum',
// 'size' or ''.
function deletedBy(e) {
  if (e.phase !== 'error') return '';
  const msg = str(e.msg);
  if (CHECKSUM_FAILED.test(msg)) return 'checksum';
  const size = SIZE_FAILED.exec(msg);
  return size && Number(size[1]) > Number(size[2]) ? 'size' : '';
}

// The done act's fine line when components did not install (`missing`,
// `nothing`: none did): what to do, and what is still on disk.
function keptLine(missing, nothing) {
  const names = (list) => nameList(list.map((e) => nameOf(e.id)));
  const deleted = missing.filter((e) => deletedBy(e));
  const lead = nothing ? 'Nothing was installed' : `${names(missing)} failed`;
  if (!deleted.length) {
    return `${lead} — run setup again to retry; ${nothing ? 'what was downloaded is kept' : 'everything else is kept'}.`;
  }
  const one = deleted.length === 1;
  // "checksum" when that is what every one of them failed, else "check".
  const check = deleted.every((e) => deletedBy(e) === 'checksum') ? 'checksum' : 'check';
  const failedIts = one ? `failed its ${check} and was` : `failed their ${check}s and were`;
  if (deleted.length === missing.length) {
    if (nothing) return `${lead} — every download failed its ${check} and was deleted; run setup again to download ${one ? 'it' : 'them'} again.`;
    return `${lead} — ${one ? 'its download' : 'their downloads'} ${failedIts} deleted; ` +
      `run setup again to download ${one ? 'it' : 'them'} again; everything else is kept.`;
  }
  return `${lead} — run setup again to retry; the download${one ? '' : 's'} of ${names(deleted)} ${failedIts} deleted, ` +
    `${nothing ? 'the rest of what was downloaded is kept' : 'everything else is kept'}.`;
}

// ---------------------------------------------------------------- keyboard

const NO_ENTER = 'input, textarea, select, [contenteditable], .lane, .item, .chip, .tab, .row, .reason';

function onKey(ev) {
  if (ev.key === 'Escape') {
    if (S.drawerOpen) openDrawer(false);
    return;
  }
  if (ev.key !== 'Enter' || ev.shiftKey) return;
  const t = ev.target;
  if (t && t.closest && t.closest(NO_ENTER)) return;
  if (S.act === 'loadout' && !S.drawerOpen) {
    ev.preventDefault();
    commit();
  } else if ((S.readyVisible && !S.mini) || S.act === 'done') {
    ev.preventDefault();
    // The done act's main button: launching, or closing when the install
    // left nothing to launch.
    if (S.act === 'done' && S.doneMain === 'close') closeWindow();
    else launch();
  }
}

// ---------------------------------------------------------------- start-up

function wireChrome() {
  $('win-min').addEventListener('click', () => Promise.resolve(S.be.minimize()).catch(ignore));
  $('win-close').addEventListener('click', () => Promise.resolve(S.be.close()).catch(ignore));
  $('go').addEventListener('click', commit);
  $('customize').addEventListener('click', () => openDrawer(true));
  $('drawer-done').addEventListener('click', () => openDrawer(false));
  $('shade').addEventListener('click', () => openDrawer(false));
  $('drawer-list').addEventListener('click', (ev) => {
    const item = ev.target instanceof Element ? ev.target.closest('.item') : null;
    if (item) toggleFromDrawer(item.dataset.id);
  });
  $('models-browse').addEventListener('click', async () => {
    try {
      const picked = await S.be.pickDir('Where should models live?', S.modelsDir);
      const first = Array.isArray(picked) ? picked[0] : picked;
      if (typeof first === 'string' && first) setModelsDir(first);
    } catch {
      // a failed picker changes nothing
    }
  });
  $('models-dir').addEventListener('change', () => {
    const v = $('models-dir').value.trim();
    if (v) setModelsDir(v);
  });
  $('win-quiet').addEventListener('click', () => setWindow('quiet'));
  $('win-now').addEventListener('click', () => setWindow('now'));
  $('mission-save').addEventListener('click', saveMission);
  $('keys-save').addEventListener('click', saveKeys);
  $('add-skills').addEventListener('click', () => importLibrary('skills'));
  $('add-agents').addEventListener('click', () => importLibrary('agents'));
  $('ready-launch').addEventListener('click', launch);
  $('ready-stay').addEventListener('click', hideReady);
  $('done-launch').addEventListener('click', launch);
  $('done-models').addEventListener('click', () => Promise.resolve(S.be.openPath(S.modelsDir)).catch(ignore));
  $('done-close').addEventListener('click', closeWindow);
  $('mini-details').addEventListener('click', () => setMini(false));
  document.addEventListener('keydown', onKey);
}

function applyBrand() {
  const plat = obj(S.m.platform);
  const b = brand();
  const web = S.be.kind === 'web' || str(plat.os) === 'web';
  const os = web ? 'web' : str(S.prof.os) || str(plat.os);
  document.body.dataset.os = ['linux', 'windows', 'macos', 'web'].includes(os) ? os : 'linux';
  document.title = str(b.installerName) || 'Orvalis Setup';
  $('pill').textContent = str(b.pill) || str(plat.id).toUpperCase();
  $('edition').textContent = str(plat.edition).toUpperCase();
  const hex = (v) => (/^#[0-9a-f]{6}$/i.test(str(v)) ? v : null);
  if (hex(b.accent)) document.documentElement.style.setProperty('--accent', b.accent);
  if (hex(b.accent2)) document.documentElement.style.setProperty('--accent2', b.accent2);
}

function waitForSize() {
  return new Promise((resolve) => {
    const check = () => {
      if (window.innerWidth < 2 || window.innerHeight < 2) requestAnimationFrame(check);
      else resolve();
    };
    check();
  });
}

function fail(e) {
  toast(`Setup couldn't start: ${errText(e)}`, 0, true);
  document.body.classList.add('failed');
}

async function start() {
  try {
    S.be = await createBridge(window);
  } catch (e) {
    fail(e);
    return;
  }
  S.scene = createScene({ sky: $('sky'), field: $('field'), colLeft, onFrame: placeLabels });
  await waitForSize();
  showAct('ignite');
  S.introAt = Date.now();
  wireChrome();
  S.be.on('tick', (snap) => {
    S.snap = obj(snap);
    S.snapById = indexSnapshot(S.snap);
    noteFlow(S.snapById);
    requestRender();
  });
  S.be.on('phase', (p) => {
    const ev = obj(p);
    if (ev.phase === 'error') toast(`${nameOf(str(ev.id))}: ${failureText(ev.msg, str(ev.id)).whole}`, 5000);
    requestRender();
  });
  S.be.on('milestone', onMilestone);
  S.bootAt = Date.now();
  try {
    S.info = obj(await S.be.boot());
    S.m = obj(S.info.manifest);
    S.prof = obj(S.info.profile);
    // One cap for every backend: a longer manifest is refused whole rather
    // than shown in part or left to freeze the window.
    const count = Math.max(arr(S.m.components).length, arr(S.info.components).length);
    if (count > COMPONENT_LIMIT) {
      throw `this manifest lists ${count} components; this installer takes at most ${COMPONENT_LIMIT}.`;
    }
    indexComponents();
    for (const f of arr(S.info.components)) if (f && typeof f.id === 'string') S.ci.set(f.id, f);
    S.modelsDir = str(obj(S.info.dirs).models);
    S.bootModelsDir = S.modelsDir;
    for (const c of comps()) if (c.required === true || facts(c.id).recommended === true) select(c.id);
  } catch (e) {
    fail(e);
    return;
  }
  applyBrand();
  buildLanes();
  S.scene.ignite();
  telemetry();
  setText($('core-pct'), '');
  setText($('core-sub'), machineLabel());
  prefetch([...S.sel]);
  const answeredAt = Date.now();
  const hold = () => {
    const now = Date.now();
    const remaining = Math.max(S.introAt + 2200 - now, S.bootAt + 2300 - now);
    if (remaining > 30) setTimeout(hold, remaining);
    else enterLoadout();
  };
  setTimeout(hold, Math.max(0, answeredAt + 1500 - Date.now()));
}

// The left edge of the scene's free area: column offset, width and gap.
function colLeft() {
  return window.innerWidth < 1060 ? 444 : 494;
}

window.__installer = { S, formats, colLeft };
start();
