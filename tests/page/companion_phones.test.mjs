// The desk's phone companion (runtime/ui/js/engine/mobile/) as phones come
// and go and share the desk: the module in Chromium on a test page whose fake
// native bridge records what it is asked and lets the test say that a phone
// has gone ("rt://mobile-gone", as the bridge says it), against the stand-in
// daemon's HTTP API with its fault switches. A phone that is revoked or has
// gone takes its work with it at once (nothing of it reaches the daemon
// afterwards, reads that only it wanted are given up, its streams close);
// the daemon's request slots are shared by phone, so one phone's stalled
// reads never keep another phone's out; a live night has one stream,
// whoever watches it, a phone waiting for a stream is told that it is not
// live, and the table of phones holds those that are there. Every order is
// shown by what arrived before what, never by a clock.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import {
  chromiumMissing, companionScriptTags, launchChromium, newPhoneContext, PUSH_PARTS_SCRIPT, serveDeskPage, watchConsole,
} from '../support/chromium.mjs';
import { poll, until } from '../support/mock_desk.mjs';
import { spawnStandin } from '../support/standin.mjs';
import { waitFor } from '../support/wait.mjs';

const STANDIN = process.env.VELTRANE_STANDIN;
const skip = chromiumMissing() || (STANDIN ? false : 'VELTRANE_STANDIN is not set');
const TOKEN = 'companion-phones-token';
// A stalled route that only the desk may end: longer than any test.
const FOREVER_MS = 600_000;
// A stalled route that ends by itself while the test waits for it: what
// the desk would do next, if it still did anything for the phone, then
// reaches the daemon.
const A_WHILE_MS = 4_000;

let ORIGIN;
let pageServer;
let browser;
let standin;
let base;

// The fake native bridge: the shell's commands answered from fixtures (a
// command named in `hold` waits until the test lets it go), pushes recorded
// in order, the listeners of the page's events kept so that the test can
// emit them (`emit`), and the pairing commands answered.
const FIXTURE_PAGE = `<!doctype html><html><body><script>${PUSH_PARTS_SCRIPT}</script><script>
(function () {
  var f = window.__fx = { seq: 0, pushes: [], calls: [], hold: {}, held: [], listeners: {}, cmds: {} };
  var answers = {
    rt_host_snapshot: function () { return { cpu_percent: 10, gpu_estimated_percent: 1, memory_percent: 20, thermal: 'fair' }; },
    rt_daemon_status: function () { return { running: true, lanes: [{ id: 'chat', state: 'ready' }, { id: 'embed', state: 'ready' }] }; },
    rt_app_version: function () { return '1.5.1'; },
    rt_proxy_status: function () { return { status: 'ok', port: 8088 }; },
    rt_proxy_auth_token: function () { return '${TOKEN}'; },
    rt_pairing_rotate: function () { return { code: 'RT-NEW', paired_devices: [], enabled: true }; },
    rt_revoke_device: function () { return { code: 'RT-NEW', paired_devices: [], enabled: true }; },
    'plugin:store|load': function () { return 7; },
    'plugin:store|get': function () { return [null, false]; },
    'plugin:store|set': function () { return null; }
  };
  f.release = function () {
    var go = f.held;
    f.held = [];
    go.forEach(function (h) { h.go(); });
  };
  f.emit = function (name, payload) {
    (f.listeners[name] || []).forEach(function (fn) { fn({ event: name, payload: payload }); });
    return (f.listeners[name] || []).length;
  };
  window.__BRISEL__ = {
    core: { invoke: function (name, args) {
      args = JSON.parse(JSON.stringify(args || {}));
      if (name === 'rt_mobile_push_part') {
        return window.__pushParts(args, function (whole) {
          return window.__BRISEL__.core.invoke('rt_mobile_push', { deviceId: whole.deviceId, msg: whole.msg });
        });
      }
      if (name === 'rt_mobile_push') {
        f.pushes.push({ seq: ++f.seq, at: Date.now(), deviceId: args.deviceId, msg: args.msg });
        return Promise.resolve(null);
      }
      f.calls.push({ seq: ++f.seq, name: name, args: args });
      if (!answers[name]) return Promise.reject('Command ' + name + ' not found');
      var value = answers[name](args);
      if (!f.hold[name]) return Promise.resolve(value);
      return new Promise(function (resolve) { f.held.push({ go: function () { resolve(value); } }); });
    } },
    event: { listen: function (name, fn) {
      (f.listeners[name] = f.listeners[name] || []).push(fn);
      return Promise.resolve(function () {});
    } }
  };
})();
</script>
${companionScriptTags()}
</body></html>`;

// A desk page of its own; `prepare(page)` runs before it loads.
async function openDesk(prepare = async () => {}) {
  const context = await newPhoneContext(browser);
  const page = await context.newPage();
  const errors = watchConsole(page);
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  await prepare(page);
  await page.goto(ORIGIN + '/desk');
  // The desk's request deadlines are not what these tests check.
  await page.evaluate((b) => {
    window.RT.mobile.config.daemonBase = b;
    window.RT.mobile.config.deadlines = { head: 600_000, progress: 600_000, total: 600_000 };
    return window.RT.initMobileReflex();
  }, base);
  return { page, errors, logs, close: () => context.close() };
}
// After each test: its desk page closed (every phone's stream given up
// first where `unsubscribe`), the stand-in's faults cleared.
async function closeDesk(desk, { unsubscribe = false } = {}) {
  if (desk) {
    if (unsubscribe) {
      await desk.page.evaluate(async () => {
        const M = window.RT.mobile;
        for (const device of M.openStreams()) await M.handleMobileCmd(device, 'field.unsubscribe', {});
      });
    }
    await desk.close();
  }
  await standin.fault({ clear: true });
}

// Starts a phone's command as the bridge relays it, from its address (with
// none, the phone is a party of its own); its promise (settled when its
// work has ended) is kept for `settled`.
const sendFrom = (page, address, device, kind, payload = {}) => page.evaluate(([a, d, k, p]) => {
  const f = window.__fx;
  (f.cmds[d] = f.cmds[d] || []).push(window.RT.mobile.handleMobileCmd(d, k, p, a));
}, [address, device, kind, payload]);
const send = (page, device, kind, payload = {}) => sendFrom(page, undefined, device, kind, payload);
// Waits until every command a phone was given has ended.
const settled = (page, device) => page.evaluate((d) => Promise.all(window.__fx.cmds[d] || []).then(() => true), device);
// The bridge says that a phone's session has ended.
const gone = (page, device, reason = 'closed') => page.evaluate(([d, r]) => window.__fx.emit('rt://mobile-gone', { device_id: d, reason: r }),
  [device, reason]);
// What was pushed to a phone, from the push numbered `from` on.
const pushesOf = (page, device, from = 0) => page.evaluate(([d, s]) => window.__fx.pushes.filter((p) => p.deviceId === d && p.seq > s),
  [device, from]);
const seqNow = (page) => page.evaluate(() => window.__fx.seq);
// Waits until a phone has had a push of `type`.
const pushedTo = (page, device, type) => until(page, ([d, t]) => window.__fx.pushes.some((p) => p.deviceId === d && p.msg.type === t),
  [device, type]);
// Waits until a phone has been told that a night it watches is live.
const toldLive = (page, device) => until(page, (d) => window.__fx.pushes.some((p) => p.deviceId === d && p.msg.type === 'field.stream' &&
  p.msg.live), device);
// Waits until a phone has had the field event of a note.
const hadNote = (page, device, note) => until(page, ([d, n]) => window.__fx.pushes.some((p) => p.deviceId === d &&
  p.msg.type === 'field.event' && p.msg.event.note === n), [device, note]);
// A phone's status and jobs, read from its address: answers its pushes
// once it has both.
async function statusAndJobs(page, address, device) {
  await sendFrom(page, address, device, 'status.read');
  await sendFrom(page, address, device, 'jobs.read');
  await pushedTo(page, device, 'status');
  await pushedTo(page, device, 'jobs');
  return pushesOf(page, device);
}
// How many commands of phones are under way.
const running = (page) => page.evaluate(() => Object.values(window.RT.mobile.work()).reduce((n, w) => n + w.running, 0));
// Requests the stand-in has read so far; from a mark (`log().length`) on.
const log = () => standin.log();
const stall = (method, path, ms) => standin.fault({ route: { method, path, mode: 'stall', stall_ms: ms } });
const stallFor = (method, path) => stall(method, path, FOREVER_MS);
const append = (job, event) => standin.fault({ append: { job, event } });
const opensOf = (job, text) => (text.match(new RegExp(`^GET /v1/jobs/${job}/events\\?from=`, 'gm')) || []).length;
const fieldEvents = (pushes) => pushes.filter((p) => p.msg.type === 'field.event').map((p) => p.msg.event);
const streamWords = (pushes, job) => pushes.filter((p) => p.msg.type === 'field.stream' && p.msg.id === job).map((p) => p.msg.live);

