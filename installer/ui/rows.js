// The install act's rows and their texts: the order of the rows, each row's
// element, how it is brought up to date with its snapshot entry (writing
// only what changed), what its status says in each phase, and how a failed
// row opens to show its whole reason.
//
// Uses texts.js, state.js and lanes.js (a lane's colour).
import { esc, eta, finite, rate, str } from './texts.js';
import { S, comp, entryOf, flowing, pctOf, pendingEntry, reasonOf, resolved, retryNote } from './state.js';
import { laneColor } from './lanes.js';

// The phases in which a component is busy, and those of its installation.
const ACTIVE = new Set(['fetching', 'unpacking', 'verifying', 'installing', 'configuring']);
export const INSTALLING = new Set(['installing', 'configuring']);

export function rowOrder() {
  const res = resolved().map(comp);
  const prio = (c) => (finite(c.priority) ? c.priority : 50);
  return res.map((c, i) => ({ c, i }))
    .sort((a, b) => (a.c.background === true) - (b.c.background === true) || prio(a.c) - prio(b.c) || a.i - b.i)
    .map((x) => x.c);
}

export function installRow(i) {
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

// Brings a drawn row up to date with its snapshot entry, writing only what
// changed; answers whether its height may have changed (it opened or
// closed).
export function updateRow(i, row) {
  const r = S.rowList[i];
  const v = row.shown;
  const e = entryOf(r.id) || pendingEntry(r.id);
  const text = rowStatus(e, r.c);
  r.failed = e.phase === 'error';
  if (!r.failed) r.open = false;
  // A row in error can be opened (click, Enter or Space) to show all of its
  // line; any other cannot. Its title is the failure in the engine's words.
  const reason = r.failed ? text : '';
  const title = r.failed && str(e.msg) ? reasonOf(e, r.id).whole : text;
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

function rowStatus(e, c) {
  const pct = pctOf(e);
  const msg = str(e.msg);
  switch (e.phase) {
    case 'fetching': {
      // A time left only while bytes come. While a request is being tried
      // again, or the server sends nothing, the engine's note stands in for
      // the rate and the time (as on the lane), so that the row keeps it
      // whole at the window's width: "25% · retrying (4 of 5)".
      const note = retryNote(e);
      if (note) return `${pct}% · ${note}`;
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
    case 'error': return msg ? reasonOf(e, c.id).line : 'failed';
    case 'skipped': return 'skipped';
    default: return 'queued';
  }
}
