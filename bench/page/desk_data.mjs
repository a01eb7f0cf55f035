// The phone page under oversized and ill-typed desk data (run by
// scripts/bench).
//
// The page is served by a loopback server (tests/support/raw_desk.mjs),
// which also plays the desk on a real WebSocket (a minimal server: the
// browser's own socket code takes every message, as from the phone bridge,
// and none of it passes through the browser's test protocol). In headless
// Chromium at phone size, with reduced motion on (a still fallback field)
// and real timers, the page pairs and takes one row at a time: a text file
// of one 10 MB line, a text file of a million short lines, 10 MB of attempt
// output, a job whose title is 10 MB (its push, then a later message),
// 100,000 jobs in one push (then the Library opened), a title nested 10,000
// deep (its push, then a later message), a file at the page's own 16 MB
// limit, a 10 MB HTML file (its preview, then its source), HTML files of
// dense tags (4 MB of <a>, previewed as they are; 16 MB of <p> with a link,
// whose markup is checked first) and of nested tags (128 KB of <b>; 16 MB
// with a link, whose check does not end, so the page gives it up after its
// 20 s and shows the source), and a lane whose live output is 1.8 MB
// (polled for 5 s). The rows run twice, in a fresh page each time: as is,
// and under the DevTools protocol's 4x CPU throttling, as on a phone's
// processor. Figures per row, from a trace of the page's main thread
// (tests/support/page_tasks.mjs): the longest task while the row is taken
// and shown ("<50" when none took 50 ms), and the longest task apart from
// the receipt and parse of one message (the browser's making of the
// message's text before the page's socket handler starts, the socket's own
// task that frees the message, and JSON.parse, timed in the page: none of
// it can be done in steps). Goal: the second figure at most 200 ms, at 4x
// as well. For the polled lane also the main thread's busy share (CDP
// Performance.getMetrics TaskDuration). The sandboxed frames of an HTML
// preview and of the page's check of its markup run in a process of their
// own here (site isolation), so their parse and layout are not among these
// tasks; a browser that keeps them in the page's process shows the source
// of an HTML file, with no preview.
import { launchChromium, newPhoneContext } from '../../tests/support/chromium.mjs';
import { until } from '../../tests/support/mock_desk.mjs';
import { mainThreadTasks, markJsonParse } from '../../tests/support/page_tasks.mjs';
import { startRawDesk } from '../../tests/support/raw_desk.mjs';

const MB = 1_000_000;
const GOAL_MS = 200;
const POLL_SECONDS = 5;

const b64 = (s) => Buffer.from(s).toString('base64');
// `head`, then `tag` over and over to `size` characters.
const filled = (head, tag, size) => head + tag.repeat(Math.floor((size - head.length) / tag.length));
// A stylesheet's link sends an HTML file's markup to be checked.
const LINK = '<link rel="stylesheet" href="http://127.0.0.1:9/x.css">';
const FILE_MAX = 16 * 1024 * 1024 - 64;
const FILES = {
  'line.txt': { base64: b64('x'.repeat(10 * MB)), mime: 'text/plain' },
  'lines.txt': { base64: b64(Array.from({ length: 1_000_000 }, (_, i) => `line ${i}`).join('\n')), mime: 'text/plain' },
  // 16 MiB of zero bytes: 22,369,624 characters of Base64, the page's limit.
  'limit.bin': { base64: `${'A'.repeat(22_369_620)}AA==`, mime: 'application/octet-stream' },
  'page.html': { base64: b64(`<!doctype html>${LINK}<p>${'y '.repeat(5 * MB)}</p>`), mime: 'text/html' },
  // Markup dense with elements, and nested tags: the word "link" alone
  // (previewed as it is), and a link (checked first).
  'dense.html': { base64: b64(filled('<!--link-->', '<a>', 4 * MB)), mime: 'text/html' },
  'dense-link.html': { base64: b64(filled(LINK, '<p>', FILE_MAX)), mime: 'text/html' },
  'nested.html': { base64: b64(filled('<!--link-->', '<b>', 128 * 1024)), mime: 'text/html' },
  'nested-link.html': { base64: b64(filled(LINK, '<b>', FILE_MAX)), mime: 'text/html' },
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

// Takes every row in a fresh page under `rate`x CPU throttling; answers
// [name, longest task, longest task apart from a message's receipt and
// parse] per row and the polled lane's busy share.
async function measure(browser, desk, rate) {
  const context = await newPhoneContext(browser, { reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.addInitScript(() => {
    try { localStorage.setItem('ov-mobile-coach-seen', '1'); } catch (e) { /* none */ }
  });
  // Every parse of 1 ms and more, as a user-timing measure in the trace.
  await page.addInitScript(markJsonParse);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const slow = 60_000 * rate;
  const { origin } = desk;
  await page.goto(desk.pageUrl());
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
    const tasks = await mainThreadTasks(cdp, pageUrl, async () => {
      await act();
      await new Promise((r) => setTimeout(r, 300 * rate));
    });
    return [Math.max(0, ...tasks.map((t) => t.ms)), Math.max(0, ...tasks.map((t) => t.ms - t.receipt))];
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
    ['HTML file, 4 MB of dense tags: its preview', () => openFile('dense.html')],
    ['HTML file, 16 MB of dense tags and a link', () => openFile('dense-link.html')],
    ['HTML file, 128 KB of nested tags: its preview', () => openFile('nested.html')],
    ['HTML file, 16 MB of nested tags and a link', async () => {
      // Its check does not end: the page gives it up and shows the source.
      await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
      await until(page, () => document.querySelector('.ov-file'), undefined, slow);
      await page.$$eval('.ov-file', (c) => c.find((x) => x.querySelector('b').textContent === 'nested-link.html').click());
      await until(page, () => document.getElementById('previewNote'), undefined, 60_000 * rate);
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
const desk = await startRawDesk({ answers: ANSWERS });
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