// Four reads on four routes of their own, each answered at most one at a
// time: together they could take every request slot of the desk.
const FOUR_READS = [
  ['content.list', { id: 'night-aurora' }, '/v1/jobs/night-aurora/attempts'],
  ['content.attempt', { id: 'night-aurora', seq: 1 }, '/v1/jobs/night-aurora/attempts/1'],
  ['content.lane', { id: 'night-aurora', lane: 'chat' }, '/v1/jobs/night-aurora/lanes/chat/output'],
  ['content.list', {}, '/v1/library'],
];
// How many of the paths the stand-in has read a request of.
const logged = (method, paths) => paths.filter((p) => log().includes(`${method} ${p} (`)).length;
const readsLogged = (paths) => logged('GET', paths);
// A phone's reads (rows as FOUR_READS's), each on a route that stalls until
// the desk ends it; answers once two of them are at the daemon (what a
// phone with requests under way may hold of the desk's request slots).
async function stallReads(page, address, device, reads) {
  for (const [, , path] of reads) await stallFor('GET', path);
  for (const [kind, payload] of reads) await sendFrom(page, address, device, kind, payload);
  await poll(() => readsLogged(reads.map((r) => r[2])) >= 2, 'the stalled reads at the daemon');
}
// Four phones (`phone(k)`: [address, device]), each with one command (rows
// as FOUR_READS's) on a route of its own that stalls `ms`; answers once
// three of them are at the daemon.
async function fourStalled(page, method, rows, ms, phone) {
  for (const [, , path] of rows) await stall(method, path, ms);
  for (let k = 0; k < 4; k++) await sendFrom(page, ...phone(k), rows[k][0], rows[k][1]);
  await poll(() => logged(method, rows.map((r) => r[2])) >= 3, `the stalled ${method}s at the daemon`);
}
// Phones ([address, device, seq]), each with `times` reads of an attempt
// of its own on a route that stalls until the desk ends it; answers once
// one of them is at the daemon.
async function stallAttempts(page, phones, times = 1) {
  for (const [, , seq] of phones) await stallFor('GET', `/v1/jobs/night-aurora/attempts/${seq}`);
  for (const [address, device, seq] of phones) {
    for (let n = 0; n < times; n++) await sendFrom(page, address, device, 'content.attempt', { id: 'night-aurora', seq });
  }
  await poll(() => readsLogged(phones.map(([, , seq]) => `/v1/jobs/night-aurora/attempts/${seq}`)) >= 1, 'a stalled read at the daemon');
}

before(async () => {
  if (skip) return;
  ({ server: pageServer, origin: ORIGIN } = await serveDeskPage({
    '/desk': { body: () => FIXTURE_PAGE, type: 'text/html; charset=utf-8' },
  }));
  standin = await spawnStandin({ token: TOKEN, origin: ORIGIN, faults: true, prefix: 'companion-phones-' });
  base = standin.base;
  browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
  if (standin) await standin.stop();
  if (pageServer) pageServer.close();
});

describe('phones that go take their work with them', { skip }, () => {
  let desk;
  afterEach(async () => {
    await closeDesk(desk);
    desk = null;
  });

  test('revoke with a write waiting: once Revoke answers nothing of the phone reaches the daemon, a read it shares goes on, its stream closes', async () => {
    desk = await openDesk();
    const { page } = desk;
    // The phone follows the running night.
    await send(page, 'rev', 'field.open', { id: 'night-aurora' });
    await until(page, () => window.RT.mobile.openStreams().includes('rev'));
    await poll(() => opensOf('night-aurora', log()) >= 1, 'the night\'s stream');
    await stall('POST', '/v1/jobs/night-ledger/pause', A_WHILE_MS);
    await stall('GET', '/v1/jobs/night-aurora/attempts', A_WHILE_MS);
    await stall('GET', '/v1/jobs/night-aurora/attempts/1', A_WHILE_MS);
    // A pause sent (its route stalls), a second pause waiting for the
    // route, two reads (one of them also another phone's); a cancel waits
    // for a place.
    await send(page, 'rev', 'job.pause', { id: 'night-ledger' });
    await poll(() => log().includes('POST /v1/jobs/night-ledger/pause ('), 'the first pause at the daemon');
    await send(page, 'rev', 'job.pause', { id: 'night-harbor' });
    await send(page, 'rev', 'content.list', { id: 'night-aurora' });
    await send(page, 'rev', 'content.attempt', { id: 'night-aurora', seq: 1 });
    await send(page, 'rev', 'job.cancel', { id: 'night-harbor' });
    await send(page, 'other', 'content.list', { id: 'night-aurora' });
    // A phone with requests under way holds two slots (one is kept for
    // another party, one for the reads every phone needs): the pause and
    // the list of attempts; the read of attempt 1 waits.
    await poll(() => readsLogged(['/v1/jobs/night-aurora/attempts']) === 1, 'the shared read at the daemon');
    const mark = log().length;
    await page.evaluate(() => window.RT.mobile.revokeDevice('rev'));
    const pushedAt = await seqNow(page);
    // The phone's work has ended; the other phone's read is answered when
    // the daemon answers it.
    await settled(page, 'rev');
    await pushedTo(page, 'other', 'content.result');
    // The stalled pause ends by itself; nothing else of the phone follows.
    await settled(page, 'other');
    const after = log().slice(mark);
    for (const gone of ['POST /v1/jobs/night-harbor/pause', 'POST /v1/jobs/night-harbor/cancel', 'GET /v1/jobs/night-aurora/events',
      'GET /v1/jobs/night-aurora/attempts/1 (']) {
      assert.ok(!after.includes(gone), `${gone} reached the daemon after the revocation:\n${after}`);
    }
    assert.deepEqual(await pushesOf(page, 'rev', pushedAt), [], 'nothing was pushed to the revoked phone');
    // The read the other phone shares is its own to the end: the daemon's
    // stalled answer, cut short, never the revoked phone's going.
    assert.deepEqual((await pushesOf(page, 'other')).map((p) => p.msg), [{
      type: 'content.result', request_id: null, kind: 'content.list', error: 'The daemon\'s answer was cut short.',
    }]);
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
    const jobs = await (await fetch(base + '/v1/jobs', { headers: { authorization: `Bearer ${TOKEN}` } })).json();
    assert.equal(jobs.jobs.find((j) => j.id === 'night-harbor').status, 'queued');
    // The revoked phone's pairing code is rotated first.
    assert.deepEqual(await page.evaluate(() => window.__fx.calls.filter((c) => /^rt_(pairing_rotate|revoke_device)$/.test(c.name))
      .map((c) => c.name)), ['rt_pairing_rotate', 'rt_revoke_device']);
    desk.errors.check([/Failed to load resource/]);
  });

  test('four phones on stalled routes close their sockets: another phone is answered, nothing of theirs reaches the daemon after', async () => {
    desk = await openDesk();
    const { page } = desk;
    // Each phone: one read on a stalled route, and three more reads of
    // attempts (each waiting for the route, or for a place). Three at the
    // daemon: the fourth slot is kept for the reads every phone needs, and
    // the fourth phone's read waits.
    await fourStalled(page, 'GET', FOUR_READS, A_WHILE_MS, (k) => [undefined, `p${k}`]);
    for (let k = 0; k < 4; k++) {
      for (let i = 0; i < 3; i++) await send(page, `p${k}`, 'content.attempt', { id: 'night-aurora', seq: 10 * (k + 2) + i });
    }
    // Another phone's status waits for a request slot, behind them.
    await send(page, 'other', 'status.read');
    const mark = log().length;
    const from = await seqNow(page);
    // Their commands hold no place from the moment they have gone.
    const held = await page.evaluate(() => {
      for (let k = 0; k < 4; k++) window.__fx.emit('rt://mobile-gone', { device_id: `p${k}`, reason: 'closed' });
      return Object.keys(window.RT.mobile.work()).filter((d) => /^p\d$/.test(d));
    });
    assert.deepEqual(held, []);
    await pushedTo(page, 'other', 'status');
    for (let k = 0; k < 4; k++) await settled(page, `p${k}`);
    // By order: nothing was answered to the phones that had gone (their
    // reads were given up), nothing of theirs reached the daemon after.
    for (let k = 0; k < 4; k++) assert.deepEqual(await pushesOf(page, `p${k}`, from), [], `p${k}`);
    const after = log().slice(mark);
    assert.ok(!/GET \/v1\/jobs\/night-aurora\/attempts\/[2-5]\d /.test(after), `reads of the gone phones after they went:\n${after}`);
    const [status] = await pushesOf(page, 'other', from);
    assert.equal(status.msg.type, 'status');
    assert.equal(status.msg.activeJobs, 2);
    desk.errors.check([/Failed to load resource/]);
  });
});

describe('the daemon shared by phone', { skip }, () => {
  let desk;
  afterEach(async () => {
    await closeDesk(desk);
    desk = null;
  });

  test('one phone\'s four reads on stalled routes: another phone\'s status is answered before them', async () => {
    desk = await openDesk();
    const { page } = desk;
    await stallReads(page, undefined, 'staller', FOUR_READS);
    await send(page, 'other', 'status.read');
    await pushedTo(page, 'other', 'status');
    // One phone with requests under way holds two slots of the four: one is
    // kept for another party, one for the reads every phone needs.
    assert.equal(readsLogged(FOUR_READS.map((r) => r[2])), 2);
    // The status counts the live nights: the jobs were read for it.
    const [status] = await pushesOf(page, 'other');
    assert.equal(status.msg.activeJobs, 2);
    assert.deepEqual(await pushesOf(page, 'staller'), [], 'the stalled phone had no answer yet');
    await gone(page, 'staller');
    await settled(page, 'staller');
    desk.errors.check([/Failed to load resource/]);
  });
});

