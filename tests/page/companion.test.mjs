// The desk's phone companion (runtime/ui/js/engine/mobile/) in Chromium: the
// module on a test page with a fake native bridge that records `rt_mobile_push`
// and answers the shell commands from fixtures, against the stand-in daemon's
// HTTP API (the program, on a free port, admitting the test page's origin).
// Every kind with its scope on and off, raw frames the phone page never sends,
// content files around the 16 MB limit, the token and /exposure/ rules, and the
// pairing card's QR code read back with jsQR. Then a daemon that misbehaves
// (the stand-in's fault switches): answers that are not the expected JSON,
// routes that stall or drip, an event stream that floods or sends a line
// without end, ids that must stay one path segment (up to 256 characters)
// and files asked for by their whole names (up to 65,536 characters),
// answers and files around their limits (chunked, or under a content-length
// that may lie), answers nested around their depth bound, and phones that
// send more than the desk keeps (the request ids of nights among it).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { poll, until } from '../support/mock_desk.mjs';
import { spawnStandin } from '../support/standin.mjs';
import { waitFor } from '../support/wait.mjs';
import {
  chromiumMissing, companionScriptTags, launchChromium, newPhoneContext, PUSH_PARTS_SCRIPT, REPO_ROOT, serveDeskPage,
  watchConsole,
} from '../support/chromium.mjs';

const require = createRequire(import.meta.url);
const jsQR = require('jsqr');

const STANDIN = process.env.VELTRANE_STANDIN;
const skip = chromiumMissing() || (STANDIN ? false : 'VELTRANE_STANDIN is not set');
// The test pages come from a loopback server of the test's own (a page the
// browser saw come from nowhere would count as public, and the browser would
// keep it from the loopback daemon); its origin is the one the stand-in admits.
let ORIGIN;
let pageServer;
const TOKEN = 'companion-test-token';
const MB = 1048576;
// What a phone is told after its reason when the daemon may have queued the night.
const MAY_BE_QUEUED = ' The night may already be queued: check Jobs before you queue it again.';
// Where the clock of a desk page on page.clock starts.
const CLOCK_START = Date.UTC(2026, 11, 14, 3, 0, 0);

let browser;
let standin;
let base;

async function startPageServer() {
  ({ server: pageServer, origin: ORIGIN } = await serveDeskPage({
    '/desk': { body: () => FIXTURE_PAGE, type: 'text/html; charset=utf-8' },
  }));
}

function standinLog() {
  return standin.log();
}

// Sets one of the stand-in's fault switches (tests/standin/include/standin/http_api.hpp).
const fault = (body) => standin.fault(body);
const clearFaults = () => fault({ clear: true });

// The fake native bridge and the module, on a page of the test origin.
const FIXTURE_PAGE = `<!doctype html><html><body><canvas id="qr"></canvas><script>${PUSH_PARTS_SCRIPT}</script><script>
(function () {
  var f = window.__fx = {
    pushes: [], standIns: [], calls: [], failPush: false, listens: 0, handler: null, store: {},
    host: { cpu_percent: 41.5, gpu_estimated_percent: 12, memory_percent: 63.25, thermal: 'fair', host_name: 'desk' },
    daemon: { running: true, lanes: [
      { id: 'chat', state: 'ready', color: '#7ee0c3', disabled: false },
      { id: 'embed', state: 'starting', disabled: false, last_error: 'warming' },
      { id: 'draw', state: 'stopped', disabled: true },
      { id: 'speak', state: 'ready' }
    ] }
  };
  var answers = {
    rt_host_snapshot: function () { return f.host; },
    rt_daemon_status: function () {
      if (f.holdDaemon) return new Promise(function (r) { f.daemonHeld.push(r); });
      return f.daemonFails == null ? f.daemon : Promise.reject(f.daemonFails);
    },
    rt_app_version: function () { return '1.5.1'; },
    rt_proxy_status: function () { return { status: 'ok', port: 8088 }; },
    rt_proxy_auth_token: function () { return '${TOKEN}'; },
    rt_lane_action: function () { return { ok: true }; },
    rt_lane_colors: function () { return { ok: true }; },
    'plugin:store|load': function () { return 7; },
    'plugin:store|get': function (a) { return Object.prototype.hasOwnProperty.call(f.store, a.key) ? [f.store[a.key], true] : [null, false]; },
    'plugin:store|set': function (a) { f.store[a.key] = a.value; return null; }
  };
  // With countEvents set, live field events are only counted (a flood
  // would otherwise fill this page's own memory).
  f.countEvents = false;
  f.eventCount = 0;
  // With holdToken set, the shell's token is held until releaseToken().
  f.holdToken = false;
  f.tokenHeld = [];
  f.releaseToken = function () {
    var go = f.tokenHeld;
    f.tokenHeld = [];
    go.forEach(function (resolve) { resolve('${TOKEN}'); });
  };
  // With daemonFails set, the shell's daemon status fails with that text
  // (as the bridge rejects a command that failed); with holdDaemon set, it
  // is held until releaseDaemon().
  f.daemonFails = null;
  f.holdDaemon = false;
  f.daemonHeld = [];
  f.releaseDaemon = function () {
    var go = f.daemonHeld;
    f.daemonHeld = [];
    go.forEach(function (resolve) { resolve(f.daemon); });
  };
  window.__BRISEL__ = {
    core: { invoke: function (name, args) {
      // A big answer in parts: \`standIns\` keeps each one's stand-in.
      if (name === 'rt_mobile_push_part') {
        if (args.last) f.standIns.push(args.standIn === undefined ? null : args.standIn);
        return window.__pushParts(args, function (whole) {
          return window.__BRISEL__.core.invoke('rt_mobile_push', { deviceId: whole.deviceId, msg: whole.msg });
        });
      }
      if (name === 'rt_mobile_push') {
        if (f.countEvents && args && args.msg && args.msg.type === 'field.event') {
          f.eventCount++;
          return Promise.resolve(null);
        }
        f.pushes.push(JSON.parse(JSON.stringify(args)));
        return f.failPush ? Promise.reject('not_paired') : Promise.resolve(null);
      }
      f.calls.push([name, JSON.parse(JSON.stringify(args || {}))]);
      if (name === 'rt_proxy_auth_token' && f.holdToken) return new Promise(function (r) { f.tokenHeld.push(r); });
      if (!answers[name]) return Promise.reject('Command ' + name + ' not found');
      return Promise.resolve(answers[name](args || {}));
    } },
    event: { listen: function (name, fn) {
      if (name === 'rt://mobile-cmd') { f.listens++; f.handler = fn; }
      return Promise.resolve(function () {});
    } }
  };
})();
</script>
<script src="/vendor/qrcode-generator/qrcode.js"></script>
${companionScriptTags()}
</body></html>`;

// The desk's request deadlines where they are not what a test checks: long
// enough never to decide an outcome, however slowly the machine reads an
// answer (a setting of the module that only the desk page's own script can
// reach).
const UNHURRIED = { head: 600_000, progress: 600_000, total: 600_000 };
// How long a stalled route of the stand-in holds its answer: longer than any
// test, so that only the desk's deadline ends it.
const STALL_MS = 600_000;

// The fixture page with the module, talking to the stand-in. With `clock`,
// the page's timers run on page.clock, which only the test moves, and the
// desk keeps its own deadlines (10 s to the head and between two pieces of
// a body, 15 s in all): a test reaches them by moving the clock. The page
// then also counts the pieces of response bodies its readers take
// (window.__pieces), and `heads` lists the answers whose head came
// ("GET /v1/jobs"). Otherwise the deadlines are UNHURRIED.
async function openDesk({ clock = false } = {}) {
  const context = await newPhoneContext(browser);
  const page = await context.newPage();
  const errors = watchConsole(page);
  const heads = [];
  if (clock) {
    page.on('response', (r) => heads.push(`${r.request().method()} ${new URL(r.url()).pathname}`));
    await page.addInitScript(() => {
      window.__pieces = 0;
      const read = ReadableStreamDefaultReader.prototype.read;
      // Counted before the module's own callback on the same piece runs.
      ReadableStreamDefaultReader.prototype.read = function counted(...args) {
        const piece = read.apply(this, args);
        piece.then((r) => { if (r && !r.done) window.__pieces += 1; }, () => {});
        return piece;
      };
    });
    // Installed a minute before the pause, so a slow start-up never runs the
    // clock past it.
    await page.clock.install({ time: CLOCK_START - 60_000 });
    await page.clock.pauseAt(CLOCK_START);
  }
  await page.goto(ORIGIN + '/desk');
  await page.evaluate(([b, deadlines]) => {
    window.RT.mobile.config.daemonBase = b;
    if (deadlines) window.RT.mobile.config.deadlines = deadlines;
    return window.RT.initMobileReflex();
  }, [base, clock ? null : UNHURRIED]);
  return { page, errors, heads, close: () => context.close() };
}

// What one command made of the phone's request: the refusal's text, or
// null when it was answered as a success.
function refusal(pushes, kind) {
  const m = pushes[0] && pushes[0].msg;
  if (!m) return null;
  if (m.type === 'ack') return m.ok === false && typeof m.result.error === 'string' ? m.result.error : null;
  if (m.type === 'content.result') return 'result' in m ? null : m.error;
  if (m.type === 'error' && m.kind === kind && typeof m.reason === 'string') return m.reason;
  return null;
}

// Runs one command and answers the messages pushed for it, in order.
async function run(page, kind, payload, deviceId = 'dev-1') {
  return page.evaluate(async ([k, p, d]) => {
    window.__fx.pushes = [];
    await window.RT.mobile.handleMobileCmd(d, k, p);
    return window.__fx.pushes;
  }, [kind, payload, deviceId]);
}
const types = (pushes) => pushes.map((p) => p.msg.type);
// Runs one command without clearing what earlier ones pushed (others may
// still be under way); answers the pushes of this device made meanwhile.
async function call(page, kind, payload, deviceId) {
  return page.evaluate(async ([k, p, d]) => {
    const from = window.__fx.pushes.length;
    await window.RT.mobile.handleMobileCmd(d, k, p);
    return window.__fx.pushes.slice(from).filter((x) => x.deviceId === d);
  }, [kind, payload, deviceId]);
}

