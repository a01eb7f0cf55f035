// The install's milestones and what follows them: the ready card when the
// core is in place while background components still stream, the launch
// and the corner pill, and the done act, which says how the install came
// out, why each missing component did not install and what stays on disk.
//
// Uses texts.js, state.js, engage.js and act_install.js.
import { arr, clock, errText, esc, fillHeadline, finite, nameList, obj, pad2, setText, size, str } from './texts.js';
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

// What a failed download needs mended before another run can bring it,
// read from the downloader's own words as the terminal reads them: a full
// disk (or quota) or a folder it may not write in its local steps ("{file}:
// write: …", "{file}: create {path}: …", "{file}: mkdir {dir}: …", each
// ending in the system's error and its number), a server that does not
// resume while its link keeps dropping, redirects refused or never ending.
// { mend: 'space' | 'writable' | 'resume' | 'redirects' | '', folder }; the
// folder is the one the downloader names, else empty.
function mendOf(e) {
  const none = { mend: '', folder: '' };
  const msg = str(e.msg);
  const first = msg.indexOf(': ');
  if (e.phase !== 'error' || first < 0) return none;
  const said = msg.slice(first + 2);
  if (said.startsWith('the server does not resume and the link drops: ')) return { mend: 'resume', folder: '' };
  if (said.startsWith('GET ') || said.startsWith('HEAD ')) {
    const why = said.slice(said.lastIndexOf(': ') + 2);
    const refused = said.endsWith(' (only http and https addresses are followed)') && said.includes(': refused a redirect to ');
    const loop = why.startsWith('Maximum (') && why.endsWith(') redirects followed');
    return refused || loop ? { mend: 'redirects', folder: '' } : none;
  }
  let mend;
  if (said.endsWith(' (os error 28)') || said.endsWith(' (os error 122)')) mend = 'space';
  else if (said.endsWith(' (os error 30)') || said.endsWith(' (os error 13)')) mend = 'writable';
  else return none;
  if (said.startsWith('write: ') || said.startsWith('flush: ')) return { mend, folder: '' };
  // "{step} {path}: {error}": the system's error holds no ": ".
  const last = said.lastIndexOf(': ');
  for (const step of ['create ', 'open ', 'preallocate ', 'mkdir ']) {
    if (!said.startsWith(step) || last <= step.length) continue;
    const path = said.slice(step.length, last);
    if (step === 'mkdir ') return { mend, folder: path };
    const slash = path.lastIndexOf('/');
    return { mend, folder: slash < 0 ? '' : path.slice(0, slash || 1) };
  }
  return none;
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
  const download = str(obj(S.info && S.info.dirs).cache);
  const folders = (kind) => [...new Set(mended.filter((e) => mendOf(e).mend === kind).map((e) => mendOf(e).folder || download))];
  const of = (kind) => mended.filter((e) => mendOf(e).mend === kind);
  const clauses = [];
  if (folders('space').length) clauses.push(`free space on ${folderList(folders('space'))} then run setup again`);
  if (folders('writable').length) clauses.push(`make ${folderList(folders('writable'))} writable then run setup again`);
  // Another run brings the rest: the deleted downloads and what resumes.
  if (!clauses.length && missing.length > mended.length) clauses.push('run setup again to retry the rest');
  if (deleted.length) {
    const one = deleted.length === 1;
    const check = deleted.every((e) => deletedBy(e) === 'checksum') ? 'checksum' : 'check';
    clauses.push(`the download${one ? '' : 's'} of ${names(deleted)} ${one ? `failed its ${check} and was` : `failed their ${check}s and were`} deleted`);
  }
  const resume = of('resume');
  if (resume.length) {
    clauses.push(resume.length === 1
      ? `the server of ${names(resume)} does not resume and its link keeps dropping: try later or over a steadier connection`
      : `the servers of ${names(resume)} do not resume and their links keep dropping: try later or over a steadier connection`);
  }
  const redirects = of('redirects');
  if (redirects.length) {
    clauses.push(`${redirects.length === 1 ? `the server of ${names(redirects)} answers` : `the servers of ${names(redirects)} answer`}` +
      ' with redirects that cannot be followed: try later');
  }
  return `${lead} — ${clauses.join('; ')}; ${nothing ? 'what was downloaded is kept' : 'everything else is kept'}.`;
}
