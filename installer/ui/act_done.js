// The install's milestones and what follows them: the ready card when the
// core is in place while background components still stream, the launch
// and the corner pill, and the done act, which says how the install came
// out, why each missing component did not install and what stays on disk.
//
// Uses texts.js, state.js, engage.js and act_install.js.
import { arr, clock, errText, esc, fillHeadline, finite, nameList, obj, pad2, setPathText, setText, size, str } from './texts.js';
import { $, ORVALIS, S, brand, comp, entryOf, ignore, nameOf, reasonOf, resolved, showAct, toast } from './state.js';
import { markTab, stopFacts } from './engage.js';
import { outcome, readyWords, render } from './act_install.js';

const FAILURE_RGB = [212, 87, 107];

const DONE_HEADLINE = ['The night shift', 'is on duty.'];

function pendingBackground() {
  return (S.res || resolved()).some((id) => {
    if (comp(id).background !== true) return false;
    const e = entryOf(id);
    return !e || !['done', 'error', 'skipped'].includes(e.phase);
  });
}

export function onMilestone(ms) {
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

export function hideReady() {
  $('ready').classList.add('hidden');
  S.readyVisible = false;
}

export async function launch() {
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

export function setMini(on) {
  S.mini = on;
  document.body.classList.toggle('mini', on);
  S.scene.setLayout(on ? 'mini' : 'side');
  Promise.resolve(S.be.setMini(on)).catch(ignore);
}

export const closeWindow = () => Promise.resolve(S.be.close()).catch(ignore);

// The done act. When everything is online it reads as the success it is.
// Otherwise it says how many components did not install and why, and its
// main button fits: launching while every required component is in place,
// else closing (with launching offered beside it when anything is online).
function enterDone() {
  if (S.launched) return;
  hideReady();
  stopFacts();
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
      const why = str(e.msg) ? reasonOf(e, e.id) : { line: e.phase === 'skipped' ? 'skipped' : 'failed' };
      const line = document.createElement('p');
      line.className = 'reason';
      line.tabIndex = 0;
      line.setAttribute('role', 'button');
      const said = `${nameOf(e.id)} — ${why.line}`;
      line.textContent = said;
      line.title = `${nameOf(e.id)} — ${why.whole ?? why.line}`;
      // Opened, it wraps, a long path between its folders.
      const flip = () => {
        if (line.classList.toggle('open')) setPathText(line, said);
        else line.textContent = said;
      };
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
  setPathText($('done-fine'), fine);
  showAct('done');
  $('status-chip').classList.remove('hidden');
  setTimeout(() => $(launchable ? 'done-launch' : 'done-close').focus(), 700);
}

// What the failed components need before another run can bring them, as
// the engine says it once for both faces (the snapshot's `mends`): what to
// mend first (`first`, each of which the page ends with its own "then run
// setup again"), the downloads that were deleted (`deleted`: how many, the
// word for the check they failed, the engine's words naming them), how many
// failures another run resumes (`resume`), and what only a server can mend
// (`servers`, said whole). The page words none of it
// from a failure's text or cause; mends of another form say nothing.
function mendsOf() {
  const m = obj(obj(S.snap).mends);
  const words = (list) => arr(list).filter((w) => typeof w === 'string' && w);
  const d = obj(m.deleted);
  const deleted = Number.isSafeInteger(d.count) && d.count > 0 && typeof d.words === 'string' && d.words
    ? { count: d.count, check: d.check === 'check' ? 'check' : 'checksum', words: d.words }
    : null;
  const resume = Number.isSafeInteger(m.resume) && m.resume > 0 ? m.resume : 0;
  return { first: words(m.first), deleted, resume, servers: words(m.servers) };
}

// The done act's fine line when components did not install (`missing`,
// `nothing`: none did): what to do, and what is still on disk.
function keptLine(missing, nothing) {
  const mends = mendsOf();
  const lead = nothing ? 'Nothing was installed' : `${nameList(missing.map((e) => nameOf(e.id)))} failed`;
  if (mends.first.length || mends.servers.length) return mendLine(mends, lead, nothing);
  const { deleted } = mends;
  if (!deleted) {
    return `${lead} — run setup again to retry; ${nothing ? 'what was downloaded is kept' : 'everything else is kept'}.`;
  }
  const one = deleted.count === 1;
  const failedIts = one ? `failed its ${deleted.check} and was` : `failed their ${deleted.check}s and were`;
  if (deleted.count === missing.length) {
    if (nothing) return `${lead} — every download failed its ${deleted.check} and was deleted; run setup again to download ${one ? 'it' : 'them'} again.`;
    return `${lead} — ${one ? 'its download' : 'their downloads'} ${failedIts} deleted; ` +
      `run setup again to download ${one ? 'it' : 'them'} again; everything else is kept.`;
  }
  return `${lead} — run setup again to retry; ${deleted.words}, ` +
    `${nothing ? 'the rest of what was downloaded is kept' : 'everything else is kept'}.`;
}

// The fine line when some failures need more than another run: what to
// mend first (each ended with the page's own "then run setup again"), then
// what another run does, then what only a server can mend.
function mendLine(mends, lead, nothing) {
  const clauses = mends.first.map((words) => `${words} then run setup again`);
  // Another run brings the rest: the deleted downloads and what resumes. (A
  // component skipped for want of a failed one comes when that one does.)
  const rest = mends.deleted || mends.resume > 0;
  if (!clauses.length && rest) clauses.push('run setup again to retry the rest');
  if (mends.deleted) clauses.push(mends.deleted.words);
  clauses.push(...mends.servers);
  return `${lead} — ${clauses.join('; ')}; ${nothing ? 'what was downloaded is kept' : 'everything else is kept'}.`;
}
