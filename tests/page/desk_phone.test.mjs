// The phone companion end to end, on the real ports: the stand-in daemon
// (its control socket, and its HTTP API on 127.0.0.1:8088), the desktop
// program with its packed desk page (tests/runtime/window_probe.cpp in mode
// "desk", which prints the pairing code), and the phone page in Chromium on
// the companion URL, served with the field engine's files by the program's
// phone bridge on port 8089.
//
// CTest runs this file under tests/support/window-run (a network namespace
// with only loopback up, Xvfb, a session bus); anywhere else it skips, so the
// fixed ports never meet the machine's own. One browser and one page go
// through pairing, status, jobs, the queue, the field and the content
// views in order; the page's timers run only on page.clock. Screenshots go
// to <build>/page-artifacts/e2e-*.png.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { after, before, describe, test } from 'node:test';

import { chromiumMissing, companionScripts, launchChromium, newPhoneContext, REPO_ROOT, watchConsole } from '../support/chromium.mjs';
import { PATIENCE_MS, poll, until } from '../support/mock_desk.mjs';
import { waitFor } from '../support/wait.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const STANDIN = process.env.VELTRANE_STANDIN;
const PROBE = process.env.VELTRANE_DESK_PROBE;
const SCREENSHOT = process.env.VELTRANE_SCREENSHOT;
const START_TIME = Date.UTC(2026, 11, 14, 3, 0, 0);
const MB = 1048576;
// The wait for the desktop program's start (a web engine under Xvfb).
const STARTING_MS = 2 * PATIENCE_MS;
// The wait for a file of 16 MB from the daemon, through the desk, on the phone.
const BIG_TRANSFER_MS = 4 * PATIENCE_MS;

// Only loopback has an address here, and there is a display: the fixed
// ports are this test's own.
function outsideWindowRun() {
  const names = Object.keys(os.networkInterfaces());
  if (names.some((n) => n !== 'lo')) return 'run through tests/support/window-run (a network namespace of its own)';
  if (!process.env.DISPLAY) return 'no display (tests/support/window-run starts one)';
  return null;
}
const skip = chromiumMissing() || outsideWindowRun() ||
  (STANDIN && PROBE ? false : 'VELTRANE_STANDIN and VELTRANE_DESK_PROBE are not set');

function artifactDir() {
  return process.env.VELTRANE_PAGE_ARTIFACTS || path.resolve(HERE, '..', '..', 'build', 'page-artifacts');
}

// ----- Children: each in a process group of its own, ended as a group -----

const children = [];

// Starts a program; its standard output (and error) as lines to wait on.
function start(command, args, env = {}) {
  const child = spawn(command, args, {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  const lines = [];
  const waiters = new Set();
  const take = (stream) => readline.createInterface({ input: stream }).on('line', (line) => {
    lines.push(line);
    if (lines.length > 4000) lines.splice(0, 1000);
    for (const w of waiters) w();
  });
  take(child.stdout);
  take(child.stderr);
  let exited = null;
  child.on('exit', (code, signal) => {
    exited = signal || code;
    for (const w of waiters) w();
  });
  const entry = {
    child,
    lines,
    // The first line that matches, waiting at most `ms`.
    async line(re, ms = PATIENCE_MS) {
      const end = Date.now() + ms;
      for (;;) {
        const hit = lines.find((l) => re.test(l));
        if (hit) return hit;
        if (exited !== null) throw new Error(`${path.basename(command)} ended (${exited}):\n${lines.slice(-60).join('\n')}`);
        const left = end - Date.now();
        if (left <= 0) throw new Error(`TIME-OUT after ${ms / 1000} s waiting for a line of ${path.basename(command)} like ${re}:\n${lines.slice(-60).join('\n')}`);
        await new Promise((r) => {
          const timer = setTimeout(done, Math.min(left, 250));
          function done() {
            clearTimeout(timer);
            waiters.delete(done);
            r();
          }
          waiters.add(done);
        });
      }
    },
    // SIGTERM to the group, SIGKILL after 5 s.
    async stop() {
      if (exited !== null) return;
      const gone = new Promise((r) => child.once('exit', r));
      try { process.kill(-child.pid, 'SIGTERM'); } catch { return; }
      const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 5_000);
      await gone;
      clearTimeout(timer);
      // What the group left behind (the web engine's helpers).
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* none left */ }
    },
  };
  children.push(entry);
  return entry;
}
process.on('exit', () => {
  for (const c of children) {
    try { process.kill(-c.child.pid, 'SIGKILL'); } catch { /* gone */ }
  }
});