describe('one stream per night', { skip }, () => {
  let desk;
  afterEach(async () => {
    await closeDesk(desk, { unsubscribe: true });
    desk = null;
  });

  test('three phones on one night: one stream, and every phone gets each event once', async () => {
    desk = await openDesk();
    const { page } = desk;
    const mark = log().length;
    const from = await seqNow(page);
    for (const d of ['t1', 't2', 't3']) await send(page, d, 'field.open', { id: 'night-aurora' });
    for (const d of ['t1', 't2', 't3']) {
      await until(page, ([dev, s]) => window.__fx.pushes.some((p) => p.deviceId === dev && p.seq > s && p.msg.type === 'field.stream' &&
        p.msg.live === true), [d, from]);
    }
    const notes = ['three-a', 'three-b'];
    for (const note of notes) await append('night-aurora', { t: 'progress', note, ts: 1765663700 });
    for (const d of ['t1', 't2', 't3']) {
      await until(page, ([dev, s]) => window.__fx.pushes.filter((p) => p.deviceId === dev && p.seq > s && p.msg.type === 'field.event' &&
        p.msg.event.note).length >= 2, [d, from]);
    }
    assert.equal(opensOf('night-aurora', log().slice(mark)), 1, 'one stream of the night');
    for (const d of ['t1', 't2', 't3']) {
      const got = fieldEvents(await pushesOf(page, d, from)).filter((e) => e.note).map((e) => e.note);
      assert.deepEqual(got, notes, d);
    }
    // The stream is closed once no phone watches the night.
    for (const d of ['t1', 't2']) await send(page, d, 'field.unsubscribe');
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.nightStreams()), { 'night-aurora': ['t3'] });
    await gone(page, 't3');
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.nightStreams()), {});
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
  });

  test('two phones drop while watching a quiet night: a third gets its events', async () => {
    desk = await openDesk();
    const { page } = desk;
    for (const d of ['w1', 'w2']) await send(page, d, 'field.open', { id: 'night-aurora' });
    for (const d of ['w1', 'w2']) await until(page, (dev) => window.RT.mobile.openStreams().includes(dev), d);
    await poll(() => opensOf('night-aurora', log()) >= 1, 'the night\'s stream');
    await gone(page, 'w1');
    await gone(page, 'w2', 'timed_out');
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
    const from = await seqNow(page);
    await send(page, 'w3', 'field.open', { id: 'night-aurora' });
    await until(page, (s) => window.__fx.pushes.some((p) => p.deviceId === 'w3' && p.seq > s && p.msg.type === 'field.stream' && p.msg.live),
      from);
    await append('night-aurora', { t: 'progress', note: 'for-w3', ts: 1765663700 });
    await until(page, (s) => window.__fx.pushes.some((p) => p.deviceId === 'w3' && p.seq > s && p.msg.type === 'field.event' &&
      p.msg.event.note === 'for-w3'), from);
  });

  test('a phone waiting for a stream is told at once that its night is not live, and live once it is', async () => {
    desk = await openDesk();
    const { page } = desk;
    // A third live night: the desk opens streams for two nights at once.
    const made = await (await fetch(base + '/v1/jobs', {
      method: 'POST', headers: { authorization: `Bearer ${TOKEN}`, 'content-type': 'application/json' },
      body: JSON.stringify({ kind: 'batch', messages: [{ role: 'user', content: 'a third night' }] }),
    })).json();
    for (const [d, job] of [['a', 'night-aurora'], ['b', 'night-harbor']]) {
      await send(page, d, 'field.open', { id: job });
      await until(page, ([dev, j]) => window.__fx.pushes.some((p) => p.deviceId === dev && p.msg.type === 'field.stream' && p.msg.id === j &&
        p.msg.live), [d, job]);
    }
    await send(page, 'c', 'field.open', { id: made.id });
    await settled(page, 'c');
    const words = await pushesOf(page, 'c');
    assert.deepEqual(words.map((p) => p.msg.type), ['field.timeline', 'field.frame', 'field.stream']);
    assert.deepEqual(words[2].msg, { type: 'field.stream', id: made.id, live: false });
    // A stream closes: the waiting night gets its place.
    await send(page, 'a', 'field.unsubscribe');
    await until(page, (j) => window.__fx.pushes.some((p) => p.deviceId === 'c' && p.msg.type === 'field.stream' && p.msg.id === j &&
      p.msg.live === true), made.id);
  });

  test('the table of phones holds those that are there: 70 that came and went leave a watching phone its events; one pushed out is told', async () => {
    desk = await openDesk();
    const { page } = desk;
    await send(page, 'watch', 'field.open', { id: 'night-aurora' });
    await toldLive(page, 'watch');
    for (let i = 0; i < 70; i++) {
      await send(page, `visit-${i}`, 'field.open', { id: 'night-ledger' });
      await settled(page, `visit-${i}`);
      await gone(page, `visit-${i}`);
    }
    const from = await seqNow(page);
    await append('night-aurora', { t: 'progress', note: 'still-here', ts: 1765663700 });
    await until(page, (s) => window.__fx.pushes.some((p) => p.deviceId === 'watch' && p.seq > s && p.msg.type === 'field.event' &&
      p.msg.event.note === 'still-here'), from);
    assert.deepEqual(streamWords(await pushesOf(page, 'watch'), 'night-aurora'), [true]);
    // 64 phones that are there, and one more: the one longest unseen is let
    // go, and told that its field is not followed.
    for (let i = 0; i < 64; i++) {
      await send(page, `here-${i}`, 'field.open', { id: 'night-ledger' });
      await settled(page, `here-${i}`);
    }
    const told = (await pushesOf(page, 'watch', from)).filter((p) => p.msg.type === 'error');
    assert.deepEqual(told.map((p) => p.msg), [{ type: 'error', kind: 'field.open', reason: 'desk_busy', id: 'night-aurora' }]);
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
  });
});

describe('the desk shared by address', { skip }, () => {
  let desk;
  afterEach(async () => {
    await closeDesk(desk);
    desk = null;
  });

  // Four writes on four routes of their own, each of a phone of its own
  // address: together they could take every request slot of the desk.
  const FOUR_POSTS = [
    ['queue.submit', { body: { kind: 'batch', messages: [{ role: 'user', content: 'stalled' }] } }, '/v1/jobs'],
    ['job.pause', { id: 'night-ledger' }, '/v1/jobs/night-ledger/pause'],
    ['job.enrich', { id: 'night-aurora', force: true }, '/v1/jobs/night-aurora/enrich'],
    ['job.continue', { id: 'night-aurora' }, '/v1/jobs/night-aurora/continue'],
  ];
  for (const row of [{ what: 'they stay', close: false }, { what: 'they close', close: true }]) {
    test(`four phones each with one POST on a stalled route (${row.what}): a fifth phone's status and jobs are answered while they stall`, async () => {
      desk = await openDesk();
      const { page } = desk;
      await fourStalled(page, 'POST', FOUR_POSTS, FOREVER_MS, (k) => [`192.0.2.${k + 1}`, `post-${k}`]);
      if (row.close) for (let k = 0; k < 4; k++) await gone(page, `post-${k}`);
      const got = await statusAndJobs(page, '192.0.2.5', 'fifth');
      assert.equal(got.find((p) => p.msg.type === 'status').msg.activeJobs, 2);
      assert.deepEqual(got.find((p) => p.msg.type === 'jobs').msg.jobs.map((j) => j.id).sort(),
        ['night-aurora', 'night-harbor', 'night-ledger']);
      // Before the stalled POSTs had any answer: their deadlines are far off.
      for (let k = 0; k < 4; k++) assert.deepEqual(await pushesOf(page, `post-${k}`), [], `post-${k}`);
      for (let k = 0; k < 4; k++) await gone(page, `post-${k}`);
      await settled(page, 'fifth');
      desk.errors.check([/Failed to load resource/]);
    });
  }

  test('sixteen ids of two addresses with reads on stalled routes: a phone of a third address has its command answered', async () => {
    desk = await openDesk();
    const { page } = desk;
    const ids = Array.from({ length: 16 }, (_, i) => [i < 8 ? '198.51.100.1' : '198.51.100.2', `crowd-${i}`, 100 + i]);
    // Each id asks twice: one read at the daemon (the route takes one at a
    // time), the others waiting for it, each holding its command's place.
    await stallAttempts(page, ids, 2);
    // A pause of an id that is no id: refused by the desk itself, then the
    // jobs (read after it).
    await sendFrom(page, '203.0.113.9', 'third', 'job.pause', { id: '..' });
    await pushedTo(page, 'third', 'jobs');
    const got = await pushesOf(page, 'third');
    assert.deepEqual(got.map((p) => p.msg.type), ['error', 'jobs']);
    assert.deepEqual(got[0].msg, { type: 'error', kind: 'job.pause', reason: 'invalid job id', request_id: null });
    // The first address holds eight places (its bound: its ninth command
    // waits), the second the rest but the four kept for parties with
    // nothing under way; every other command of theirs waits.
    const work = await page.evaluate(() => window.RT.mobile.work());
    const of = (from, key) => ids.filter(([a]) => a === from).reduce((n, [, d]) => n + (work[d] ? work[d][key] : 0), 0);
    assert.deepEqual([of('198.51.100.1', 'running'), of('198.51.100.2', 'running')], [8, 4], JSON.stringify(work));
    assert.deepEqual([of('198.51.100.1', 'waiting'), of('198.51.100.2', 'waiting')], [8, 12], JSON.stringify(work));
    for (const [, device] of ids) await gone(page, device);
    desk.errors.check([/Failed to load resource/]);
  });

  test('sixteen phones of sixteen addresses, each with a read on a stalled route: another phone still has its status and jobs', async () => {
    desk = await openDesk();
    const { page } = desk;
    await stallAttempts(page, Array.from({ length: 16 }, (_, i) => [`198.18.0.${i + 1}`, `one-${i}`, 300 + i]));
    // Every place that reads of content may take is taken.
    assert.equal(await running(page), 16);
    await statusAndJobs(page, '198.18.1.1', 'another');
    // A content read of another phone waits for a place.
    await sendFrom(page, '198.18.1.2', 'waits', 'content.list', {});
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.work().waits), { running: 0, waiting: 1 });
    for (let i = 0; i < 16; i++) await gone(page, `one-${i}`);
    await pushedTo(page, 'waits', 'content.result');
    desk.errors.check([/Failed to load resource/]);
  });

  test('one address\'s file and list on stalled routes: a phone of another address has its file; a phone that goes gives its file read up', async () => {
    desk = await openDesk();
    const { page } = desk;
    // A file (each file route takes one request at a time: the library's
    // files, the attempts' files) and a list of attempts, both stalled.
    await stallFor('GET', '/v1/library/lib-1/file');
    await stallFor('GET', '/v1/jobs/night-aurora/attempts');
    await sendFrom(page, '192.0.2.30', 'files', 'content.file', { request_id: 'f1', library_id: 'lib-1' });
    await sendFrom(page, '192.0.2.30', 'lists', 'content.list', { id: 'night-aurora' });
    await poll(() => ['/v1/library/lib-1/file', '/v1/jobs/night-aurora/attempts'].every((p) => log().includes(`GET ${p} (`)),
      'the stalled file and list at the daemon');
    // A file of the attempts' route, for a phone of another address.
    await sendFrom(page, '192.0.2.31', 'reader', 'content.file', { request_id: 'f2', id: 'night-aurora', seq: 1, name: 'notes.md' });
    await pushedTo(page, 'reader', 'content.result');
    const [file] = await pushesOf(page, 'reader');
    assert.equal(file.msg.result && file.msg.result.bytes, 2048, JSON.stringify(file.msg).slice(0, 300));
    // The phone that asked for the stalled file goes: its read is given up,
    // and the library's file route comes back (another phone's file).
    await gone(page, 'files');
    await settled(page, 'files');
    await stallFor('GET', '/v1/library/lib-2/file');
    await sendFrom(page, '192.0.2.32', 'files-2', 'content.file', { request_id: 'f3', library_id: 'lib-2' });
    await poll(() => log().includes('GET /v1/library/lib-2/file ('), 'the other file at the daemon');
    for (const d of ['lists', 'reader', 'files-2']) await gone(page, d);
    desk.errors.check([/Failed to load resource/]);
  });

  // One phone holds what it may of the request slots with reads on stalled
  // routes; a read it then asks waits. Another phone asks the same read:
  // it goes in that phone's name.
  const JOINED = [
    { what: 'field.open, then another phone\'s status (the jobs read they share)', staller: ['field.open', { id: 'night-ledger' }],
      other: ['status.read', {}], answer: 'status' },
    { what: 'a library read, then another phone\'s same read', staller: ['content.list', {}], other: ['content.list', {}],
      answer: 'content.result' },
  ];
  for (const row of JOINED) {
    test(`one phone's stalled reads and ${row.what}: the shared read goes in the other phone's turn`, async () => {
      desk = await openDesk();
      const { page } = desk;
      await stallReads(page, '192.0.2.20', 'staller', FOUR_READS.slice(0, 3));
      await sendFrom(page, '192.0.2.20', 'staller', ...row.staller);
      await sendFrom(page, '192.0.2.21', 'other', ...row.other);
      await pushedTo(page, 'other', row.answer);
      const [answer] = (await pushesOf(page, 'other')).filter((p) => p.msg.type === row.answer);
      if (row.answer === 'status') assert.equal(answer.msg.activeJobs, 2);
      else assert.deepEqual(answer.msg.result.files.map((f) => f.id).sort(), ['lib-1', 'lib-2']);
      await gone(page, 'staller');
      await settled(page, 'staller');
      await settled(page, 'other');
      desk.errors.check([/Failed to load resource/]);
    });
  }
});

