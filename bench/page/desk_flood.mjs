// The desk's phone companion while the daemon floods the watched night's
// event stream (run by scripts/bench inside tests/support/window-run).
//
// The real desktop program (the window probe's "desk" mode, with its packed
// desk page and its phone bridge on 8089) and the stand-in daemon on 8088;
// one phone on a plain WebSocket pairs, watches the running night and, every
// two seconds, asks for the jobs ("jobs.read") and a night's files
// ("content.list"). Three runs of DESK_FLOOD_SECONDS (30) each:
//   quiet:   no flood, the figures to compare with;
//   once:    the stand-in floods each open stream of the night once with
//            1,000,000 made-up events;
//   lasting: 1,000,000 made-up events, sent to every stream of the night,
//            the ones opened later too, until all are sent.
// Per run: the answers' times (median, longest; every answer a success or
// counted as failed, with the desk's reason), the web engine's network and
// web processes' proportional set size (at the start, the largest, at the
// end), how often the desk ended the stream for flooding it, and how long
// the phone was told that no live events came. The product's own deadlines
// are the desk's 10 s for a head and 15 s in all, and the phone's 20 s.
// Then phones that share the night (one JSON line each):
//   drop:    two phones watch the running night and drop (their sockets
//            closed while the night is quiet); a third opens it: how soon
//            it hears that the night is live, and gets an event appended;
//   three:   three phones open the night: how many streams the desk opened
//            for them, and how soon each gets an event appended.
//
//   node bench/page/desk_flood.mjs [build folder, default build]
// Needs the stand-in and the window probe of a test or benchmark build (both
// build them; DESK_FLOOD_PROBE names another probe), else ends with status
// 1; prints one JSON line per run. With DESK_FLOOD_LOAD=1 the
// stand-in and the desktop program run on one processor beside two busy
// loops, as on a loaded machine.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import WebSocket from 'ws';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
const BUILD = path.resolve(process.argv[2] || path.join(ROOT, 'build'));
const STANDIN = path.join(BUILD, 'tests', 'standin', 'veltrane-standin');
// Another build's desktop program (its packed page) may be set beside this
// build's stand-in, to compare two versions of the page.
const PROBE = process.env.DESK_FLOOD_PROBE || path.join(BUILD, 'tests', 'runtime', 'runtime_window_probe');
const SECONDS = Number(process.env.DESK_FLOOD_SECONDS || 30);
const LOAD = process.env.DESK_FLOOD_LOAD === '1';
const CPU = String(os.cpus().length - 1);
const EVENTS = 1_000_000;

const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];
function start(command, args, env = {}) {
  if (LOAD) [command, args] = ['taskset', ['-c', CPU, command, ...args]];
  const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  child.lines = [];
  for (const s of [child.stdout, child.stderr]) {
    readline.createInterface({ input: s }).on('line', (l) => {
      child.lines.push([Date.now(), l]);
      if (child.lines.length > 20000) child.lines.splice(0, 10000);
    });
  }
  children.push(child);
  return child;
}
async function line(child, re, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const hit = child.lines.find(([, l]) => re.test(l));
    if (hit) return hit[1];
    if (Date.now() > end) throw new Error(`no line like ${re} in ${ms} ms`);
    await wait(100);
  }
}
function stopAll() {
  for (const c of children) {
    try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone */ }
  }
}
process.on('exit', stopAll);

// The proportional set size (MB) of the desk's web engine processes by name.
function pss(pgid) {
  const out = {};
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid) continue;
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const kind = /^WebKitNetwork/.test(name) ? 'network' : /^WebKitWeb/.test(name) ? 'web' : null;
      if (!kind) continue;
      out[kind] = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
    } catch { /* gone */ }
  }
  return out;
}

