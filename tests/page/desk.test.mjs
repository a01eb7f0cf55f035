// The desk page (runtime/ui/: index.html, js/app.js, css/app.css) in Chromium
// at the desktop window's size. Its pairing commands go to the real pairing
// state and phone bridge (tests/page/desk_harness.cpp, on a loopback port of
// its own); the other shell commands are answered here; phones are WebSocket
// clients that pair with a code. The pairing card: in view without scrolling,
// rotate, on/off (kept in the store file and applied again after a start), and
// revoke, which also rotates the code. Screenshots go to
// <build>/page-artifacts/desk-*.png.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';

import WebSocket from 'ws';

import { chromiumMissing, launchChromium, serveDeskPage, watchConsole } from '../support/chromium.mjs';
import { until } from '../support/mock_desk.mjs';
import { PATIENCE_MS, waitFor } from '../support/wait.mjs';

const require = createRequire(import.meta.url);
const jsQR = require('jsqr');

const HARNESS = process.env.VELTRANE_DESK_HARNESS;
const skip = chromiumMissing() || (HARNESS ? false : 'VELTRANE_DESK_HARNESS is not set');
// The desktop window's size and its smallest (runtime/src/app_config.cpp).
const WINDOW = { width: 1320, height: 860 };
const SMALLEST = { width: 960, height: 640 };

let browser;
let pageServer;
let origin;
let harness;
// The shell's store file, kept across page loads (and harness restarts) as
// the program keeps veltrane.json across starts.
const store = {};

async function startPageServer() {
  ({ server: pageServer, origin } = await serveDeskPage());
}

// The harness: one line per command call, answered in order.
function startHarness() {
  const child = spawn(HARNESS, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let port = null;
  let portReady;
  const ready = new Promise((resolve) => { portReady = resolve; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (port === null && line.startsWith('PORT ')) {
      port = Number(line.slice(5));
      portReady(port);
      return;
    }
    const next = waiting.shift();
    if (next) next(JSON.parse(line));
  });
  return {
    child,
    ready,
    get port() { return port; },
    call(name, args = {}) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(JSON.stringify({ name, args }) + '\n');
      });
    },
    async state() { return (await this.call('rt_pairing_state')).value; },
    stop() {
      const gone = new Promise((r) => child.once('exit', r));
      child.stdin.end();
      return gone;
    },
  };
}

// A phone: pairs with `code` as `device` (from the loopback address `from`);
// answers its first message and keeps the socket with everything it
// received.
async function phone(code, device, from = '127.0.0.1') {
  const ws = new WebSocket(`ws://127.0.0.1:${harness.port}/`, { perMessageDeflate: false, localAddress: from });
  const got = [];
  let closed = false;
  ws.on('message', (d) => got.push(JSON.parse(String(d))));
  ws.on('close', () => { closed = true; });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  ws.send(JSON.stringify({ type: 'pair', code, device_id: device }));
  await waitFor(`the bridge's answer to the pairing of ${device}`, () => got.length > 0);
  return { ws, got, first: got[0], get closed() { return closed; } };
}

// A fresh pairing state (a new start of the harness), then `count` phones
// that pair and go, eight from each of the loopback addresses 127.0.0.<base>,
// <base + 1>, … (as many new ids as an address may pair in ten minutes);
// their ids, in the order they paired.
async function pairedAndGone(count, base) {
  await harness.stop();
  harness = startHarness();
  await harness.ready;
  const code = (await harness.state()).code;
  const ids = [];
  for (let i = 0; i < count; i++) {
    const id = `gone-${String(i).padStart(2, '0')}`;
    const p = await phone(code, id, `127.0.0.${base + Math.floor(i / 8)}`);
    assert.equal(p.first.type, 'paired', `${id}: ${JSON.stringify(p.first)}`);
    p.ws.close();
    ids.push(id);
  }
  await waitFor('the bridge to see the phones go', async () => (await harness.state()).connected_devices.length === 0);
  return { code, ids };
}

// The card's rows as drawn: [device id, connected, state].
const cardRows = (page) => page.$$eval('#pairing-devices li[data-device]',
  (li) => li.map((x) => [x.dataset.device, x.dataset.connected === 'true', x.dataset.state || '']));

