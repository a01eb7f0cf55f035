// The install's milestones and what follows them: the ready card when the
// core is in place while background components still stream, the launch
// and the corner pill, and the done act, which says how the install came
// out, why each missing component did not install and what stays on disk.
//
// Uses texts.js, state.js, engage.js and act_install.js.
import { arr, clock, errText, esc, fillHeadline, finite, nameList, obj, pad2, setPathText, setText, size, str } from './texts.js';
import { $, ORVALIS, S, brand, comp, entryOf, ignore, isStopped, nameOf, reasonOf, resolved, showAct, toast } from './state.js';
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

// What a failed component needs before another run can bring it, as the
// engine gives it (`cause`: its kind and the folder or file it concerns;
// never read from the failure's words): what to mend ('space', 'writable',
// 'remove', 'taken', 'lockFile', 'resume', 'redirects', 'sizes'), or what was
// deleted ('checksum', 'tooLong': a download that failed its checksum, or
// came out longer than the file). A kind the page does not know, or one that
// needs a folder and names none, is none: another run resumes.
const MENDS = Object.freeze({
  'disk-full': 'space', 'not-writable': 'writable', 'in-the-way': 'remove', 'folder-taken': 'taken',
  'lock-unreadable': 'lockFile', 'no-resume': 'resume', redirects: 'redirects', 'sizes-disagree': 'sizes',
  checksum: 'checksum', 'too-long': 'tooLong',
});
const WHERE = new Set(['space', 'writable', 'remove', 'taken', 'lockFile']);
function mendOf(e) {
  const none = { mend: '', path: '', pid: null, owner: '' };
  if (e.phase !== 'error' || isStopped(e)) return none;
  const cause = obj(e.cause);
  const kind = str(cause.kind);
  const mend = Object.hasOwn(MENDS, kind) ? MENDS[kind] : '';
  const path = str(cause.path);
  if (!mend || (WHERE.has(mend) && !path)) return none;
  const pid = Number.isSafeInteger(cause.pid) && cause.pid > 0 ? cause.pid : null;
  return { mend, path, pid, owner: str(cause.owner) };
}

// Whether the download of a failed component was deleted: 'checksum',
// 'size' or ''.
function deletedBy(e) {
  const { mend } = mendOf(e);
  return mend === 'checksum' ? 'checksum' : mend === 'tooLong' ? 'size' : '';
}

// Folders joined with ", " and a last " and ".
const folderList = (list) => (list.length < 2 ? list.join('') : `${list.slice(0, -1).join(', ')} and ${list.at(-1)}`);

// The done act's fine line when components did not install (`missing`,
// `nothing`: none did): what to do, and what is still on disk.
function keptLine(missing, nothing) {
  const names = (list) => nameList(list.map((e) => nameOf(e.id)));
  const deleted = missing.filter((e) => deletedBy(e));
  const lead = nothing ? 'Nothing was installed' : `${names(missing)} failed`;
  const mended = missing.filter((e) => !deletedBy(e) && mendOf(e).mend);
  if (mended.length) return mendLine(missing, deleted, mended, lead, nothing);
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

// The fine line when some failures need more than another run: what to
// mend first (and where), then what another run does, then what only a
// server can mend.
function mendLine(missing, deleted, mended, lead, nothing) {
  const names = (list) => nameList(list.map((e) => nameOf(e.id)));
  const facts = mended.map(mendOf);
  const of = (kind) => facts.filter((f) => f.mend === kind);
  const once = (list) => [...new Set(list)];
  const paths = (kind) => once(of(kind).map((f) => f.path));
  const again = 'then run setup again';
  const clauses = [];
  if (paths('space').length) clauses.push(`free space on ${folderList(paths('space'))} ${again}`);
  if (paths('writable').length) clauses.push(`make ${folderList(paths('writable'))} writable ${again}`);
  const pids = once(of('taken').filter((f) => f.pid).map((f) => String(f.pid)));
  if (pids.length === 1) clauses.push(`let the installer with pid ${pids[0]} finish, or bring it back with fg if it is stopped, ${again}`);
  if (pids.length > 1) clauses.push(`let the installers with pids ${folderList(pids)} finish, or bring them back with fg if they are stopped, ${again}`);
  const unnamed = once(of('taken').filter((f) => !f.pid).map((f) => f.path));
  if (unnamed.length) {
    clauses.push(`let the other installer downloading into ${folderList(unnamed)} finish, or bring it back with fg if it is stopped, ${again}`);
  }
  if (paths('remove').length) clauses.push(`remove ${folderList(paths('remove'))} ${again}`);
  for (const owner of once(of('lockFile').map((f) => f.owner || 'its owner'))) {
    const files = once(of('lockFile').filter((f) => (f.owner || 'its owner') === owner).map((f) => f.path));
    clauses.push(`have ${owner} remove ${folderList(files)} or make ${files.length === 1 ? 'it' : 'them'} readable ${again}`);
  }
  // Another run brings the rest: the deleted downloads and what resumes.
  if (!clauses.length && missing.length > mended.length) clauses.push('run setup again to retry the rest');
  if (deleted.length) {
    const one = deleted.length === 1;
    const check = deleted.every((e) => deletedBy(e) === 'checksum') ? 'checksum' : 'check';
    clauses.push(`the download${one ? '' : 's'} of ${names(deleted)} ${one ? `failed its ${check} and was` : `failed their ${check}s and were`} deleted`);
  }
  const resume = mended.filter((e) => mendOf(e).mend === 'resume');
  if (resume.length) {
    clauses.push(resume.length === 1
      ? `the server of ${names(resume)} does not resume and its link keeps dropping: try later or over a steadier connection`
      : `the servers of ${names(resume)} do not resume and their links keep dropping: try later or over a steadier connection`);
  }
  const redirects = mended.filter((e) => mendOf(e).mend === 'redirects');
  if (redirects.length) {
    clauses.push(`${redirects.length === 1 ? `the server of ${names(redirects)} answers` : `the servers of ${names(redirects)} answer`}` +
      ' with redirects that cannot be followed: try later');
  }
  const sizes = mended.filter((e) => mendOf(e).mend === 'sizes');
  if (sizes.length) {
    clauses.push(sizes.length === 1
      ? `the server of ${names(sizes)} sends a file of another size than the manifest says: try later`
      : `the servers of ${names(sizes)} send files of other sizes than the manifest says: try later`);
  }
  return `${lead} — ${clauses.join('; ')}; ${nothing ? 'what was downloaded is kept' : 'everything else is kept'}.`;
}
