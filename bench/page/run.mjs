// The phone page under a stream of desk pushes (run by scripts/bench).
//
// The page is paired with the mock desk (tests/support/mock_desk.mjs) in
// headless Chromium with reduced motion on (no engine, a still fallback
// field), then fed 50 pushes a second, alternating "status" and
// "field.frame" (60 jobs, six lanes), for PAGE_BENCH_SECONDS (30) seconds in
// each of two runs of the same process:
//   A: every push changes something: "status" new host figures, and
//      "field.frame" a job's status and a lane's state;
//   B: every push equals the last one of its type.
// Figure: the main thread's busy time (CDP Performance.getMetrics
// TaskDuration) of B divided by that of A. A page that repaints on every push
// scores about 1; the goal is at most 0.5. Also printed: the DOM nodes added
// and removed in each run (a MutationObserver on the whole document), which
// must be 0 in B. The two runs are made three times: with no sheet open,
// with the jobs sheet open and with the monitor sheet open.
import { launchChromium, newPhoneContext, servePage } from '../../tests/support/chromium.mjs';
import { attachMockDesk, pageUrl, sortedJson, until } from '../../tests/support/mock_desk.mjs';

const SECONDS = Number(process.env.PAGE_BENCH_SECONDS || 30);
const RATE = 50;
const LANES = ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier'];
const HEX = ['#F2A65A', '#E9C46A', '#B57EDC', '#5FBFA8', '#6FA8DC', '#D4576B'];
const STATUSES = ['running', 'queued', 'paused', 'completed'];
const LANE_STATES = ['ready', 'busy', 'failed', 'ready'];

function jobs(step) {
  return Array.from({ length: 60 }, (_, i) => ({
    id: `night-${String(i).padStart(3, '0')}`,
    kind: i % 5 === 0 ? 'app_stream' : 'best_of_n',
    app: 'default',
    title: i % 5 === 0 ? undefined : `Night number ${i}`,
    status: i === step % 60 ? STATUSES[Math.floor(step / 60) % 4] : i % 3 === 0 ? 'running' : 'queued',
    makes: { queued: i % 4, running: i % 2 },
  }));
}
function frame(step) {
  return {
    type: 'field.frame',
    job: { id: 'night-001' },
    mode: 'live',
    lanes: LANES.map((id, i) => ({
      id, hex: HEX[i], state: i === step % 6 ? LANE_STATES[Math.floor(step / 6) % 4] : 'ready',
      disabled: false, lastError: null, admin_disabled: false,
    })),
    jobs: jobs(step),
    at: 1_765_000_000_000 + step,
  };
}
function status(step) {
  return {
    type: 'status',
    host: { cpu: 10 + (step % 80), gpu: 20 + (step % 70), memory: 30 + (step % 60), thermal: step % 2 ? 'ok' : 'warm' },
    racingReady: 6, racingTotal: 6, tokenSpeed: 100 + step, privacyMin: 'cloud-ok', activeJobs: 20, daemonUp: true, version: '1.0',
  };
}

// Sends `count` pushes at RATE a second; `message(i)` gives the i-th.
async function feed(desk, count, message) {
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    const due = start + (i * 1000) / RATE;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    if (!desk.current) throw new Error('the page closed its socket');
    desk.current.send(message(i));
  }
}

async function taskDuration(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

async function run(page, cdp, desk, count, message) {
  const before = await page.evaluate(() => window.OVPhone.received());
  await page.evaluate(() => { window.__added = 0; window.__removed = 0; });
  const t0 = await taskDuration(cdp);
  await feed(desk, count, message);
  await until(page, (n) => window.OVPhone.received() >= n, before + count, 30_000);
  const t1 = await taskDuration(cdp);
  const dom = await page.evaluate(() => [window.__added, window.__removed]);
  return { busy: t1 - t0, added: dom[0], removed: dom[1] };
}

const browser = await launchChromium();
try {
  const context = await newPhoneContext(browser, { reducedMotion: 'reduce' });
  await servePage(context, undefined, {
    exposure: (p) => ({ status: 200, contentType: p.endsWith('.css') ? 'text/css' : 'text/javascript', body: '' }),
  });
  const page = await context.newPage();
  const desk = await attachMockDesk(page, {});
  // The coach line has been seen: its 4.2 s timer would touch the DOM.
  await page.addInitScript(() => { try { localStorage.setItem('ov-mobile-coach-seen', '1'); } catch (e) { /* none */ } });
  await page.goto(pageUrl({ code: 'RT-BENC-HMAR-K000' }));
  await until(page, () => document.getElementById('connText').textContent === 'paired');
  await desk.push(frame(0));
  await desk.push(status(0));
  await page.evaluate(() => {
    new MutationObserver((records) => {
      for (const r of records) { window.__added += r.addedNodes.length; window.__removed += r.removedNodes.length; }
    }).observe(document, { childList: true, subtree: true });
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');

  const count = SECONDS * RATE;
  let failed = false;
  // The field alone, then with the jobs sheet and with the monitor sheet open.
  for (const sheet of [null, 'jobs', 'monitor']) {
    await page.evaluate((name) => {
      const P = window.OVPhone;
      if (P.state.sheet) P.sheets.close();
      if (name) P.hooks.openSheet(name);
    }, sheet);
    const label = sheet ? `${sheet} sheet open` : 'no sheet';
    const a = await run(page, cdp, desk, count, (i) => sortedJson(i % 2 ? frame(i + 1) : status(i + 1)));
    const lastFrame = sortedJson(frame(count));
    const lastStatus = sortedJson(status(count));
    await desk.push(lastFrame);
    await desk.push(lastStatus);
    const b = await run(page, cdp, desk, count, (i) => (i % 2 ? lastFrame : lastStatus));
    const ratio = b.busy / a.busy;
    console.log(`[${label}] pushes per run: ${count} (${RATE}/s for ${SECONDS} s, status and field.frame alternating; 60 jobs, six lanes)`);
    console.log(`[${label}] A (every push changes): main-thread busy ${a.busy.toFixed(3)} s; DOM nodes added ${a.added}, removed ${a.removed}`);
    console.log(`[${label}] B (every push unchanged): main-thread busy ${b.busy.toFixed(3)} s; DOM nodes added ${b.added}, removed ${b.removed}`);
    console.log(`[${label}] figure B/A: ${ratio.toFixed(3)} (goal at most 0.5)`);
    console.log(JSON.stringify({ bench: sheet ? `page_pushes_${sheet}` : 'page_pushes', pushes: count, busy_a_s: a.busy, busy_b_s: b.busy,
      ratio, dom_a: [a.added, a.removed], dom_b: [b.added, b.removed] }));
    if (b.added || b.removed || !(ratio <= 0.5)) failed = true;
  }
  await context.close();
  // Status 3: measured, but a goal missed (scripts/bench).
  if (failed) process.exitCode = 3;
} finally {
  await browser.close();
}