// The pairing commands the page asked (`name`) and the harness answered,
// in order; and those held (`hold` of openDesk), each waiting for its `go`.
const deskCalls = [];
const heldCalls = [];

// `storeFails`: the store file cannot be read (every get is refused).
// `heldStatus`: the daemon's status is answered only when the test says so
// (`answerStatus`); each ask waits in window.__statusAsks.
// `hold`: pairing commands that reach the harness only once the test lets
// each go (heldCalls).
async function openDesk(viewport = WINDOW, { clock = false, storeFails = false, heldStatus = false, hold = [] } = {}) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(PATIENCE_MS);
  // Every request but the test's own server is refused.
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort('blockedbyclient'));
  await context.exposeFunction('__deskCall', async (name, args) => {
    if (hold.includes(name)) await new Promise((go) => heldCalls.push({ name, go }));
    const answer = await harness.call(name, args);
    deskCalls.push(name);
    return answer;
  });
  await context.exposeFunction('__storeGet', (key) => (key in store ? [store[key], true] : [null, false]));
  await context.exposeFunction('__storeSet', (key, value) => { store[key] = value; return null; });
  await context.addInitScript((opts) => {
    const local = {
      rt_local_runtime_status: () => ({ available: true, running: true, backend: 'cuda', modelCount: 2, pid: 4242,
        modelsDir: '/var/lib/veltrane/models', error: null }),
      rt_app_version: () => '1.5.1',
      rt_host_snapshot: () => ({ host_name: 'desk', cpu_percent: 12, memory_used_mb: 20480, memory_total_mb: 131072,
        memory_percent: 15.6, thermal: 'nominal', gpu_estimated_percent: 4, battery_present: false,
        network_rtt_ms: 21, uptime_secs: 90000, last_updated_ms: Date.now() }),
      rt_hardware_profile: () => ({ gpu_label: 'NVIDIA GB10', gpu_backend: 'cuda', total_ram_mb: 131072,
        available_ram_mb: 110000, total_vram_mb: 131072, available_vram_mb: 110000, physical_cores: 20, source: 'nvidia-smi' }),
      'plugin:store|load': () => 1,
      'plugin:store|get': (a) => (opts.storeFails ? Promise.reject('the store file is unreadable') : window.__storeGet(a.key)),
      'plugin:store|set': (a) => window.__storeSet(a.key, a.value),
    };
    window.__calls = [];
    window.__statusAsks = [];
    if (opts.heldStatus) {
      local.rt_local_runtime_status = () => new Promise((resolve) => { window.__statusAsks.push({ resolve, answered: false }); });
    }
    window.__BRISEL__ = {
      core: {
        invoke(name, args) {
          window.__calls.push(name);
          if (local[name]) return Promise.resolve(local[name](args || {}));
          if (/^rt_(pairing|revoke|lan_endpoint)/.test(name)) {
            return window.__deskCall(name, args || {}).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
          }
          return Promise.reject('Command ' + name + ' not found');
        },
      },
      event: { listen: () => Promise.resolve(() => {}) },
    };
  }, { storeFails, heldStatus });
  const page = await context.newPage();
  const errors = watchConsole(page);
  if (clock) await page.clock.install();
  await page.goto(origin + '/index.html');
  return { page, errors, close: () => context.close() };
}

function shotPath(name) {
  const dir = process.env.VELTRANE_PAGE_ARTIFACTS;
  return dir ? path.join(dir, name) : null;
}

// The QR code on the card, read back.
async function readQr(page) {
  const img = await page.evaluate(() => {
    const c = document.getElementById('pairing-qr');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    return { w: c.width, h: c.height, data: Array.from(d.data) };
  });
  return jsQR(Uint8ClampedArray.from(img.data), img.w, img.h)?.data;
}

const shownCode = (page) => page.textContent('#pairing-code');

before(async () => {
  if (skip) return;
  await startPageServer();
  harness = startHarness();
  await harness.ready;
  browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
  if (harness) await harness.stop();
  if (pageServer) pageServer.close();
});

