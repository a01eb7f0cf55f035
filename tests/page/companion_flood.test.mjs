// The desk's phone companion (runtime/ui/js/engine/mobile/) under phones
// that send more than the desk can do at once: the module in Chromium on a
// test page whose fake native bridge can hold any shell command until the
// test lets it go, and counts how many of each are under way, against the
// stand-in daemon's HTTP API. What a phone's command starts is bounded per
// phone and in all until that work ends, phones take turns, reads that ask
// the same thing share one request, and another phone's command is answered
// before a flooding phone's backlog is through (shown by the order of the
// answers, never by a clock).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  chromiumMissing, companionScriptTags, launchChromium, newPhoneContext, PUSH_PARTS_SCRIPT, serveDeskPage, watchConsole,
} from '../support/chromium.mjs';
import { spawnStandin } from '../support/standin.mjs';

const STANDIN = process.env.VELTRANE_STANDIN;
const skip = chromiumMissing() || (STANDIN ? false : 'VELTRANE_STANDIN is not set');
const TOKEN = 'companion-flood-token';
const BUSY = 'desk_busy';

let ORIGIN;
let pageServer;
let browser;
let standin;
let base;

const jobReads = () => (standin.log().match(/^GET \/v1\/jobs \(/gm) || []).length;

// The fake native bridge: every shell command is recorded with the order in
// which it started; a command named in `hold` waits until the test lets it
// go (`release`), and `busy`/`most` count how many of each are under way
// now and at most. A lane action takes the lane out of the daemon's status,
// so that a status read before it tells from one after it.
const FIXTURE_PAGE = `<!doctype html><html><body><script>${PUSH_PARTS_SCRIPT}</script><script>
(function () {
  var f = window.__fx = {
    seq: 0, pushes: [], starts: [], hold: {}, held: [], busy: {}, most: {},
    daemon: { running: true, lanes: [{ id: 'chat', state: 'ready' }, { id: 'embed', state: 'ready' }] }
  };
  var answers = {
    rt_host_snapshot: function () { return { cpu_percent: 10, gpu_estimated_percent: 1, memory_percent: 20, thermal: 'fair' }; },
    rt_daemon_status: function () { return JSON.parse(JSON.stringify(f.daemon)); },
    rt_app_version: function () { return '1.5.1'; },
    rt_proxy_status: function () { return { status: 'ok', port: 8088 }; },
    rt_proxy_auth_token: function () { return '${TOKEN}'; },
    rt_lane_action: function (a) {
      f.daemon.lanes = f.daemon.lanes.filter(function (l) { return l.id !== a.id; });
      return { ok: true };
    },
    'plugin:store|load': function () { return 7; },
    'plugin:store|get': function () { return [null, false]; },
    'plugin:store|set': function () { return null; }
  };
  // Lets the held commands go: all of them, or those whose arguments match.
  f.release = function (match) {
    var go = f.held.filter(function (h) { return !match || match(h.args); });
    f.held = f.held.filter(function (h) { return go.indexOf(h) === -1; });
    go.forEach(function (h) { h.go(); });
    return go.length;
  };
  // Lets every held command go, round after round (a turn of the page's
  // tasks each), until the given commands have ended or \`rounds\` have
  // passed; answers whether they ended.
  f.releaseUntil = function (promises, rounds) {
    var settled = false;
    Promise.all(promises).then(function () { settled = true; });
    return new Promise(function (resolve) {
      (function next(round) {
        if (settled || round >= rounds) return resolve(settled);
        f.release();
        setTimeout(function () { next(round + 1); }, 0);
      })(0);
    });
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
        f.pushes.push({ seq: ++f.seq, deviceId: args.deviceId, msg: args.msg });
        return Promise.resolve(null);
      }
      f.starts.push({ seq: ++f.seq, name: name, args: args });
      if (!answers[name]) return Promise.reject('Command ' + name + ' not found');
      // The answer is what holds when the command starts.
      var value = answers[name](args);
      f.busy[name] = (f.busy[name] || 0) + 1;
      f.most[name] = Math.max(f.most[name] || 0, f.busy[name]);
      var end = function () { f.busy[name] -= 1; return value; };
      if (!f.hold[name]) return Promise.resolve().then(end);
      return new Promise(function (resolve) {
        f.held.push({ name: name, args: args, go: function () { resolve(end()); } });
      });
    } },
    event: { listen: function () { return Promise.resolve(function () {}); } }
  };
})();
</script>
${companionScriptTags()}
</body></html>`;

async function openDesk() {
  const context = await newPhoneContext(browser);
  const page = await context.newPage();
  const errors = watchConsole(page);
  await page.goto(ORIGIN + '/desk');
  // The desk's request deadlines are not what these tests check (a setting
  // that only the desk page's own script reaches): long enough never to
  // decide an outcome, however slowly the machine works through the flood.
  await page.evaluate((b) => {
    window.RT.mobile.config.daemonBase = b;
    window.RT.mobile.config.deadlines = { head: 600_000, progress: 600_000, total: 600_000 };
  }, base);
  return { page, errors, close: () => context.close() };
}

before(async () => {
  if (skip) return;
  ({ server: pageServer, origin: ORIGIN } = await serveDeskPage({
    '/desk': { body: () => FIXTURE_PAGE, type: 'text/html; charset=utf-8' },
  }));
  standin = await spawnStandin({ token: TOKEN, origin: ORIGIN, prefix: 'companion-flood-' });
  base = standin.base;
  browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
  if (standin) await standin.stop();
  if (pageServer) pageServer.close();
});

describe('the phone companion under a flooding phone', { skip }, () => {
  let desk;
  before(async () => { if (!skip) desk = await openDesk(); });
  after(async () => { if (desk) await desk.close(); });

  test('500 status reads of one phone: one daemon status in flight serves them, and another phone is answered before they are through', async () => {
    const { page } = desk;
    const readsBefore = jobReads();
    const out = await page.evaluate(async () => {
      const f = window.__fx;
      const M = window.RT.mobile;
      f.pushes = [];
      f.most = {};
      f.hold.rt_daemon_status = true;
      const flood = [];
      for (let i = 0; i < 500; i++) flood.push(M.handleMobileCmd('flood', 'status.read', {}));
      const inFlightAtFlood = f.busy.rt_daemon_status || 0;
      const honest = M.handleMobileCmd('honest', 'status.read', {});
      // The daemon answers one status at a time, each as soon as the test
      // lets it, until every command has its answer.
      const settled = await f.releaseUntil([...flood, honest], 5000);
      f.hold.rt_daemon_status = false;
      return { settled, inFlightAtFlood, most: f.most, pushes: f.pushes };
    });
    assert.ok(out.settled, 'every command of both phones was answered');
    // One status request of the daemon at a time, and one of each shell read.
    assert.equal(out.inFlightAtFlood, 1);
    for (const name of ['rt_daemon_status', 'rt_host_snapshot', 'rt_app_version', 'rt_proxy_status']) {
      assert.ok(out.most[name] <= 1, `${name}: ${out.most[name]} at once`);
    }
    // Each of the flood's commands has exactly one answer: its status, or the
    // desk too busy to take it.
    const flood = out.pushes.filter((p) => p.deviceId === 'flood');
    assert.equal(flood.length, 500);
    const statuses = flood.filter((p) => p.msg.type === 'status');
    const refused = flood.filter((p) => p.msg.type === 'error');
    assert.equal(statuses.length + refused.length, 500);
    for (const p of refused) assert.deepEqual(p.msg, { type: 'error', kind: 'status.read', reason: BUSY, request_id: null });
    // Four under way and sixteen waiting; the rest were refused and started
    // nothing (the jobs list was read for no more than the twenty).
    assert.equal(statuses.length, 4 + 16);
    assert.ok(jobReads() - readsBefore <= 4 + 16 + 1, `${jobReads() - readsBefore} reads of the jobs`);
    // The other phone's status came while the flood's were still coming.
    const honest = out.pushes.filter((p) => p.deviceId === 'honest');
    assert.equal(honest.length, 1);
    assert.equal(honest[0].msg.type, 'status');
    const lastOfFlood = Math.max(...statuses.map((p) => p.seq));
    assert.ok(honest[0].seq < lastOfFlood, `the other phone answered at ${honest[0].seq}, the flood done at ${lastOfFlood}`);
    assert.ok(statuses.filter((p) => p.seq > honest[0].seq).length >= 8,
      `${statuses.filter((p) => p.seq > honest[0].seq).length} of the flood's answers after the other phone's`);
    desk.errors.check();
  });

  // A lane action held at the shell keeps its command's place until it ends.
  async function floodLanes(page, sends) {
    return page.evaluate((list) => {
      const f = window.__fx;
      const M = window.RT.mobile;
      f.pushes = [];
      f.starts = [];
      f.most = {};
      f.hold.rt_lane_action = true;
      window.__done = [];
      for (const [device, count] of list) {
        for (let i = 0; i < count; i++) window.__done.push(M.handleMobileCmd(device, 'lane.restart', { id: device + '#' + i }));
      }
      return { busy: f.busy.rt_lane_action || 0, most: f.most.rt_lane_action || 0 };
    }, sends);
  }
  // Lets every held lane action go, one at a time in the order they
  // started, until every command has ended; answers the order in which the
  // lane actions started.
  async function drainLanes(page) {
    return page.evaluate(async () => {
      const f = window.__fx;
      let settled = false;
      Promise.all(window.__done).then(() => { settled = true; });
      for (let round = 0; !settled && round < 20000; round++) {
        const first = f.held.find((h) => h.name === 'rt_lane_action');
        if (first) f.release((a) => a === first.args);
        await new Promise((r) => setTimeout(r, 0));
      }
      f.hold.rt_lane_action = false;
      return { settled, most: f.most.rt_lane_action, order: f.starts.filter((s) => s.name === 'rt_lane_action').map((s) => s.args.id) };
    });
  }
  const refusalsOf = (pushes, device) => pushes.filter((p) => p.deviceId === device && p.msg.type === 'error')
    .map((p) => [p.msg.kind, p.msg.reason, p.msg.request_id]);

  test('the work of phones\' commands: four of one phone and sixteen in all at once, counted until it ends; phones take turns', async () => {
    const { page } = desk;
    // Phones with commands under way fill twelve of the sixteen places, four
    // each: three phones of twenty (waiting with sixteen each). The other
    // four are kept for phones with nothing under way: the fourth phone and
    // a fifth start one each, and wait with the rest.
    const at = await floodLanes(page, [['p0', 20], ['p1', 20], ['p2', 20], ['p3', 17], ['p4', 16]]);
    assert.deepEqual(at, { busy: 14, most: 14 });
    const startedBy = () => page.evaluate(() => {
      const by = {};
      for (const s of window.__fx.starts) if (s.name === 'rt_lane_action') by[s.args.id.split('#')[0]] = (by[s.args.id.split('#')[0]] || 0) + 1;
      return by;
    });
    assert.deepEqual(await startedBy(), { p0: 4, p1: 4, p2: 4, p3: 1, p4: 1 });
    // A sixth phone, with nothing under way, starts at once: the four phones
    // flooding the desk never hold every place.
    await page.evaluate(() => { window.__done.push(window.RT.mobile.handleMobileCmd('late', 'lane.restart', { id: 'late#0' })); });
    assert.deepEqual(await startedBy(), { p0: 4, p1: 4, p2: 4, p3: 1, p4: 1, late: 1 });
    const { settled, most, order } = await drainLanes(page);
    assert.ok(settled);
    assert.equal(most, 15);
    const pushes = await page.evaluate(() => window.__fx.pushes);
    for (const d of ['p0', 'p1', 'p2', 'p3', 'p4', 'late']) assert.deepEqual(refusalsOf(pushes, d), [], d);
    // The places that free up go round the phones that wait: the phone that
    // came last starts within one turn of every phone ahead of it, not after
    // their backlogs; no phone runs more than four at once.
    const late = order.indexOf('late#0');
    assert.ok(late !== -1 && late < 16 + 6, `the late phone started ${late - 16}th of the waiting`);
    assert.ok(order.indexOf('p4#0') < 16 + 5, `p4 started ${order.indexOf('p4#0') - 16}th of the waiting`);
    assert.equal(order.length, 3 * 20 + 17 + 16 + 1);
    desk.errors.check();
  });

  test('waiting places: sixteen of one phone and 128 in all; past them the phone is told the desk is busy', async () => {
    const { page } = desk;
    // One phone at its limit (4 under way, 16 waiting), one a command past it.
    await floodLanes(page, [['full', 20], ['past', 21]]);
    let pushes = await page.evaluate(() => window.__fx.pushes);
    assert.deepEqual(refusalsOf(pushes, 'full'), []);
    assert.deepEqual(refusalsOf(pushes, 'past'), [['lane.restart', BUSY, null]]);
    assert.ok((await drainLanes(page)).settled);

    // 128 waiting in all, none refused: three phones of twenty take twelve
    // places and wait with sixteen each; four more take one place each and
    // wait with sixteen, and the last waits with sixteen.
    const fill = [['w0', 20], ['w1', 20], ['w2', 20], ['w3', 17], ['w4', 17], ['w5', 17], ['w6', 17], ['w7', 16]];
    await floodLanes(page, fill);
    pushes = await page.evaluate(() => window.__fx.pushes);
    for (const [d] of fill) assert.deepEqual(refusalsOf(pushes, d), [], d);
    // One more of a phone that holds the most waits no longer: it is told.
    // A new phone's command takes a place: the phone holding the most gives
    // up its newest, and is told.
    const more = await page.evaluate(() => {
      const M = window.RT.mobile;
      const f = window.__fx;
      const from = f.pushes.length;
      window.__done.push(M.handleMobileCmd('w7', 'lane.restart', { request_id: 'over', id: 'w7#16' }));
      window.__done.push(M.handleMobileCmd('newcomer', 'lane.restart', { request_id: 'new', id: 'newcomer#0' }));
      return f.pushes.slice(from).map((p) => [p.deviceId, p.msg.kind, p.msg.reason, p.msg.request_id]);
    });
    assert.equal(more.length, 2);
    assert.deepEqual(more[0], ['w7', 'lane.restart', BUSY, 'over']);
    assert.equal(more[1][2], BUSY);
    assert.ok(['w0', 'w1', 'w2', 'w3', 'w4', 'w5', 'w6', 'w7'].includes(more[1][0]), more[1][0]);
    const { settled, order } = await drainLanes(page);
    assert.ok(settled);
    assert.ok(order.includes('newcomer#0'));
    desk.errors.check();
  });

  test('reads shared by phones: the daemon\'s jobs read once for three phones asking at once, and again after a write', async () => {
    const { page } = desk;
    const before = jobReads();
    const pushes = await page.evaluate(async () => {
      const M = window.RT.mobile;
      window.__fx.pushes = [];
      await Promise.all(['r1', 'r2', 'r3'].map((d) => M.handleMobileCmd(d, 'jobs.read', {})));
      return window.__fx.pushes.map((p) => [p.deviceId, p.msg.type]);
    });
    assert.deepEqual(pushes.sort(), [['r1', 'jobs'], ['r2', 'jobs'], ['r3', 'jobs']]);
    assert.equal(jobReads() - before, 1, 'one request for three phones');
    // A pause, then its phone's jobs: read after the pause, whatever read
    // was under way when it asked.
    const posts = () => (standin.log().match(/^POST \/v1\/jobs\/night-harbor\/pause \(/gm) || []).length;
    const paused = posts();
    const mid = jobReads();
    const statuses = await page.evaluate(async () => {
      const M = window.RT.mobile;
      window.__fx.pushes = [];
      await Promise.all([M.handleMobileCmd('r4', 'jobs.read', {}), M.handleMobileCmd('w', 'job.pause', { id: 'night-harbor' })]);
      return window.__fx.pushes.map((p) => [p.deviceId, p.msg.jobs.find((j) => j.id === 'night-harbor').status]);
    });
    assert.equal(posts() - paused, 1);
    assert.deepEqual(statuses.find(([d]) => d === 'w'), ['w', 'paused']);
    assert.equal(jobReads() - mid, 2, 'the read under way, and one after the pause');
    await page.evaluate(() => window.RT.mobile.handleMobileCmd('w', 'job.resume', { id: 'night-harbor' }));
    desk.errors.check();
  });

  test('a shell command that never answers: each read of it ends at the desk\'s own deadline, the phone\'s places come back, and it is asked once', async () => {
    const { page } = desk;
    const out = await page.evaluate(async () => {
      const f = window.__fx;
      const M = window.RT.mobile;
      f.pushes = [];
      f.starts = [];
      // The deadline under test, shortened; the daemon's status never comes.
      M.config.deadlines = { ...M.config.deadlines, shell: 300 };
      f.hold.rt_daemon_status = true;
      try {
        // Five reads of one phone: four take its places, one waits for them.
        await Promise.all(Array.from({ length: 5 }, () => M.handleMobileCmd('hung', 'status.read', {})));
        const work = M.work();
        // Still not answered: a read now ends at its deadline too, and the
        // shell is not asked again meanwhile.
        await M.handleMobileCmd('hung', 'status.read', {});
        return {
          statuses: f.pushes.filter((p) => p.deviceId === 'hung' && p.msg.type === 'status')
            .map((p) => [p.msg.racingTotal, p.msg.activeJobs, p.msg.daemonSilent]),
          work,
          asked: f.starts.filter((s) => s.name === 'rt_daemon_status').length,
        };
      } finally {
        f.hold.rt_daemon_status = false;
        f.release();
        delete M.config.deadlines.shell;
      }
    });
    // Each answered without the daemon's lanes, with everything else, and
    // says that the daemon is not answering.
    assert.deepEqual(out.statuses, Array(6).fill([0, 2, true]));
    assert.deepEqual(out.work, {});
    assert.equal(out.asked, 1);
    desk.errors.check();
  });

  test('reads shared by phones: one under way serves every read, and a read after a write waits for one that starts after it', async () => {
    const { page } = desk;
    const out = await page.evaluate(async () => {
      const f = window.__fx;
      const M = window.RT.mobile;
      f.pushes = [];
      f.starts = [];
      f.most = {};
      f.daemon.lanes = [{ id: 'chat', state: 'ready' }, { id: 'embed', state: 'ready' }];
      f.hold.rt_daemon_status = true;
      f.hold.rt_lane_action = true;
      const tick = () => new Promise((r) => setTimeout(r, 0));
      // Three phones read the status while one status request is under way.
      const reads = ['a', 'b', 'c'].map((d) => M.handleMobileCmd(d, 'status.read', {}));
      // A fourth restarts a lane (the daemon's status changes), then its
      // status comes from a request made after the restart: the restart
      // ends, and the status is asked, while the first request is still
      // under way.
      const write = M.handleMobileCmd('w', 'lane.restart', { id: 'embed' });
      for (let round = 0; round < 1000 && !f.held.some((h) => h.name === 'rt_lane_action'); round++) await tick();
      f.release((a) => a.id === 'embed' && a.action === 'restart');
      f.hold.rt_lane_action = false;
      for (let round = 0; round < 10; round++) await tick();
      const pendingWhenAsked = f.held.filter((h) => h.name === 'rt_daemon_status').length;
      const settled = await f.releaseUntil([...reads, write], 1000);
      f.hold.rt_daemon_status = false;
      return {
        settled,
        pendingWhenAsked,
        most: f.most.rt_daemon_status,
        statusCalls: f.starts.filter((s) => s.name === 'rt_daemon_status').length,
        totals: Object.fromEntries(f.pushes.map((p) => [p.deviceId, p.msg.racingTotal])),
      };
    });
    assert.ok(out.settled);
    // The first status request was still under way when the writer asked.
    assert.equal(out.pendingWhenAsked, 1);
    assert.equal(out.most, 1);
    assert.equal(out.statusCalls, 2);
    // The readers saw both lanes; the writer its lane gone.
    assert.deepEqual(out.totals, { a: 2, b: 2, c: 2, w: 1 });
    desk.errors.check();
  });
});

describe('waiting places shared by address', { skip }, () => {
  let desk;
  before(async () => { if (!skip) desk = await openDesk(); });
  after(async () => { if (desk) await desk.close(); });

  test('eight ids of one address hold every waiting place: a phone of another address waits up to its own bound, the address gives way', async () => {
    const { page } = desk;
    const out = await page.evaluate(async () => {
      const f = window.__fx;
      const M = window.RT.mobile;
      f.pushes = [];
      f.hold.rt_lane_action = true;
      const done = [];
      const send = (address, device, i) => done.push(M.handleMobileCmd(device, 'lane.restart', { id: `${device}#${i}` }, address));
      // One address, eight ids of twenty commands each: eight under way (the
      // address's bound), sixteen waiting of each id (every waiting place),
      // the rest told the desk is busy.
      for (let d = 0; d < 8; d++) for (let i = 0; i < 20; i++) send('198.51.100.7', `a${d}`, i);
      // Eight phones of their own take the other places under way.
      for (let d = 0; d < 8; d++) send(undefined, `single-${d}`, 0);
      const before = { work: M.work(), refusedA: f.pushes.filter((p) => /^a\d$/.test(p.deviceId)).length };
      // A phone of another address: each of its commands must wait; each
      // takes the newest waiting place of the address holding the most.
      for (let i = 0; i < 17; i++) send('203.0.113.7', 'b', i);
      const refusals = f.pushes.filter((p) => p.msg.reason === 'desk_busy').map((p) => p.deviceId);
      const work = M.work();
      const settled = await f.releaseUntil(done, 20000);
      f.hold.rt_lane_action = false;
      return { before, refusals, work, settled };
    });
    // The commands under way (`running`) or waiting of the phones whose ids match.
    const count = (w, re, key) => Object.entries(w).filter(([d]) => re.test(d)).reduce((n, [, v]) => n + v[key], 0);
    assert.equal(count(out.before.work, /^a\d$/, 'running'), 8);
    assert.equal(count(out.before.work, /^a\d$/, 'waiting'), 128);
    assert.equal(count(out.before.work, /^single-/, 'running'), 8);
    assert.equal(out.before.refusedA, 6 * 4);
    // The other address's phone waits with sixteen, its own bound; only its
    // seventeenth is refused, and the address gave up sixteen places.
    assert.deepEqual(out.work.b, { running: 0, waiting: 16 });
    assert.equal(out.refusals.filter((d) => d === 'b').length, 1);
    assert.equal(out.refusals.filter((d) => /^a\d$/.test(d)).length, 6 * 4 + 16);
    assert.equal(count(out.work, /^a\d$/, 'waiting'), 128 - 16);
    assert.ok(out.settled);
    desk.errors.check();
  });

  // When every waiting place is taken, the address waiting with the most
  // gives one up only to an address that waits with at least two fewer: to
  // one with a single fewer it would only swap which of the two waits with
  // more, and its own command would be refused in turn. Every place under
  // way is held by a phone of its own; one address waits with 64 or 65 (its
  // phones sixteen each), another with 63, a third with what is left of 128.
  for (const row of [
    { what: 'with just one fewer is refused', most: 64, third: 1, refused: 'b3' },
    { what: 'with two fewer takes the newest place of the one with the most', most: 65, third: 0, refused: 'a3' },
  ]) {
    test(`every waiting place taken, an address that waits ${row.what}`, async () => {
      const { page } = desk;
      const out = await page.evaluate(async (r) => {
        const f = window.__fx;
        const M = window.RT.mobile;
        f.pushes = [];
        f.hold.rt_lane_action = true;
        const done = [];
        const send = (address, device, n) => {
          for (let i = 0; i < n; i++) done.push(M.handleMobileCmd(device, 'lane.restart', { id: `${device}#${i}` }, address));
        };
        for (let d = 0; d < 16; d++) send(undefined, `own-${d}`, 1);
        for (let d = 0, left = r.most; left > 0; d++, left -= 16) send('198.51.100.8', `a${d}`, Math.min(16, left));
        for (let d = 0, left = 63; left > 0; d++, left -= 16) send('203.0.113.8', `b${d}`, Math.min(16, left));
        send('192.0.2.8', 'c0', r.third);
        const before = { work: M.work(), refused: f.pushes.length };
        // The second address asks once more, from its phone with room.
        send('203.0.113.8', 'b3', 1);
        const refusals = f.pushes.filter((p) => p.msg.reason === 'desk_busy').map((p) => p.deviceId);
        const work = M.work();
        const settled = await f.releaseUntil(done, 20000);
        f.hold.rt_lane_action = false;
        return { before, refusals, work, settled };
      }, row);
      const count = (w, re, key) => Object.entries(w).filter(([d]) => re.test(d)).reduce((n, [, v]) => n + v[key], 0);
      assert.equal(count(out.before.work, /^own-/, 'running'), 16);
      assert.equal(count(out.before.work, /^a\d$/, 'waiting'), row.most);
      assert.equal(count(out.before.work, /^b\d$/, 'waiting'), 63);
      assert.equal(out.before.refused, 0);
      assert.deepEqual(out.refusals, [row.refused]);
      assert.equal(count(out.work, /^a\d$/, 'waiting'), row.refused === 'a3' ? row.most - 1 : row.most);
      assert.equal(count(out.work, /^b\d$/, 'waiting'), row.refused === 'a3' ? 64 : 63);
      assert.ok(out.settled);
      desk.errors.check();
    });
  }
});