// The resident memory of the browser's renderers and network service, in MB.
async function chromiumRss() {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  let kb = 0;
  for (const p of processInfo) {
    if (p.type !== 'renderer' && !/NetworkService/.test(p.type)) continue;
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p.id}/status`, 'utf8'))[1]);
    } catch { /* gone */ }
  }
  return kb / 1024;
}

async function setAll(page, on) {
  await page.evaluate(async (v) => {
    for (const s of window.RT.mobile.SWITCHES) await window.RT.mobile.setSwitch(s, v);
  }, on);
}

before(async () => {
  if (skip) return;
  await startPageServer();
  standin = await spawnStandin({ token: TOKEN, origin: ORIGIN, faults: true, prefix: 'companion-' });
  base = standin.base;
  browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
  if (standin) await standin.stop();
  if (pageServer) pageServer.close();
});

describe('the phone companion', { skip }, () => {
  let desk;
  before(async () => { if (!skip) desk = await openDesk(); });
  after(async () => { if (desk) await desk.close(); });

  test('every gated kind: its answers with the scope on, one scope_denied with it off', async () => {
    const { page } = desk;
    // kind, payload, the pushes' types with the scope on.
    const table = [
      ['status.read', {}, ['status']],
      ['jobs.read', {}, ['jobs']],
      ['field.open', { id: 'night-ledger', mode: 'replay' }, ['field.timeline', 'field.frame']],
      ['field.open', { ambient: true }, ['field.timeline', 'field.frame']],
      ['field.unsubscribe', {}, []],
      ['queue.preview', { body: {} }, []],
      ['job.enrich', { id: 'night-ledger', force: true }, []],
      ['content.list', { request_id: 'r-list', id: 'night-aurora' }, ['content.result']],
      ['content.list', { request_id: 'r-lib' }, ['content.result']],
      ['content.attempt', { request_id: 'r-att', id: 'night-aurora', seq: 1 }, ['content.result']],
      ['content.file', { request_id: 'r-file', id: 'night-aurora', seq: 1, name: 'notes.md' }, ['content.result']],
      ['content.lane', { request_id: 'r-lane', id: 'night-aurora', lane: 'chat' }, ['content.result']],
      ['lane.restart', { id: 'embed' }, ['status']],
      ['lane.enable', { id: 'draw' }, ['status']],
      ['lane.disable', { id: 'chat' }, ['status']],
      ['lane.colors', { colors: { chat: '#101010' } }, ['status']],
      ['job.continue', { id: 'night-ledger' }, ['job.continued', 'jobs']],
      ['queue.submit', { body: { kind: 'batch', messages: [{ role: 'user', content: 'x' }], app: 'mobile' } }, ['ack', 'jobs']],
      ['job.pause', { id: 'night-harbor' }, ['jobs']],
      ['job.resume', { id: 'night-harbor' }, ['jobs']],
      ['job.cancel', { id: 'night-harbor' }, ['jobs']],
    ];
    for (const [kind, payload, expected] of table) {
      const pushes = await run(page, kind, payload);
      assert.deepEqual(types(pushes), expected, `${kind} ${JSON.stringify(payload)}`);
      assert.ok(pushes.every((p) => p.deviceId === 'dev-1'));
    }
    await setAll(page, false);
    const calls = await page.evaluate(() => window.__fx.calls.length);
    const log = standinLog().length;
    for (const [kind, payload] of table) {
      const pushes = await run(page, kind, payload);
      assert.deepEqual(pushes.map((p) => p.msg), [{
        type: 'error', reason: 'scope_denied', kind, request_id: payload.request_id === undefined ? null : payload.request_id,
      }], kind);
    }
    // Nothing else happened: no shell command, no daemon request.
    assert.equal(await page.evaluate(() => window.__fx.calls.length), calls);
    assert.equal(standinLog().length, log);
    await setAll(page, true);
  });

  test('what the answers carry', async () => {
    const { page } = desk;
    const [status] = await run(page, 'status.read', {});
    assert.deepEqual(status.msg, {
      type: 'status', host: { cpu: 41.5, gpu: 12, memory: 63.25, thermal: 'fair' },
      racingReady: 2, racingTotal: 3, tokenSpeed: null, privacyMin: null,
      activeJobs: status.msg.activeJobs, daemonUp: true, version: '1.5.1',
    });
    const [jobs] = await run(page, 'jobs.read', {});
    const aurora = jobs.msg.jobs.find((j) => j.id === 'night-aurora');
    assert.deepEqual(Object.keys(aurora).sort(), ['app', 'app_name', 'created_at', 'favorite', 'id', 'kind', 'last_turn_at',
      'makes', 'origin', 'started_at', 'status', 'title']);
    assert.equal(status.msg.activeJobs, jobs.msg.jobs.filter((j) => ['running', 'paused', 'queued', 'open'].includes(j.status)).length);

    const [timeline, frame] = await run(page, 'field.open', { id: 'night-ledger' });
    assert.equal(timeline.msg.mode, 'replay');
    assert.equal(timeline.msg.job.id, 'night-ledger');
    assert.deepEqual(timeline.msg.events, [{ ts: 1765576800, t: 'done' }]);
    assert.deepEqual(frame.msg.lanes[1], { id: 'embed', hex: null, state: 'starting', disabled: false, lastError: 'warming', admin_disabled: false });
    assert.deepEqual(frame.msg.lanes[2], { id: 'draw', hex: null, state: 'stopped', disabled: true, lastError: null, admin_disabled: false });
    assert.equal(frame.msg.lanes[0].hex, '#7ee0c3');
    assert.ok(Array.isArray(frame.msg.jobs) && typeof frame.msg.at === 'number');

    const [demo] = await run(page, 'field.open', { id: '__ambient' });
    assert.equal(demo.msg.mode, 'ambient');
    assert.equal(demo.msg.job, null);
    assert.deepEqual(demo.msg.lanes.map((l) => l.id), ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier']);

    const list = (await run(page, 'content.list', { request_id: 'r', id: 'night-aurora' }))[0].msg;
    assert.equal(list.kind, 'content.list');
    assert.deepEqual(list.result.files[0], { name: 'notes.md', bytes: 2048, seq: 1, lane: 'chat', kind: 'document', id: null, job_id: 'night-aurora' });
    assert.deepEqual(list.result.attempts[0], { seq: 1, lane: 'chat', tokens: 640, job_id: 'night-aurora' });
    const lib = (await run(page, 'content.list', { request_id: 'r' }))[0].msg;
    assert.deepEqual(lib.result.files[0], { name: 'brief.pdf', bytes: 300000, seq: 2, lane: 'chat', kind: 'document', id: 'lib-1', job_id: 'night-ledger' });
    const att = (await run(page, 'content.attempt', { request_id: 'r', id: 'night-aurora', seq: 1 }))[0].msg;
    assert.equal(att.result.text, 'The aurora notes, first attempt.');
    assert.equal(att.result.model, 'qwen2.5-7b-instruct-q4_k_m.gguf');
    assert.equal(att.result.artifacts.length, 2);
    const lane = (await run(page, 'content.lane', { request_id: 'r', id: 'night-aurora', lane: 'chat' }))[0].msg;
    assert.deepEqual(lane.result, { generating: true, wedged: false, chars: 42, truncated: false, text: 'The aurora rises over the northern ridge' });

    const denied = await run(page, 'job.continue', { id: 'night-aurora' });
    assert.deepEqual(denied[0].msg, { type: 'error', kind: 'job.continue', reason: 'job_not_finished' });
    const cont = await run(page, 'job.continue', { id: 'night-ledger' });
    assert.equal(cont[0].msg.id, 'night-ledger');
    assert.match(cont[0].msg.child_id, /^night-\d+$/);
    assert.equal(typeof cont[0].msg.plan_line, 'string');

    // Lane kinds: the action through the shell; colours by index among the
    // demo colours, or passed on unchanged.
    const before = await page.evaluate(() => window.__fx.calls.length);
    await run(page, 'lane.disable', { id: 'chat' });
    await run(page, 'lane.colors', { auto: true });
    await run(page, 'lane.colors', { colors: { chat: 'teal', x: 1 } });
    const calls = (await page.evaluate(() => window.__fx.calls)).slice(before)
      .filter(([n]) => n === 'rt_lane_action' || n === 'rt_lane_colors');
    assert.deepEqual(calls, [
      ['rt_lane_action', { id: 'chat', action: 'disable' }],
      ['rt_lane_colors', { colors: { chat: '#F2A65A', embed: '#E9C46A', draw: '#B57EDC', speak: '#5FBFA8' } }],
      ['rt_lane_colors', { colors: { chat: 'teal', x: 1 } }],
    ]);
  });

  test('a queued night is acked with ok and the daemon\'s answer; a refusal with ok false and result.error', async () => {
    const { page } = desk;
    const ok = await run(page, 'queue.submit', { body: { kind: 'best_of_n', messages: [{ role: 'user', content: 'go' }], window: 'quiet' } });
    assert.equal(ok[0].msg.ok, true);
    assert.equal(ok[0].msg.kind, 'queue.submit');
    assert.deepEqual(Object.keys(ok[0].msg.result).sort(), ['estimated_start', 'id', 'status']);
    assert.equal(ok[0].msg.result.status, 'queued');
    assert.ok(ok[1].msg.jobs.some((j) => j.id === ok[0].msg.result.id));
    // The payload itself is the body when it has none.
    const bare = await run(page, 'queue.submit', { kind: 'batch', messages: [] });
    assert.equal(bare[0].msg.ok, true);
    const refused = await run(page, 'queue.submit', { body: { messages: [] } });
    assert.deepEqual(refused[0].msg, { type: 'ack', kind: 'queue.submit', ok: false, result: { error: 'job body needs a kind and messages' } });
    assert.equal(refused[1].msg.type, 'jobs');
  });

  test('a night sent again with its request_id is queued once; after a refusal it is tried again', async () => {
    const { page } = desk;
    const posts = () => (standinLog().match(/^POST \/v1\/jobs \(/gm) || []).length;
    const night = { kind: 'batch', messages: [{ role: 'user', content: 'once' }] };
    const before = posts();
    const [first] = await run(page, 'queue.submit', { body: night, request_id: 'q-1' });
    const [again] = await run(page, 'queue.submit', { body: night, request_id: 'q-1' });
    assert.equal(first.msg.ok, true);
    assert.deepEqual(again.msg, first.msg);
    assert.equal(first.msg.request_id, 'q-1');
    // The same id from another phone is another night.
    const [other] = await run(page, 'queue.submit', { body: night, request_id: 'q-1' }, 'dev-2');
    assert.notEqual(other.msg.result.id, first.msg.result.id);
    assert.equal(posts(), before + 2);
    // A refusal is not kept: the next tap asks the daemon again.
    const [refused] = await run(page, 'queue.submit', { body: { messages: [] }, request_id: 'q-2' });
    assert.equal(refused.msg.ok, false);
    const [retried] = await run(page, 'queue.submit', { body: { messages: [] }, request_id: 'q-2' });
    assert.equal(retried.msg.ok, false);
    assert.equal(posts(), before + 4);
  });

  test('field.subscribe: jobs, status, the live job\'s timeline, then its events until unsubscribed', async () => {
    const { page } = desk;
    const pushes = await run(page, 'field.subscribe', {}, 'dev-2');
    assert.deepEqual(types(pushes), ['jobs', 'status', 'field.timeline', 'field.frame']);
    assert.equal(pushes[2].msg.job.id, 'night-aurora');
    assert.equal(pushes[2].msg.mode, 'live');
    assert.equal(pushes[2].msg.events.length, 3);
    // The stand-in's demo job moves on as soon as it is watched.
    await until(page, () => window.__fx.pushes.filter((p) => p.msg.type === 'field.event').length >= 2);
    const events = await page.evaluate(() => window.__fx.pushes.filter((p) => p.msg.type === 'field.event').map((p) => p.msg));
    assert.deepEqual(events, [
      { type: 'field.event', id: 'night-aurora', event: { lane: 'chat', seq: 1, t: 'turn', ts: 1765663500 } },
      { type: 'field.event', id: 'night-aurora', event: { done: 2, t: 'progress', total: 4, ts: 1765663560 } },
    ]);
    // The token comes last in the query and is not logged.
    assert.match(standinLog(), /GET \/v1\/jobs\/night-aurora\/events\?from=3&\s/);
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), ['dev-2']);
    assert.deepEqual(await run(page, 'field.unsubscribe', {}, 'dev-2'), []);
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
    // An explicit id, and the demo field by its id. The jobs are read once,
    // for the list, the status and the frame.
    const jobReads = () => (standinLog().match(/^GET \/v1\/jobs \(/gm) || []).length;
    const reads = jobReads();
    const ledger = await run(page, 'field.subscribe', { id: 'night-ledger' }, 'dev-2');
    assert.equal(ledger[2].msg.job.id, 'night-ledger');
    assert.equal(jobReads(), reads + 1);
    assert.equal(ledger[1].msg.activeJobs, ledger[0].msg.jobs.filter((j) => ['running', 'paused', 'queued', 'open'].includes(j.status)).length);
    const ambient = await run(page, 'field.subscribe', { id: '__ambient' }, 'dev-2');
    assert.equal(ambient[2].msg.mode, 'ambient');
  });

  test('the field a phone asked for last is the one it is sent, whatever order the reads behind the answers finish in', async () => {
    const { page } = desk;
    const both = (device, first, second) => page.evaluate(async ([d, a, b]) => {
      const M = window.RT.mobile;
      const from = window.__fx.pushes.length;
      await Promise.all([M.handleMobileCmd(d, a[0], a[1]), M.handleMobileCmd(d, b[0], b[1])]);
      return window.__fx.pushes.slice(from).filter((p) => p.deviceId === d)
        .filter((p) => p.msg.type === 'field.timeline' || p.msg.type === 'field.frame')
        .map((p) => [p.msg.type, p.msg.job ? p.msg.job.id : null]);
    }, [device, first, second]);
    // A pick while the subscription reads the jobs and the status: the
    // subscription's own choice (the running night) is never sent, nor
    // followed.
    assert.deepEqual(await both('race-1', ['field.subscribe', {}], ['field.open', { id: 'night-ledger', mode: 'replay' }]),
      [['field.timeline', 'night-ledger'], ['field.frame', 'night-ledger']]);
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
    // The demo field asked for first, then the subscription: the running
    // night, followed; the demo field is never sent.
    assert.deepEqual(await both('race-2', ['field.open', { ambient: true }], ['field.subscribe', {}]),
      [['field.timeline', 'night-aurora'], ['field.frame', 'night-aurora']]);
    await until(page, () => window.RT.mobile.openStreams().includes('race-2'));
    // An unsubscribe while the subscription is under way: nothing follows.
    assert.deepEqual(await both('race-3', ['field.subscribe', {}], ['field.unsubscribe', {}]), []);
    await run(page, 'field.unsubscribe', {}, 'race-2');
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
  });

  test('content.file: just under 16 MB arrives whole; just over is refused before its body is asked for; a vanished file says so', async () => {
    const { page } = desk;
    // 22 MB of Base64 stay in the page: only a summary comes back.
    const under = await page.evaluate(async () => {
      window.__fx.pushes = [];
      window.__fx.standIns = [];
      await window.RT.mobile.handleMobileCmd('dev-1', 'content.file', { request_id: 'u', id: 'night-aurora', seq: 2, name: 'under.bin' });
      const m = window.__fx.pushes[0].msg;
      return { count: window.__fx.pushes.length, error: m.error, bytes: m.result.bytes, mime: m.result.mime,
        length: m.result.base64.length, head: m.result.base64.slice(0, 12), tail: m.result.base64.slice(-4),
        standIns: window.__fx.standIns };
    });
    assert.equal(under.count, 1);
    assert.equal(under.error, undefined);
    assert.equal(under.bytes, 16 * MB - 1);
    assert.equal(under.length, Math.ceil((16 * MB - 1) / 3) * 4);
    assert.equal(under.mime, 'application/octet-stream');
    // Handed over in parts, with the words for a phone it cannot reach in time.
    assert.deepEqual(under.standIns, [{
      type: 'content.result', request_id: 'u', kind: 'content.file',
      error: 'This file, of 16.0 MB, cannot reach this phone in time: its link to the desk is too slow for it. Open it on the desk.',
    }]);
    assert.deepEqual(Buffer.from(under.head, 'base64'), fileBytes(31n, 0, 9));
    // The last bytes (16 MiB - 1 is a multiple of 3: no padding).
    assert.deepEqual(Buffer.from(under.tail, 'base64'), fileBytes(31n, 16 * MB - 4, 3));
    assert.match(standinLog(), /GET \/v1\/jobs\/night-aurora\/attempts\/2\/artifacts\/under\.bin/);

    const over = (await run(page, 'content.file', { request_id: 'o', id: 'night-aurora', seq: 2, name: 'over.bin' }))[0].msg;
    assert.deepEqual(over, { type: 'content.result', request_id: 'o', kind: 'content.file', error: 'This file is over 16 MB. Open it on the desk.' });
    assert.doesNotMatch(standinLog(), /over\.bin/);

    for (const payload of [{ id: 'night-aurora', seq: 2, name: 'gone.bin' }, { id: 'night-aurora', seq: 9, name: 'x' },
      { library_id: 'lib-9' }, { id: '..', seq: 1, name: 'notes.md' }]) {
      const gone = (await run(page, 'content.file', { request_id: 'g', ...payload }))[0].msg;
      assert.equal(gone.error, 'This file is no longer available.', JSON.stringify(payload));
    }
    const lib = (await run(page, 'content.file', { request_id: 'l', library_id: 'lib-1' }))[0].msg;
    assert.equal(lib.result.bytes, 300000);
    assert.equal(lib.result.mime, 'application/pdf');
  });

  test('a file read shared by eight phones is encoded once, and each phone gets the same text', async () => {
    const { page } = desk;
    const name = 'shared.bin';
    const body = 'one read, eight phones';
    const path = `/v1/jobs/night-ledger/attempts/1/artifacts/${name}`;
    await fault({ artifact: { job: 'night-ledger', seq: 1, name, bytes: body.length, seed: 5 } });
    // The body comes a byte every 40 ms: every phone joins the one read.
    await fault({ route: { method: 'GET', path, mode: 'drip', body, interval_ms: 40, content_type: 'application/octet-stream' } });
    const since = standinLog().length;
    try {
      const got = await page.evaluate(async (n) => {
        const real = window.btoa;
        let encoded = 0;
        window.btoa = function (text) { encoded++; return real.call(window, text); };
        try {
          const phones = Array.from({ length: 8 }, (_, i) => `share-${i}`);
          const from = window.__fx.pushes.length;
          await Promise.all(phones.map((d) => window.RT.mobile.handleMobileCmd(d, 'content.file',
            { request_id: `r-${d}`, id: 'night-ledger', seq: 1, name: n })));
          const mine = window.__fx.pushes.slice(from).filter((p) => phones.includes(p.deviceId));
          return { encoded, told: mine.map((p) => [p.deviceId, p.msg.request_id, p.msg.result ? p.msg.result.base64 : p.msg.error]) };
        } finally {
          window.btoa = real;
        }
      }, name);
      const text = Buffer.from(body).toString('base64');
      assert.deepEqual(got.told.sort(), Array.from({ length: 8 }, (_, i) => [`share-${i}`, `r-share-${i}`, text]));
      assert.equal(standinLog().slice(since).split('\n').filter((l) => l.startsWith(`GET ${path}`)).length, 1, 'one read');
      assert.equal(got.encoded, 1, 'encoded once');
    } finally {
      await clearFaults();
    }
  });

  test('raw frames: ungated kinds act silently, heartbeats and unknown kinds do nothing, ids are cut, pushes may fail', async () => {
    const { page } = desk;
    await setAll(page, false);
    const log = standinLog().length;
    const calls = await page.evaluate(() => window.__fx.calls.length);
    for (const [kind, payload] of [['mode.write', { mode: 'swarm' }], ['runtime.pause', { paused: true }],
      ['approval.write', { id: 'x-1', verdict: 'approve' }], ['heartbeat', {}], ['no.such.kind', { id: 1 }]]) {
      assert.deepEqual(await run(page, kind, payload), [], kind);
    }
    assert.deepEqual(await page.evaluate(() => {
      const s = window.RT.mobile.state;
      return [s.mode, s.paused, s.approvals];
    }), ['swarm', true, [{ id: 'x-1', verdict: 'approve' }]]);
    assert.equal(await page.evaluate(() => window.__fx.calls.length), calls);
    assert.equal(standinLog().length, log);

    const long = 'r'.repeat(150);
    const denied = await run(page, 'content.list', { request_id: long });
    assert.equal(denied[0].msg.request_id, 'r'.repeat(100));
    await setAll(page, true);
    const answered = await run(page, 'content.list', { request_id: long });
    assert.equal(answered[0].msg.request_id, 'r'.repeat(100));

    // Through the listener: a frame without a payload, one without a kind.
    const pushes = await page.evaluate(async () => {
      window.__fx.pushes = [];
      window.__fx.handler({ payload: { device_id: 'dev-3', kind: 'jobs.read' } });
      window.__fx.handler({ payload: { device_id: 'dev-3', text: 'not json' } });
      window.__fx.handler({ payload: { device_id: 'dev-3', kind: '' } });
      window.__fx.handler({});
      await new Promise((r) => { const t = () => (window.__fx.pushes.length ? r() : setTimeout(t, 10)); t(); });
      return window.__fx.pushes;
    });
    assert.deepEqual(pushes.map((p) => [p.deviceId, p.msg.type]), [['dev-3', 'jobs']]);
    // No payload at all is an empty one.
    assert.deepEqual(types(await run(page, 'status.read', undefined)), ['status']);

    // A failing push (the phone went away) is swallowed; the next ones are still tried.
    await page.evaluate(() => { window.__fx.failPush = true; });
    const failed = await run(page, 'queue.submit', { body: { kind: 'batch', messages: [] } });
    assert.deepEqual(types(failed), ['ack', 'jobs']);
    await page.evaluate(() => { window.__fx.failPush = false; });

    // A second init installs nothing more.
    assert.equal(await page.evaluate(() => window.RT.initMobileReflex()), false);
    assert.equal(await page.evaluate(() => window.__fx.listens), 1);
    // Refusals of the daemon show as failed loads; nothing else may fail.
    desk.errors.check([/Failed to load resource: the server responded with a status of (400|404|409)/]);
  });

  test('the switches are kept in the store file and read back', async () => {
    const { page } = desk;
    await page.evaluate(() => window.RT.mobile.setSwitch('lane.write', false));
    const stored = await page.evaluate(() => window.__fx.store['mobile.scopes']);
    assert.deepEqual(stored, { 'jobs.read': true, 'status.read': true, 'queue.submit': true, 'job.write': true, 'lane.write': false });
    await page.evaluate(() => { window.RT.mobile.state.switches['lane.write'] = true; });
    assert.equal((await page.evaluate(() => window.RT.mobile.loadSwitches()))['lane.write'], false);
    assert.equal(types(await run(page, 'lane.restart', { id: 'chat' }))[0], 'error');
    await page.evaluate(() => window.RT.mobile.setSwitch('lane.write', true));
  });
});

describe('a daemon that misbehaves', { skip }, () => {
  let desk;
  const logs = [];
  before(async () => {
    if (skip) return;
    desk = await openDesk();
    desk.page.on('console', (m) => logs.push(m.text()));
  });
  after(async () => { if (desk) await desk.close(); });
  // Whatever a test left open (a failed one, too), the next starts without
  // a fault and without a live field.
  afterEach(async () => {
    if (skip) return;
    await clearFaults();
    await desk.page.evaluate(async () => {
      const M = window.RT.mobile;
      for (const device of M.openStreams()) await M.handleMobileCmd(device, 'field.unsubscribe', {});
      window.__fx.countEvents = false;
    });
  });

  test('a field read while the daemon\'s status cannot be read carries no lanes (not none): the phone keeps the lanes it had', async () => {
    const { page } = desk;
    const lanesSent = (pushes) => pushes.filter((p) => /^field\.(timeline|frame)$/.test(p.msg.type))
      .map((p) => [p.msg.type, Object.prototype.hasOwnProperty.call(p.msg, 'lanes') ? p.msg.lanes.map((l) => l.id) : 'left out']);
    const rows = [
      [null, ['chat', 'embed', 'draw', 'speak']],
      ['veltraned_io: timed out: the daemon did not answer within 10 s', 'left out'],
      ['veltraned_unreachable: sudo systemctl start veltraned (No such file or directory (os error 2))', 'left out'],
    ];
    try {
      for (const [fails, lanes] of rows) {
        await page.evaluate((f) => { window.__fx.daemonFails = f; }, fails);
        for (const [kind, payload] of [['field.open', { id: 'night-ledger' }], ['field.subscribe', { id: 'night-ledger' }]]) {
          const got = await call(page, kind, payload, `lanes-${kind}`);
          assert.deepEqual(lanesSent(got), [['field.timeline', lanes], ['field.frame', lanes]], `${fails} ${kind}`);
        }
      }
    } finally {
      await page.evaluate(() => { window.__fx.daemonFails = null; });
    }
  });

  test('an answer that is not the expected JSON is an error to the phone, on every route', async () => {
    const { page } = desk;
    const DEEP = '['.repeat(100000) + ']'.repeat(100000);
    // Each route, the command that reaches it, and a well-formed answer with
    // one value put in (so a deep value can sit where a shape check passes).
    const routes = [
      ['GET', '/v1/jobs', 'jobs.read', {}, (v) => `{"jobs":[{"id":"night-x","status":"running","kind":"batch","title":${v}}]}`],
      ['POST', '/v1/jobs', 'queue.submit', { body: { kind: 'batch', messages: [] } }, (v) => `{"id":"night-x","status":"queued","estimated_start":${v}}`],
      ['GET', '/v1/jobs/night-aurora/attempts', 'content.list', { request_id: 'l', id: 'night-aurora' },
        (v) => `{"attempts":[{"seq":1,"lane":"chat","tokens":1,"model":${v},"artifacts":[]}]}`],
      ['GET', '/v1/library', 'content.list', { request_id: 'lib' }, (v) => `{"items":[{"id":"lib-x","name":"a.md","bytes":1,"lane":${v}}]}`],
      ['GET', '/v1/jobs/night-aurora/attempts/1', 'content.attempt', { request_id: 'a', id: 'night-aurora', seq: 1 },
        (v) => `{"seq":1,"lane":"chat","text":${v},"artifacts":[]}`],
      ['GET', '/v1/jobs/night-aurora/lanes/chat/output', 'content.lane', { request_id: 'o', id: 'night-aurora', lane: 'chat' },
        (v) => `{"generating":true,"wedged":false,"chars":3,"truncated":false,"text":${v}}`],
      ['GET', '/v1/library/lib-1', 'content.file', { request_id: 'f', library_id: 'lib-1' }, (v) => `{"id":"lib-1","name":"a.pdf","bytes":10,"kind":${v}}`],
      ['POST', '/v1/jobs/night-aurora/pause', 'job.pause', { id: 'night-aurora' }, (v) => `{"ok":true,"id":"night-aurora","status":${v}}`],
      ['POST', '/v1/jobs/night-aurora/enrich', 'job.enrich', { id: 'night-aurora', force: true }, (v) => `{"ok":true,"id":"night-aurora","force":${v}}`],
      ['POST', '/v1/jobs/night-ledger/continue', 'job.continue', { id: 'night-ledger' },
        (v) => `{"id":"night-ledger","child_id":"night-x","plan_line":${v}}`],
      ['GET', '/v1/jobs/night-ledger/timeline', 'field.open', { id: 'night-ledger' },
        (v) => `{"job":{"id":"night-ledger","status":"completed","kind":"deliberate","title":${v}},"events":[]}`],
    ];
    // Bad 2xx answers: not JSON at all, cut short, empty, nested 100,000
    // deep, and JSON of the wrong shape.
    const bad = [
      ['html', 'text/html', () => '<!doctype html><title>OK</title><p>Queued'],
      ['malformed', 'application/json', (shape) => shape('"x"').replace(/":/, '"')],
      ['truncated', 'application/json', (shape) => shape('"x"').slice(0, -1)],
      ['empty', 'application/json', () => ''],
      ['deep', 'application/json', (shape) => shape(DEEP)],
      ['array', 'application/json', () => '[]'],
      ['null', 'application/json', () => 'null'],
      ['text', 'application/json', () => '"ok"'],
    ];
    for (const [method, path, kind, payload, shape] of routes) {
      for (const [name, type, body] of bad) {
        await fault({ route: { method, path, mode: 'body', content_type: type, body: body(shape) } });
        const pushes = await call(page, kind, payload, 'bad-' + name);
        const reason = refusal(pushes, kind);
        assert.ok(reason, `${method} ${path} ${name}: ${JSON.stringify(pushes.map((p) => p.msg)).slice(0, 300)}`);
        assert.ok(reason.length < 300, reason);
        // A refused read sends no list in its place.
        assert.ok(!pushes.some((p) => p.msg.type === 'jobs' && kind === 'jobs.read'), `${path} ${name}`);
      }
      // The same shape with a shallow value is an answer (near miss of the
      // depth bound).
      const shallow = '['.repeat(30) + '"x"' + ']'.repeat(30);
      await fault({ route: { method, path, mode: 'body', body: shape(shallow) } });
      const pushes = await call(page, kind, payload, 'good');
      assert.equal(refusal(pushes, kind), null, `${method} ${path}: ${JSON.stringify(pushes.map((p) => p.msg)).slice(0, 300)}`);
    }
    // The texts the phone reads.
    await fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'body', content_type: 'text/html', body: '<html>' } });
    const [ack] = await call(page, 'queue.submit', { body: { kind: 'batch', messages: [] } }, 'texts');
    // The daemon took the night and its answer cannot be read: it may be queued.
    assert.deepEqual(ack.msg, { type: 'ack', kind: 'queue.submit', ok: false,
      result: { error: 'The daemon\'s answer is not JSON.' + MAY_BE_QUEUED, maybe_queued: true } });
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'body', body: '{"jobs":' + DEEP + '}' } });
    assert.deepEqual((await call(page, 'jobs.read', {}, 'texts'))[0].msg,
      { type: 'error', kind: 'jobs.read', reason: 'The daemon\'s answer is nested too deeply.', request_id: null });
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'body', body: '{"items":"many"}' } });
    assert.deepEqual((await call(page, 'jobs.read', {}, 'texts'))[0].msg,
      { type: 'error', kind: 'jobs.read', reason: 'The daemon\'s answer lacks its list of jobs.', request_id: null });
    // Status: a job count it cannot know is null, never 0.
    const [status] = await call(page, 'status.read', {}, 'texts');
    assert.equal(status.msg.activeJobs, null);
    desk.errors.check([/Failed to load resource/]);
  });

  test('a daemon that does not listen is said not to answer at its address; an answer cut off after its head, cut short', async () => {
    const { page } = desk;
    // A loopback port with nothing listening on it.
    const closed = await new Promise((resolve) => {
      const server = net.createServer();
      server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
    });
    const gone = `The daemon does not answer at 127.0.0.1:${closed}.`;
    await page.evaluate((b) => { window.RT.mobile.config.daemonBase = b; }, `http://127.0.0.1:${closed}`);
    try {
      assert.deepEqual((await call(page, 'jobs.read', {}, 'down'))[0].msg,
        { type: 'error', kind: 'jobs.read', reason: gone, request_id: null });
      assert.deepEqual((await call(page, 'content.list', { request_id: 'r-down' }, 'down'))[0].msg,
        { type: 'content.result', request_id: 'r-down', kind: 'content.list', error: gone });
      // A night: the browser cannot tell a refused connection from one cut
      // after the request went out, so it may be queued.
      const [ack] = await call(page, 'queue.submit', { body: { kind: 'batch', messages: [] }, request_id: 'down-1' }, 'down');
      assert.deepEqual(ack.msg.result, { error: gone + MAY_BE_QUEUED, maybe_queued: true });
    } finally {
      await page.evaluate((b) => { window.RT.mobile.config.daemonBase = b; }, base);
    }
    // Answers cut off after their head, on a read and on a night.
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'stall', stall_ms: 200 } });
    assert.deepEqual((await call(page, 'jobs.read', {}, 'cut'))[0].msg,
      { type: 'error', kind: 'jobs.read', reason: 'The daemon\'s answer was cut short.', request_id: null });
    await fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'stall', stall_ms: 200 } });
    const [cut] = await call(page, 'queue.submit', { body: { kind: 'batch', messages: [] }, request_id: 'cut-1' }, 'cut');
    assert.deepEqual(cut.msg.result, { error: 'The daemon\'s answer was cut short.' + MAY_BE_QUEUED, maybe_queued: true });
    await clearFaults();
    desk.errors.check([/Failed to load resource/]);
  });

  test('the event stream reader: line ends, fields, any split into chunks, and its bounds', async () => {
    const { page } = desk;
    const out = await page.evaluate(async () => {
      const M = window.RT.mobile;
      // The reader's times (a flood is counted over a second; data may wait
      // half a second for the page's thread) are made long for every row
      // but those about them, so that a loaded machine's slower reading is
      // taken neither for a flood nor for a reader that is behind.
      const LONG = { floodWindowMs: 600_000, behindMs: 600_000 };
      Object.assign(M.config, LONG);
      const inRealTime = async (fn) => {
        delete M.config.floodWindowMs;
        delete M.config.behindMs;
        try {
          return await fn();
        } finally {
          Object.assign(M.config, LONG);
        }
      };
      const enc = (t) => new TextEncoder().encode(t);
      // A reader over the given chunks, each read answered after the page's
      // other work, as the network's are; with `waiting` (true, or true for
      // the indexes it is given), a chunk is already there when it is asked
      // for (a reader that is behind); `busy` (ms, by index) holds the
      // page's thread before the chunk is there.
      const turn = () => new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = () => r();
        c.port2.postMessage(null);
      });
      const reader = (chunks, waiting, busy = {}) => {
        let i = 0;
        const next = () => (i < chunks.length ? { done: false, value: chunks[i++] } : { done: true });
        const there = (k) => (typeof waiting === 'function' ? waiting(k) : !!waiting);
        return {
          read: () => {
            const end = Date.now() + (busy[i] || 0);
            while (Date.now() < end) { /* the page's other work */ }
            return there(i) ? Promise.resolve(next()) : turn().then(next);
          },
          cancel: () => Promise.resolve(),
        };
      };
      const read = async (chunks, waiting, busy) => {
        const got = [];
        try {
          await M.readEventStream(reader(chunks, waiting, busy), (data) => got.push(new TextDecoder().decode(data())));
          return { got };
        } catch (e) {
          return { got, kind: e.kind, inEvent: e.inEvent };
        }
      };
      // Each event's data (null for a block with only an id) and its id.
      const withIds = async (chunks) => {
        const got = [];
        try {
          await M.readEventStream(reader(chunks), (data, id) => got.push([data ? new TextDecoder().decode(data()) : null, id]));
          return { got };
        } catch (e) {
          return { got, kind: e.kind, id: e.id };
        }
      };
      const text = ': hello\r\ndata: {"a":1}\r\n\r\ndata: x\ndata:y\n\nid: 4\nevent: e\ndata:{"b":2}\r\rdata\n\n'
        + ': a comment alone\n\ndata:  two spaces\r\n\r\ndata: no end';
      const bytes = enc(text);
      const whole = await read([bytes]);
      // Split in two at every place, and byte by byte: the same events.
      const splits = [];
      for (let i = 1; i < bytes.length; i++) splits.push(await read([bytes.subarray(0, i), bytes.subarray(i)]));
      const single = await read(Array.from(bytes, (b) => Uint8Array.of(b)));
      const L = M.LIMITS.eventBytes;
      const x = (n) => 'x'.repeat(n);
      return {
        whole,
        splitsAgree: splits.every((r) => JSON.stringify(r) === JSON.stringify(whole)),
        single: JSON.stringify(single) === JSON.stringify(whole),
        // An event's data at the bound, one byte over, and over in two
        // lines; a comment over the bound.
        atBound: (await read([enc('data: ' + x(L) + '\n\n')])).got.length,
        overBound: await read([enc('data: ' + x(L + 1) + '\n\n')]),
        overInTwo: await read([enc('data: ' + x(L / 2) + '\ndata: ' + x(L / 2) + '\n\n')]),
        comment: await read([enc(':' + x(L + 20))]),
        endless: await read(Array.from({ length: 40 }, (_, i) => enc(i ? x(65536) : 'data: '))),
        flood: await read(Array.from({ length: 80 }, () => enc(('data: "' + x(1000) + '"\n\n').repeat(64)))),
        // What waits unread: the bound's worth of chunks found waiting is
        // taken, one byte more ends the stream; the same bytes read as they
        // come are all taken.
        atBacklog: (await read(Array.from({ length: 32 }, () => enc(('data: "' + x(1014) + '"\n\n').repeat(64))), true)).got.length,
        overBacklog: (({ got, kind }) => ({ got: got.length, kind }))(await read(
          [...Array.from({ length: 32 }, () => enc(('data: "' + x(1014) + '"\n\n').repeat(64))), enc('\n')], true)),
        backlogAsItComes: (await read(Array.from({ length: 33 }, () => enc(('data: "' + x(1014) + '"\n\n').repeat(64))))).got.length,
        // An event over the size bound among chunks found waiting is said
        // as such, not as the reader being behind: before the stream's
        // first event, and after it, when the line in hand is over it.
        overAmongWaiting: await read(Array.from({ length: 40 }, (_, i) => enc(i ? x(65536) : 'data: ')), true),
        overWhenBehind: await read([enc('data: 1\n\n'), enc('data: ' + x(3 * L))], (k) => k > 0),
        // A chunk that waited for the page's thread over the bound: behind,
        // once the line in hand is taken; just under it, not.
        lagging: await inRealTime(() => read([enc('data: {"a":1}\n\n'), enc('data: {"b":2}\n\ndata: 3\n\n')], (k) => k > 0,
          { 1: M.LIMITS.waitMs + 200 })),
        notLagging: await inRealTime(() => read([enc('data: {"a":1}\n\n'), enc('data: {"b":2}\n\ndata: 3\n\n')], (k) => k > 0,
          { 1: M.LIMITS.waitMs - 200 })),
        // Half a second is the bound: a chunk held a whole second by the
        // page's other work is behind, one held a tenth of it is not.
        heldASecond: (({ got, kind }) => ({ got: got.length, kind }))(await inRealTime(() => read(
          [enc('data: {"a":1}\n\n'), enc('data: {"b":2}\n\n')], (k) => k > 0, { 1: 1000 }))),
        heldATenth: (({ got, kind }) => ({ got: got.length, kind }))(await inRealTime(() => read(
          [enc('data: {"a":1}\n\n'), enc('data: {"b":2}\n\n')], (k) => k > 0, { 1: 100 }))),
        // Behind before the stream's first event: that event (with the rest
        // of its slice) is taken first.
        firstEventFirst: (({ got, kind }) => ({ got: got.length, kind }))(await read(
          [enc(('data: "' + x(1014) + '"\n\n').repeat(64 * 40))], true)),
        // Ids: the event's own (before or after its data), none, a block
        // with only an id; an event over the bound with its id read first,
        // and one whose id comes after it.
        ids: await withIds([enc('id: 7\ndata: {"a":1}\n\ndata: {"b":2}\n\nid: 9\n\ndata: {"c":3}\nid:10\n\nid\ndata: 4\n\n')]),
        overWithId: await withIds([enc('id: 12\ndata: ' + x(L + 1) + '\n\n')]),
        // Which ids are places in the log: whole numbers of up to 15 digits.
        places: ['0', '41', '999999999999999', '1000000000000000', '12a', '-1', ' 5', '5 ', '1.5', '', '０']
          .map((id) => [id, M.placeAfterId(id)]),
        overIdAfter: await withIds([enc('data: ' + x(L + 1) + '\nid: 13\n\n')]),
        // What is kept of a line is a copy: a short event in a chunk padded
        // with a comment does not hold the chunk's 64 KiB.
        held: await (async () => {
          const held = [];
          const line = 'data: {"a":1}\n\n:';
          await M.readEventStream(reader([enc(line + x(65536 - line.length - 1) + '\n')]), (data) => held.push(data()));
          return held.map((d) => [new TextDecoder().decode(d), d.buffer.byteLength < 1024]);
        })(),
        json: [M.parseJson('['.repeat(64) + ']'.repeat(64)).value !== undefined, M.parseJson('['.repeat(65) + ']'.repeat(65)).error,
          // Brackets in a string, after an escaped quote, do not nest.
          M.parseJson('{"a":"x\\"' + '['.repeat(70) + '"}').value.a.length,
          M.parseJson('  ').error, M.parseJson('{"a":').error],
      };
    });
    await page.evaluate(() => {
      delete window.RT.mobile.config.floodWindowMs;
      delete window.RT.mobile.config.behindMs;
    });
    assert.deepEqual(out.whole, { got: ['{"a":1}', 'x\ny', '{"b":2}', '', ' two spaces'] });
    assert.equal(out.splitsAgree, true);
    assert.equal(out.single, true);
    assert.equal(out.atBound, 1);
    assert.deepEqual(out.overBound, { got: [], kind: 'oversize', inEvent: true });
    assert.deepEqual(out.overInTwo, { got: [], kind: 'oversize', inEvent: true });
    assert.deepEqual(out.comment, { got: [], kind: 'oversize', inEvent: false });
    assert.deepEqual(out.endless, { got: [], kind: 'oversize', inEvent: true });
    assert.equal(out.flood.kind, 'flood');
    assert.equal(out.atBacklog, 32 * 64);
    assert.deepEqual(out.overBacklog, { got: 32 * 64, kind: 'behind' });
    assert.equal(out.backlogAsItComes, 33 * 64);
    assert.deepEqual(out.overAmongWaiting, { got: [], kind: 'oversize', inEvent: true });
    assert.deepEqual(out.overWhenBehind, { got: ['1'], kind: 'oversize', inEvent: true });
    assert.deepEqual(out.lagging, { got: ['{"a":1}'], kind: 'behind', inEvent: false });
    assert.deepEqual(out.notLagging, { got: ['{"a":1}', '{"b":2}', '3'] });
    assert.deepEqual(out.heldASecond, { got: 1, kind: 'behind' });
    assert.deepEqual(out.heldATenth, { got: 2, kind: undefined });
    assert.equal(out.firstEventFirst.kind, 'behind');
    assert.ok(out.firstEventFirst.got >= 1 && out.firstEventFirst.got <= 64, JSON.stringify(out.firstEventFirst));
    assert.deepEqual(out.ids, { got: [['{"a":1}', '7'], ['{"b":2}', null], [null, '9'], ['{"c":3}', '10'], ['4', '']] });
    assert.deepEqual(out.overWithId, { got: [], kind: 'oversize', id: '12' });
    assert.deepEqual(out.places, [['0', 1], ['41', 42], ['999999999999999', 1e15], ['1000000000000000', null], ['12a', null],
      ['-1', null], [' 5', null], ['5 ', null], ['1.5', null], ['', null], ['０', null]]);
    assert.deepEqual(out.overIdAfter, { got: [], kind: 'oversize', id: null });
    assert.ok(out.flood.got.length > 0 && out.flood.got.length < 80 * 64);
    assert.deepEqual(out.held, [['{"a":1}', true]]);
    assert.deepEqual(out.json, [true, 'The daemon\'s answer is nested too deeply.', 72,
      'The daemon\'s answer is empty.', 'The daemon\'s answer is not JSON.']);
  });

  test('an event flood: the phone gets at most its share and the rest is counted; the desk keeps answering with its memory bounded', async () => {
    const { page } = desk;
    const limits = await page.evaluate(() => window.RT.mobile.LIMITS);
    assert.ok(limits && limits.eventRate > 0 && limits.eventBurst > 0, 'the limits are published');
    await page.evaluate(() => { window.__fx.countEvents = true; window.__fx.eventCount = 0; });
    const rssBefore = await chromiumRss();
    // The log holds the earlier tests' streams too: this phone's are counted from here.
    const opens = () => (standinLog().match(/events\?from=\d+&/g) || []).length;
    const opened = opens();
    assert.deepEqual(types(await call(page, 'field.open', { id: 'night-aurora' }, 'flood-1')), ['field.timeline', 'field.frame']);
    await until(page, () => window.RT.mobile.openStreams().includes('flood-1'));
    await poll(() => opens() > opened, 'the stream');
    const started = Date.now();
    await fault({ events: { job: 'night-aurora', mode: 'flood', count: 3000000 } });
    await poll(() => logs.some((l) => /^\[mobile\] events: \d+ of night-aurora dropped for flood-1/.test(l)), 'the drop count');
    // Another phone's read is answered meanwhile (how soon is a figure of
    // bench/page/companion_event_flood.mjs, with how long the page's timers wait).
    assert.deepEqual(types(await call(page, 'status.read', {}, 'other')), ['status']);
    // The flood ends the stream: the desk finds more waiting for it than it
    // reads (or reads more bytes a second than any night sends).
    await poll(() => logs.some((l) => /^\[mobile\] events: night-aurora (sends more than the desk reads|sent over \d+ MB in a second); stream ended/.test(l)),
      'the flood cut');
    const stats = await page.evaluate(() => window.RT.mobile.streamStats()['flood-1']);
    const seconds = (Date.now() - started) / 1000;
    const delivered = await page.evaluate(() => window.__fx.eventCount);
    assert.ok(delivered <= limits.eventBurst + limits.eventRate * seconds, `${delivered} in ${seconds} s`);
    // The desk reads at least a slice of the flood (some hundreds of events)
    // before it ends the stream, however loaded the machine: most of what
    // it read is dropped and counted.
    assert.ok(stats.dropped >= limits.eventBurst && stats.dropped > stats.delivered, JSON.stringify(stats));
    assert.equal(stats.delivered, delivered);
    const grown = (await chromiumRss()) - rssBefore;
    assert.ok(grown < 150, `the browser grew by ${grown.toFixed(0)} MB`);
    // The stream is opened again, past what was read.
    await poll(() => opens() >= opened + 2, 'the reopened stream');
    assert.deepEqual(await call(page, 'field.unsubscribe', {}, 'flood-1'), []);
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);
    await page.evaluate(() => { window.__fx.countEvents = false; });
  });

  test('a line over the size bound ends the stream with a logged reason; it is opened again from the timeline', async () => {
    const { page } = desk;
    const rssBefore = await chromiumRss();
    const opens = () => [...standinLog().matchAll(/events\?from=(\d+)&/g)].map((m) => Number(m[1]));
    // This phone's own stream (the log holds the earlier tests' too).
    const opened = opens().length;
    await call(page, 'field.open', { id: 'night-aurora' }, 'line-1');
    await until(page, () => window.RT.mobile.openStreams().includes('line-1'));
    await poll(() => opens().length > opened, 'the stream');
    const from = opens().at(-1);
    const count = opens().length;
    const timelines = await page.evaluate(() => window.__fx.pushes.filter((p) => p.deviceId === 'line-1' && p.msg.type === 'field.timeline').length);
    const timelineReads = () => (standinLog().match(/^GET \/v1\/jobs\/night-aurora\/timeline \(/gm) || []).length;
    const reads = timelineReads();
    await fault({ events: { job: 'night-aurora', mode: 'endless-line' } });
    await poll(() => logs.some((l) => /^\[mobile\] events: an event of night-aurora is over 1 MB; stream ended/.test(l)), 'the logged reason');
    await poll(() => opens().length > count, 'the stream opened again');
    // The line had no id: where it was in the log is not known, so the
    // night's timeline is read again and the stream opened at its next
    // (the log did not grow: the line was none of its events). The phone
    // has all of that timeline already: it is not sent again.
    assert.equal(opens().at(-1), from);
    assert.ok(timelineReads() > reads, 'the timeline read again');
    assert.equal(await page.evaluate(() => window.__fx.pushes.filter((p) => p.deviceId === 'line-1' && p.msg.type === 'field.timeline').length), timelines);
    const grown = (await chromiumRss()) - rssBefore;
    assert.ok(grown < 100, `the browser grew by ${grown.toFixed(0)} MB`);
    assert.deepEqual(types(await call(page, 'jobs.read', {}, 'other')), ['jobs']);
    await call(page, 'field.unsubscribe', {}, 'line-1');
  });

  // After each of these, the stream goes on from the place the daemon gave
  // (its last event's id), or from the timeline when that place is not
  // known; meanwhile the phone is told that no live events come.
  test('a flood, a line without end, an event over the size bound: the 3 events appended after each reach the phone', async () => {
    const { page } = desk;
    const opens = () => [...standinLog().matchAll(/events\?from=(\d+)&/g)].map((m) => Number(m[1]));
    const next = async () => (await (await fetch(base + '/v1/jobs/night-aurora/timeline',
      { headers: { authorization: `Bearer ${TOKEN}` } })).json()).next;
    const pushesOf = (device) => page.evaluate((d) => window.__fx.pushes.filter((p) => p.deviceId === d).map((p) => p.msg), device);
    const timelineReads = () => (standinLog().match(/^GET \/v1\/jobs\/night-aurora\/timeline \(/gm) || []).length;
    const rows = [
      // Made-up events without ids: the place stays the log's.
      ['a flood', () => ({ events: { job: 'night-aurora', mode: 'flood', count: 200000 } }), { timeline: false, from: (n) => n }],
      // No id, and where it ends is not known: from the timeline.
      ['a line without end', () => ({ events: { job: 'night-aurora', mode: 'endless-line' } }), { timeline: true, from: (n) => n }],
      // An event of the log with its id: opened again past it.
      ['an event over the size bound', () => ({ append: { job: 'night-aurora', event: { t: 'note', pad: 'x'.repeat(MB + 16) } } }),
        { timeline: false, from: (n) => n + 1 }],
    ];
    for (const [name, faultOf, want] of rows) {
      const device = `resume-${rows.findIndex((r) => r[0] === name)}`;
      try {
        await resumes(name, faultOf, want, device);
      } finally {
        await call(page, 'field.unsubscribe', {}, device);
      }
    }
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), []);

    async function resumes(name, faultOf, want, device) {
      const before = opens().length;
      await call(page, 'field.open', { id: 'night-aurora' }, device);
      await poll(() => opens().length > before, `${name}: the stream`);
      const opened = opens().length;
      const logNext = await next();
      const seen = (await pushesOf(device)).length;
      const reads = timelineReads();
      await fault(faultOf());
      // The desk tells the phone that its stream ended, then reopens it.
      await until(page, ([d, from]) => window.__fx.pushes.filter((p) => p.deviceId === d).slice(from)
        .some((p) => p.msg.type === 'field.stream' && p.msg.live === false), [device, seen])
        .catch((e) => { throw new Error(`${name}: no word that the stream ended (${e.message})`); });
      await poll(() => opens().length > opened, `${name}: the stream opened again`);
      assert.equal(opens()[opened], want.from(logNext), `${name}: where it was opened again`);
      const notes = [0, 1, 2].map((k) => `${device}-${k}`);
      for (const note of notes) {
        await fault({ append: { job: 'night-aurora', event: { t: 'progress', note, ts: 1765663700 } } });
      }
      const got = async () => (await pushesOf(device)).filter((m) => m.type === 'field.event' && m.event && notes.includes(m.event.note))
        .map((m) => m.event.note);
      await poll(async () => (await got()).length === 3, `${name}: the 3 appended events on the phone`)
        .catch(async (e) => { throw new Error(`${e.message}; got ${JSON.stringify(await got())}`); });
      assert.deepEqual(await got(), notes, name);
      const after = (await pushesOf(device)).slice(seen);
      assert.equal(timelineReads() > reads, want.timeline, `${name}: read from the timeline again`);
      // The phone has every event of the timeline already: it is not sent
      // again.
      assert.equal(after.some((m) => m.type === 'field.timeline'), false, `${name}: the timeline sent again`);
      // The phone heard the stream come back.
      const words = after.filter((m) => m.type === 'field.stream');
      assert.deepEqual(words.at(-1), { type: 'field.stream', id: 'night-aurora', live: true }, name);
      assert.ok(words.every((m) => m.id === 'night-aurora'));
    }
  });

  test('a deadline that passes while the desk itself was busy says so, and does not blame the daemon', async () => {
    const { page } = desk;
    await page.evaluate(() => { window.RT.mobile.config.deadlines = { head: 1000, progress: 1000, total: 2000 }; });
    try {
      const reasons = await page.evaluate(async () => {
        const M = window.RT.mobile;
        const from = window.__fx.pushes.length;
        const done = M.handleMobileCmd('busy-1', 'jobs.read', {});
        // The desk page's own work holds its thread past the deadline.
        const end = Date.now() + 4000;
        while (Date.now() < end) { /* busy */ }
        await done;
        return window.__fx.pushes.slice(from).filter((p) => p.deviceId === 'busy-1').map((p) => p.msg.reason || p.msg.type);
      });
      assert.deepEqual(reasons, ['The desk was too busy to get the daemon\'s answer within 2 s. Try again.']);
      // Not busy: the daemon's own silence is still said as such.
      await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'stall', stall_ms: 5000 } });
      assert.equal(refusal(await call(page, 'jobs.read', {}, 'busy-2'), 'jobs.read'), 'The daemon\'s answer stalled for 1 s.');
    } finally {
      await page.evaluate(() => { delete window.RT.mobile.config.deadlines; });
    }
  });

  test('a night whose timeline cannot be read is refused with the reason, naming it; never another field', async () => {
    const { page } = desk;
    const path = '/v1/jobs/night-ledger/timeline';
    const rows = [
      ['over 8 MB', 'night-ledger', { method: 'GET', path, mode: 'chunked', head: '{"job":{"id":"night-ledger","status":"completed","kind":"deliberate"},"events":[],"pad":"', tail: '"}', bytes: 8 * MB + 1 },
        'The daemon\'s answer is over 8 MB.'],
      ['a failed request', 'night-ledger', { method: 'GET', path, mode: 'body', status: 500, body: '{"error":"the timeline store is unreadable"}' },
        'the timeline store is unreadable'],
      ['an unknown night', 'night-gone', null, 'unknown job: night-gone'],
      ['another night\'s timeline', 'night-ledger', { method: 'GET', path, mode: 'body', body: '{"job":{"id":"night-aurora","status":"running","kind":"x"},"events":[]}' },
        'The daemon\'s answer is for another night.'],
      ['no night in it', 'night-ledger', { method: 'GET', path, mode: 'body', body: '{"events":[]}' }, 'The daemon\'s answer lacks the night.'],
      ['an id that is no path segment', '..', null, 'invalid job id'],
    ];
    for (const [name, id, route, reason] of rows) {
      // The phone follows the running night; then it asks for this one.
      await clearFaults();
      await call(page, 'field.open', { id: 'night-aurora' }, 'tl');
      await until(page, () => window.RT.mobile.openStreams().includes('tl'));
      if (route) await fault({ route });
      const opened = await run(page, 'field.open', { id, mode: 'replay' }, 'tl');
      assert.deepEqual(opened.map((p) => p.msg), [{ type: 'error', kind: 'field.open', reason, id }], name);
      assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), [], `${name}: the night before is no longer followed`);
      const subscribed = await run(page, 'field.subscribe', { id }, 'tl');
      assert.deepEqual(types(subscribed), ['jobs', 'status', 'error'], name);
      assert.deepEqual(subscribed[2].msg, { type: 'error', kind: 'field.subscribe', reason, id }, name);
    }
    // A night the desk can read, and the demo field, as before.
    await clearFaults();
    assert.deepEqual(types(await run(page, 'field.open', { id: 'night-ledger' }, 'tl')), ['field.timeline', 'field.frame']);
    assert.deepEqual(types(await run(page, 'field.open', { ambient: true }, 'tl')), ['field.timeline', 'field.frame']);
    desk.errors.check([/Failed to load resource/]);
  });

  test('ids holding / ? # stay one encoded segment, up to 256 characters; . and .. and longer ids never reach the daemon', async () => {
    const { page } = desk;
    // Each command with the id in every segment it fills, and the routes
    // it must reach with {E}, the encoded id.
    const cases = (id) => [
      ['field.open', { id }, ['GET /v1/jobs/{E}/timeline']],
      ['job.pause', { id }, ['POST /v1/jobs/{E}/pause']],
      ['job.resume', { id }, ['POST /v1/jobs/{E}/resume']],
      ['job.cancel', { id }, ['POST /v1/jobs/{E}/cancel']],
      ['job.enrich', { id, force: true }, ['POST /v1/jobs/{E}/enrich']],
      ['job.continue', { id }, ['POST /v1/jobs/{E}/continue']],
      ['content.list', { request_id: 'r', id }, ['GET /v1/jobs/{E}/attempts']],
      ['content.attempt', { request_id: 'r', id, seq: id }, ['GET /v1/jobs/{E}/attempts/{E}']],
      ['content.lane', { request_id: 'r', id, lane: id }, ['GET /v1/jobs/{E}/lanes/{E}/output']],
      ['content.file', { request_id: 'r', library_id: id }, ['GET /v1/library/{E}']],
      ['content.file', { request_id: 'r', id: 'night-aurora', seq: 1, name: id },
        ['GET /v1/jobs/night-aurora/attempts/1', 'GET /v1/jobs/night-aurora/attempts/1/artifacts/{E}']],
    ];
    const logged = (since) => standinLog().slice(since).split('\n').filter(Boolean)
      .map((l) => l.replace(/ \(\d+ body bytes\)$/, ''));
    // The bound counts the id's own characters, not its encoded form.
    const mixed = (n) => '/?#%.'.repeat(Math.ceil(n / 5)).slice(0, n);
    const reached = [['a/b?c#d', 'a%2Fb%3Fc%23d'], ['%2e%2e', '%252e%252e'], ['..a', '..a'], ['x y', 'x%20y'],
      ['a'.repeat(256), 'a'.repeat(256)], [mixed(256), encodeURIComponent(mixed(256))]];
    for (const [id, encoded] of reached) {
      // The attempt lists a file of that name, so its body is asked for.
      await fault({ route: { method: 'GET', path: '/v1/jobs/night-aurora/attempts/1', mode: 'body',
        body: JSON.stringify({ seq: 1, lane: 'chat', text: '', artifacts: [{ name: id, bytes: 5 }] }) } });
      for (const [kind, payload, wanted] of cases(id)) {
        const since = standinLog().length;
        await call(page, kind, payload, 'seg');
        const got = logged(since).filter((l) => l !== 'GET /v1/jobs');
        assert.deepEqual(got, wanted.map((w) => w.replaceAll('{E}', encoded)), `${kind} ${JSON.stringify(payload)}`);
      }
    }
    for (const id of ['..', '.', 'a'.repeat(257), mixed(257)]) {
      // A file's name has a bound of its own (below).
      for (const [kind, payload] of cases(id).filter(([, p]) => !(p.name === id && id.length > 256))) {
        const since = standinLog().length;
        await call(page, kind, payload, 'seg');
        const got = logged(since).filter((l) => l !== 'GET /v1/jobs' && l !== 'GET /v1/jobs/night-aurora/attempts/1');
        assert.deepEqual(got, [], `${kind} ${JSON.stringify(payload)} reached the daemon`);
      }
    }
  });

  // A file's name from the daemon's listing, as the phone sends it back:
  // the file is asked for by its whole name, of up to 65,536 characters
  // (the phone page's bound), as one encoded segment whatever it holds;
  // past that, or a name that cannot be one segment, nothing reaches the
  // daemon and the phone is told why. Ids keep their bound of 256 (above).
  const NAME_MAX = 65_536;
  const NAME_TOO_LONG = 'This file\u2019s name is too long for the desk to ask the daemon for it (over 65,536 characters).';
  const BAD_NAME = 'invalid file name';
  // n characters (UTF-16 units, as the phone counts them) of `pattern`, then ".txt".
  const named = (pattern, n) => pattern.repeat(Math.ceil(n / pattern.length)).slice(0, n - 4) + '.txt';
  const logged = (since) => standinLog().slice(since).split('\n').filter(Boolean).map((l) => l.replace(/ \(\d+ body bytes\)$/, ''));
  // content.file for a name on night-ledger's attempt 1; the base64 stays in
  // the page, only its bytes' digest comes back.
  const askFile = (page, name, device = 'names') => page.evaluate(async ([n, d]) => {
    const from = window.__fx.pushes.length;
    await window.RT.mobile.handleMobileCmd(d, 'content.file', { request_id: 'n', id: 'night-ledger', seq: 1, name: n });
    const mine = window.__fx.pushes.slice(from).filter((p) => p.deviceId === d);
    const m = mine[0].msg;
    if (mine.length !== 1 || m.type !== 'content.result') return { pushes: mine.length, type: m.type };
    if (m.error !== undefined) return { error: m.error };
    const bin = atob(m.result.base64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return { bytes: m.result.bytes, mime: m.result.mime, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
  }, [name, device]);
  const sha = (buf) => createHash('sha256').update(buf).digest('hex');

  test('a file is asked for by its whole name, up to 65,536 characters, as one encoded segment; a longer name or one that is no segment never reaches the daemon', async () => {
    const { page } = desk;
    const served = [
      ['256', named('n', 256)],
      ['257', named('n', 257)],
      ['1,025', named('n', 1025)],
      ['mixed, at the bound', named('ab/?#%.\u754c', NAME_MAX)],
      ['wide, at the bound (nine bytes each, encoded)', named('\u754c', NAME_MAX)],
      ['/', '/'], ['?', '?'], ['#', '#'], ['%', '%'], ['%2e%2e', '%2e%2e'], ['../x', '../x'], ['x/..', 'x/..'], ['...', '...'],
    ];
    const refused = [
      ['one past the bound', named('n', NAME_MAX + 1), NAME_TOO_LONG],
      ['mixed, one past the bound', named('ab/?#%.\u754c', NAME_MAX + 1), NAME_TOO_LONG],
      ['..', '..', BAD_NAME],
      ['.', '.', BAD_NAME],
    ];
    const rows = [...served, ...refused];
    for (const [i, [, name]] of rows.entries()) {
      await fault({ artifact: { job: 'night-ledger', seq: 1, name, bytes: 100 + i, seed: 700 + i, mime: 'text/plain' } });
    }
    // Listed whole.
    const [list] = await call(page, 'content.list', { request_id: 'l', id: 'night-ledger' }, 'names');
    const listed = list.msg.result.files.map((f) => f.name);
    for (const [what, name] of rows) assert.ok(listed.includes(name), `${what} is listed whole`);

    for (const [i, [what, name]] of served.entries()) {
      const since = standinLog().length;
      const got = await askFile(page, name);
      const body = fileBytes(BigInt(700 + i), 0, 100 + i);
      assert.deepEqual(got, { bytes: 100 + i, mime: 'text/plain', sha256: sha(body) }, what);
      const path = `/v1/jobs/night-ledger/attempts/1/artifacts/${encodeURIComponent(name)}`;
      assert.ok(logged(since).includes(`GET ${path}`), `${what}: asked for as one segment`);
    }
    // A name no daemon can list (its JSON would not be read): a text that
    // is not whole UTF-16 cannot be encoded either.
    for (const [what, name, text] of [...refused, ['a lone surrogate', 'a\ud800.txt', BAD_NAME]]) {
      const since = standinLog().length;
      assert.deepEqual(await askFile(page, name), { error: text }, what);
      assert.deepEqual(logged(since), [], `${what}: nothing reached the daemon`);
    }
  });

  test('a file\'s request that the daemon refuses (414, 431) or drops is said as such, never as gone', async () => {
    const { page } = desk;
    const short = named('s', 1025);
    const wide = named('\u754c', NAME_MAX);
    await fault({ artifact: { job: 'night-ledger', seq: 1, name: short, bytes: 10 } });
    await fault({ artifact: { job: 'night-ledger', seq: 1, name: wide, bytes: 10 } });
    await fault({ artifact: { job: 'night-ledger', seq: 1, name: 'plain.txt', bytes: 10 } });
    const route = (name) => `/v1/jobs/night-ledger/attempts/1/artifacts/${encodeURIComponent(name)}`;
    const port = new URL(base).host;
    const rows = [
      ['414', short, { mode: 'body', status: 414, body: '{"error":"uri too long"}' },
        'The daemon refused to be asked for this file: its name, of 1,025 characters, is too long for it (HTTP 414).'],
      ['431', wide, { mode: 'body', status: 431, body: '' },
        'The daemon refused to be asked for this file: its name, of 65,536 characters, is too long for it (HTTP 431).'],
      ['dropped, a long request', wide, { mode: 'hangup' },
        'The daemon closed the connection when asked for this file: its name, of 65,536 characters, may be too long for it.'],
      ['dropped, a short request', 'plain.txt', { mode: 'hangup' }, `The daemon does not answer at ${port}.`],
      ['a file that has gone', short, { mode: 'body', status: 404, body: '{"error":"gone"}' }, 'This file is no longer available.'],
    ];
    for (const [what, name, f, text] of rows) {
      await clearFaults();
      await fault({ route: { method: 'GET', path: route(name), ...f } });
      assert.deepEqual(await askFile(page, name), { error: text }, what);
    }
  });

  test('answers are read to 8 MiB and files to 16 MiB, counted chunk by chunk without a length', async () => {
    const { page } = desk;
    const head = '{"jobs":[],"pad":"';
    const tail = '"}';
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'chunked', head, tail, bytes: 8 * MB } });
    assert.deepEqual((await call(page, 'jobs.read', {}, 'big'))[0].msg, { type: 'jobs', jobs: [] });
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'chunked', head, tail, bytes: 8 * MB + 1 } });
    assert.deepEqual((await call(page, 'jobs.read', {}, 'big'))[0].msg,
      { type: 'error', kind: 'jobs.read', reason: 'The daemon\'s answer is over 8 MB.', request_id: null });
    // A file listed at 2,048 bytes whose body, without a length, does not
    // end (or ends one byte past 16 MiB) is cut at 16 MiB.
    const file = { request_id: 'f', id: 'night-aurora', seq: 1, name: 'notes.md' };
    const path = '/v1/jobs/night-aurora/attempts/1/artifacts/notes.md';
    const summary = () => page.evaluate(async (p) => {
      window.__fx.pushes = [];
      await window.RT.mobile.handleMobileCmd('big', 'content.file', p);
      const m = window.__fx.pushes[0].msg;
      return m.error ? { error: m.error } : { bytes: m.result.bytes };
    }, file);
    for (const bytes of [0, 16 * MB + 1]) {
      await fault({ route: { method: 'GET', path, mode: 'chunked', content_type: 'application/octet-stream', bytes } });
      assert.deepEqual(await summary(), { error: 'This file is over 16 MB. Open it on the desk.' }, String(bytes));
    }
    await fault({ route: { method: 'GET', path, mode: 'chunked', content_type: 'application/octet-stream', bytes: 16 * MB } });
    assert.deepEqual(await summary(), { bytes: 16 * MB });
  });

  test('answers and files with a content-length: read at the limit, refused past it before the body, and lengths that lie', async () => {
    const { page } = desk;
    const jobs = { method: 'GET', path: '/v1/jobs' };
    const file = { method: 'GET', path: '/v1/jobs/night-aurora/attempts/1/artifacts/notes.md', content_type: 'application/octet-stream' };
    const pad = { head: '{"jobs":[],"pad":"', tail: '"}' };
    const OVER_8 = 'The daemon\'s answer is over 8 MB.';
    const OVER_16 = 'This file is over 16 MB. Open it on the desk.';
    // What the phone was told: the jobs or the file's size, or the refusal.
    const told = (pushes) => {
      const m = pushes[0].msg;
      if (m.type === 'jobs') return { jobs: m.jobs.length };
      if (m.type === 'error') return { error: m.reason };
      return m.error ? { error: m.error } : { bytes: m.result.bytes };
    };
    const ask = (route) => (route === jobs
      ? call(page, 'jobs.read', {}, 'sized')
      : page.evaluate(async () => {
        window.__fx.pushes = [];
        await window.RT.mobile.handleMobileCmd('sized', 'content.file', { request_id: 'f', id: 'night-aurora', seq: 1, name: 'notes.md' });
        const m = window.__fx.pushes[0].msg;
        return [{ msg: m.error ? m : { type: 'content.result', result: { bytes: m.result.bytes } } }];
      }));
    // Past the limit the body never comes (the reply stalls after its head):
    // only the length can refuse it before the deadline says it stalled.
    const rows = [
      ['an answer of 8 MiB', jobs, { ...pad, bytes: 8 * MB }, { jobs: 0 }],
      ['an answer said to be 8 MiB + 1', jobs, { length: 8 * MB + 1, stall_ms: 5000 }, { error: OVER_8 }],
      ['an answer of 8 MiB + 1', jobs, { ...pad, bytes: 8 * MB + 1 }, { error: OVER_8 }],
      ['a file of 16 MiB', file, { bytes: 16 * MB }, { bytes: 16 * MB }],
      ['a file said to be 16 MiB + 1', file, { length: 16 * MB + 1, stall_ms: 5000 }, { error: OVER_16 }],
      // A length shorter than the body: what it says is read, and the cut
      // answer is no answer.
      ['an answer whose length says less', jobs, { head: '{"jobs":[]}', length: 5 }, { error: 'The daemon\'s answer is not JSON.' }],
    ];
    await page.evaluate(() => { window.RT.mobile.config.deadlines = { head: 1500, progress: 1500, total: 4000 }; });
    try {
      const got = [];
      for (const [name, route, body] of rows) {
        await fault({ route: { ...route, mode: 'sized', ...body } });
        got.push([name, told(await ask(route))]);
      }
      assert.deepEqual(got, rows.map(([name, , , wanted]) => [name, wanted]));
      // A length longer than the body, which then ends: cut short, never
      // the part that came as the answer.
      for (const route of [jobs, file]) {
        await fault({ route: { ...route, mode: 'sized', head: '{"jobs":[]}', length: 100, stall_ms: 0 } });
        assert.deepEqual(told(await ask(route)), { error: 'The daemon\'s answer was cut short.' }, route.path);
      }
    } finally {
      await page.evaluate(() => { delete window.RT.mobile.config.deadlines; });
    }
    desk.errors.check([/Failed to load resource/]);
  });

  test('how deep the daemon\'s answer nests: 64 levels of arrays or objects are read, 65 are not; brackets in strings do not count', async () => {
    const { page } = desk;
    const open = (n, o, c) => o.repeat(n) + c.repeat(n);
    const TOO_DEEP = 'The daemon\'s answer is nested too deeply.';
    const rows = [
      ['arrays', open(64, '[', ']'), true],
      ['arrays', open(65, '[', ']'), false],
      ['objects', '{"a":'.repeat(64) + '1' + '}'.repeat(64), true],
      ['objects', '{"a":'.repeat(65) + '1' + '}'.repeat(65), false],
      ['both', '[{"a":'.repeat(32) + '1' + '}]'.repeat(32), true],
      ['both', '[{"a":'.repeat(32) + '[1]' + '}]'.repeat(32), false],
      // Brackets in a string, after an escaped quote, and closing ones that
      // would hide a real level if they counted.
      ['opened in a string', '['.repeat(64) + '"[[{{"' + ']'.repeat(64), true],
      ['after an escaped quote', '['.repeat(64) + '"\\"[[{{\\""' + ']'.repeat(64), true],
      ['closed in a string', '['.repeat(64) + '"]]}}",[]' + ']'.repeat(64), false],
      ['closed after an escaped quote', '['.repeat(64) + '"\\"]]}}",[]' + ']'.repeat(64), false],
      // An escaped backslash ends before the quote, which closes the string.
      ['after an escaped backslash', '['.repeat(64) + '"a\\\\",[]' + ']'.repeat(64), false],
    ];
    const got = await page.evaluate((texts) => texts.map((t) => {
      const r = window.RT.mobile.parseJson(t);
      return r.error !== undefined ? r.error : 'read';
    }), rows.map((r) => r[1]));
    assert.deepEqual(got.map((g, i) => [rows[i][0], rows[i][1].length, g]),
      rows.map(([name, text, read]) => [name, text.length, read ? 'read' : TOO_DEEP]));
    // And as the daemon's answer: the jobs object is the first level.
    for (const [depth, wanted] of [[64, { type: 'jobs', jobs: [] }],
      [65, { type: 'error', kind: 'jobs.read', reason: TOO_DEEP, request_id: null }]]) {
      await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'body', body: `{"jobs":[],"x":${open(depth - 1, '[', ']')}}` } });
      assert.deepEqual((await call(page, 'jobs.read', {}, 'depth'))[0].msg, wanted, String(depth));
    }
  });

  test('the desk keeps the request ids of the last 64 nights: the 65th pushes out the oldest, which is then sent again', async () => {
    const { page } = desk;
    const posts = () => (standinLog().match(/^POST \/v1\/jobs \(/gm) || []).length;
    const night = { kind: 'batch', messages: [{ role: 'user', content: 'kept' }] };
    const submit = async (rid) => {
      const [ack] = await call(page, 'queue.submit', { body: night, request_id: rid }, 'kept');
      return ack.msg;
    };
    await fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'body', body: '{"id":"night-kept","status":"queued"}' } });
    const before = posts();
    for (let i = 1; i <= 65; i++) assert.equal((await submit(`k-${i}`)).ok, true, `k-${i}`);
    assert.equal(posts(), before + 65);
    // Kept: the second and the newest are answered again without a request;
    // the first, pushed out, is sent again.
    const rows = [['k-2', 0], ['k-65', 0], ['k-1', 1]];
    const got = [];
    for (const [rid] of rows) {
      const at = posts();
      const ack = await submit(rid);
      got.push([rid, posts() - at, ack.ok, ack.request_id]);
    }
    assert.deepEqual(got, rows.map(([rid, sent]) => [rid, sent, true, rid]));
  });

  test('what phones send is kept within bounds', async () => {
    const { page } = desk;
    const limits = await page.evaluate(() => window.RT.mobile.LIMITS);
    const kept = await page.evaluate(async () => {
      const M = window.RT.mobile;
      const big = 'i'.repeat(1 << 20);
      for (let i = 0; i < 300; i++) {
        await M.handleMobileCmd('dev-a', 'approval.write', { id: big + i, verdict: 'approve' });
        await M.handleMobileCmd('dev-a', 'approval.write', { id: 'x-' + i, verdict: i % 2 ? 'approve' : 'reject' });
        await M.handleMobileCmd('dev-a', 'approval.write', { id: 'v-' + i, verdict: big });
      }
      // The newest verdict of an id replaces the older one.
      await M.handleMobileCmd('dev-a', 'approval.write', { id: 'x-299', verdict: 'reject' });
      await M.handleMobileCmd('dev-a', 'mode.write', { mode: big });
      await M.handleMobileCmd('dev-a', 'runtime.pause', { paused: { deep: big } });
      // Device ids: many phones that each open a field, and one id far too long.
      for (let i = 0; i < 150; i++) await M.handleMobileCmd('phone-' + i, 'field.open', { id: '__ambient' });
      const followed = Object.keys(M.state.epochs);
      await M.handleMobileCmd(big, 'field.open', { id: 'night-ledger' });
      const s = M.state;
      return {
        approvals: s.approvals.length,
        longest: Math.max(...s.approvals.map((a) => a.id.length + String(a.verdict).length)),
        last: s.approvals[s.approvals.length - 1],
        x299: s.approvals.filter((a) => a.id === 'x-299').length,
        mode: s.mode, paused: s.paused,
        epochs: Object.keys(s.epochs).length,
        followed,
        longDevice: Object.keys(s.epochs).some((k) => k.length > 1000) || Object.keys(s.streams).some((k) => k.length > 1000),
        longPushes: window.__fx.pushes.filter((p) => p.deviceId.length > 1000).length,
      };
    });
    assert.ok(kept.approvals <= limits.approvals, JSON.stringify(kept));
    assert.ok(kept.approvals >= 100, 'the newest short verdicts are kept');
    assert.ok(kept.longest <= 200, JSON.stringify(kept));
    assert.deepEqual(kept.last, { id: 'x-299', verdict: 'reject' });
    assert.equal(kept.x299, 1);
    assert.equal(kept.mode, null);
    assert.equal(kept.paused, null);
    // The newest phones are the ones followed.
    assert.equal(limits.devices, 64);
    assert.deepEqual(kept.followed, Array.from({ length: 64 }, (_, i) => 'phone-' + (150 - 64 + i)));
    assert.equal(kept.epochs, limits.devices);
    assert.equal(kept.longDevice, false);
    assert.equal(kept.longPushes, 0);
    // A short mode and a boolean are kept.
    await page.evaluate(async () => {
      await window.RT.mobile.handleMobileCmd('dev-a', 'mode.write', { mode: 'swarm' });
      await window.RT.mobile.handleMobileCmd('dev-a', 'runtime.pause', { paused: false });
    });
    assert.deepEqual(await page.evaluate(() => [window.RT.mobile.state.mode, window.RT.mobile.state.paused]), ['swarm', false]);

    // Each bound at its limit, and one over.
    const x = (c, n) => c.repeat(n);
    const rows = [
      ['mode', 'mode.write', { mode: x('m', 64) }, true],
      ['mode', 'mode.write', { mode: x('n', 65) }, false],
      ['approval id', 'approval.write', { id: x('a', 128), verdict: 'approve' }, true],
      ['approval id', 'approval.write', { id: x('b', 129), verdict: 'approve' }, false],
      ['verdict', 'approval.write', { id: 'verdict-32', verdict: x('v', 32) }, true],
      ['verdict', 'approval.write', { id: 'verdict-33', verdict: x('w', 33) }, false],
      ['device id', 'field.open', { id: '__ambient' }, true, x('d', 256)],
      ['device id', 'field.open', { id: '__ambient' }, false, x('e', 257)],
    ];
    for (const [name, kind, payload, wanted, device = 'dev-b'] of rows) {
      const got = await page.evaluate(async ([k, p, d]) => {
        const M = window.RT.mobile;
        window.__fx.pushes = [];
        await M.handleMobileCmd(d, k, p);
        if (k === 'mode.write') return M.state.mode === p.mode;
        if (k === 'approval.write') return M.state.approvals.some((a) => a.id === p.id && a.verdict === p.verdict);
        // Its timeline and frame; the phone let go from the full table (the
        // one longest unseen) is told so, and nothing else is sent.
        const own = window.__fx.pushes.filter((x) => x.deviceId === d);
        const others = window.__fx.pushes.filter((x) => x.deviceId !== d);
        return d in M.state.epochs && own.length === 2 &&
          others.every((x) => x.msg.type === 'error' && x.msg.kind === 'field.open' && x.msg.reason === 'desk_busy');
      }, [kind, payload, device]);
      assert.equal(got, wanted, `${name}: ${JSON.stringify(payload).slice(0, 40)} from ${device.length}`);
    }
  });
});