describe('what phones that go held comes back', { skip }, () => {
  let desk;
  afterEach(async () => {
    await closeDesk(desk);
    desk = null;
  });

  test('sixteen phones go with their commands under way: the places come back, and later phones\' commands run', async () => {
    desk = await openDesk();
    const { page } = desk;
    // Sixteen phones, one read each on a stalled route: every place of the
    // desk's commands is under way.
    await stallAttempts(page, Array.from({ length: 16 }, (_, i) => [undefined, `leaver-${i}`, 200 + i]));
    assert.equal(await running(page), 16);
    for (let i = 0; i < 16; i++) await gone(page, `leaver-${i}`);
    for (let i = 0; i < 16; i++) await settled(page, `leaver-${i}`);
    // Sixteen later phones, each a read that the daemon answers: every one
    // has its place, and its answer.
    for (let i = 0; i < 16; i++) await send(page, `later-${i}`, 'content.list', {});
    for (let i = 0; i < 16; i++) await pushedTo(page, `later-${i}`, 'content.result');
    for (let i = 0; i < 16; i++) {
      const [answer] = await pushesOf(page, `later-${i}`);
      assert.deepEqual(answer.msg.result.files.map((f) => f.id).sort(), ['lib-1', 'lib-2'], `later-${i}`);
    }
    desk.errors.check([/Failed to load resource/]);
  });

  for (const row of [{ what: 'revoked', go: (page) => page.evaluate(() => window.RT.mobile.revokeDevice('slow-token')) },
    { what: 'gone', go: (page) => gone(page, 'slow-token') }]) {
    test(`a phone ${row.what} while its write waits for the daemon's token: the write is never sent`, async () => {
      desk = await openDesk();
      const { page } = desk;
      await page.evaluate(() => { window.__fx.hold.rt_proxy_auth_token = true; });
      const mark = log().length;
      await send(page, 'slow-token', 'job.pause', { id: 'night-harbor' });
      await until(page, () => window.__fx.held.length === 1);
      await row.go(page);
      await page.evaluate(() => {
        window.__fx.hold.rt_proxy_auth_token = false;
        window.__fx.release();
      });
      await settled(page, 'slow-token');
      // A read of the jobs after it: had the pause been sent, it would be
      // at the daemon before this.
      await send(page, 'after', 'jobs.read');
      await pushedTo(page, 'after', 'jobs');
      const [jobs] = await pushesOf(page, 'after');
      assert.equal(jobs.msg.jobs.find((j) => j.id === 'night-harbor').status, 'queued');
      assert.ok(!log().slice(mark).includes('POST /v1/jobs/night-harbor/pause'), log().slice(mark));
      assert.deepEqual(await pushesOf(page, 'slow-token'), []);
      desk.errors.check([/Failed to load resource/]);
    });
  }
});

// A night's stream that ends and is opened again. On the page's clock (which
// only the test moves, STREAM_STEP_MS at a time, each step once the desk
// page has no request or body piece on its way, so that what the desk does
// next happens at the page time it would), the desk page records when it
// asked for each stream of a night.
const STREAM_CLOCK_START = Date.UTC(2026, 11, 14, 3, 0, 0);
const STREAM_STEP_MS = 250;
// How much later than its pause a stream may be asked for again: the steps
// its answer and its end take, each waiting for the next step.
const STREAM_LATE_MS = 2_000;
// The shortest and longest pause before a stream is opened again, and how
// long one stays open before it is said to be live without an event.
const REOPEN_MIN_MS = 1_000;
const REOPEN_MAX_MS = 10_000;
const LIVE_AFTER_MS = 1_000;
function countNetwork() {
  const net = window.__net = { busy: 0, opens: [] };
  const fetch0 = window.fetch;
  window.fetch = function fetchCounted(input, init) {
    const m = /\/v1\/jobs\/([^/?]+)\/events\?from=(\d+)/.exec(String(input && input.url ? input.url : input));
    const open = m ? { job: decodeURIComponent(m[1]), from: Number(m[2]), at: Date.now(), head: null } : null;
    if (open) net.opens.push(open);
    net.busy += 1;
    const answer = fetch0(input, init);
    answer.then((r) => { net.busy -= 1; if (open) open.head = r.status; }, () => { net.busy -= 1; if (open) open.head = 0; });
    return answer;
  };
  const read0 = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function readCounted(...args) {
    net.busy += 1;
    const piece = read0.apply(this, args);
    piece.then(() => { net.busy -= 1; }, () => { net.busy -= 1; });
    return piece;
  };
}
const openClockDesk = () => openDesk(async (page) => {
  // Installed a minute before the pause, so a slow start-up never runs the
  // clock past it.
  await page.clock.install({ time: STREAM_CLOCK_START - 60_000 });
  await page.clock.pauseAt(STREAM_CLOCK_START);
  await page.addInitScript(countNetwork);
});
const quiet = (page) => waitFor('the desk page with nothing on its way', () => page.evaluate(() => window.__net.busy === 0),
  { seen: () => page.evaluate(() => window.__net) });
// Moves the page's clock one step on once the desk page is quiet; `each()`
// runs before the step.
async function step(page, each = async () => {}) {
  await quiet(page);
  await each();
  await page.clock.runFor(STREAM_STEP_MS);
}
// Moves the page's clock `ms` on, a step at a time (`each` as for step).
async function runQuietly(page, ms, each) {
  for (let t = 0; t < ms; t += STREAM_STEP_MS) await step(page, each);
  await quiet(page);
}
const streamOpens = (page, job) => page.evaluate((j) => window.__net.opens.filter((o) => o.job === j), job);
// A phone opens night-aurora's field, then the page's clock runs `ms` on
// (runQuietly). Answers how many of the night's streams were opened before
// (`opened`), and those opened since (`opens`).
async function openAndRun(page, device, ms, each) {
  const opened = (await streamOpens(page, 'night-aurora')).length;
  await send(page, device, 'field.open', { id: 'night-aurora' });
  await settled(page, device);
  await runQuietly(page, ms, each);
  return { opened, opens: (await streamOpens(page, 'night-aurora')).slice(opened) };
}
// The pauses between the opens of a stream that keeps ending: from 1 s,
// twice as long each time, never over 10 s.
function pausesWanted(count) {
  return Array.from({ length: count }, (_, i) => Math.min(REOPEN_MIN_MS * 2 ** i, REOPEN_MAX_MS));
}