describe('the desk\'s pairing card', { skip }, () => {
  test('is in view without scrolling, at the window\'s size and at its smallest', async () => {
    for (const viewport of [WINDOW, SMALLEST]) {
      const desk = await openDesk(viewport);
      const { page } = desk;
      await until(page, () => !document.getElementById('pairing-qr').hidden);
      await until(page, (c) => document.getElementById('pairing-code').textContent === c, (await harness.state()).code);
      for (const sel of ['#pairing-qr', '#pairing-code', '#pairing-rotate', '#pairing-enabled']) {
        const box = await page.locator(sel).boundingBox();
        assert.ok(box, `${sel} is shown`);
        assert.ok(box.y >= 0 && box.y + box.height <= viewport.height && box.x + box.width <= viewport.width,
          `${sel} at ${JSON.stringify(box)} in ${JSON.stringify(viewport)}`);
      }
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
      const file = shotPath(`desk-${viewport.width}x${viewport.height}.png`);
      if (file) await page.screenshot({ path: file });
      desk.errors.check();
      await desk.close();
    }
  });

  test('rotate: a new code on the card and in the QR code; the old code is refused, paired phones stay', async () => {
    const desk = await openDesk();
    const { page } = desk;
    const old = (await harness.state()).code;
    await until(page, (c) => document.getElementById('pairing-code').textContent === c, old);
    const kept = await phone(old, 'phone-kept');
    assert.equal(kept.first.type, 'paired');
    await page.click('#pairing-rotate');
    const now = await until(page, (c) => {
      const t = document.getElementById('pairing-code').textContent;
      return t !== c && /^RT-/.test(t) ? t : null;
    }, old);
    assert.equal(now, (await harness.state()).code);
    assert.match(await readQr(page), new RegExp(`/m\\?code=${now}$`));
    assert.match(await page.textContent('#pairing-note'), /Phones already paired stay connected; a phone that pairs or reconnects later needs the new code\./);
    assert.deepEqual((await phone(old, 'phone-late')).first, { type: 'error', reason: 'bad_pair_code' });
    assert.equal((await phone(now, 'phone-new')).first.type, 'paired');
    // The phone paired before the rotation is still heard.
    kept.ws.send(JSON.stringify({ type: 'heartbeat' }));
    await waitFor('the bridge\'s ack of the kept phone\'s heartbeat', () => kept.got.some((m) => m.type === 'ack'),
      { seen: () => kept.got });
    assert.ok(kept.got.some((m) => m.type === 'ack' && m.kind === 'heartbeat'));
    assert.equal(kept.closed, false);
    kept.ws.close();
    desk.errors.check();
    await desk.close();
  });

  test('on/off: off refuses new phones, is kept in the store file and is applied again after a start', async () => {
    let desk = await openDesk();
    let { page } = desk;
    await until(page, () => document.getElementById('pairing-enabled').checked);
    await page.click('#pairing-enabled');
    await until(page, () => /Pairing is off/.test(document.getElementById('pairing-state').textContent));
    assert.equal((await harness.state()).enabled, false);
    assert.deepEqual((await phone((await harness.state()).code, 'phone-off')).first, { type: 'error', reason: 'pairing_off' });
    assert.equal(store['mobile.pairing_enabled'], false);
    const file = shotPath('desk-pairing-off.png');
    if (file) await page.locator('#pair-card').screenshot({ path: file });
    await desk.close();

    // A new start: a fresh pairing state (new code, pairing on), the same
    // store file. The page switches pairing off again.
    await harness.stop();
    harness = startHarness();
    await harness.ready;
    assert.equal((await harness.state()).enabled, true);
    desk = await openDesk();
    page = desk.page;
    await until(page, () => /Pairing is off/.test(document.getElementById('pairing-state').textContent));
    assert.equal((await harness.state()).enabled, false);
    assert.equal(await page.isChecked('#pairing-enabled'), false);
    assert.deepEqual((await phone((await harness.state()).code, 'phone-off-2')).first, { type: 'error', reason: 'pairing_off' });

    await page.click('#pairing-enabled');
    await until(page, () => /Pairing is on/.test(document.getElementById('pairing-state').textContent));
    assert.equal((await harness.state()).enabled, true);
    assert.equal(store['mobile.pairing_enabled'], true);
    assert.equal((await phone((await harness.state()).code, 'phone-on')).first.type, 'paired');
    desk.errors.check();
    await desk.close();
  });

  test('a store file that cannot be read: the card says the saved setting is unknown, and pairing stays on', async () => {
    const desk = await openDesk(WINDOW, { storeFails: true });
    const { page } = desk;
    await until(page, () => !document.getElementById('pairing-note').hidden);
    await until(page, () => /Pairing is on/.test(document.getElementById('pairing-state').textContent));
    assert.equal(await page.textContent('#pairing-note'),
      'The saved pairing setting could not be read, so pairing was left on: the store file is unreadable');
    assert.equal((await harness.state()).enabled, true);
    assert.equal(await page.isChecked('#pairing-enabled'), true);
    const file = shotPath('desk-pairing-store-unreadable.png');
    if (file) await page.locator('#pair-card').screenshot({ path: file });
    desk.errors.check();
    await desk.close();
  });

  test('revoke: the card lists the paired phones; revoking one ends its session and rotates the code', async () => {
    const desk = await openDesk(WINDOW, { clock: true });
    const { page } = desk;
    const old = (await harness.state()).code;
    const a1 = await phone(old, 'phone-a');
    const a2 = await phone(old, 'phone-a');  // a second pairing of the same phone
    const b = await phone(old, 'phone-b');
    // Ids are the phones' own text: shown as text, and cut (the bridge takes
    // ids of up to 128 bytes).
    const odd = '<img src=x onerror="window.__owned=1">' + 'z'.repeat(90);
    const c = await phone(old, odd);
    for (const p of [a1, a2, b, c]) assert.equal(p.first.type, 'paired');
    await page.clock.runFor(5000);
    // Listed once each (with earlier tests' phones), on the next poll.
    await until(page, () => ['phone-a', 'phone-b'].every((d) => document.querySelector(`#pairing-devices li[data-device="${d}"]`)));
    const rows = await page.$$eval('#pairing-devices li', (li) => li.map((x) => x.textContent));
    assert.equal(rows.filter((r) => r.startsWith('phone-a')).length, 1);
    assert.ok(rows.some((r) => r.startsWith('phone-a') && /×\s*2/.test(r)), JSON.stringify(rows));
    assert.ok(rows.every((r) => r.length < 140), JSON.stringify(rows));
    assert.equal(await page.isHidden('#pairing-more'), true);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    const file = shotPath('desk-pairing-devices.png');
    if (file) await page.locator('#pair-card').screenshot({ path: file });

    await page.click('#pairing-devices li[data-device="phone-a"] button');
    // Done when the card says so: the code rotated and the phone revoked.
    await until(page, () => /was revoked/.test(document.getElementById('pairing-note').textContent));
    const state = await harness.state();
    assert.notEqual(state.code, old);
    assert.ok(!state.paired_devices.includes('phone-a'), JSON.stringify(state.paired_devices));
    assert.ok(state.paired_devices.includes('phone-b'));
    // The revoked phone is told and its connection closes; the other stays.
    await waitFor('"revoked" to the revoked phone and its connection closed',
      () => a2.closed && a2.got.some((m) => m.type === 'revoked'), { seen: () => ({ closed: a2.closed, got: a2.got }) });
    assert.ok(a2.got.some((m) => m.type === 'revoked'), JSON.stringify(a2.got));
    assert.equal(a2.closed, true);
    assert.equal(b.closed, false);
    // The revoked phone holds the old code: it is refused now.
    assert.deepEqual((await phone(old, 'phone-a')).first, { type: 'error', reason: 'bad_pair_code' });
    assert.equal(await page.textContent('#pairing-code'), state.code);
    assert.match(await page.textContent('#pairing-note'),
      /phone-a was revoked and the code rotated\. Phones already paired stay connected; a phone that pairs or reconnects later needs the new code\./);
    // Shown revoked in its place while the pointer is on the list; gone once
    // it leaves.
    assert.equal(await page.getAttribute('#pairing-devices li[data-device="phone-a"]', 'data-state'), 'revoked');
    await page.mouse.move(0, 0);
    const listed = await until(page, (id) => {
      const devices = Array.from(document.querySelectorAll('#pairing-devices li'), (li) => li.dataset.device);
      return !devices.includes('phone-a') && devices.includes('phone-b') && devices.includes(id) ? devices : null;
    }, odd);
    assert.ok(!listed.includes('phone-a'), JSON.stringify(listed));
    const after = shotPath('desk-pairing-revoked.png');
    if (after) await page.locator('#pair-card').screenshot({ path: after });
    for (const p of [a1, b, c]) p.ws.close();
    desk.errors.check();
    await desk.close();
  });

  test('a poll that the card answers while a revoke runs leaves the revoked phone off the list once the note says so', async () => {
    const desk = await openDesk(WINDOW, { clock: true, hold: ['rt_revoke_device'] });
    const { page } = desk;
    const p = await phone((await harness.state()).code, 'phone-polled');
    assert.equal(p.first.type, 'paired');
    await page.clock.runFor(5000);
    await until(page, () => document.querySelector('#pairing-devices li[data-device="phone-polled"]'));
    // The code has rotated; the revoke waits. The card's poll asks and has
    // its answer meanwhile: the rotated code, the phone still paired.
    await page.click('#pairing-devices li[data-device="phone-polled"] button');
    await waitFor('the revoke held', () => heldCalls.length === 1);
    const polls = deskCalls.filter((n) => n === 'rt_pairing_state').length;
    await page.clock.runFor(5000);
    await waitFor('the card\'s poll answered', () => deskCalls.filter((n) => n === 'rt_pairing_state').length > polls);
    heldCalls.shift().go();
    await until(page, () => /was revoked/.test(document.getElementById('pairing-note').textContent));
    assert.equal(await page.getAttribute('#pairing-devices li[data-device="phone-polled"]', 'data-state'), 'revoked');
    // The pointer leaves the list: it is drawn from the revocation's answer,
    // not the poll's.
    await page.mouse.move(0, 0);
    await until(page, () => !document.querySelector('#pairing-devices li[data-state="revoked"]'));
    const listed = await page.$$eval('#pairing-devices li', (li) => li.map((x) => x.dataset.device));
    assert.ok(!listed.includes('phone-polled'), JSON.stringify(listed));
    assert.equal(await shownCode(page), (await harness.state()).code);
    p.ws.close();
    desk.errors.check();
    await desk.close();
  });

  test('the phones of a pairing state: each once, how often it paired, and whether it is connected, a connected one the record no longer lists included', async () => {
    const desk = await openDesk();
    const { page } = desk;
    const rows = [
      [{ paired_devices: ['a', 'b', 'a'], connected_devices: ['b'] },
        [{ id: 'a', count: 2, connected: false }, { id: 'b', count: 1, connected: true }]],
      [{ paired_devices: ['a'], connected_devices: ['z', 'a'] },
        [{ id: 'a', count: 1, connected: true }, { id: 'z', count: 0, connected: true }]],
      // An answer without the key, or with what is not a list of texts.
      [{ paired_devices: ['a'] }, [{ id: 'a', count: 1, connected: false }]],
      [{ paired_devices: ['a'], connected_devices: 'a' }, [{ id: 'a', count: 1, connected: false }]],
      [{ paired_devices: ['__proto__', 7], connected_devices: [null, '__proto__'] },
        [{ id: '__proto__', count: 1, connected: true }]],
    ];
    for (const [state, phones] of rows) {
      assert.deepEqual(await page.evaluate((p) => window.RT.mobile.pairedPhones(p), state), phones, JSON.stringify(state));
    }
    desk.errors.check();
    await desk.close();
  });

  test('64 stored pairings, 63 gone and older, one connected: the card lists the connected one first, says how many it leaves out, and its Revoke revokes it', async () => {
    const { code } = await pairedAndGone(63, 10);
    // The 64th, from the eighth address (its eighth new id), stays.
    const kept = await phone(code, 'the-connected', '127.0.0.17');
    assert.equal(kept.first.type, 'paired');
    const state = await harness.state();
    assert.equal(state.paired_devices.length, 64);
    assert.equal(state.paired_devices.at(-1), 'the-connected');
    assert.deepEqual(state.connected_devices, ['the-connected']);
    const desk = await openDesk(WINDOW, { clock: true });
    const { page } = desk;
    await until(page, () => document.querySelectorAll('#pairing-devices li[data-device]').length === 50);
    const rows = await cardRows(page);
    assert.deepEqual(rows[0], ['the-connected', true, ''], JSON.stringify(rows.slice(0, 3)));
    assert.equal(rows.filter((r) => r[1]).length, 1);
    // The others in the order they paired, the first 49 of them.
    assert.deepEqual(rows.slice(1).map((r) => r[0]), state.paired_devices.slice(0, 49));
    assert.equal(await page.textContent('#pairing-more'), '14 more phones, not connected now, are not listed.');
    assert.equal(await page.textContent('#pairing-devices li[data-device="the-connected"] .ov-live'), 'connected');
    const file = shotPath('desk-pairing-connected-first.png');
    if (file) await page.locator('#pair-card').screenshot({ path: file });
    const shot = shotPath('desk-pairing-connected-first-window.png');
    if (shot) await page.screenshot({ path: shot });

    await page.click('#pairing-devices li[data-device="the-connected"] button');
    await until(page, () => /was revoked/.test(document.getElementById('pairing-note').textContent));
    await waitFor('"revoked" to the connected phone and its connection closed',
      () => kept.closed && kept.got.some((m) => m.type === 'revoked'), { seen: () => kept.got });
    const after = await harness.state();
    assert.ok(!after.paired_devices.includes('the-connected'), JSON.stringify(after.paired_devices));
    assert.deepEqual(after.connected_devices, []);
    // The pointer leaves the list: it is drawn anew, without the phone.
    await page.mouse.move(0, 0);
    await until(page, () => !document.querySelector('#pairing-devices li[data-device="the-connected"]'));
    assert.equal(await page.textContent('#pairing-more'), '13 more phones, not connected now, are not listed.');
    // Near the bound of 50 rows: 51 phones leave one out, 50 none.
    const stored = (await harness.state()).paired_devices;
    for (const id of stored.slice(0, 12)) await harness.call('rt_revoke_device', { deviceId: id });
    await page.clock.runFor(5000);
    await until(page, () => document.getElementById('pairing-more').textContent.startsWith('1 more'));
    assert.equal(await page.textContent('#pairing-more'), '1 more phone, not connected now, is not listed.');
    assert.equal((await cardRows(page)).length, 50);
    await harness.call('rt_revoke_device', { deviceId: stored[12] });
    await page.clock.runFor(5000);
    await until(page, () => document.getElementById('pairing-more').hidden);
    assert.equal((await cardRows(page)).length, 50);
    desk.errors.check();
    await desk.close();
  });

  test('a Revoke click revokes the row under the pointer however the list changes meanwhile, and rows keep their places', async () => {
    const { code, ids } = await pairedAndGone(64, 20);
    const desk = await openDesk(WINDOW, { clock: true, hold: ['rt_revoke_device'] });
    const { page } = desk;
    // The card polls only when the test moves the clock.
    await page.clock.pauseAt(new Date(Date.now() + 1000));
    await until(page, () => document.querySelectorAll('#pairing-devices li[data-device]').length === 50);
    const before = await cardRows(page);
    assert.deepEqual(before.map((r) => r[0]), ids.slice(0, 50));
    // The pointer rests on the fourth row's Revoke.
    const aimed = before[3][0];
    const box = await page.locator(`#pairing-devices li[data-device="${aimed}"] button`).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Meanwhile the second row's phone pairs again and goes (its pairing
    // moves to the end of the full record), and the card polls.
    const again = await phone(code, ids[1], '127.0.0.20');
    assert.equal(again.first.type, 'paired');
    again.ws.close();
    await waitFor('the bridge to see the phone go again', async () => (await harness.state()).connected_devices.length === 0);
    assert.equal((await harness.state()).paired_devices.at(-1), ids[1]);
    const polls = deskCalls.filter((n) => n === 'rt_pairing_state').length;
    await page.clock.runFor(5000);
    await waitFor('the card\'s poll answered', () => deskCalls.filter((n) => n === 'rt_pairing_state').length > polls);
    // Nothing moved under the pointer.
    assert.deepEqual((await cardRows(page)).map((r) => r[0]), before.map((r) => r[0]));
    await page.mouse.down();
    await page.mouse.up();
    await waitFor('the revoke held', () => heldCalls.length === 1);
    heldCalls.shift().go();
    await until(page, () => /was revoked/.test(document.getElementById('pairing-note').textContent));
    const state = await harness.state();
    assert.ok(!state.paired_devices.includes(aimed), `${aimed} still paired: ${JSON.stringify(state.paired_devices)}`);
    for (const id of before.map((r) => r[0]).filter((id) => id !== aimed)) {
      assert.ok(state.paired_devices.includes(id), `${id} was revoked`);
    }
    assert.match(await page.textContent('#pairing-note'), new RegExp(`^${aimed} was revoked`));
    // The revoked row stays where it was, said so, while the pointer is on
    // the list.
    assert.deepEqual((await cardRows(page))[3], [aimed, false, 'revoked']);
    const revokedBox = await page.locator(`#pairing-devices li[data-device="${aimed}"]`).boundingBox();
    assert.ok(revokedBox.y <= box.y && box.y + box.height <= revokedBox.y + revokedBox.height,
      `the row moved from under the pointer: ${JSON.stringify(box)} then ${JSON.stringify(revokedBox)}`);
    assert.equal(await page.textContent(`#pairing-devices li[data-device="${aimed}"] .ov-revoked`), 'Revoked');
    const file = shotPath('desk-pairing-revoked-in-place.png');
    if (file) await page.locator('#pair-card').screenshot({ path: file });
    // Once the pointer leaves, at once (no poll comes meanwhile): the phone
    // that paired again in its own place, the revoked one gone, the next one
    // listed at the end.
    const pollsHeld = deskCalls.filter((n) => n === 'rt_pairing_state').length;
    await page.mouse.move(0, 0);
    await until(page, (a) => !document.querySelector(`#pairing-devices li[data-device="${a}"]`), aimed);
    const now = (await cardRows(page)).map((r) => r[0]);
    assert.deepEqual(now, [...before.map((r) => r[0]).filter((id) => id !== aimed), ids[50]]);
    assert.equal(deskCalls.filter((n) => n === 'rt_pairing_state').length, pollsHeld);
    desk.errors.check();
    await desk.close();
  });

  test('a phone\'s id with bidi controls is listed with them as code points; the note after its revocation reads in order', async () => {
    const desk = await openDesk(WINDOW, { clock: true });
    const { page } = desk;
    const code = (await harness.state()).code;
    // Reads "phonelive-ved" if its controls act.
    const spoof = 'phone\u202Eved-evil\u2066';
    const p = await phone(code, spoof);
    assert.equal(p.first.type, 'paired');
    await page.clock.runFor(5000);
    await until(page, (d) => document.querySelector(`#pairing-devices li[data-device="${d}"]`), spoof);
    const row = `#pairing-devices li[data-device="${spoof}"]`;
    assert.equal(await page.textContent(`${row} .ov-device`), 'phone[U+202E]ved-evil[U+2066]');
    assert.equal(await page.getAttribute(`${row} button`, 'aria-label'), 'Revoke phone[U+202E]ved-evil[U+2066]');
    await page.click(`${row} button`);
    await until(page, () => /was revoked/.test(document.getElementById('pairing-note').textContent));
    assert.match(await page.textContent('#pairing-note'), /^phone\[U\+202E\]ved-evil\[U\+2066\] was revoked and the code rotated\./);
    const texts = await page.evaluate(() => {
      const out = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n.data);
      for (const e of document.querySelectorAll('[aria-label],[title]')) out.push(e.getAttribute('aria-label') || '', e.getAttribute('title') || '');
      return out;
    });
    assert.deepEqual(texts.filter((t) => /[\u202A-\u202E\u2066-\u2069]/.test(t)), []);
    p.ws.close();
    desk.errors.check();
    await desk.close();
  });
});

