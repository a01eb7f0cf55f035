// The phone page under oversized and ill-typed desk data (run by
// scripts/bench).
//
// The page is served by a loopback server of this script, which also plays
// the desk on a real WebSocket (a minimal server: the browser's own socket
// code takes every message, as from the phone bridge, and none of it passes
// through the browser's test protocol). In headless Chromium at phone size,
// with reduced motion on (a still fallback field) and real timers, the page
// pairs and takes one row at a time: a text file of one 10 MB line, a text
// file of a million short lines, 10 MB of attempt output, a job whose title
// is 10 MB (its push, then a later message), 100,000 jobs in one push (then
// the Library opened), a title nested 10,000 deep (its push, then a later
// message), a file at the page's own 16 MB limit, a 10 MB HTML file (its
// preview, then its source), and a lane whose live output is 1.8 MB (polled
// for 5 s). The rows run twice, in a fresh page each time: as is, and under
// the DevTools protocol's 4x CPU throttling, as on a phone's processor.
// Figures per row, from a trace of the page's main thread: the longest task
// while the row is taken and shown ("<50" when none took 50 ms), and the
// longest task apart from the receipt and parse of one message (the
// browser's making of the message's text before the page's socket handler
// starts, the socket's own task that frees the message, and JSON.parse,
// timed in the page: none of it can be done in steps). Goal: the second
// figure at most 200 ms, at 4x as well. For the polled lane also the main
// thread's busy share (CDP Performance.getMetrics TaskDuration). The
// sandboxed frame of an HTML preview runs in a process of its own here
// (site isolation), so its parse and layout are not among these tasks.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';

import { launchChromium, newPhoneContext, PAGE_FILE } from '../../tests/support/chromium.mjs';
import { sortedJson, until } from '../../tests/support/mock_desk.mjs';

const MB = 1_000_000;
const GOAL_MS = 200;
const POLL_SECONDS = 5;

const b64 = (s) => Buffer.from(s).toString('base64');
const FILES = {
  'line.txt': { base64: b64('x'.repeat(10 * MB)), mime: 'text/plain' },
  'lines.txt': { base64: b64(Array.from({ length: 1_000_000 }, (_, i) => `line ${i}`).join('\n')), mime: 'text/plain' },
  // 16 MiB of zero bytes: 22,369,624 characters of Base64, the page's limit.
  'limit.bin': { base64: `${'A'.repeat(22_369_620)}AA==`, mime: 'application/octet-stream' },
  'page.html': { base64: b64(`<!doctype html><link rel="stylesheet" href="https://cdn.example/x.css"><p>${'y '.repeat(5 * MB)}</p>`), mime: 'text/html' },
};
const ANSWERS = {
  'content.list': () => ({ files: Object.keys(FILES).map((name, i) => ({ name, bytes: 10 * MB, seq: i + 1, lane: 'swift' })),
    attempts: [{ seq: 1, lane: 'swift' }] }),
  'content.file': (m) => FILES[m.name] || null,
  'content.attempt': () => ({ artifacts: [], lane: 'swift', text: 'o'.repeat(10 * MB) }),
  'content.lane': () => ({ generating: true, chars: 1_800_000, truncated: false, text: 'z'.repeat(1_800_000) }),
};
const job = (id, extra = {}) => ({ id, kind: 'best_of_n', status: 'running', ...extra });
const deepJson = (depth) => `${'['.repeat(depth)}"x"${']'.repeat(depth)}`;

// The desk: the page at /m, and a WebSocket (RFC 6455, text frames only)
// that pairs any code, acknowledges every command as the bridge does, and
// answers content requests from ANSWERS.
function frameOf(text) {
  const body = Buffer.from(text);
  let head;
  if (body.length < 126) head = Buffer.from([0x81, body.length]);
  else if (body.length < 65536) { head = Buffer.alloc(4); head[0] = 0x81; head[1] = 126; head.writeUInt16BE(body.length, 2); }
  else { head = Buffer.alloc(10); head[0] = 0x81; head[1] = 127; head.writeBigUInt64BE(BigInt(body.length), 2); }
  return Buffer.concat([head, body]);
}
function startDesk() {
  const desk = { socket: null };
  desk.send = (msg) => desk.socket.write(frameOf(typeof msg === 'string' ? msg : sortedJson(msg)));
  const onText = (text) => {
    let msg;
    try { msg = JSON.parse(text); } catch { return; }
    if (msg.type === 'pair') { desk.send({ type: 'paired', device_id: String(msg.device_id) }); return; }
    desk.send({ type: 'ack', kind: String(msg.type) });
    const answer = ANSWERS[msg.type] ? ANSWERS[msg.type](msg) : null;
    if (answer) desk.send({ type: 'content.result', kind: msg.type, request_id: msg.request_id, result: answer });
  };
  const server = http.createServer((req, res) => {
    if (new URL(req.url, 'http://x').pathname !== '/m') { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(readFileSync(PAGE_FILE));
  });
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    desk.socket = socket;
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (buffer.length < 2) return;
        let len = buffer[1] & 0x7f;
        let at = 2;
        if (len === 126) { if (buffer.length < 4) return; len = buffer.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buffer.length < 10) return; len = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + 4 + len) return;
        const mask = buffer.subarray(at, at + 4);
        const body = Buffer.from(buffer.subarray(at + 4, at + 4 + len));
        for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
        const opcode = buffer[0] & 0x0f;
        buffer = buffer.subarray(at + 4 + len);
        if (opcode === 1) onText(body.toString('utf8'));
        else if (opcode === 8) socket.end();
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    desk.port = server.address().port;
    desk.close = () => { if (desk.socket) desk.socket.destroy(); server.close(); };
    resolve(desk);
  }));
}