describe('a night\'s stream that ends and opens again', { skip }, () => {
  let desk;
  afterEach(async () => {
    await closeDesk(desk, { unsubscribe: true });
    desk = null;
  });

  test('"live" once the stream has delivered or stayed open 1 s: one the daemon opens and closes at once never says it', async () => {
    desk = await openClockDesk();
    const { page } = desk;
    const EVENTS = '/v1/jobs/night-aurora/events';
    // Every stream of the night closed as soon as it is open: empty, or
    // with an event the phone has (its place is before the timeline's next).
    const rows = [
      ['nothing', ''],
      ['an event the phone has', 'id: 0\ndata: {"t":"stage","stage":"race","ts":1765663260}\n\n'],
    ];
    for (const [name, body] of rows) {
      const device = `flicker-${rows.findIndex((r) => r[0] === name)}`;
      await standin.fault({ route: { method: 'GET', path: EVENTS, mode: 'body', content_type: 'text/event-stream', body } });
      const { opens } = await openAndRun(page, device, 30_000);
      assert.ok(opens.length >= 4 && opens.every((o) => o.head === 200), `${name}: ${JSON.stringify(opens)}`);
      assert.deepEqual(streamWords(await pushesOf(page, device), 'night-aurora'), [false], name);
      await send(page, device, 'field.unsubscribe');
      await standin.fault({ clear: true });
    }
    // A quiet night whose stream stays open: live at 1 s, not before.
    await send(page, 'quiet', 'field.open', { id: 'night-harbor' });
    await until(page, () => window.__net.opens.some((o) => o.job === 'night-harbor' && o.head === 200));
    // A second phone joins the open stream before it is live: not told
    // "live" either.
    await send(page, 'quiet-joiner', 'field.open', { id: 'night-harbor' });
    await settled(page, 'quiet-joiner');
    await page.clock.runFor(LIVE_AFTER_MS - 1);
    for (const d of ['quiet', 'quiet-joiner']) assert.deepEqual(streamWords(await pushesOf(page, d), 'night-harbor'), [], `${d} just before 1 s`);
    await page.clock.runFor(1);
    for (const d of ['quiet', 'quiet-joiner']) {
      await pushedTo(page, d, 'field.stream');
      assert.deepEqual(streamWords(await pushesOf(page, d), 'night-harbor'), [true], `${d} at 1 s`);
    }
    await send(page, 'quiet', 'field.unsubscribe');
    await send(page, 'quiet-joiner', 'field.unsubscribe');
    // One that delivers an event is live at once, the clock unmoved.
    await send(page, 'eager', 'field.open', { id: 'night-harbor' });
    const heads = (await streamOpens(page, 'night-harbor')).length;
    await until(page, (n) => window.__net.opens.filter((o) => o.job === 'night-harbor' && o.head === 200).length > n, heads);
    await append('night-harbor', { t: 'progress', note: 'eager', ts: 1765663700 });
    await pushedTo(page, 'eager', 'field.stream');
    const got = (await pushesOf(page, 'eager')).filter((p) => /^field\.(event|stream)$/.test(p.msg.type)).map((p) => p.msg);
    assert.deepEqual(got, [
      { type: 'field.event', id: 'night-harbor', event: { t: 'progress', note: 'eager', ts: 1765663700 } },
      { type: 'field.stream', id: 'night-harbor', live: true },
    ]);
    desk.errors.check([/Failed to load resource/]);
  });

  test('a stream that keeps ending is opened again after 1 s, then twice as long each time up to 10 s, never longer', async () => {
    desk = await openClockDesk();
    const { page } = desk;
    const EVENTS = '/v1/jobs/night-aurora/events';
    const timelineNext = async () => (await (await fetch(base + '/v1/jobs/night-aurora/timeline',
      { headers: { authorization: `Bearer ${TOKEN}` } })).json()).next;
    // The daemon away for three minutes: every stream's connection closed
    // without an answer.
    const rows = [
      ['the daemon away for three minutes', 180_000, async () => {
        await standin.fault({ route: { method: 'GET', path: EVENTS, mode: 'hangup' } });
        return async () => {};
      }],
      // Each stream brings one event the phone has not had, then ends: it
      // did not stay open 10 s, so the pause grows all the same.
      ['each stream one new event, then its end', 60_000, async () => {
        let place = (await timelineNext()) + 100;
        let served = -1;
        const serve = async () => {
          const n = (await streamOpens(page, 'night-aurora')).length;
          if (n === served) return;
          served = n;
          place += 1;
          await standin.fault({ route: { method: 'GET', path: EVENTS, mode: 'body', content_type: 'text/event-stream',
            body: `id: ${place}\ndata: {"t":"progress","note":"new-${place}","ts":1765663700}\n\n` } });
        };
        await serve();
        return serve;
      }],
    ];
    for (const [name, ms, setUp] of rows) {
      const device = `again-${rows.findIndex((r) => r[0] === name)}`;
      const each = await setUp();
      const { opened, opens } = await openAndRun(page, device, ms, each);
      const at = opens.map((o) => o.at);
      const pauses = at.slice(1).map((t, i) => t - at[i]);
      const wanted = pausesWanted(pauses.length);
      assert.ok(pauses.length >= 5, `${name}: opened ${at.length} times`);
      pauses.forEach((p, i) => {
        assert.ok(p >= wanted[i] && p <= wanted[i] + STREAM_LATE_MS, `${name}: pause ${i} is ${p} ms, not ${wanted[i]} ms: ${pauses}`);
      });
      if (name.startsWith('each stream')) {
        // Each new event reached the phone once.
        const notes = fieldEvents(await pushesOf(page, device)).map((e) => e.note).filter(Boolean);
        assert.equal(new Set(notes).size, notes.length, `${name}: ${notes}`);
        assert.ok(notes.length >= pauses.length, `${name}: ${notes.length} new events of ${at.length} streams`);
      } else {
        // The daemon back: the phone has its next event within the longest
        // pause.
        await standin.fault({ clear: true });
        await append('night-aurora', { t: 'progress', note: 'back', ts: 1765663700 });
        const backAt = await page.evaluate(() => Date.now());
        const back = async () => (await streamOpens(page, 'night-aurora')).slice(opened + at.length).some((o) => o.head === 200);
        for (let t = 0; !(await back()); t += STREAM_STEP_MS) {
          assert.ok(t <= REOPEN_MAX_MS + STREAM_LATE_MS, `${name}: not opened again ${t} ms after the daemon came back`);
          await step(page);
        }
        const reopened = (await streamOpens(page, 'night-aurora')).at(-1).at;
        assert.ok(reopened - backAt <= REOPEN_MAX_MS + STREAM_STEP_MS, `${name}: opened again ${reopened - backAt} ms after the daemon came back`);
        await hadNote(page, device, 'back');
      }
      await send(page, device, 'field.unsubscribe');
      await standin.fault({ clear: true });
    }
    desk.errors.check([/Failed to load resource/]);
  });

  test('a phone that joins while its night\'s stream opens again past the phone\'s timeline reads the timeline again before it is told "live"', async () => {
    desk = await openDesk();
    const { page } = desk;
    // The night's streams and the phones' reads of the jobs, each let
    // through or held by the test.
    const held = { streams: [], jobs: [] };
    const hold = { streams: false, jobs: false };
    await page.route((url) => url.pathname === '/v1/jobs/night-aurora/events', (route) => {
      if (hold.streams) held.streams.push(route);
      else route.continue();
    });
    await page.route((url) => url.pathname === '/v1/jobs', (route) => {
      if (hold.jobs && route.request().method() === 'GET') held.jobs.push(route);
      else route.continue();
    });
    const note = (job, text) => append(job, { t: 'progress', note: text, ts: 1765663700 });
    // A phone watches the night; its stream is live.
    const mark = log().length;
    await send(page, 'first', 'field.open', { id: 'night-aurora' });
    await settled(page, 'first');
    await poll(() => opensOf('night-aurora', log().slice(mark)) >= 1, 'the night\'s stream');
    await note('night-aurora', 'before');
    await hadNote(page, 'first', 'before');
    await toldLive(page, 'first');
    // Another phone reads the night's timeline; its read of the jobs waits.
    hold.jobs = true;
    const timelineRead = page.waitForEvent('requestfinished', (r) => new URL(r.url()).pathname === '/v1/jobs/night-aurora/timeline');
    await send(page, 'joiner', 'field.open', { id: 'night-aurora' });
    await timelineRead;
    await poll(() => held.jobs.length === 1, 'the joining phone\'s read of the jobs, held');
    // An event after the joining phone's timeline: the stream brings it to
    // the first phone.
    await note('night-aurora', 'between');
    await hadNote(page, 'first', 'between');
    // The stream ends (a line over the size bound) and is asked for again,
    // from past the joining phone's timeline; its answer is held.
    hold.streams = true;
    await standin.fault({ events: { job: 'night-aurora', mode: 'endless-line' } });
    await poll(() => held.streams.length === 1, 'the night\'s stream asked for again');
    // The joining phone now has its timeline, and is told the night is not
    // live.
    hold.jobs = false;
    for (const route of held.jobs.splice(0)) await route.continue();
    await settled(page, 'joiner');
    assert.deepEqual(streamWords(await pushesOf(page, 'joiner'), 'night-aurora'), [false]);
    // The stream opens and brings an event.
    hold.streams = false;
    for (const route of held.streams.splice(0)) await route.continue();
    await note('night-aurora', 'after');
    await toldLive(page, 'joiner');
    await hadNote(page, 'joiner', 'after');
    // Before it was told "live", the joining phone had every event: the one
    // between its first timeline and the stream's place included.
    const pushes = await pushesOf(page, 'joiner');
    const told = pushes.findIndex((p) => p.msg.type === 'field.stream' && p.msg.live);
    const had = pushes.slice(0, told).flatMap((p) => (p.msg.type === 'field.timeline' ? p.msg.events
      : p.msg.type === 'field.event' ? [p.msg.event] : [])).map((e) => e.note).filter(Boolean);
    assert.ok(['before', 'between'].every((n) => had.includes(n)), `what the phone had: ${JSON.stringify(had)}`);
    desk.errors.check([/Failed to load resource/]);
  });
});

// Phones that keep coming back: each of `phones` ([address, device, seq])
// keeps `keep` reads of an attempt of its own under way, on a route that
// stalls until the desk's deadline ends it, and sends another as soon as one
// has ended (`stopKeeping` ends it). Answers once every phone has had `rounds`
// of its reads end.
async function keepComing(page, phones, keep, rounds = 1) {
  for (const [, , seq] of phones) await stallFor('GET', `/v1/jobs/night-aurora/attempts/${seq}`);
  await page.evaluate(([list, n]) => {
    const f = window.__fx;
    f.keeping = true;
    f.ended = {};
    list.forEach(([address, device, seq]) => {
      f.ended[device] = 0;
      const again = () => {
        if (!f.keeping) return;
        window.RT.mobile.handleMobileCmd(device, 'content.attempt', { id: 'night-aurora', seq }, address).then(() => {
          f.ended[device] += 1;
          setTimeout(again, 0);
        });
      };
      for (let i = 0; i < n; i++) again();
    });
  }, [phones, keep]);
  await until(page, (r) => Object.values(window.__fx.ended).every((n) => n >= r), rounds);
}
const stopKeeping = (page) => page.evaluate(() => { window.__fx.keeping = false; });
// How long (page ms) a phone's first command, sent now from its address,
// waits for its first answer.
async function firstAnswer(page, address, device, kind, payload) {
  const sentAt = await page.evaluate(([a, d, k, p]) => {
    const at = Date.now();
    window.RT.mobile.handleMobileCmd(d, k, p, a);
    return at;
  }, [address, device, kind, payload]);
  await until(page, (d) => window.__fx.pushes.some((p) => p.deviceId === d), device);
  const [first] = await pushesOf(page, device);
  return { waited: first.at - sentAt, msg: first.msg };
}

