// The install act: its start (the rows of the resolved selection, the
// engage card, the status chip) and the page's render after each tick: the
// lanes on the ring in every act after the first, and in the install act
// the core's progress, the rows, the core label, the header, the status
// chip, the ready card's background line and the corner pill; with the
// progress of a set of components, how the install came out (outcome) and
// the words for a ready core.
//
// Uses texts.js, state.js, windowed_list.js, lanes.js, machine.js, rows.js
// and engage.js.
import { arr, clock, eta, finite, obj, rate, setText, size } from './texts.js';
import {
  $, S, comp, downloadOf, entryOf, flowing, nameOf, pendingEntry, resolved, resolvedSet, showAct,
} from './state.js';
import { windowedList } from './windowed_list.js';
import { laneComp, refreshLanes } from './lanes.js';
import { fineLine } from './machine.js';
import { INSTALLING, installRow, rowOrder, updateRow } from './rows.js';
import { buildTabs, startFacts } from './engage.js';

// The install act's rows: one per component of the resolved selection, in
// row order. Only the rows in view are drawn; what a row shows comes from
// the snapshot, and whether it is open from here, so a row drawn again
// shows what it did.
export function enterInstall() {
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

let renderQueued = false;
export function requestRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    render();
  });
}

export function render() {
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

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// What did not go well, one count for every place on the page: the resolved
// components that are not in place (failed, or skipped because what they
// need is not, each entry with its reason), and whether none of them is
// online.
export function outcome(entries) {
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
  // What a close leaves running, where the operator looks before closing:
  // a package transaction goes on as administrator after the window has
  // gone (the close itself stops only the downloads).
  const packages = S.rowList.some((r) => obj(entryOf(r.id)).packagesUnderWay === true);
  const closeWords = packages ? CLOSE_DURING_PACKAGES : 'Close';
  const close = $('win-close');
  if (close.getAttribute('aria-label') !== closeWords) {
    close.setAttribute('aria-label', closeWords);
    close.title = packages ? closeWords : '';
  }
}

export const CLOSE_DURING_PACKAGES = 'Close — the package installation under way finishes in the background';

// How the core came out once it is ready, in the words of the header and
// the ready card: the page's success words only when every core component
// is in place (`core`: the entries of the core components).
export function readyWords(core) {
  if (S.coreOk) return 'Orvalis is ready';
  return core.some((e) => e.phase === 'done') ? 'Ready, with a hiccup' : "The core didn't install";
}
