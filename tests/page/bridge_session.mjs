// One phone session of the real page against the real phone bridge
// (tests/mobile/page_harness.cpp): Chromium opens the page that the bridge
// serves, pairs with the code the harness prints, sends a command that must
// come out as "rt://mobile-cmd", and takes a push made through
// `rt_mobile_push`.
//
// As a module: runBridgeSession({ harness, mode }). As a program (run inside
// a network namespace by bridge.test.mjs):
//   node bridge_session.mjs <harness> fixed
// prints "SESSION ok on <address:port>" or "SESSION failed: …" and exits 0 or 1.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { launchChromium, newPhoneContext, watchConsole } from '../support/chromium.mjs';
import { PATIENCE_MS, until } from '../support/mock_desk.mjs';

// The harness's output as a queue of lines to wait on.
function harnessLines(child) {
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  return {
    lines,
    async next(pred, ms = PATIENCE_MS) {
      const end = Date.now() + ms;
      for (;;) {
        const hit = lines.find(pred);
        if (hit) return hit;
        const left = end - Date.now();
        if (left <= 0) throw new Error(`TIME-OUT after ${ms / 1000} s waiting for a line of the harness like ${pred}; got:\n${lines.join('\n')}`);
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, Math.min(left, 200));
        });
      }
    },
  };
}

export async function runBridgeSession({ harness, mode }) {
  const child = spawn(harness, [mode], { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = harnessLines(child);
  let browser;
  try {
    const listen = (await out.next((l) => l.startsWith('LISTEN '))).slice(7);
    const port = Number((await out.next((l) => l.startsWith('PORT '))).slice(5));
    const code = (await out.next((l) => l.startsWith('CODE '))).slice(5);
    browser = await launchChromium();
    const context = await newPhoneContext(browser, { reducedMotion: 'reduce' });
    const page = await context.newPage();
    const errors = watchConsole(page);
    const url = new URL(`http://127.0.0.1:${port}/m`);
    url.searchParams.set('code', code);
    // On the fixed port the page uses its default socket address (the page's
    // host, port 8089); elsewhere it is told the bridge's port.
    if (mode !== 'fixed') url.searchParams.set('ws', `ws://127.0.0.1:${port}/`);
    await page.goto(url.href);
    await until(page, () => document.getElementById('connText').textContent === 'paired');
    const deviceId = await page.evaluate(() => localStorage.getItem('rt.mobile.device_id'));

    // The page's subscription after pairing, then a verb, reach the desk.
    const subscribe = JSON.parse((await out.next((l) => l.includes('"kind":"field.subscribe"'))).slice(4));
    assert.equal(subscribe.device_id, deviceId);
    await page.click('#colorBtn');
    const verb = JSON.parse((await out.next((l) => l.includes('"kind":"lane.colors"'))).slice(4));
    assert.deepEqual(verb, { address: '127.0.0.1', device_id: deviceId, kind: 'lane.colors', payload: { type: 'lane.colors', auto: true } });

    // A push from the desk reaches the phone.
    const push = { deviceId, msg: { type: 'jobs', jobs: [{ id: 'j1', kind: 'best_of_n', status: 'running', title: 'Pushed <b>night</b>' }] } };
    child.stdin.write(`${JSON.stringify(push)}\n`);
    await out.next((l) => l.startsWith('PUSH '));
    assert.equal(out.lines.find((l) => l.startsWith('PUSH ')), 'PUSH ok');
    await until(page, () => document.querySelector('#picker option')?.textContent === 'Pushed <b>night</b> · running');
    assert.equal(await page.evaluate(() => document.getElementById('jobsCount').textContent), '1');

    await context.close();
    // Nothing serves /exposure/ behind this bridge: its 502s are expected.
    errors.check([/status of 502/]);
    return listen;
  } finally {
    if (browser) await browser.close();
    child.stdin.end();
    await new Promise((r) => {
      const timer = setTimeout(() => { child.kill('SIGKILL'); r(); }, 5_000);
      child.on('exit', () => { clearTimeout(timer); r(); });
      if (child.exitCode !== null) { clearTimeout(timer); r(); }
    });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [harness, mode] = process.argv.slice(2);
  runBridgeSession({ harness, mode }).then(
    (listen) => { console.log(`SESSION ok on ${listen}`); process.exit(0); },
    (e) => { console.log(`SESSION failed: ${e && e.stack}`); process.exit(1); },
  );
}