describe('the party that waited longest goes first', { skip }, () => {
  let desk;
  afterEach(async () => {
    if (desk) await stopKeeping(desk.page);
    await closeDesk(desk);
    desk = null;
  });

  // The desk's deadline for a daemon request, shortened: every stalled read
  // ends at it, and a phone's command is answered within it (and what a
  // loaded machine's timers add: LATE_MS).
  const DEADLINE_MS = 1_500;
  const LATE_MS = 300;
  const shorten = (page) => page.evaluate((ms) => { window.RT.mobile.config.deadlines = { head: ms, progress: ms, total: ms }; },
    DEADLINE_MS);

  for (const addresses of [16, 48]) {
    test(`${addresses} addresses keep two slow reads each under way: each newcomer's first command is answered within one deadline`, async () => {
      desk = await openDesk();
      const { page } = desk;
      await shorten(page);
      const phones = Array.from({ length: addresses }, (_, i) => [`198.18.${2 + (i >> 8)}.${(i & 255) + 1}`, `back-${i}`, 400 + i]);
      await keepComing(page, phones, 2);
      // Newcomers one after another, each of an address of its own, each
      // with a command that needs only a place: a pause of an id that is no
      // id, which the desk refuses itself.
      const waits = [];
      for (let n = 0; n < 4; n++) {
        const { waited, msg } = await firstAnswer(page, `203.0.113.${n + 1}`, `newcomer-${n}`, 'job.pause', { id: '..' });
        assert.deepEqual(msg, { type: 'error', kind: 'job.pause', reason: 'invalid job id', request_id: null });
        waits.push(waited);
      }
      assert.ok(waits.every((w) => w <= DEADLINE_MS + LATE_MS), `the newcomers waited ${waits.join(', ')} ms`);
      desk.errors.check([/Failed to load resource/]);
    });
  }

  test('every place taken: a newcomer goes behind only the newcomers that came before it, one place each, and before a party that has started one', async () => {
    desk = await openDesk();
    const { page } = desk;
    // "back" has started a command before (one that asks nothing), and has
    // nothing under way.
    await page.evaluate(() => window.RT.mobile.handleMobileCmd('back', 'field.unsubscribe', {}, '192.0.2.70'));
    // Every place held by sixteen addresses' reads on stalled routes.
    const holders = Array.from({ length: 16 }, (_, i) => [`198.18.5.${i + 1}`, `hold-${i}`, 800 + i]);
    await stallAttempts(page, holders);
    assert.equal(await running(page), 16);
    // Then, one after another, each with a command that needs only a place:
    // "back", two parties that have never started one, and the newcomer.
    const order = [['192.0.2.70', 'back'], ['192.0.2.71', 'never-1'], ['192.0.2.72', 'never-2'], ['192.0.2.73', 'newcomer']];
    for (const [address, device] of order) await sendFrom(page, address, device, 'job.pause', { id: '..' });
    const work = await page.evaluate(() => window.RT.mobile.work());
    assert.deepEqual(order.map(([, d]) => work[d]), order.map(() => ({ running: 0, waiting: 1 })));
    // One place frees; each command, once it runs, ends and frees its place
    // for the next.
    await gone(page, 'hold-0');
    for (const [, device] of order) await pushedTo(page, device, 'error');
    const firsts = await page.evaluate((ids) => ids.map((d) => window.__fx.pushes.find((p) => p.deviceId === d).seq),
      order.map(([, d]) => d));
    const started = order.map(([, d], i) => [firsts[i], d]).sort((a, b) => a[0] - b[0]).map(([, d]) => d);
    assert.deepEqual(started, ['never-1', 'never-2', 'newcomer', 'back']);
    for (const [, device] of [...holders, ...order]) await gone(page, device);
    desk.errors.check([/Failed to load resource/]);
  });

  test('three addresses keep three slow reads each: another address\'s library read takes the first slot that frees', async () => {
    desk = await openDesk();
    const { page } = desk;
    // Each keeper's reads on a route of its own (the route takes one at a
    // time), each read stalling a while, then cut short: the slots free up
    // in rounds, each keeper's next read waiting before the newcomer's.
    const SLOW_MS = 1_500;
    const keepers = [
      ['192.0.2.40', 'keeper-0', (i) => ['content.attempt', { id: 'night-aurora', seq: 500 + i }, `/v1/jobs/night-aurora/attempts/${500 + i}`]],
      ['192.0.2.41', 'keeper-1', (i) => ['content.lane', { id: 'night-aurora', lane: `l${i}` }, `/v1/jobs/night-aurora/lanes/l${i}/output`]],
      ['192.0.2.42', 'keeper-2', (i) => ['content.list', { id: ['night-aurora', 'night-harbor', 'night-ledger'][i] },
        `/v1/jobs/${['night-aurora', 'night-harbor', 'night-ledger'][i]}/attempts`]],
    ];
    const paths = [];
    for (const [, , read] of keepers) {
      for (let i = 0; i < 3; i++) {
        paths.push(read(i)[2]);
        await stall('GET', read(i)[2], SLOW_MS);
      }
    }
    for (let i = 0; i < 3; i++) {
      for (const [address, device, read] of keepers) await sendFrom(page, address, device, read(i)[0], read(i)[1]);
    }
    await poll(() => readsLogged(paths) >= 3, 'the first round at the daemon');
    await sendFrom(page, '192.0.2.49', 'newcomer', 'content.list', {});
    await pushedTo(page, 'newcomer', 'content.result');
    const [answer] = await pushesOf(page, 'newcomer');
    assert.deepEqual(answer.msg.result && answer.msg.result.files.map((f) => f.id).sort(), ['lib-1', 'lib-2'], JSON.stringify(answer.msg));
    // Before it, only the first round of the keepers' reads had ended.
    const before = await page.evaluate((s) => window.__fx.pushes.filter((p) => p.seq < s && /^keeper-/.test(p.deviceId)), answer.seq);
    assert.ok(before.length <= 3, `${before.length} of the keepers' reads were answered before the newcomer's: ${JSON.stringify(before)}`);
    for (const [, device] of keepers) await gone(page, device);
    desk.errors.check([/Failed to load resource/]);
  });
});