describe('the desk\'s deadlines, on the page\'s clock', { skip }, () => {
  // The desk keeps its own deadlines here; its page's clock moves only when
  // a test moves it, so each deadline is met exactly, however slow the
  // machine, and never waited out.
  const HEAD = 'The daemon did not answer within 15 s.';
  const STALLED = 'The daemon\'s answer stalled for 10 s.';
  const TOO_LONG = 'The daemon\'s answer took longer than 15 s.';
  let desk;
  before(async () => { if (!skip) desk = await openDesk({ clock: true }); });
  after(async () => { if (desk) await desk.close(); });
  // Whatever a test left waiting (a failed one, too) runs out of its
  // deadlines and frees its slot before the next test; no live field stays.
  afterEach(async () => {
    if (skip) return;
    await clearFaults();
    // Two minutes of the page's time, in steps: a command that waited for
    // its place starts its request (and its deadlines) only then.
    for (let i = 0; i < 6; i++) await desk.page.clock.runFor(20_000);
    await desk.page.evaluate(async () => {
      const M = window.RT.mobile;
      for (const device of M.openStreams()) await M.handleMobileCmd(device, 'field.unsubscribe', {});
    });
  });

  const pushesOf = (page, pattern) => page.evaluate((p) => window.__fx.pushes
    .filter((x) => new RegExp(p).test(x.deviceId)).map((x) => [x.deviceId, x.msg.type === 'ack' ? x.msg : x.msg.reason || x.msg.error]),
  pattern.source);
  // Waits until `count` answers of `method path` have their heads.
  const headsOf = (method, path, count = 1) => waitFor(`${count} answer(s) of ${method} ${path} with their head`,
    () => desk.heads.filter((h) => h === `${method} ${path}`).length >= count, { seen: () => desk.heads });
  // Moves the page's clock `step` ms at a time until `fn(arg)` in the page
  // gives a value (a command that waited for its place starts its request,
  // and so its deadlines, only when an earlier one has ended).
  const clockUntil = (page, what, fn, arg, step = 5_000) =>
    waitFor(`${what}, moving the page's clock ${step / 1000} s at a time`, async () => {
      const got = await page.evaluate(fn, arg);
      if (got) return got;
      await page.clock.runFor(step);
      return page.evaluate(fn, arg);
    }, { every: 50 });

  test('a night whose outcome is unknown says it may be queued and is kept: the same request_id is not sent again', async () => {
    const { page } = desk;
    const posts = () => (standinLog().match(/^POST \/v1\/jobs \(/gm) || []).length;
    const night = { kind: 'batch', messages: [{ role: 'user', content: 'unknown' }] };
    // The request reached the daemon, and its answer: stalls after the
    // head (until the desk's 10 s), is cut off after it, is not JSON, lacks
    // the id, is over 8 MB.
    const rows = [
      ['stalled', { mode: 'stall', stall_ms: STALL_MS }, STALLED],
      ['cut off', { mode: 'stall', stall_ms: 200 }, 'The daemon\'s answer was cut short.'],
      ['html', { mode: 'body', content_type: 'text/html', body: '<p>Queued' }, 'The daemon\'s answer is not JSON.'],
      ['no id', { mode: 'body', body: '{"status":"queued"}' }, 'The daemon\'s answer lacks the new night\'s id.'],
      ['over 8 MB', { mode: 'chunked', head: '{"id":"night-x","pad":"', tail: '"}', bytes: 8 * MB + 1 },
        'The daemon\'s answer is over 8 MB.'],
    ];
    for (const [name, route, reason] of rows) {
      await fault({ route: { method: 'POST', path: '/v1/jobs', ...route } });
      const before = posts();
      const heads = desk.heads.filter((h) => h === 'POST /v1/jobs').length;
      const answer = call(page, 'queue.submit', { body: night, request_id: 'u-' + name }, 'unknown');
      if (name === 'stalled') {
        await headsOf('POST', '/v1/jobs', heads + 1);
        await page.clock.runFor(9_999);
        assert.equal(await page.evaluate(() => window.__fx.pushes.some((p) => p.msg.request_id === 'u-stalled')), false,
          'no answer before the deadline');
        await page.clock.runFor(1);
        await waitFor('the desk\'s answer to the stalled night once the page\'s clock is at 10 s',
          () => page.evaluate(() => window.__fx.pushes.some((p) => p.msg.request_id === 'u-stalled')));
      }
      const [first] = await answer;
      assert.deepEqual(first.msg, { type: 'ack', kind: 'queue.submit', ok: false, request_id: 'u-' + name,
        result: { error: reason + MAY_BE_QUEUED, maybe_queued: true } }, name);
      assert.equal(posts(), before + 1, name);
      // The phone sends it again after pairing again: the same answer, no
      // second request, even with the daemon well again.
      await clearFaults();
      const [again] = await call(page, 'queue.submit', { body: night, request_id: 'u-' + name }, 'unknown');
      assert.deepEqual(again.msg, first.msg, name);
      assert.equal(posts(), before + 1, name);
    }
    // A refusal the daemon answered is not kept: the next tap is sent.
    await fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'body', status: 503, body: '{"error":"the queue is full"}' } });
    const before = posts();
    const [refused] = await call(page, 'queue.submit', { body: night, request_id: 'u-503' }, 'unknown');
    // Not "maybe_queued": the phone may simply try again.
    assert.deepEqual(refused.msg.result, { error: 'the queue is full' });
    await clearFaults();
    const [queued] = await call(page, 'queue.submit', { body: night, request_id: 'u-503' }, 'unknown');
    assert.equal(queued.msg.ok, true);
    assert.equal(posts(), before + 2);
    desk.errors.check([/Failed to load resource/]);
  });

  test('a route that stalls after its head, or drips, fails at its deadline; the other routes keep answering', async () => {
    const { page } = desk;
    const failures = () => pushesOf(page, /^(stall-|drip)/);
    // A byte every 300 ms: the body keeps coming for longer than the test.
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'stall', stall_ms: STALL_MS } });
    await fault({ route: { method: 'GET', path: '/v1/library', mode: 'drip', body: `{"items":[]}${' '.repeat(1000)}`, interval_ms: 300 } });
    desk.heads.length = 0;
    const pieces = () => page.evaluate(() => window.__pieces);
    // Six phones' reads of the stalled route (they share its one request)
    // and one of the dripping route, not waited for.
    await page.evaluate(() => {
      for (let i = 0; i < 6; i++) window.RT.mobile.handleMobileCmd('stall-' + i, 'jobs.read', {});
      window.RT.mobile.handleMobileCmd('drip', 'content.list', { request_id: 'drip' });
    });
    await headsOf('GET', '/v1/jobs');
    await headsOf('GET', '/v1/library');
    // Every other route answers meanwhile: a stalled route holds no slot
    // but its own.
    for (const [kind, payload] of [['content.list', { request_id: 'a', id: 'night-aurora' }],
      ['content.attempt', { request_id: 'b', id: 'night-aurora', seq: 1 }],
      ['content.lane', { request_id: 'c', id: 'night-aurora', lane: 'chat' }],
      ['content.file', { request_id: 'd', id: 'night-aurora', seq: 1, name: 'notes.md' }]]) {
      const pushes = await call(page, kind, payload, 'other');
      assert.equal(refusal(pushes, kind), null, kind);
    }
    // Waits for a piece of the dripping body at the clock's present time:
    // the desk's wait for the next piece starts again from there.
    const pieceAt = async () => {
      const n = await pieces();
      await waitFor('a piece of the dripping body', async () => (await pieces()) > n);
    };
    // t = 6 s: nothing has failed; a piece comes.
    await page.clock.runFor(6_000);
    await pieceAt();
    await page.clock.runFor(3_999);
    assert.deepEqual(await failures(), [], 'nothing fails before its deadline');
    // t = 10 s: the stalled read in the route's slot has waited 10 s for a
    // piece of its body (every phone that shares it is told); the dripping
    // one got one at 6 s.
    await page.clock.runFor(1);
    await waitFor('the stalled read\'s failure once the page\'s clock is at 10 s',
      () => page.evaluate(() => window.__fx.pushes.filter((p) => /^stall-/.test(p.deviceId)).length === 6));
    assert.deepEqual((await failures()).map(([, t]) => t), Array(6).fill(STALLED));
    await pieceAt();
    await page.clock.runFor(4_999);
    assert.equal((await failures()).length, 6, 'nothing more fails before 15 s');
    // t = 15 s: the dripping one has run out of its 15 s, though its pieces
    // kept coming.
    await page.clock.runFor(1);
    await waitFor('the dripping read\'s failure once the page\'s clock is at 15 s',
      () => page.evaluate(() => window.__fx.pushes.some((p) => p.deviceId === 'drip')), { seen: failures });
    const failed = await clockUntil(page, 'all seven reads failed', () => {
      const out = window.__fx.pushes.filter((p) => /^(stall-|drip)/.test(p.deviceId));
      return out.length === 7 ? out.map((p) => [p.deviceId, p.msg.reason || p.msg.error]) : null;
    });
    for (const [device, text] of failed) {
      if (device === 'drip') assert.equal(text, TOO_LONG);
      else assert.ok([HEAD, STALLED, TOO_LONG].includes(text), `${device}: ${text}`);
    }
    assert.ok(failed.some(([d, t]) => d !== 'drip' && t === STALLED), 'one stalled past its head');
    await clearFaults();
    assert.deepEqual(types(await call(page, 'jobs.read', {}, 'after')), ['jobs']);
  });

  test('a daemon that takes the request and never answers it fails at the head\'s 10 s, said as its silence', async () => {
    const { page } = desk;
    // A listener that takes each connection and says nothing on it.
    const held = [];
    const silent = net.createServer((socket) => { held.push(socket); socket.on('error', () => {}); });
    await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
    const daemon = await page.evaluate(() => window.RT.mobile.config.daemonBase);
    try {
      await page.evaluate((b) => {
        window.RT.mobile.config.daemonBase = b;
        window.__fx.pushes = [];
        window.RT.mobile.handleMobileCmd('silent', 'jobs.read', {});
      }, `http://127.0.0.1:${silent.address().port}`);
      await waitFor('the desk\'s connection to the silent listener', () => held.length > 0);
      await page.clock.runFor(9_999);
      assert.deepEqual(await pushesOf(page, /^silent$/), [], 'no answer before 10 s');
      await page.clock.runFor(1);
      await waitFor('the silent read\'s failure once the page\'s clock is at 10 s',
        () => page.evaluate(() => window.__fx.pushes.some((p) => p.deviceId === 'silent')));
      assert.deepEqual(await pushesOf(page, /^silent$/), [['silent', 'The daemon did not answer within 10 s.']]);
    } finally {
      await page.evaluate((b) => { window.RT.mobile.config.daemonBase = b; }, daemon);
      for (const socket of held) socket.destroy();
      await new Promise((resolve) => silent.close(resolve));
    }
  });

  test('reads of the jobs that stall do not hold up a night: a route\'s slot is its method\'s', async () => {
    const { page } = desk;
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'stall', stall_ms: STALL_MS } });
    desk.heads.length = 0;
    await page.evaluate(() => { window.__fx.pushes = []; window.RT.mobile.handleMobileCmd('reader', 'jobs.read', {}); });
    await headsOf('GET', '/v1/jobs');
    await page.evaluate(() => {
      window.RT.mobile.handleMobileCmd('submitter', 'queue.submit', { body: { kind: 'batch', messages: [] } });
    });
    // The night is acked while the read still stalls (the clock has not
    // moved: no deadline can have ended it).
    const ack = await until(page, () => window.__fx.pushes.find((x) => x.deviceId === 'submitter' && x.msg.type === 'ack'));
    assert.equal(ack.msg.ok, true, JSON.stringify(ack));
    assert.deepEqual(await pushesOf(page, /^reader$/), []);
    // The read fails at its deadline; the submitter's jobs, read after the
    // ack, wait for the route's slot and fail at theirs.
    await page.clock.runFor(10_000);
    await waitFor('the stalled read\'s failure once the page\'s clock is at 10 s',
      () => page.evaluate(() => window.__fx.pushes.some((x) => x.deviceId === 'reader')));
    assert.deepEqual(await pushesOf(page, /^reader$/), [['reader', STALLED]]);
    await clockUntil(page, 'the submitter\'s read failed at its deadline',
      () => window.__fx.pushes.some((x) => x.deviceId === 'submitter' && x.msg.type === 'error'));
    const order = await page.evaluate(() => window.__fx.pushes.map((x) => `${x.deviceId} ${x.msg.type}`));
    assert.deepEqual(order, ['submitter ack', 'reader error', 'submitter error']);
  });

  test('a live field\'s event stream is no request: it outlives the 15 s deadline and keeps bringing the night\'s events', async () => {
    const { page } = desk;
    const opens = () => (standinLog().match(/events\?from=\d+&/g) || []).length;
    const opened = opens();
    desk.heads.length = 0;
    assert.deepEqual(types(await call(page, 'field.open', { id: 'night-aurora' }, 'live-1')), ['field.timeline', 'field.frame']);
    await headsOf('GET', '/v1/jobs/night-aurora/events');
    // Past every deadline of a request, 10 s without a byte included.
    await page.clock.runFor(16_000);
    await fault({ append: { job: 'night-aurora', event: { t: 'progress', done: 1, total: 9, ts: 1765663900, note: 'after 16 s' } } });
    await until(page, () => window.__fx.pushes.some((p) => p.deviceId === 'live-1' && p.msg.type === 'field.event' &&
      p.msg.event.note === 'after 16 s'));
    assert.equal(opens(), opened + 1, 'the same stream, never opened again');
    assert.deepEqual(await page.evaluate(() => window.RT.mobile.openStreams()), ['live-1']);
    assert.deepEqual(await call(page, 'field.unsubscribe', {}, 'live-1'), []);
  });

  test('a refusal whose reason drips past the deadline is a refusal: the night is not said to be maybe queued', async () => {
    const { page } = desk;
    // The daemon's 400 comes at once; its body, a byte a minute.
    await fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'drip', status: 400, body: '{"error":"a night needs a kind"}',
      interval_ms: 60_000 } });
    const heads = desk.heads.filter((h) => h === 'POST /v1/jobs').length;
    const answer = call(page, 'queue.submit', { body: { messages: [] }, request_id: 'slow-refusal' }, 'slow-refusal');
    await headsOf('POST', '/v1/jobs', heads + 1);
    await page.clock.runFor(10_000);
    const [ack] = await answer;
    assert.deepEqual(ack.msg, { type: 'ack', kind: 'queue.submit', ok: false, request_id: 'slow-refusal',
      result: { error: 'The daemon refused this (HTTP 400), and its reason could not be read: ' + STALLED } });
    // A refusal is not kept: the next tap is sent.
    await clearFaults();
    const [queued] = await call(page, 'queue.submit', { body: { kind: 'batch', messages: [] }, request_id: 'slow-refusal' }, 'slow-refusal');
    assert.equal(queued.msg.ok, true);
  });

  test('a deadline that passes while the desk is still getting its token says the desk was too busy, and sends nothing', async () => {
    const { page } = desk;
    const reads = () => (standinLog().match(/^GET \/v1\/library \(/gm) || []).length;
    const before = reads();
    await page.evaluate(() => { window.__fx.holdToken = true; });
    try {
      const answer = call(page, 'content.list', { request_id: 'tok' }, 'token-held');
      await until(page, () => window.__fx.tokenHeld.length > 0);
      await page.clock.runFor(9_999);
      assert.deepEqual(await pushesOf(page, /^token-held$/), [], 'no answer before 10 s');
      await page.clock.runFor(1);
      const [refused] = await answer;
      assert.equal(refused.msg.error, 'The desk was too busy to get the daemon\'s answer within 10 s. Try again.');
    } finally {
      await page.evaluate(() => { window.__fx.holdToken = false; window.__fx.releaseToken(); });
    }
    assert.deepEqual(types(await call(page, 'jobs.read', {}, 'token-back')), ['jobs']);
    assert.equal(reads(), before, 'the read whose deadline passed was never sent');
  });

  test('a daemon that does not answer the desk\'s status read in time is said to be silent in the phone\'s status; an answer, or any other failure, is not', async () => {
    const { page } = desk;
    // The shell's daemon status held past the desk's own 10 s for it.
    const HELD = 'held';
    // What the shell's daemon status does (null: it answers); whether the
    // phone's status then says that the daemon is not answering.
    const rows = [
      [null, false],
      ['veltraned_io: timed out: the daemon did not answer within 10 s', true],
      ['veltraned_io: timed out: the daemon\'s answer stalled for 10 s', true],
      ['veltraned_io: timed out: the daemon\'s answer took longer than 30 s', true],
      ['veltraned_io: timed out: the daemon did not take the request within 10 s', true],
      ['veltraned_io: timed out: the control socket did not take the connection within 5 s', true],
      // Near misses: other failures of the socket, the words cut short or
      // elsewhere in the reason, and the desk's own words from a shell that
      // failed with them.
      ['veltraned_unreachable: sudo systemctl start veltraned (No such file or directory (os error 2))', false],
      ['veltraned_io: Connection reset by peer (os error 104)', false],
      ['veltraned_io: timed out', false],
      ['booting: veltraned_io: timed out: the daemon did not answer within 10 s', false],
      ['The desk\'s shell did not answer rt_daemon_status within 10 s.', false],
      [HELD, true],
    ];
    try {
      for (const [fails, silent] of rows) {
        let answer;
        if (fails === HELD) {
          await page.evaluate(() => { window.__fx.daemonFails = null; window.__fx.holdDaemon = true; });
          answer = call(page, 'status.read', {}, 'status-held');
          await until(page, () => window.__fx.daemonHeld.length > 0);
          await page.clock.runFor(9_999);
          assert.deepEqual(await pushesOf(page, /^status-held$/), [], 'no answer before 10 s');
          await page.clock.runFor(1);
        } else {
          await page.evaluate((f) => { window.__fx.daemonFails = f; }, fails);
          answer = call(page, 'status.read', {}, 'status-failed');
        }
        const [status, ...more] = await answer;
        assert.deepEqual(more, [], String(fails));
        // Everything else as it was: no lanes read are none ready of none.
        const lanes = fails === null ? { racingReady: 2, racingTotal: 3 } : { racingReady: 0, racingTotal: 0 };
        assert.deepEqual(status.msg, {
          type: 'status', host: { cpu: 41.5, gpu: 12, memory: 63.25, thermal: 'fair' }, ...lanes, tokenSpeed: null, privacyMin: null,
          activeJobs: status.msg.activeJobs, daemonUp: true, ...(silent ? { daemonSilent: true } : {}), version: '1.5.1',
        }, String(fails));
        // (The jobs' read of the held row may meet its own deadline on the
        // moved clock.)
        if (fails !== HELD) assert.equal(typeof status.msg.activeJobs, 'number', String(fails));
      }
    } finally {
      await page.evaluate(() => {
        window.__fx.daemonFails = null;
        window.__fx.holdDaemon = false;
        window.__fx.releaseDaemon();
      });
    }
  });

  test('a stream that ends soon after it opens is opened again less and less often, and its event is not sent again', async () => {
    const { page } = desk;
    const opens = () => (standinLog().match(/^GET \/v1\/jobs\/night-aurora\/events\?from=/gm) || []).length;
    // Every stream of the night: one event, then the end. Its id is a place
    // the timeline already gave; or no place at all.
    for (const [name, id] of [['a place already sent', '1'], ['no place', 'x-1']]) {
      await fault({ route: { method: 'GET', path: '/v1/jobs/night-aurora/events', mode: 'body', content_type: 'text/event-stream',
        body: `id: ${id}\ndata: {"t":"again","note":"${name}"}\n\n` } });
      const device = `again-${id}`;
      const opened = opens();
      const from = await page.evaluate(() => window.__fx.pushes.length);
      await call(page, 'field.open', { id: 'night-aurora' }, device);
      await poll(() => opens() > opened, `${name}: the stream`);
      // A minute of the page's time, a second at a time, the network let
      // answer in between (however long it takes, the desk may open the
      // stream at most so often).
      for (let s = 0; s < 60; s++) {
        await page.clock.runFor(1_000);
        await new Promise((r) => setTimeout(r, 20));
      }
      const pushes = await page.evaluate(([d, f]) => window.__fx.pushes.slice(f).filter((p) => p.deviceId === d).map((p) => p.msg), [device, from]);
      const again = pushes.filter((m) => m.type === 'field.event' && m.event.t === 'again');
      const timelines = pushes.filter((m) => m.type === 'field.timeline');
      assert.ok(opens() - opened <= 12, `${name}: opened ${opens() - opened} times in a minute`);
      assert.ok(again.length <= (id === '1' ? 0 : 1), `${name}: the same event sent ${again.length} times`);
      assert.equal(timelines.length, 1, `${name}: the timeline sent ${timelines.length} times`);
      await call(page, 'field.unsubscribe', {}, device);
      await clearFaults();
    }
  });

  test('one phone cannot take every waiting place: another phone\'s request still waits its turn', async () => {
    const { page } = desk;
    const limits = await page.evaluate(() => window.RT.mobile.LIMITS);
    await fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'stall', stall_ms: STALL_MS } });
    await page.evaluate(() => {
      window.__fx.pushes = [];
      for (let i = 0; i < 70; i++) window.RT.mobile.handleMobileCmd('hog', 'jobs.read', {});
      window.RT.mobile.handleMobileCmd('polite', 'jobs.read', {});
    });
    // Four of its reads under way, sixteen waiting for a place; the rest
    // refused at once, as the desk too busy to take them, the polite
    // phone's not among them.
    assert.equal(limits.commandsPerDevice, 4);
    assert.equal(limits.commandsWaitingPerDevice, 16);
    const busy = 70 - limits.commandsPerDevice - limits.commandsWaitingPerDevice;
    await until(page, (n) => window.__fx.pushes.filter((x) => x.deviceId === 'hog').length === n, busy);
    assert.ok((await pushesOf(page, /^hog$/)).every(([, t]) => t === 'desk_busy'));
    assert.deepEqual(await pushesOf(page, /^polite$/), []);
    // At their deadlines every read under way fails and the next ones take
    // their places, the polite phone's with the daemon's silence, not as
    // one too many: the clock moves 5 s at a time until all have answered.
    const got = await clockUntil(page, 'every read failed', () => {
      const p = window.__fx.pushes;
      const hog = p.filter((x) => x.deviceId === 'hog').map((x) => x.msg.reason);
      const polite = p.filter((x) => x.deviceId === 'polite').map((x) => x.msg.reason);
      return hog.length === 70 && polite.length === 1 ? { hog, polite } : null;
    });
    assert.notEqual(got.polite[0], 'desk_busy');
    assert.match(got.polite[0], /^The daemon/);
    assert.equal(got.hog.filter((r) => r === 'desk_busy').length, busy);
    assert.ok(got.hog.filter((r) => r !== 'desk_busy').every((r) => /^The daemon/.test(r)), got.hog.join());
  });
});