// The page's main-thread tasks while `act` runs, from a trace: each
// [duration, the part that is a message's receipt and parse] in ms. The
// receipt: the socket's tasks (the browser takes the message's frames and
// makes its text) up to the start of the page's socket handler, and the
// socket's later task that frees the message's chunks; the parse: JSON.parse
// timed in the page (a user-timing measure "json-parse").
const CATEGORIES = ['toplevel', 'mojom', 'devtools.timeline', 'blink.user_timing'];
async function tasksOf(cdp, pageUrl, act) {
  const events = [];
  const onData = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', onData);
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: CATEGORIES }, transferMode: 'ReportEvents' });
  try { await act(); } finally {
    await cdp.send('Tracing.end');
    await complete;
    cdp.off('Tracing.dataCollected', onData);
  }
  const calls = events.filter((e) => e.name === 'FunctionCall' && e.args?.data?.url?.startsWith(pageUrl));
  if (!calls.length) return [];
  const { pid, tid } = calls[0];
  const mine = events.filter((e) => e.pid === pid && e.tid === tid);
  const handlers = mine.filter((e) => e.name === 'FunctionCall' && e.args.data.functionName === 'sock.onmessage');
  const open = new Map();
  const parses = [];
  for (const e of events.filter((x) => x.name === 'json-parse')) {
    if (e.ph === 'b') open.set(e.id2?.local ?? e.id, e.ts);
    else if (e.ph === 'e' && open.has(e.id2?.local ?? e.id)) parses.push([open.get(e.id2?.local ?? e.id), e.ts]);
  }
  const runs = mine.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask');
  const tasks = runs.filter((t) => !runs.some((o) => o !== t && o.ts <= t.ts && t.ts + t.dur <= o.ts + o.dur));
  const received = mine.filter((e) => e.name === 'Receive mojo message');
  const sourceOf = (t) => received.find((e) => e.ts >= t.ts && e.ts < t.ts + t.dur)?.args?.chrome_mojo_event_info?.mojo_interface_tag;
  return tasks.map((t) => {
    const end = t.ts + t.dur;
    const handler = handlers.find((h) => h.ts >= t.ts && h.ts < end);
    if (/websocket/.test(t.args?.src_file ?? '') || (!handler && sourceOf(t) === 'network.mojom.WebSocketClient')) {
      return [t.dur / 1000, t.dur / 1000];
    }
    const receipt = handler ? handler.ts - t.ts : 0;
    const parse = parses.filter(([p0]) => p0 >= t.ts && p0 < end).reduce((sum, [p0, p1]) => sum + (p1 - p0), 0);
    return [t.dur / 1000, (receipt + parse) / 1000];
  });
}