describe('what each party and phone is counted by', { skip }, () => {
  let desk;
  afterEach(async () => {
    await closeDesk(desk);
    desk = null;
  });

  // The address comes with the bridge's event: an address of at most 64
  // characters makes its phones one party (eight commands under way at
  // most), a longer one is not kept (each phone a party of its own).
  for (const [what, address, running] of [['of 64 characters', `192.0.2.7#${'a'.repeat(54)}`, 8],
    ['of 65 characters', `192.0.2.7#${'a'.repeat(55)}`, 12]]) {
    test(`twelve ids of one address ${what}, each a command at once through the bridge's event: ${running} under way`, async () => {
      desk = await openDesk();
      const { page } = desk;
      const ids = Array.from({ length: 12 }, (_, i) => `event-${i}`);
      for (let i = 0; i < 12; i++) await stallFor('GET', `/v1/jobs/night-aurora/attempts/${600 + i}`);
      const listened = await page.evaluate(([list, a]) => list.map((d, i) => window.__fx.emit('rt://mobile-cmd',
        { device_id: d, kind: 'content.attempt', payload: { id: 'night-aurora', seq: 600 + i }, address: a })), [ids, address]);
      assert.deepEqual(listened, ids.map(() => 1), 'one listener of the bridge\'s event');
      await until(page, (n) => Object.values(window.RT.mobile.work()).reduce((s, w) => s + w.running + w.waiting, 0) === n, 12);
      const work = await page.evaluate(() => window.RT.mobile.work());
      assert.equal(Object.values(work).reduce((s, w) => s + w.running, 0), running, JSON.stringify(work));
      for (const d of ids) await gone(page, d);
      desk.errors.check([/Failed to load resource/]);
    });
  }

  // The last turns the desk keeps: 1,024 parties and phones; the one whose
  // turn came longest ago is forgotten first. (A command that asks nothing
  // of the daemon or the shell.)
  for (const [phones, kept] of [[1024, 1024], [1025, 1024]]) {
    test(`${phones} phones of addresses of their own, one command each: the desk keeps the last turns of ${kept}`, async () => {
      desk = await openDesk();
      const { page } = desk;
      await page.evaluate(async (n) => {
        for (let i = 0; i < n; i++) {
          await window.RT.mobile.handleMobileCmd(`turn-${i}`, 'field.unsubscribe', {}, `10.${i >> 16}.${(i >> 8) & 255}.${i & 255}`);
        }
      }, phones);
      assert.deepEqual((await page.evaluate(() => window.RT.mobile.turnsKept())).places, { parties: kept, phones: kept });
      desk.errors.check([/Failed to load resource/]);
    });
  }

  // A party that starts a command again goes to the end of the turns kept:
  // of 1,024 parties, the first starts another, and a newcomer then pushes
  // out the second, not the first. A party forgotten reads as never
  // started: the second, which has waited longest, goes before the first
  // (were the first forgotten, the busiest party would go first).
  test('a party that takes its turn again is kept: the one whose turn came longest ago is forgotten, and goes first', async () => {
    desk = await openDesk();
    const { page } = desk;
    const address = (i) => `10.${i >> 16}.${(i >> 8) & 255}.${i & 255}`;
    await page.evaluate(async (addresses) => {
      const M = window.RT.mobile;
      for (let i = 0; i < 1024; i++) await M.handleMobileCmd(`turn-${i}`, 'field.unsubscribe', {}, addresses[i]);
      await M.handleMobileCmd('turn-0', 'field.unsubscribe', {}, addresses[0]);
      await M.handleMobileCmd('turn-1024', 'field.unsubscribe', {}, addresses[1024]);
    }, Array.from({ length: 1025 }, (_, i) => address(i)));
    assert.equal((await page.evaluate(() => window.RT.mobile.turnsKept())).places.parties, 1024);
    // Every place taken, by sixteen of the parties kept.
    await stallAttempts(page, Array.from({ length: 16 }, (_, i) => [address(2 + i), `full-${i}`, 900 + i]));
    assert.equal(await running(page), 16);
    // The first party asks for a place, then the second.
    await stallFor('GET', '/v1/jobs/night-aurora/attempts/950');
    await stallFor('GET', '/v1/jobs/night-aurora/attempts/951');
    await sendFrom(page, address(0), 'first', 'content.attempt', { id: 'night-aurora', seq: 950 });
    await sendFrom(page, address(1), 'second', 'content.attempt', { id: 'night-aurora', seq: 951 });
    let work = await page.evaluate(() => window.RT.mobile.work());
    assert.deepEqual([work.first, work.second], [{ running: 0, waiting: 1 }, { running: 0, waiting: 1 }]);
    // One place comes back.
    await gone(page, 'full-0');
    work = await page.evaluate(() => window.RT.mobile.work());
    assert.deepEqual([work.first, work.second], [{ running: 0, waiting: 1 }, { running: 1, waiting: 0 }]);
    for (const d of ['first', 'second', ...Array.from({ length: 15 }, (_, i) => `full-${i + 1}`)]) await gone(page, d);
    desk.errors.check([/Failed to load resource/]);
  });

  test('every place is taken: four phones\' status reads run in the places of their own, a fifth waits', async () => {
    desk = await openDesk();
    const { page } = desk;
    await stallAttempts(page, Array.from({ length: 16 }, (_, i) => [`198.18.3.${i + 1}`, `full-${i}`, 700 + i]));
    assert.equal(await running(page), 16);
    // The host's snapshot held: each status read stays under way.
    await page.evaluate(() => { window.__fx.hold.rt_host_snapshot = true; });
    for (let i = 0; i < 5; i++) await sendFrom(page, `198.18.4.${i + 1}`, `status-${i}`, 'status.read');
    await until(page, () => window.__fx.held.length >= 1);
    const work = await page.evaluate(() => window.RT.mobile.work());
    assert.deepEqual([0, 1, 2, 3, 4].map((i) => work[`status-${i}`]), [
      { running: 1, waiting: 0 }, { running: 1, waiting: 0 }, { running: 1, waiting: 0 }, { running: 1, waiting: 0 },
      { running: 0, waiting: 1 }]);
    await page.evaluate(() => {
      window.__fx.hold.rt_host_snapshot = false;
      window.__fx.release();
    });
    for (let i = 0; i < 5; i++) await pushedTo(page, `status-${i}`, 'status');
    for (let i = 0; i < 16; i++) await gone(page, `full-${i}`);
    desk.errors.check([/Failed to load resource/]);
  });

  test('within one party the phone with the fewest under way goes first, though another\'s turn came longer ago', async () => {
    desk = await openDesk();
    const { page } = desk;
    const PARTY = '192.0.2.60';
    let seq = 800;
    const run = async (device, n) => {
      for (let i = 0; i < n; i++) {
        await stallFor('GET', `/v1/jobs/night-aurora/attempts/${seq}`);
        await sendFrom(page, PARTY, device, 'content.attempt', { id: 'night-aurora', seq: seq++ });
      }
    };
    // Eight under way, the party's bound: "many" started first, "few" after it.
    await run('many', 3);
    await run('few', 1);
    await run('leaves', 1);
    await run('rest', 3);
    await run('many', 1);
    await run('few', 1);
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.work()), {
      many: { running: 3, waiting: 1 }, few: { running: 1, waiting: 1 }, leaves: { running: 1, waiting: 0 }, rest: { running: 3, waiting: 0 },
    });
    // One place comes back.
    await gone(page, 'leaves');
    const work = await page.evaluate(() => window.RT.mobile.work());
    assert.deepEqual([work.many, work.few], [{ running: 3, waiting: 1 }, { running: 2, waiting: 0 }]);
    for (const d of ['many', 'few', 'rest']) await gone(page, d);
    desk.errors.check([/Failed to load resource/]);
  });

  test('within one party the phone holding the fewest request slots takes the next, though another\'s turn came longer ago', async () => {
    desk = await openDesk();
    const { page } = desk;
    const PARTY = '192.0.2.90';
    const LANE = '/v1/jobs/night-aurora/lanes/chat/output';
    const ATTEMPT = '/v1/jobs/night-aurora/attempts/1';
    const FILE_ROW = '/v1/library/lib-2';
    for (const path of [LANE, ATTEMPT, FILE_ROW]) await stallFor('GET', path);
    // "holds" takes a slot (its read stalls); "took" takes one after it,
    // and gives it back.
    await sendFrom(page, PARTY, 'holds', 'content.lane', { id: 'night-aurora', lane: 'chat' });
    await poll(() => readsLogged([LANE]) === 1, 'the held read at the daemon');
    await sendFrom(page, PARTY, 'took', 'content.list', {});
    await pushedTo(page, 'took', 'content.result');
    // Two other parties take the rest for a while.
    await stall('GET', '/v1/jobs/night-aurora/attempts', 3_000);
    await stall('POST', '/v1/jobs/night-ledger/pause', 3_000);
    await sendFrom(page, '192.0.2.91', 'while-1', 'content.list', { id: 'night-aurora' });
    await sendFrom(page, '192.0.2.92', 'while-2', 'job.pause', { id: 'night-ledger' });
    await poll(() => readsLogged(['/v1/jobs/night-aurora/attempts']) === 1 && logged('POST', ['/v1/jobs/night-ledger/pause']) === 1,
      'the other parties\' requests at the daemon');
    // Both phones of the party wait; once the others end, the party may take
    // one slot more: the phone holding none takes it.
    await sendFrom(page, PARTY, 'holds', 'content.attempt', { id: 'night-aurora', seq: 1 });
    await sendFrom(page, PARTY, 'took', 'content.file', { request_id: 'f', library_id: 'lib-2' });
    await poll(() => readsLogged([FILE_ROW]) === 1, 'the read of the phone holding none at the daemon');
    await settled(page, 'while-1');
    await settled(page, 'while-2');
    assert.equal(readsLogged([ATTEMPT]), 0, 'the phone holding a slot took another');
    for (const d of ['holds', 'took']) await gone(page, d);
    desk.errors.check([/Failed to load resource/]);
  });

  test('a read two parties wait for takes its slot in the name of the one whose turn it is: the other then has the kept slot', async () => {
    desk = await openDesk();
    const { page } = desk;
    const paths = { lane: '/v1/jobs/night-aurora/lanes/chat/output', list: '/v1/jobs/night-aurora/attempts', library: '/v1/library',
      row: '/v1/library/lib-1', attempt: '/v1/jobs/night-aurora/attempts/2', timeline: '/v1/jobs/night-ledger/timeline' };
    for (const path of Object.values(paths)) await stallFor('GET', path);
    // "turned" has had a slot, and given it back; "never" has had none.
    await sendFrom(page, '192.0.2.101', 'turned', 'content.attempt', { id: 'night-aurora', seq: 1 });
    await pushedTo(page, 'turned', 'content.result');
    // Three other parties take every slot.
    await sendFrom(page, '192.0.2.100', 'keeps', 'content.lane', { id: 'night-aurora', lane: 'chat' });
    await sendFrom(page, '192.0.2.103', 'frees-1', 'content.list', { id: 'night-aurora' });
    await sendFrom(page, '192.0.2.104', 'frees-2', 'field.open', { id: 'night-ledger' });
    await poll(() => readsLogged([paths.lane, paths.list, paths.timeline]) === 3, 'the three parties\' reads at the daemon');
    // Both wait for the library, "turned" first; a slot frees: the read
    // takes it in the name of "never", and then a second frees.
    await sendFrom(page, '192.0.2.101', 'turned', 'content.list', {});
    await sendFrom(page, '192.0.2.102', 'never', 'content.list', {});
    await gone(page, 'frees-1');
    await poll(() => readsLogged([paths.library]) === 1, 'the shared read at the daemon');
    await gone(page, 'frees-2');
    // The party the read counts against holds a slot; the other holds none
    // and takes the kept one.
    await sendFrom(page, '192.0.2.101', 'turned', 'content.file', { request_id: 'f', library_id: 'lib-1' });
    await sendFrom(page, '192.0.2.102', 'never', 'content.attempt', { id: 'night-aurora', seq: 2 });
    await poll(() => readsLogged([paths.row, paths.attempt]) >= 1, 'one of the two reads at the daemon');
    assert.deepEqual([readsLogged([paths.row]), readsLogged([paths.attempt])], [1, 0]);
    for (const d of ['keeps', 'turned', 'never']) await gone(page, d);
    desk.errors.check([/Failed to load resource/]);
  });

  // Three phones' reads hold every request slot but the common reads' own
  // (two of "holder", one of "first"); "first" and "stays" wait for the
  // same library read.
  async function sharedReadWaiting(page, holderMs) {
    await stall('GET', FOUR_READS[0][2], holderMs);
    await stall('GET', FOUR_READS[1][2], holderMs);
    for (const [kind, payload] of FOUR_READS.slice(0, 2)) await sendFrom(page, '192.0.2.70', 'holder', kind, payload);
    await poll(() => readsLogged([FOUR_READS[0][2], FOUR_READS[1][2]]) === 2, 'the holder\'s reads at the daemon');
    await stallFor('GET', FOUR_READS[2][2]);
    await sendFrom(page, '192.0.2.71', 'first', FOUR_READS[2][0], FOUR_READS[2][1]);
    await poll(() => readsLogged([FOUR_READS[2][2]]) === 1, 'the first phone\'s read at the daemon');
    await sendFrom(page, '192.0.2.71', 'first', 'content.list', {});
    await sendFrom(page, '192.0.2.72', 'stays', 'content.list', {});
  }

  test('a shared read waiting for a slot whose first phone goes: the phone that stays has its answer', async () => {
    desk = await openDesk();
    const { page } = desk;
    await sharedReadWaiting(page, FOREVER_MS);
    await gone(page, 'first');
    await pushedTo(page, 'stays', 'content.result');
    const [answer] = await pushesOf(page, 'stays');
    assert.deepEqual(answer.msg.result && answer.msg.result.files.map((f) => f.id).sort(), ['lib-1', 'lib-2'], JSON.stringify(answer.msg));
    await gone(page, 'holder');
    desk.errors.check([/Failed to load resource/]);
  });

  test('a phone that goes leaves a shared read\'s line: the read waits for the turn of a phone still there', async () => {
    desk = await openDesk();
    const { page } = desk;
    // The phone that stays is the holder: its two slots are all its party
    // may hold while another party has none. Its reads end after a while
    // longer than the test's steps take.
    await stall('GET', FOUR_READS[0][2], 10_000);
    await stall('GET', FOUR_READS[1][2], 10_000);
    for (const [kind, payload] of FOUR_READS.slice(0, 2)) await sendFrom(page, '192.0.2.80', 'holder', kind, payload);
    await poll(() => readsLogged([FOUR_READS[0][2], FOUR_READS[1][2]]) === 2, 'the holder\'s reads at the daemon');
    await stallFor('GET', FOUR_READS[2][2]);
    await sendFrom(page, '192.0.2.81', 'first', FOUR_READS[2][0], FOUR_READS[2][1]);
    await poll(() => readsLogged([FOUR_READS[2][2]]) === 1, 'the first phone\'s read at the daemon');
    await sendFrom(page, '192.0.2.81', 'first', 'content.list', {});
    await sendFrom(page, '192.0.2.80', 'holder', 'content.list', {});
    // The first phone goes: its slot is free, and the library read is the
    // holder's alone, which may not take it; another party's read does.
    await gone(page, 'first');
    await sendFrom(page, '192.0.2.82', 'another', 'content.file', { request_id: 'f', library_id: 'lib-1' });
    await pushedTo(page, 'another', 'content.result');
    const [answer] = await pushesOf(page, 'another');
    const holder = await page.evaluate((s) => window.__fx.pushes.filter((p) => p.deviceId === 'holder' && p.seq < s).length, answer.seq);
    assert.equal(holder, 0, 'the holder had an answer before the other party\'s read');
    await settled(page, 'holder');
    desk.errors.check([/Failed to load resource/]);
  });
});