const median = (xs) => {
  if (!xs.length) return null;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function main() {
  for (const f of [STANDIN, PROBE]) {
    try { readFileSync(f); } catch { throw new Error(`desk flood benchmark not run: ${f} is not built (make bench builds it)`); }
  }
  if (LOAD) {
    for (let i = 0; i < 2; i++) start('sh', ['-c', 'while :; do :; done']);
  }
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'desk-flood-'));
  const token = `bench-${Date.now()}`;
  const stateDir = path.join(tmp, 'state');
  mkdirSync(stateDir);
  writeFileSync(path.join(stateDir, 'proxy-token'), `${token}\n`, { mode: 0o600 });
  const socket = path.join(tmp, 'runtime.sock');
  const log = path.join(tmp, 'standin.log');
  const opened = () => { try { return (readFileSync(log, 'utf8').match(/^GET \/v1\/jobs\/night-aurora\/events\?/mg) || []).length; } catch { return 0; } };
  const standin = start(STANDIN, ['--socket', socket, '--log', log, '--http-port', '8088',
    '--http-token', token, '--exposure-root', path.join(ROOT, 'orvalis-ui'), '--test-faults']);
  await line(standin, /^\[standin\] ready/, 15_000);
  const desk = start(PROBE, ['desk'], { VELTRANE_STATE_DIR: stateDir, VELTRANE_CONTROL_SOCKET: socket });
  const code = (await line(desk, /^PROBE pairing_code /, 90_000)).split(' ')[2];
  await line(desk, /mobile bridge live/, 30_000);
  await wait(3000);

  const ws = new WebSocket('ws://127.0.0.1:8089/', { perMessageDeflate: false });
  const waiting = new Map();
  let streamDownSince = null;
  let streamDownMs = 0;
  ws.on('message', (data) => {
    let m;
    try { m = JSON.parse(data.toString()); } catch { return; }
    if (m.type === 'field.stream') {
      if (!m.live && streamDownSince === null) streamDownSince = Date.now();
      if (m.live && streamDownSince !== null) { streamDownMs += Date.now() - streamDownSince; streamDownSince = null; }
    }
    for (const [key, w] of waiting) {
      if (w.match(m)) { waiting.delete(key); w.done(m); }
    }
  });
  await new Promise((r, j) => { ws.on('open', r); ws.on('error', j); });
  ws.send(JSON.stringify({ type: 'pair', code, device_id: 'bench-phone' }));
  await wait(500);
  ws.send(JSON.stringify({ type: 'field.subscribe' }));
  await wait(3000);

  let n = 0;
  // One command; answers {ms, ok, reason}, or a failure after the phone's 20 s.
  function ask(kind, extra, match) {
    const key = `b${++n}`;
    const sent = Date.now();
    return new Promise((resolve) => {
      const timer = setTimeout(() => { waiting.delete(key); resolve({ ms: 20_000, ok: false, reason: 'no answer within 20 s' }); }, 20_000);
      waiting.set(key, {
        match: (m) => match(m, key),
        done: (m) => {
          clearTimeout(timer);
          const reason = m.type === 'error' ? m.reason : m.error;
          resolve({ ms: Date.now() - sent, ok: !reason, reason: reason || null });
        },
      });
      ws.send(JSON.stringify({ type: kind, ...extra, request_id: key }));
    });
  }
  const jobsRead = () => ask('jobs.read', {}, (m) => m.type === 'jobs' || (m.type === 'error' && m.kind === 'jobs.read'));
  const contentList = () => ask('content.list', { id: 'night-aurora' }, (m, key) => m.type === 'content.result' && m.request_id === key);
  const fault = (body) => fetch('http://127.0.0.1:8088/standin/faults', {
    method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: JSON.stringify(body),
  });

  for (const run of ['quiet', 'once', 'lasting']) {
    await fault({ clear: true });
    // The phone watches the running night afresh: its stream is open.
    const before = opened();
    ws.send(JSON.stringify({ type: 'field.subscribe' }));
    for (let i = 0; opened() === before; i++) {
      if (i > 600) throw new Error(`${run}: the desk opened no stream of the night`);
      await wait(100);
    }
    await wait(2000);
    const linesBefore = desk.lines.length;
    streamDownMs = 0;
    streamDownSince = null;
    const startPss = pss(desk.pid);
    const most = { ...startPss };
    const sampler = setInterval(() => {
      const p = pss(desk.pid);
      for (const k of Object.keys(p)) most[k] = Math.max(most[k] || 0, p[k]);
    }, 250);
    if (run !== 'quiet') await fault({ events: { job: 'night-aurora', mode: 'flood', count: EVENTS, lasting: run === 'lasting' } });
    const answers = { 'jobs.read': [], 'content.list': [] };
    const end = Date.now() + SECONDS * 1000;
    while (Date.now() < end) {
      const [a, b] = await Promise.all([jobsRead(), contentList()]);
      answers['jobs.read'].push(a);
      answers['content.list'].push(b);
      await wait(2000);
    }
    clearInterval(sampler);
    if (streamDownSince !== null) streamDownMs += Date.now() - streamDownSince;
    const cuts = desk.lines.slice(linesBefore).filter(([, l]) => /\[mobile\] events: night-aurora (sends more than the desk reads|sent over)/.test(l)).length;
    const figure = (xs) => ({
      median_ms: median(xs.filter((x) => x.ok).map((x) => x.ms)),
      longest_ms: Math.max(0, ...xs.map((x) => x.ms)),
      failed: xs.filter((x) => !x.ok).length,
      of: xs.length,
      reasons: [...new Set(xs.filter((x) => !x.ok).map((x) => x.reason))],
    });
    const round = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v)]));
    console.log(JSON.stringify({
      run,
      load: LOAD,
      seconds: SECONDS,
      'jobs.read': figure(answers['jobs.read']),
      'content.list': figure(answers['content.list']),
      pss_start_mb: round(startPss),
      pss_most_mb: round(most),
      pss_end_mb: round(pss(desk.pid)),
      streams_ended_for_flooding: cuts,
      phone_told_not_live_ms: streamDownMs,
    }));
  }
  ws.close();

  // Phones that share the night.
  const phones = [];
  function phone(id) {
    const p = { id, ws: new WebSocket('ws://127.0.0.1:8089/', { perMessageDeflate: false }), seen: [] };
    p.ws.on('message', (data) => {
      try { p.seen.push([Date.now(), JSON.parse(data.toString())]); } catch { /* not JSON */ }
    });
    phones.push(p);
    return new Promise((resolve, reject) => {
      p.ws.on('error', reject);
      p.ws.on('open', () => {
        p.ws.send(JSON.stringify({ type: 'pair', code, device_id: id }));
        resolve(p);
      });
    });
  }
  // When a phone first got a message matching `fn` at or after `since`
  // (ms), waiting at most `ms`; null when none came.
  async function first(p, fn, since, ms = 30_000) {
    const end = Date.now() + ms;
    for (;;) {
      const hit = p.seen.find(([at, m]) => at >= since && fn(m));
      if (hit) return hit[0];
      if (Date.now() > end) return null;
      await wait(20);
    }
  }
  const live = (m) => m.type === 'field.stream' && m.id === 'night-aurora' && m.live === true;
  const noted = (note) => (m) => m.type === 'field.event' && m.event && m.event.note === note;
  const openNight = (p) => p.ws.send(JSON.stringify({ type: 'field.open', id: 'night-aurora' }));
  const ms = (t, from) => (t === null ? null : t - from);
  await fault({ clear: true });
  {
    const [w1, w2] = await Promise.all([phone('drop-1'), phone('drop-2')]);
    const t0 = Date.now();
    openNight(w1);
    openNight(w2);
    await Promise.all([first(w1, live, t0), first(w2, live, t0)]);
    w1.ws.terminate();
    w2.ws.terminate();
    await wait(1000);
    const w3 = await phone('drop-3');
    const asked = Date.now();
    openNight(w3);
    const liveAt = await first(w3, live, asked);
    const appended = Date.now();
    await fault({ append: { job: 'night-aurora', event: { t: 'progress', note: 'after-drop', ts: 1765663700 } } });
    const got = await first(w3, noted('after-drop'), appended);
    console.log(JSON.stringify({ run: 'drop', load: LOAD, third_live_ms: ms(liveAt, asked), third_event_ms: ms(got, appended) }));
    w3.ws.close();
  }
  {
    const trio = await Promise.all([phone('three-1'), phone('three-2'), phone('three-3')]);
    await wait(500);
    const before = opened();
    const asked = Date.now();
    for (const p of trio) openNight(p);
    const liveAt = await Promise.all(trio.map((p) => first(p, live, asked)));
    const appended = Date.now();
    await fault({ append: { job: 'night-aurora', event: { t: 'progress', note: 'for-three', ts: 1765663700 } } });
    const got = await Promise.all(trio.map((p) => first(p, noted('for-three'), appended)));
    console.log(JSON.stringify({ run: 'three', load: LOAD, streams_opened: opened() - before,
      live_ms: liveAt.map((t) => ms(t, asked)), event_ms: got.map((t) => ms(t, appended)) }));
    for (const p of trio) p.ws.close();
  }
  stopAll();
  rmSync(tmp, { recursive: true, force: true });
}

main().then(() => process.exit(0), (e) => { console.error(e); stopAll(); process.exit(1); });