describe('the daemon stand-in\'s gates', { skip }, () => {
  test('/exposure/%2e%2e is refused, and every other route wants the token', async () => {
    // A URL parser folds %2e%2e into a step up, so these go over a bare socket.
    for (const p of ['/exposure/%2e%2e/v1/jobs', '/exposure/../v1/jobs', '/exposure/%2E%2E/%2e%2e/etc/passwd']) {
      const reply = await rawGet(p, `authorization: Bearer ${TOKEN}\r\n`);
      assert.match(reply, /^HTTP\/1\.1 404 /, p);
      assert.ok(reply.endsWith('\r\n\r\nnot found'), p);
    }
    for (const p of ['/v1/jobs', '/v1/library', '/v1/jobs/night-aurora/timeline', '/v1/jobs/night-aurora/events',
      '/v1/jobs/night-aurora/attempts/1/artifacts/notes.md', '/v1/library/lib-1/file']) {
      assert.equal((await fetch(base + p)).status, 401, p);
    }
    assert.equal((await fetch(base + '/exposure/field3d.css')).status === 401, false);
  });
});

describe('the pairing card', { skip }, () => {
  test('the vendored encoder is the package\'s file', () => {
    assert.deepEqual(readFileSync(path.join(REPO_ROOT, 'runtime', 'ui', 'vendor', 'qrcode-generator', 'qrcode.js')),
      readFileSync(require.resolve('qrcode-generator')));
  });

  test('the desk page draws the companion URL as a QR code that reads back, and redraws it when the code rotates', async () => {
    const context = await newPhoneContext(browser, { viewport: { width: 900, height: 900 }, isMobile: false });
    const page = await context.newPage();
    await page.clock.install();
    await page.addInitScript(() => {
      let code = 'RT-ABCD-EFGH';
      window.__rotate = (c) => { code = c; };
      window.__store = {};
      const answers = {
        rt_pairing_state: () => ({ code, lan_endpoint: 'http://192.168.1.20:8089', enabled: true, devices: [] }),
        rt_local_runtime_status: () => ({ available: false, error: 'veltraned_unreachable' }),
        rt_app_version: () => '1.5.1',
        'plugin:store|load': () => 1,
        'plugin:store|get': (a) => (a.key in window.__store ? [window.__store[a.key], true] : [null, false]),
        'plugin:store|set': (a) => { window.__store[a.key] = a.value; return null; },
      };
      window.__BRISEL__ = {
        core: { invoke: (n, a) => (answers[n] ? Promise.resolve(answers[n](a || {})) : Promise.reject('Command ' + n + ' not found')) },
        event: { listen: () => Promise.resolve(() => {}) },
      };
    });
    await page.goto(ORIGIN + '/index.html');
    const read = async () => {
      await until(page, () => !document.getElementById('pairing-qr').hidden);
      const img = await page.evaluate(() => {
        const c = document.getElementById('pairing-qr');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
        return { w: c.width, h: c.height, data: Array.from(d.data) };
      });
      return jsQR(Uint8ClampedArray.from(img.data), img.w, img.h)?.data;
    };
    assert.equal(await read(), 'http://192.168.1.20:8089/m?code=RT-ABCD-EFGH');
    assert.equal(await page.textContent('#companion-url'), 'http://192.168.1.20:8089/m?code=RT-ABCD-EFGH');
    await page.evaluate(() => window.__rotate('RT-WXYZ-2345'));
    await page.clock.runFor(5000);
    await until(page, () => document.getElementById('companion-url').textContent.endsWith('RT-WXYZ-2345'));
    assert.equal(await read(), 'http://192.168.1.20:8089/m?code=RT-WXYZ-2345');
    // The five switches, on by default; a change is kept in the store file.
    assert.equal(await page.locator('#phone-scopes input[type=checkbox]:checked').count(), 5);
    await page.click('#phone-scopes input[data-scope="queue.submit"]');
    await until(page, () => window.__store['mobile.scopes'] && window.__store['mobile.scopes']['queue.submit'] === false);
    const dir = process.env.VELTRANE_PAGE_ARTIFACTS;
    if (dir) await page.screenshot({ path: path.join(dir, 'desk-pairing-card.png') });
    await context.close();
  });
});

function rawGet(target, headers = '') {
  const { port } = new URL(base);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), '127.0.0.1');
    let out = '';
    socket.on('data', (d) => { out += d; });
    socket.on('end', () => resolve(out));
    socket.on('error', reject);
    socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n${headers}\r\n`);
  });
}

// The stand-in's file bytes (splitmix64 of the seed and each 8-byte block).
function fileBytes(seed, offset, n) {
  const M = (1n << 64n) - 1n;
  const mix = (x) => {
    x = (x + 0x9e3779b97f4a7c15n) & M;
    x = ((x ^ (x >> 30n)) * 0xbf58476d1ce4e5b9n) & M;
    x = ((x ^ (x >> 27n)) * 0x94d049bb133111ebn) & M;
    return x ^ (x >> 31n);
  };
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++) {
    const at = offset + i;
    const word = mix(seed ^ mix(BigInt(Math.floor(at / 8))));
    out[i] = Number((word >> BigInt((at % 8) * 8)) & 0xffn);
  }
  return out;
}