describe('what a party with nothing under way can count on', { skip }, () => {
  let desk;
  // The stand-in's log from this test on.
  let mark = 0;
  beforeEach(() => { mark = log().length; });
  afterEach(async () => {
    await closeDesk(desk);
    desk = null;
  });

  // Requests on routes of their own (rows [kind, payload, method, path]),
  // each stalling until the desk ends it, unless `stalls` is false.
  const attempt = (seq) => ['content.attempt', { id: 'night-aurora', seq }, 'GET', `/v1/jobs/night-aurora/attempts/${seq}`];
  const lane = (name) => ['content.lane', { id: 'night-aurora', lane: name }, 'GET', `/v1/jobs/night-aurora/lanes/${name}/output`];
  const attempts = (job) => ['content.list', { id: job }, 'GET', `/v1/jobs/${job}/attempts`];
  const libraryRow = (id) => ['content.file', { request_id: id, library_id: id }, 'GET', `/v1/library/${id}`];
  const verb = (name, job) => [`job.${name}`, { id: job }, 'POST', `/v1/jobs/${job}/${name}`];
  // The newcomer's read: the saved library, on a route nobody stalled.
  const LIBRARY = 'GET /v1/library';
  const reached = (method, path) => log().slice(mark).includes(`${method} ${path} (`);
  const slotsNow = (page) => page.evaluate(() => window.RT.mobile.requestSlots());
  // A phone's request that takes a slot: answers once it is at the daemon.
  async function holds(page, address, device, [kind, payload, method, path]) {
    await stallFor(method, path);
    await sendFrom(page, address, device, kind, payload);
    await poll(() => reached(method, path), `${device}'s ${method} ${path} at the daemon`);
  }
  // A phone's request that waits for a slot: answers once it is in the line.
  async function waits(page, address, device, [kind, payload, method, path]) {
    await stallFor(method, path);
    const before = (await slotsNow(page)).waiting.length;
    await sendFrom(page, address, device, kind, payload);
    await until(page, (n) => window.RT.mobile.requestSlots().waiting.length > n, before);
  }
  // The newcomer's library read has its answer: the library, not a failure.
  async function hasLibrary(page, device) {
    await pushedTo(page, device, 'content.result');
    const [answer] = await pushesOf(page, device);
    assert.deepEqual(answer.msg.result && answer.msg.result.files.map((f) => f.id).sort(), ['lib-1', 'lib-2'], JSON.stringify(answer.msg));
  }

  // What other parties hold (rows [address, device, request, 'holds' or
  // 'waits']), and whether a newcomer's library read goes at once: while one
  // of the three slots is free (a party holding one never takes the last).
  const P = ['192.0.2.120', '192.0.2.121', '192.0.2.122'];
  for (const [what, others, atOnce] of [
    ['one party holds two, its third waits', [[P[0], 'a', attempt(901), 'holds'], [P[0], 'a', lane('chat'), 'holds'],
      [P[0], 'a', attempts('night-harbor'), 'waits']], true],
    ['two parties hold one each, each with another waiting', [[P[0], 'a', attempt(902), 'holds'], [P[1], 'b', lane('chat'), 'holds'],
      [P[0], 'a', attempts('night-harbor'), 'waits'], [P[1], 'b', libraryRow('lib-1'), 'waits']], true],
    ['one party holds two, another one', [[P[0], 'a', attempt(903), 'holds'], [P[0], 'a', lane('chat'), 'holds'],
      [P[1], 'b', libraryRow('lib-1'), 'holds']], false],
    ['three parties hold one each', [[P[0], 'a', attempt(904), 'holds'], [P[1], 'b', lane('chat'), 'holds'],
      [P[2], 'c', libraryRow('lib-1'), 'holds']], false],
  ]) {
    test(`${what}: a newcomer's library read ${atOnce ? 'goes at once' : 'waits for a slot'}`, async () => {
      desk = await openDesk();
      const { page } = desk;
      for (const [address, device, request, how] of others) await (how === 'holds' ? holds : waits)(page, address, device, request);
      await sendFrom(page, '192.0.2.129', 'newcomer', 'content.list', {});
      if (atOnce) {
        // Every other request still stalls: no slot has freed.
        await hasLibrary(page, 'newcomer');
      } else {
        await until(page, (key) => window.RT.mobile.requestSlots().waiting.includes(key), LIBRARY);
        assert.equal(reached('GET', '/v1/library'), false);
        assert.deepEqual(await pushesOf(page, 'newcomer'), []);
      }
      for (const device of new Set(others.map((o) => o[1]).concat('newcomer'))) await gone(page, device);
      desk.errors.check([/Failed to load resource/]);
    });
  }

  // Every slot held; parties that hold one wait for more, and so does a
  // party that comes back (`back`, whose other phone held a slot and goes:
  // the slot that frees). The first of the waiting requests to reach the
  // daemon is the one that must take the next slot: the one the stand-in's
  // log shows first, whichever of them have reached it by the time the test
  // looks (rows [device, method, path]).
  const firstToReach = (rows) => poll(() => {
    const since = log().slice(mark);
    let first = null;
    for (const row of rows) {
      const at = since.indexOf(`${row[1]} ${row[2]} (`);
      if (at !== -1 && (first === null || at < first.at)) first = { at, row };
    }
    return first && first.row;
  }, 'a waiting request at the daemon');
  const requestOf = ([, device, , , method, path]) => [device, method, path];

  test('the next slot that frees goes to a newcomer, before every party that holds one and a party that comes back', async () => {
    desk = await openDesk();
    const { page } = desk;
    await holds(page, P[0], 'a', attempt(905));
    await holds(page, P[1], 'b', lane('chat'));
    await holds(page, P[2], 'c-1', libraryRow('lib-1'));
    const waiting = [[P[0], 'a', ...verb('pause', 'night-ledger')], [P[1], 'b', ...verb('resume', 'night-ledger')],
      [P[2], 'c-2', ...verb('cancel', 'night-ledger')]];
    for (const [address, device, ...request] of waiting) await waits(page, address, device, request);
    await sendFrom(page, '192.0.2.129', 'newcomer', 'content.list', {});
    await until(page, (key) => window.RT.mobile.requestSlots().waiting.includes(key), LIBRARY);
    await gone(page, 'c-1');
    const [device] = await firstToReach([...waiting.map(requestOf), ['newcomer', 'GET', '/v1/library']]);
    assert.equal(device, 'newcomer');
    await hasLibrary(page, 'newcomer');
    for (const d of ['a', 'b', 'c-2', 'newcomer']) await gone(page, d);
    desk.errors.check([/Failed to load resource/]);
  });

  test('the next slot that frees goes to a party with nothing under way, before parties that hold one though they took theirs longer ago', async () => {
    desk = await openDesk();
    const { page } = desk;
    await holds(page, P[0], 'a', attempt(906));
    await holds(page, P[1], 'b', lane('chat'));
    // "had" takes the kept slot after them, and gives it back; "frees"
    // takes it then, and goes.
    await sendFrom(page, '192.0.2.128', 'had', 'content.list', {});
    await hasLibrary(page, 'had');
    await holds(page, P[2], 'frees', libraryRow('lib-1'));
    const waiting = [[P[0], 'a', ...attempts('night-harbor')], [P[1], 'b', ...verb('pause', 'night-ledger')]];
    for (const [address, device, ...request] of waiting) await waits(page, address, device, request);
    const next = verb('resume', 'night-ledger');
    await waits(page, '192.0.2.128', 'had', next);
    await gone(page, 'frees');
    const [device] = await firstToReach([...waiting.map(requestOf), ['had', next[2], next[3]]]);
    assert.equal(device, 'had');
    for (const d of ['a', 'b', 'had']) await gone(page, d);
    desk.errors.check([/Failed to load resource/]);
  });
});