// One HTTP request over a bare socket (a URL parser would fold %2e%2e into
// a step up); answers the whole reply as text.
function rawGet(port, target, headers = '') {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let out = '';
    socket.setTimeout(PATIENCE_MS, () => socket.destroy(new Error(`TIME-OUT: no answer to ${target}`)));
    socket.on('data', (d) => { out += d; });
    socket.on('end', () => resolve(out));
    socket.on('error', reject);
    socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n${headers}\r\n`);
  });
}

// The companion URL as the desk page builds it (runtime/ui/js/engine/mobile/).
function companionUrl(pairing) {
  const window = {};
  const context = vm.createContext({ window, URL });
  for (const file of companionScripts()) {
    vm.runInContext(readFileSync(path.join(REPO_ROOT, 'runtime', 'ui', file), 'utf8'), context, { filename: file });
  }
  return window.RT.mobile.companionUrl(pairing);
}

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

// The resident memory, in MB, of every process of a process group (the
// desktop program and the web engine's processes it started).
function groupRss(pgid) {
  let kb = 0;
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      // The fields after the command's closing parenthesis: state, ppid, pgrp.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid) continue;
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0);
    } catch { /* gone */ }
  }
  return kb / 1024;
}

// The proportional set size, in MB, of the web engine's network process
// among the desktop program's processes (null while there is none).
function networkPss(pgid) {
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid || !/^WebKitNetwork/.test(stat.slice(stat.indexOf('(') + 1))) continue;
      return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
    } catch { /* gone */ }
  }
  return null;
}

// ----- The one session -----

const s = {};

describe('the phone companion end to end', { skip }, () => {
  before(async () => {
    s.tmp = mkdtempSync(path.join(process.env.VELTRANE_TEST_TMP || os.tmpdir(), 'desk-phone-'));
    s.token = randomBytes(16).toString('hex');
    s.log = path.join(s.tmp, 'standin.log');
    const stateDir = process.env.VELTRANE_STATE_DIR || path.join(s.tmp, 'state');
    mkdirSync(stateDir, { recursive: true });
    const socket = process.env.VELTRANE_CONTROL_SOCKET || path.join(s.tmp, 'runtime.sock');
    // The daemon's token file, where the desk reads it.
    writeFileSync(path.join(stateDir, 'proxy-token'), `${s.token}\n`, { mode: 0o600 });
    s.standin = start(STANDIN, ['--socket', socket, '--log', s.log, '--http-port', '8088', '--http-token', s.token,
      '--exposure-root', path.join(REPO_ROOT, 'orvalis-ui'), '--test-faults']);
    await s.standin.line(/^\[standin\] ready: .*, http http:\/\/127\.0\.0\.1:8088$/);

    s.desk = start(PROBE, ['desk'], { VELTRANE_STATE_DIR: stateDir, VELTRANE_CONTROL_SOCKET: socket });
    s.code = (await s.desk.line(/^PROBE pairing_code /, STARTING_MS)).split(' ')[2];
    s.lanEndpoint = (await s.desk.line(/^PROBE lan_endpoint /)).split(' ')[2];
    await s.desk.line(/mobile bridge live on http:\/\/0\.0\.0\.0:8089/);
    // The desk page has run its script (its listener of the phone's
    // commands is installed before it asks the daemon's status).
    await poll(() => { try { return /\/admin\/status/.test(readFileSync(s.log, 'utf8')); } catch { return false; } },
      STARTING_MS, 'the desk page\'s first daemon call');

    s.browser = await launchChromium();
    // Pixel ratio 1 keeps SwiftShader's frames of the field quick.
    s.context = await newPhoneContext(s.browser, { deviceScaleFactor: 1, reducedMotion: 'no-preference' });
    s.page = await s.context.newPage();
    s.errors = watchConsole(s.page);
    // The page's socket goes to the bridge through Playwright, which keeps
    // every message the bridge sends, parsed, and holds back the live field
    // events until the engine is mounted: the engine mounts on the page's
    // clock, which only the test moves, and an event that comes before it
    // has nothing to draw it.
    s.frames = [];
    s.sent = [];
    s.pageLoaded = new Promise((resolve) => { s.loaded = resolve; });
    s.held = [];
    s.holdEvents = true;
    await s.page.routeWebSocket(/^ws:\/\/127\.0\.0\.1:8089\//, (ws) => {
      const server = ws.connectToServer();
      s.toPhone = (m) => ws.send(m);
      // What the phone sends, sent as if the page had.
      s.toDesk = (m) => server.send(m);
      // The phone's messages wait until its page has loaded (the engine's
      // bundles included): pairing then always comes before the engine is
      // mounted, and the mount (on the test's clock) finds the timeline.
      ws.onMessage((m) => {
        s.sent.push(m);
        s.pageLoaded.then(() => server.send(m));
      });
      server.onMessage((m) => {
        let msg = null;
        try { msg = JSON.parse(m); } catch { /* kept as null */ }
        s.frames.push(msg);
        if (s.holdEvents && msg && msg.type === 'field.event') s.held.push(m);
        else ws.send(m);
      });
    });
    await s.page.clock.install({ time: START_TIME });
    await s.page.clock.pauseAt(START_TIME + 1000);
    await s.page.addInitScript(() => { try { localStorage.setItem('ov-mobile-coach-seen', '1'); } catch { /* none */ } });
  });

  after(async () => {
    if (s.browser) await s.browser.close().catch(() => {});
    if (s.desk) await s.desk.stop();
    if (s.standin) await s.standin.stop();
    if (s.tmp) rmSync(s.tmp, { recursive: true, force: true });
  });

  const shot = (name) => s.page.screenshot({ path: path.join(artifactDir(), `e2e-${name}.png`), scale: 'css' });
  const tap = (sel) => s.page.$eval(sel, (e) => e.click());
  const textOf = (sel) => s.page.$eval(sel, (e) => e.textContent);
  const framesOf = (type) => s.frames.filter((f) => f && f.type === type);
  const waitFrame = (pred, what = 'a message') => poll(() => s.frames.find((f) => f && pred(f)), what);
  const standinLog = () => readFileSync(s.log, 'utf8');
  // Sets one of the stand-in's fault switches (tests/standin/include/standin/http_api.hpp).
  const fault = async (body) => {
    const res = await fetch('http://127.0.0.1:8088/standin/faults', {
      method: 'POST', headers: { authorization: `Bearer ${s.token}`, 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    assert.equal(res.status, 200, await res.text());
  };

  test('the phone pairs on the companion URL with the printed code; status and jobs come from the desk', async () => {
    assert.match(s.code, /^RT-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/);
    // Only loopback here: the LAN endpoint falls back to it.
    assert.equal(s.lanEndpoint, 'http://127.0.0.1:8088');
    const url = companionUrl({ code: s.code, lan_endpoint: s.lanEndpoint });
    assert.equal(url, `http://127.0.0.1:8089/m?code=${s.code}`);
    const { page } = s;
    await page.goto(url);
    // Headless Chromium here runs no CSS transitions: a sheet would stay
    // where its slide starts, below the dock. The slide is turned off.
    await page.addStyleTag({ content: '.ov-sheet { transition: none !important; }' });
    assert.equal(await page.evaluate(() => !!(window.OVField && window.OVField.__field3d)), true);
    s.loaded();
    await until(page, () => document.getElementById('connText').textContent === 'paired');

    // The subscription's answers, in order: jobs, status, the field.
    const status = await waitFrame((f) => f.type === 'status', 'status');
    assert.equal(status.daemonUp, true);
    assert.equal(status.racingTotal, 2);
    assert.equal(status.activeJobs, 2);
    assert.match(status.version, /^\d+\.\d+\.\d+/);
    assert.equal(typeof status.host.cpu, 'number');
    assert.equal(status.tokenSpeed, null);
    const jobs = framesOf('jobs')[0].jobs;
    assert.deepEqual(jobs.map((j) => [j.id, j.status]),
      [['night-aurora', 'running'], ['night-ledger', 'completed'], ['night-harbor', 'queued']]);
    await waitFrame((f) => f.type === 'field.timeline', 'the timeline');
    const order = s.frames.filter((f) => f && ['jobs', 'status', 'field.timeline'].includes(f.type)).map((f) => f.type);
    assert.deepEqual(order, ['jobs', 'status', 'field.timeline']);
    assert.deepEqual(s.sent.map((m) => JSON.parse(m).type), ['pair', 'field.subscribe']);

    // The dock counts the live nights: the running one and the queued one.
    await until(page, () => document.getElementById('jobsCount').textContent === '2');
    await tap('.ov-dock [data-sheet="monitor"]');
    await until(page, () => /reachable/.test(document.getElementById('daemonFold').textContent));
    assert.equal(await textOf('#daemonFold p'), `reachable · ${status.version}`);
    assert.deepEqual(await page.$$eval('#monitorBody .ov-fig', (f) => f.map((x) => x.textContent)),
      [`${status.racingReady}/2ready`, '—tok/s', '—privacy', '2active']);
    await shot('monitor');
    await tap('.ov-dock [data-sheet="jobs"]');
    await until(page, () => document.querySelector('#jobsList [data-job="night-harbor"]'));
    assert.match(await textOf('[data-job="night-aurora"]'), /Aurora field notes/);
    await shot('jobs');
    await tap('.ov-dock [data-sheet="jobs"]');
  });

  test('a night queued from the phone is acked "Queued" and joins the jobs', async () => {
    const { page } = s;
    await tap('.ov-dock [data-sheet="queue"]');
    await page.fill('#q-prompt', 'Sketch the harbour at dawn');
    await tap('.ov-dots [data-step="5"]');
    await tap('#queueSubmit');
    const ack = await waitFrame((f) => f.type === 'ack' && f.kind === 'queue.submit' && 'ok' in f, 'the desk\'s ack');
    assert.equal(ack.ok, true);
    assert.equal(ack.result.status, 'queued');
    assert.ok(ack.result.id);
    await until(page, () => document.getElementById('queueSubmit').textContent === 'Queued');
    assert.equal(await page.$eval('#queueFoot', (e) => e.hidden), false);
    await shot('queued');
    // The jobs follow-up carries the new night.
    await waitFrame((f) => f.type === 'jobs' && f.jobs.some((j) => j.id === ack.result.id), 'the jobs after the queue');
    await until(page, () => document.getElementById('jobsCount').textContent === '3');
    assert.match(standinLog(), /^POST \/v1\/jobs \(\d+ body bytes\)$/m);
    // "Queued" stays 600 ms, then the sheet slides away (190 ms).
    await page.clock.runFor(600 + 190);
    assert.equal(await page.evaluate(() => window.OVPhone.state.sheet), null);
    assert.equal(await textOf('#queueSubmit'), 'Queue this night');
  });

  test('a night whose answer is cut off after its head: the phone reads that it was cut short, and a second tap sends nothing', async () => {
    const { page } = s;
    const posts = () => (standinLog().match(/^POST \/v1\/jobs \(/gm) || []).length;
    const before = posts();
    const acks = () => framesOf('ack').filter((f) => f.kind === 'queue.submit' && 'ok' in f);
    const acked = acks().length;
    await fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'stall', stall_ms: 200 } });
    try {
      await tap('.ov-dock [data-sheet="queue"]');
      await page.fill('#q-prompt', 'A night whose answer is cut short');
      await tap('.ov-dots [data-step="5"]');
      await tap('#queueSubmit');
      await poll(() => acks().length > acked, 'the desk\'s ack');
      const said = 'The daemon\'s answer was cut short. The night may already be queued: check Jobs before you queue it again.';
      assert.deepEqual(acks().at(-1).result, { error: said, maybe_queued: true });
      await until(page, () => document.getElementById('queueError').textContent !== '');
      assert.equal(await textOf('#queueError'), said);
      assert.equal(posts(), before + 1);
      await shot('queue-cut-short');
      // The same draft tapped again: nothing goes to the desk.
      // (What the phone sends keeps its order: a heartbeat after the tap
      // comes after anything the tap sent.)
      const from = s.sent.length;
      const since = (type) => s.sent.slice(from).filter((m) => JSON.parse(m).type === type).length;
      await tap('#queueSubmit');
      assert.match(await textOf('#queueError'), /^Not sent again: this night may already be queued\./);
      await page.clock.runFor(3_100);
      await poll(() => since('heartbeat') > 0, 'a heartbeat after the tap');
      assert.equal(since('queue.submit'), 0);
      assert.equal(posts(), before + 1);
      await shot('queue-cut-short-again');
    } finally {
      await fault({ clear: true });
    }
    await tap('.ov-dock [data-sheet="queue"]');
    await page.clock.runFor(190);
    assert.equal(await page.evaluate(() => window.OVPhone.state.sheet), null);
  });

  test('the field: the real engine from /exposure/ draws the running night\'s timeline and its live events', async () => {
    const { page } = s;
    const timeline = await waitFrame((f) => f.type === 'field.timeline', 'the timeline');
    assert.equal(timeline.job.id, 'night-aurora');
    assert.equal(timeline.mode, 'live');
    assert.deepEqual(timeline.lanes.map((l) => l.id), ['chat', 'embed']);
    assert.equal(timeline.events.length, 3);
    // The stream's events that came after the timeline.
    await poll(() => framesOf('field.event').length >= 2, 'two live events');
    assert.deepEqual(framesOf('field.event').map((f) => [f.id, f.event.t]), [['night-aurora', 'turn'], ['night-aurora', 'progress']]);
    assert.match(standinLog(), /^GET \/v1\/jobs\/night-aurora\/events\?from=3& /m);
    // The engine, from the bridge's /exposure/ (the stand-in's files).
    await poll(async () => {
      await page.clock.runFor(20);
      return page.evaluate(() => !!(window.OVPhone.engine() && window.OVField && window.OVField.__field3d));
    }, 'the engine');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#fieldHost canvas.ovf-canvas').length), 1);
    assert.match(standinLog(), /^GET \/exposure\/field3d-bundle\.js /m);
    // The timeline as the engine drew it: the roster, one attempt on the
    // chat lane, which is then no longer generating.
    await page.clock.runFor(200);
    await until(page, () => document.querySelector('#legend [data-lane="chat"]'));
    assert.deepEqual(await page.$$eval('#legend button', (b) => b.map((x) => x.getAttribute('data-lane'))), ['chat', 'embed']);
    assert.equal(await textOf('#badge'), '1 attempt');
    assert.equal(await textOf('#statusLine'), '1 attempt · 0 clusters · 2 lanes');
    const generating = () => page.$eval('#legend [data-lane="chat"]', (b) => b.classList.contains('gen'));
    assert.equal(await generating(), false);
    // The live events: the turn on the chat lane makes it generate.
    s.holdEvents = false;
    const before = await page.evaluate(() => window.OVPhone.received());
    for (const m of s.held.splice(0)) s.toPhone(m);
    await until(page, (n) => window.OVPhone.received() >= n, before + 2);
    await page.clock.runFor(200);
    assert.equal(await generating(), true);
    await shot('field-live');
  });

  test('content: the library, an attempt, a file just under 16 MB whole in the reader, one over refused, a lane\'s output', async () => {
    const { page } = s;
    await tap('#libraryBtn');
    await until(page, () => document.getElementById('libCount'));
    const names = await page.$$eval('#libList .ov-file b', (b) => b.map((x) => x.textContent));
    assert.deepEqual([...names].sort(), ['notes.md', 'over.bin', 'sky.png', 'under.bin']);
    await shot('library');
    // An attempt's text.
    await tap('[data-tab="attempts"]');
    await tap('#libList [data-seq="1"]');
    await until(page, () => document.getElementById('attemptText'));
    assert.equal(await textOf('#attemptText'), 'The aurora notes, first attempt.');
    await tap('#sheetBack');
    await tap('[data-tab="all"]');

    // The file just under 16 MB, byte for byte as the daemon serves it.
    const open = (name) => page.$$eval('.ov-file', (c, n) => c.find((x) => x.querySelector('b').textContent === n).click(), name);
    await open('under.bin');
    // The largest transfer of the tests, through the real desk and its web
    // engine (22 MB of Base64 to the phone): a patience of its own.
    await until(page, () => document.getElementById('readerMain') || document.querySelector('#readerBody [data-act="retry"]'),
      undefined, BIG_TRANSFER_MS);
    assert.equal(await page.$$eval('#readerBody [data-act="retry"]', (r) => r.length), 0, await textOf('#readerBody'));
    assert.equal(await textOf('#readerBody .ov-kicker'), 'bin · 16.0 MB');
    const seen = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch(document.getElementById('saveFile').href)).arrayBuffer());
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return { length: bytes.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
    });
    const served = await fetch('http://127.0.0.1:8088/v1/jobs/night-aurora/attempts/2/artifacts/under.bin',
      { headers: { authorization: `Bearer ${s.token}` } });
    const body = Buffer.from(await served.arrayBuffer());
    assert.equal(body.length, 16 * MB - 1);
    assert.deepEqual(seen, { length: 16 * MB - 1, sha256: sha256(body) });
    await shot('reader-under-16mb');
    await tap('#sheetBack');

    // The file just over: refused from its size, its body never asked for.
    await open('over.bin');
    await until(page, () => document.querySelector('#readerBody [data-act="retry"]'));
    assert.match(await textOf('#readerBody'), /This file is over 16 MB\. Open it on the desk\./);
    assert.doesNotMatch(standinLog(), /artifacts\/over\.bin/);
    await shot('reader-over-16mb');
    await page.evaluate(() => window.OVPhone.sheets.close());

    // The chat lane's live output, from the legend.
    await tap('#legend [data-lane="chat"]');
    await until(page, () => document.getElementById('inspOut').textContent !== '');
    assert.equal(await textOf('#inspOut'), 'The aurora rises over the northern ridge');
    await shot('lane-output');
    await page.evaluate(() => window.OVPhone.sheets.close());
    assert.deepEqual([...new Set(framesOf('content.result').map((f) => f.kind))].sort(),
      ['content.attempt', 'content.file', 'content.lane', 'content.list']);
    if (SCREENSHOT) {
      const desk = start(SCREENSHOT, [path.join(artifactDir(), 'e2e-desk.png')]);
      await poll(() => desk.child.exitCode !== null, 'the desk screenshot');
      assert.equal(desk.child.exitCode, 0, desk.lines.join('\n'));
    }
  });

  test('a file whose name is 65,536 characters long (about 576 KiB once encoded) opens in the reader, asked for by that whole name', async () => {
    const { page } = s;
    // The longest name the phone asks for, nearly all of three UTF-8 bytes
    // (nine once percent-encoded): the longest request the desk makes.
    const name = ('Aurora notes, ' + '\u754c'.repeat(65_536)).slice(0, 65_536 - 4) + '.bin';
    await fault({ artifact: { job: 'night-aurora', seq: 1, name, bytes: 4096, seed: 77, mime: 'application/octet-stream', kind: 'document' } });
    await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-aurora' }));
    // The library as it was read before, then read again.
    await until(page, () => !document.getElementById('libRefresh').disabled);
    await tap('#libRefresh');
    await until(page, () => document.querySelectorAll('#libList .ov-file').length === 5);
    const card = await page.$$eval('#libList .ov-file b', (b) => b.map((x) => x.textContent).find((t) => t.startsWith('Aurora notes')));
    assert.equal(card, name.slice(0, 1024) + '\u2026');
    const sentBefore = s.sent.length;
    await page.$$eval('.ov-file', (c) => c.find((x) => x.querySelector('b').textContent.startsWith('Aurora notes')).click());
    await until(page, () => document.getElementById('readerMain') || document.querySelector('#readerBody [data-act="retry"]'));
    assert.equal(await page.$$eval('#readerBody [data-act="retry"]', (r) => r.length), 0, await textOf('#readerBody'));
    // The phone sent the whole name, the desk asked the daemon for it as one
    // segment, and the bytes came through whole.
    const asked = s.sent.slice(sentBefore).map((m) => JSON.parse(m)).filter((m) => m.type === 'content.file');
    assert.deepEqual(asked.map((m) => [m.id, m.seq, m.name.length, m.name === name]), [['night-aurora', 1, 65_536, true]]);
    assert.ok(standinLog().includes(`GET /v1/jobs/night-aurora/attempts/1/artifacts/${encodeURIComponent(name)} (`));
    const served = Buffer.from(await (await fetch(`http://127.0.0.1:8088/v1/jobs/night-aurora/attempts/1/artifacts/${encodeURIComponent(name)}`,
      { headers: { authorization: `Bearer ${s.token}` } })).arrayBuffer());
    const seen = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch(document.getElementById('saveFile').href)).arrayBuffer());
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return { length: bytes.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
    });
    assert.deepEqual(seen, { length: 4096, sha256: sha256(served) });
    assert.equal(await textOf('#readerBody h3'), name.slice(0, 1024) + '\u2026');
    await shot('reader-long-name');
    // Below the name: the file's view and its save link.
    await page.evaluate(() => document.getElementById('readerMain').scrollIntoView({ block: 'center' }));
    assert.match(await textOf('#readerMain'), /Ready to take with you/);
    await shot('reader-long-name-end');
    await page.evaluate(() => window.OVPhone.sheets.close());
  });

  test('/exposure/ through the bridge: a step up is refused, encoded or not', async () => {
    const logBefore = standinLog().length;
    for (const target of ['/exposure/%2e%2e/v1/jobs', '/exposure/%2E%2E/v1/jobs', '/exposure/../v1/jobs']) {
      const reply = await rawGet(8089, target, `authorization: Bearer ${s.token}\r\n`);
      assert.match(reply, /^HTTP\/1\.1 404 /, `${target}:\n${reply}`);
      assert.doesNotMatch(reply, /night-aurora/, target);
    }
    // The file the phone page loads still comes through.
    assert.match(await rawGet(8089, '/exposure/field3d.css'), /^HTTP\/1\.1 200 /);
    // The encoded step reached the daemon as it was sent, and was refused
    // there; the plain one never left the bridge; nothing reached the
    // daemon's job list.
    const log = standinLog().slice(logBefore);
    assert.match(log, /^GET \/exposure\/%2e%2e\/v1\/jobs /m);
    assert.doesNotMatch(log, /\/exposure\/\.\./);
    assert.doesNotMatch(log, /^GET \/v1\/jobs /m);
    s.errors.check([/status of 404/]);
  });

  test('a daemon that floods the event stream, then sends a line without end: the desk keeps polling and answering, its memory bounded', async () => {
    const { page } = s;
    const opens = () => (standinLog().match(/^GET \/v1\/jobs\/night-aurora\/events\?/mg) || []).length;
    const polls = () => (standinLog().match(/^GET \/admin\/status /mg) || []).length;
    const rssBefore = groupRss(s.desk.child.pid);
    const pollsBefore = polls();
    const eventsBefore = framesOf('field.event').length;
    const started = Date.now();
    // The phone's live field is on the running night: its stream is open.
    const opensBefore = opens();
    assert.ok(opensBefore >= 1);
    await fault({ events: { job: 'night-aurora', mode: 'flood', count: 3000000 } });
    await s.desk.line(/\[mobile\] events: \d+ of night-aurora dropped for /);
    await s.desk.line(/\[mobile\] events: night-aurora (sends more than the desk reads|sent over \d+ MB in a second); stream ended/);
    // What reached the phone is what one phone can take.
    const seconds = (Date.now() - started) / 1000;
    const delivered = framesOf('field.event').length - eventsBefore;
    assert.ok(delivered <= 400 + 100 * seconds, `${delivered} events in ${seconds} s`);
    // Opened again, then a line that never ends. The daemon logs a stream's
    // request before the stream counts as open there, and an event fault set
    // in between is not that stream's (nor can an appended event show it
    // open: the desk asks for the events past all it read, the flood's too,
    // which the night's own log does not hold): the fault is set again
    // until the desk has met the line.
    await poll(() => opens() > opensBefore, 'the stream opened again');
    const endless = /\[mobile\] events: an event of night-aurora is over 1 MB; stream ended/;
    await waitFor('the desk to end the stream opened again at a line without end', async () => {
      if (s.desk.lines.some((l) => endless.test(l))) return true;
      await fault({ events: { job: 'night-aurora', mode: 'endless-line' } });
      return false;
    }, { every: 2_000, seen: () => s.desk.lines.slice(-5) });
    await fault({ clear: true });
    // The desk page's own status poll (every 5 s; nothing else asks the
    // daemon's status meanwhile) went on throughout.
    await poll(() => polls() >= pollsBefore + 2, 'the desk\'s status polls');
    // The phone is still answered.
    const statusBefore = framesOf('status').length;
    await tap('.ov-dock [data-sheet="monitor"]');
    await poll(() => framesOf('status').length > statusBefore, 'a status answer');
    await page.evaluate(() => window.OVPhone.sheets.close());
    const grown = groupRss(s.desk.child.pid) - rssBefore;
    assert.ok(grown < 300, `the desk grew by ${grown.toFixed(0)} MB`);
  });

  // A daemon that keeps flooding the watched night (a million made-up
  // events, sent to every stream of it until all are sent): the desk ends
  // each stream it cannot keep up with and opens it again later from its
  // place, so the phone's reads are answered meanwhile, the web engine's
  // network process keeps what waits for the page within a bound, and the
  // phone's field says "not live" while no events come. Afterwards the night
  // is live again and its new events reach the phone.
  test('a lasting flood of a million events: the phone\'s reads are answered, the network process stays bounded, the field says so', async () => {
    const { page } = s;
    const mode = () => textOf('#modeText');
    await until(page, () => document.getElementById('modeText').textContent === 'live · Aurora field notes · 2 lanes');
    const pssStart = networkPss(s.desk.child.pid);
    assert.ok(pssStart > 0, 'the network process');
    let pssMax = pssStart;
    const sample = () => { pssMax = Math.max(pssMax, networkPss(s.desk.child.pid) || 0); };
    const sampler = setInterval(sample, 250);
    try {
      await fault({ events: { job: 'night-aurora', mode: 'flood', count: 1_000_000, lasting: true } });
      await s.desk.line(/\[mobile\] events: night-aurora sends more than the desk reads; stream ended/);
      // The phone is told: its field is not live while the stream is down.
      await until(page, () => document.getElementById('modeText').textContent.startsWith('not live · '));
      assert.equal(await mode(), 'not live · Aurora field notes · 2 lanes');
      await shot('flood-during');
      // Meanwhile the phone's reads are answered. A deadline of the desk
      // that passes while the web engine still holds its requests after the
      // cut is said as the desk being busy (how often, and how long a read
      // takes, are figures of bench/page/desk_flood.mjs); the phone asks
      // again then, as its user would. Any other error fails, and a read
      // that never gets its answer runs out of the test's patience.
      const BUSY = /^The desk was too busy to get the daemon's answer within \d+ s\. Try again\.$/;
      const ask = async (what, send, answer, failure) => {
        for (;;) {
          const from = s.frames.length;
          send();
          const got = await poll(() => s.frames.slice(from).find((f) => f && (answer(f) || failure(f))), what);
          if (answer(got)) return got;
          const reason = got.reason || got.error;
          assert.match(String(reason), BUSY, `${what}: ${JSON.stringify(got)}`);
        }
      };
      for (let round = 0; round < 3; round++) {
        const id = `flood-list-${round}`;
        await ask(`the jobs, round ${round}`, () => s.toDesk(JSON.stringify({ type: 'jobs.read' })),
          (f) => f.type === 'jobs', (f) => f.type === 'error' && f.kind === 'jobs.read');
        const list = await ask(`the list, round ${round}`,
          () => s.toDesk(JSON.stringify({ type: 'content.list', id: 'night-aurora', request_id: id })),
          (f) => f.type === 'content.result' && f.request_id === id && f.error === undefined,
          (f) => (f.type === 'content.result' || f.type === 'error') && f.request_id === id);
        assert.ok(Array.isArray(list.result.files));
      }
      sample();
      // How far it grows while the flood lasts depends on how late a busy
      // machine's desk notices what waits unread; it stays within a bound
      // far under what a stream nobody ends takes, and it comes back below.
      assert.ok(pssMax - pssStart <= 160, `the network process grew from ${pssStart.toFixed(0)} to ${pssMax.toFixed(0)} MB`);
    } finally {
      clearInterval(sampler);
      await fault({ clear: true });
    }
    // The flood over, the stream is opened again and the field is live.
    await until(page, () => document.getElementById('modeText').textContent === 'live · Aurora field notes · 2 lanes');
    const before = s.frames.length;
    const notes = ['after-flood-0', 'after-flood-1', 'after-flood-2'];
    for (const note of notes) await fault({ append: { job: 'night-aurora', event: { t: 'progress', note, ts: 1765663800 } } });
    await poll(() => notes.every((n) => s.frames.slice(before).some((f) => f && f.type === 'field.event' && f.event && f.event.note === n)),
      'the events appended after the flood');
    // The web engine's network process gives back what the flood took.
    await poll(() => networkPss(s.desk.child.pid) - pssStart <= 32,
      `the network process to come back to within 32 MB of its ${pssStart.toFixed(0)} MB (grew to ${pssMax.toFixed(0)} MB)`);
    await shot('flood-after');
  });

  // A fresh phone right after pairing, nothing held back on its socket: the
  // field stays on the night the desk chose for it and follows its live
  // events, whether the engine's bundle comes before the desk's answers are
  // taken or after. "Before": a slow phone, busy for 3 s right after it
  // paired (as one that parses the engine's bundles), with the engine ready
  // at the end of that task; the desk's answers (jobs, status, the timeline)
  // wait in its queue meanwhile. "After": the engine comes right after the
  // page took the desk's timeline. The page's own requests for the bundles
  // (three.js, then the engine) are answered empty; both, as the bridge
  // serves them, are run in that order by the socket's listener behind the
  // page's own (on a busy machine the page's deferred three.js may not have
  // run yet when the phone pairs, and an engine without it cannot mount). The stand-in then appends
  // `count` events, each once the one before reached the phone, and Monitor
  // and Lanes list the daemon's lanes, never the demo ones.
  async function liveAfterPairing(name, { engineOn, count }) {
    if (s.context) {
      await s.context.close();
      s.context = null;
    }
    await fault({ clear: true });
    const auth = { authorization: `Bearer ${s.token}` };
    const bundle = await (await fetch('http://127.0.0.1:8089/exposure/field3d-bundle.js')).text();
    assert.match(bundle, /OVField/);
    const three = await (await fetch('http://127.0.0.1:8089/exposure/three-bundle.js')).text();
    assert.match(three, /globalThis\.THREE/);
    const context = await newPhoneContext(s.browser, { deviceScaleFactor: 1, reducedMotion: 'no-preference' });
    try {
      await context.addInitScript(([threeText, bundleText, on, busyMs]) => {
        try { localStorage.setItem('ov-mobile-coach-seen', '1'); } catch { /* none */ }
        window.__frames = [];
        const Native = window.WebSocket;
        function Phone(url, protocols) {
          const ws = protocols === undefined ? new Native(url) : new Native(url, protocols);
          // Registered once the page has set its own handler.
          setTimeout(() => ws.addEventListener('message', (ev) => {
            let msg = null;
            try { msg = JSON.parse(ev.data); } catch { /* kept as null */ }
            window.__frames.push(msg);
            if (window.__engineAt === undefined && msg && msg.type === on) {
              const end = Date.now() + busyMs;
              while (Date.now() < end) { /* a phone busy with the bundles */ }
              window.__engineAt = window.__frames.length;
              (0, eval)(threeText);
              (0, eval)(bundleText);
            }
          }), 0);
          return ws;
        }
        Phone.prototype = Native.prototype;
        Object.assign(Phone, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
        window.WebSocket = Phone;
      }, [three, bundle, engineOn, engineOn === 'paired' ? 3000 : 0]);
      const page = await context.newPage();
      const errors = watchConsole(page);
      const warnings = [];
      page.on('console', (msg) => { if (msg.type() === 'warning') warnings.push(msg.text()); });
      await page.route(/\/exposure\/(three|field3d)-bundle\.js$/, (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
      await page.goto(companionUrl({ code: s.code, lan_endpoint: s.lanEndpoint }));
      const frames = () => page.evaluate(() => window.__frames);
      await until(page, () => !!window.OVPhone.engine() && window.__frames.some((f) => f && f.type === 'field.timeline')).catch(async (e) => {
        // What the phone got and shows, to tell a slow desk from a lost answer.
        const seen = await page.evaluate(() => ({
          engine: !!window.OVPhone.engine(),
          frames: window.__frames.map((f) => (f ? f.type + (f.kind ? ':' + f.kind : '') + (f.reason ? ':' + f.reason : '') : 'null')),
          chip: document.getElementById('connText') && document.getElementById('connText').textContent,
          mode: document.getElementById('modeText') && document.getElementById('modeText').textContent,
        }));
        throw new Error(`${e.message}; the phone saw ${JSON.stringify(seen)}; console: ${[...errors.seen, ...warnings].join(' | ')}`);
      });
      // The order asked for: the page took the timeline after the engine came, or before.
      const taken = await page.evaluate(() => window.__frames.slice(0, window.__engineAt).map((f) => f && f.type));
      assert.equal(taken.includes('field.timeline'), engineOn === 'field.timeline', taken.join());
      const timeline = (await frames()).find((f) => f && f.type === 'field.timeline');
      assert.equal(timeline.job.id, 'night-aurora');
      await page.addStyleTag({ content: '.ov-sheet { transition: none !important; }' });

      // The night stays live: every event the daemon appends reaches the phone.
      const appended = [];
      const notes = async () => new Set((await frames()).filter((f) => f && f.type === 'field.event' && f.id === 'night-aurora')
        .map((f) => f.event && f.event.note));
      for (let k = 0; k < count; k++) {
        const event = { t: 'progress', done: k, total: 1_000_000, ts: 1765663600 + k, note: `${name}-${k}` };
        const res = await fetch('http://127.0.0.1:8088/standin/faults', {
          method: 'POST', headers: { ...auth, 'content-type': 'application/json' },
          body: JSON.stringify({ append: { job: 'night-aurora', event } }),
        });
        assert.equal(res.status, 200);
        appended.push(event.note);
        if (k === 5) {
          // Meanwhile: the field, Monitor and Lanes show the night's lanes.
          await until(page, () => document.getElementById('modeText').textContent === 'live · Aurora field notes · 2 lanes');
          await page.$eval('.ov-dock [data-sheet="monitor"]', (b) => b.click());
          assert.deepEqual(await page.$$eval('#monitorBody [data-lane]', (r) => r.map((x) => x.dataset.lane)), ['chat', 'embed']);
          await page.$eval('.ov-dock [data-sheet="lanes"]', (b) => b.click());
          assert.deepEqual(await page.$$eval('#lanesList [data-lane]', (r) => r.map((x) => x.dataset.lane)), ['chat', 'embed']);
          await page.screenshot({ path: path.join(artifactDir(), `e2e-live-${name}-lanes.png`), scale: 'css' });
          await page.evaluate(() => window.OVPhone.sheets.close());
        }
        await poll(async () => (await notes()).has(event.note), `${event.note} on the phone`);
      }
      const missing = async () => {
        const got = await notes();
        return appended.filter((n) => !got.has(n));
      };
      await poll(async () => (await missing()).length === 0, 'every appended event on the phone')
        .catch(async (e) => { throw new Error(`${e.message}; missing: ${(await missing()).slice(0, 8).join(', ')}`); });
      // Nothing of the demo field reached the phone.
      const all = await frames();
      assert.equal(all.filter((f) => f && (f.type === 'field.timeline' || f.type === 'field.frame') && f.job === null).length, 0);
      assert.equal(await page.evaluate(() => window.OVPhone.state.frame.lanes.map((l) => l.id).join()), 'chat,embed');
      await page.screenshot({ path: path.join(artifactDir(), `e2e-live-${name}.png`), scale: 'css' });
      errors.check();
    } finally {
      await context.close();
    }
  }

  // Each order with 20 appended events. That a live field's stream
  // outlives the desk's 15 s request deadline, and that a phone sent only
  // its night's events stays paired past its 10 s mark for a silent desk,
  // are tests on the pages' clocks (companion.test.mjs, pairing.test.mjs).
  test('a fresh phone, its engine come before the desk\'s answers: the night stays live, its lanes on Monitor and Lanes', async () => {
    await liveAfterPairing('engine-first', { engineOn: 'paired', count: 20 });
  });

  test('a fresh phone, its engine come after the desk\'s answers: the night stays live, its lanes on Monitor and Lanes', async () => {
    await liveAfterPairing('engine-after', { engineOn: 'field.timeline', count: 20 });
  });
});