// Takes every row in a fresh page under `rate`x CPU throttling; answers
// [name, longest task, longest task apart from a message's receipt and
// parse] per row and the polled lane's busy share.
async function measure(browser, desk, rate) {
  const context = await newPhoneContext(browser, { reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.addInitScript(() => {
    try { localStorage.setItem('ov-mobile-coach-seen', '1'); } catch (e) { /* none */ }
    // Every parse of 1 ms and more, as a user-timing measure in the trace.
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      const t0 = performance.now();
      try { return parse.call(JSON, text, reviver); } finally {
        if (performance.now() - t0 >= 1) performance.measure('json-parse', { start: t0, end: performance.now() });
      }
    };
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const slow = 60_000 * rate;
  const origin = `http://127.0.0.1:${desk.port}`;
  await page.goto(`${origin}/m?code=RT-BENC-HMAR-K000&ws=${encodeURIComponent(`ws://127.0.0.1:${desk.port}/`)}`);
  await until(page, () => document.getElementById('connText').textContent === 'paired', undefined, 10_000 * rate);
  // Sends a message and waits until the page has taken it.
  const push = async (msg) => {
    const before = await page.evaluate(() => window.OVPhone.received());
    desk.send(msg);
    await until(page, (n) => window.OVPhone.received() > n, before, slow);
  };
  await push({ type: 'jobs', jobs: [job('night-1', { title: 'Night one' })] });
  await push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live', lanes: [{ id: 'swift' }], events: [] });

  const reset = () => page.evaluate(() => {
    const P = window.OVPhone;
    if (P.state.sheet) P.sheets.close();
  });
  const openFile = async (name) => {
    await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
    await until(page, () => document.querySelector('.ov-file'), undefined, slow);
    await page.$$eval('.ov-file', (c, n) => c.find((x) => x.querySelector('b').textContent === n).click(), name);
    await until(page, () => document.getElementById('readerMain') || document.querySelector('#readerBody [data-act="retry"]'),
      undefined, slow);
    // A file the page could not open is no figure of its opening.
    const failure = await page.evaluate(() => (document.querySelector('#readerBody [data-act="retry"]')
      ? document.getElementById('readerBody').textContent : null));
    if (failure) throw new Error(`${name}: the reader failed: ${failure.slice(0, 300)}`);
  };
  // Runs `act` and answers the longest task meanwhile, and the longest with
  // a message's receipt and parse taken out.
  const pageUrl = `${origin}/m`;
  const longest = async (act) => {
    const tasks = await tasksOf(cdp, pageUrl, async () => {
      await act();
      await new Promise((r) => setTimeout(r, 300 * rate));
    });
    return [Math.max(0, ...tasks.map(([d]) => d)), Math.max(0, ...tasks.map(([d, msg]) => d - msg))];
  };
  const next = (i) => push({ type: 'status', racingReady: i, racingTotal: 6, host: { cpu: i } });
  const rows = [
    ['text file, one 10 MB line', () => openFile('line.txt')],
    ['text file, a million short lines', () => openFile('lines.txt')],
    ['attempt output of 10 MB', async () => {
      await page.evaluate(() => window.OVPhone.hooks.openSheet('reader', { jobId: 'night-1', seq: 1 }));
      await until(page, () => document.getElementById('attemptText'), undefined, slow);
    }],
    ['job title of 10 MB: its push', () => push({ type: 'jobs', jobs: [job('big', { title: 'T'.repeat(10 * MB) })] })],
    ['job title of 10 MB: a later message', () => next(1)],
    ['100,000 jobs in one push', () => push({ type: 'jobs', jobs: Array.from({ length: 100_000 }, (_, i) => job(`n${i}`)) })],
    ['100,000 jobs: the Library opened', async () => {
      await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
      await until(page, () => document.querySelector('#libSource option'), undefined, slow);
    }],
    ['title nested 10,000 deep: its push', () => push(`{"jobs":[{"id":"deep","status":"running","title":${deepJson(10_000)}}],"type":"jobs"}`)],
    ['title nested 10,000 deep: a later message', () => next(2)],
    ['file at the 16 MB limit', () => openFile('limit.bin')],
    ['HTML file of 10 MB: its preview', () => openFile('page.html')],
    ['HTML file of 10 MB: its source', async () => {
      await page.$eval('#readerBody [data-act="source"]', (b) => b.click());
      await until(page, () => document.querySelector('#readerMain pre'), undefined, slow);
    }],
  ];
  const results = [];
  for (const [name, act] of rows) {
    if (!/later message|Library|its source/.test(name)) await reset();
    results.push([name, ...(await longest(act))]);
  }
  // The lane inspector polling 1.8 MB every 650 ms.
  await reset();
  let lane;
  const laneMs = await longest(async () => {
    await page.$eval('#legend [data-lane="swift"]', (b) => b.click());
    const t0 = await busy();
    await new Promise((r) => setTimeout(r, POLL_SECONDS * 1000));
    lane = (await busy()) - t0;
  });
  results.push([`lane output of 1.8 MB, polled ${POLL_SECONDS} s`, ...laneMs]);
  await context.close();
  return { rows: results, laneBusy: lane / POLL_SECONDS };
}

const RATES = [1, 4];
const desk = await startDesk();
const browser = await launchChromium();
let failed = false;
try {
  const runs = [];
  for (const rate of RATES) runs.push(await measure(browser, desk, rate));
  const ms = (v) => (v >= 50 ? `${Math.round(v)} ms` : '<50 ms');
  console.log(`${'row'.padEnd(44)} ${RATES.map((r) => `${`${r}x: longest`.padStart(14)} ${'but msg'.padStart(10)}`).join('  ')}`);
  runs[0].rows.forEach(([name], i) => {
    const cells = runs.map((run) => {
      const [, all, rest] = run.rows[i];
      if (rest > GOAL_MS) failed = true;
      return `${ms(all).padStart(14)} ${ms(rest).padStart(10)}`;
    });
    const over = runs.some((run) => run.rows[i][2] > GOAL_MS);
    console.log(`${name.padEnd(44)} ${cells.join('  ')}${over ? `  (goal: apart from the message at most ${GOAL_MS} ms)` : ''}`);
  });
  runs.forEach((run, i) => console.log(`lane output polled at ${RATES[i]}x: main thread busy ${(100 * run.laneBusy).toFixed(1)} % of ${POLL_SECONDS} s`));
  runs.forEach((run, i) => console.log(JSON.stringify({ bench: 'page_desk_data', cpu_throttling: RATES[i], goal_ms: GOAL_MS,
    rows: Object.fromEntries(run.rows.map(([n, all, rest]) => [n, { longest: Math.round(all), but_message: Math.round(rest) }])),
    lane_busy_share: run.laneBusy })));
} finally {
  await browser.close();
  desk.close();
}
// Status 3: measured, but a goal missed (scripts/bench).
if (failed) process.exitCode = 3;