// The daemon's status as the shell answers it (a status that never rejects).
const RUNNING = { available: true, running: true, healthy: true, port: 11435, pid: 4242, backend: 'cuda',
  modelsDir: '/var/lib/veltrane/models', binaryPath: null, modelCount: 2, error: null };
function unavailable(error) {
  return { available: false, running: false, healthy: false, port: 11435, pid: null, backend: 'cuda', modelsDir: '',
    binaryPath: null, modelCount: 0, error };
}
const SILENT = 'veltraned_io: timed out: the daemon did not answer within 10 s';
const UNREACHABLE = 'veltraned_unreachable: sudo systemctl start veltraned (No such file or directory (os error 2))';

// Answers the desk's `n`th ask for the daemon's status (from 0).
function answerStatus(page, n, status) {
  return page.evaluate(([i, s]) => {
    const ask = window.__statusAsks[i];
    ask.answered = true;
    ask.resolve(s);
  }, [n, status]);
}
const asks = (page) => page.evaluate(() => window.__statusAsks.length);
const cardLine = (page) => page.evaluate(() => {
  const e = document.getElementById('daemon-state');
  return [e.textContent, e.dataset.state];
});

describe('the daemon card', { skip }, () => {
  test('the desk asks once at a time, however long the daemon takes, and says when it did not answer', async () => {
    const desk = await openDesk(WINDOW, { clock: true, heldStatus: true });
    const { page } = desk;
    await until(page, () => window.__statusAsks.length === 1);
    // Two minutes of the desk's polls (every 5 s) while its first ask goes
    // unanswered: no second ask.
    for (let i = 0; i < 24; i++) await page.clock.runFor(5000);
    assert.equal(await asks(page), 1);
    assert.deepEqual(await cardLine(page), ['Asking the daemon…', 'unknown']);
    // The shell answers at its deadline: the daemon did not answer.
    await answerStatus(page, 0, unavailable(SILENT));
    await until(page, () => document.getElementById('daemon-state').dataset.state !== 'unknown');
    assert.deepEqual(await cardLine(page), ['The model daemon is not answering.', 'silent']);
    assert.equal(await page.textContent('#daemon-error'), SILENT);
    assert.equal(await page.isVisible('#daemon-error'), true);
    assert.equal(await page.isVisible('#daemon-facts'), false);
    const file = shotPath('desk-daemon-not-answering.png');
    if (file) await page.screenshot({ path: file });
    // The next poll asks again, once; an answer takes the card back.
    await page.clock.runFor(5000);
    await until(page, () => window.__statusAsks.length === 2);
    await page.clock.runFor(20000);
    assert.equal(await asks(page), 2);
    await answerStatus(page, 1, RUNNING);
    await until(page, () => document.getElementById('daemon-state').dataset.state === 'running');
    assert.equal(await page.isVisible('#daemon-error'), false);
    await page.clock.runFor(5000);
    await until(page, () => window.__statusAsks.length === 3);
    desk.errors.check();
    await desk.close();
  });

  test('each status reads as what is so; only the deadline\'s own text says that the daemon did not answer', async () => {
    const desk = await openDesk(WINDOW);
    const { page } = desk;
    const rows = [
      [RUNNING, 'Running: lanes are up.', 'running'],
      [{ ...RUNNING, running: false, healthy: false }, 'Reachable, but its lanes are down.', 'stopped'],
      [unavailable(UNREACHABLE), 'The model daemon is not reachable.', 'unreachable'],
      [unavailable(SILENT), 'The model daemon is not answering.', 'silent'],
      [unavailable('veltraned_io: timed out: the daemon\'s answer stalled for 10 s'), 'The model daemon is not answering.', 'silent'],
      [unavailable('veltraned_io: timed out: the daemon\'s answer took longer than 30 s'), 'The model daemon is not answering.', 'silent'],
      [unavailable('veltraned_io: timed out: the control socket did not take the connection within 5 s'), 'The model daemon is not answering.', 'silent'],
      // Near misses: another failure of the socket, and the words elsewhere.
      [unavailable('veltraned_io: Connection reset by peer (os error 104)'), 'The model daemon is not reachable.', 'unreachable'],
      [unavailable('veltraned_io: timed out'), 'The model daemon is not reachable.', 'unreachable'],
      [unavailable('veltraned_bad_response: timed out: x'), 'The model daemon is not reachable.', 'unreachable'],
      [unavailable(' veltraned_io: timed out: x'), 'The model daemon is not reachable.', 'unreachable'],
      [{ ...RUNNING, error: 'veltraned_io: timed out: a lane\'s own error' }, 'Running: lanes are up.', 'running'],
    ];
    for (const [status, line, state] of rows) {
      assert.deepEqual(await page.evaluate((s) => {
        const r = window.RT.daemon.summary(s);
        return [r.line, r.state];
      }, status), [line, state], JSON.stringify(status));
    }
    desk.errors.check();
    await desk.close();
  });
});
