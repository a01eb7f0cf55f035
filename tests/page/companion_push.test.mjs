// The desk's phone companion (runtime/ui/js/engine/mobile/) as it hands its
// answers to the shell: the module in Chromium on a test page whose fake
// native bridge holds every `rt_mobile_push` until the test answers it (or
// fails it, or never answers). What the shell is handed at once stays within
// the line's budgets whatever many phones' answers are made together; each
// phone's answers go in the order they were made; a phone that has gone takes
// its waiting answers with it; a push that fails or that the shell never
// answers gives its place back; and a small answer never waits behind
// another phone's big ones. Every order is shown by what the shell was
// handed before what, never by a clock.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  chromiumMissing, companionScriptTags, launchChromium, newPhoneContext, serveDeskPage, watchConsole,
} from '../support/chromium.mjs';
import { until } from '../support/mock_desk.mjs';

const skip = chromiumMissing();

let ORIGIN;
let pageServer;
let browser;

// The fake native bridge: every push is held (`f.held`, in the order the
// shell was handed them) until the test answers it (`answer`), fails it
// (`fail`) or lets it hang; every push made (`f.made`) keeps what it
// resolved with. `make(n)` is a message whose JSON text is n characters.
const FIXTURE_PAGE = `<!doctype html><html><body><script>
(function () {
  var f = window.__fx = { seq: 0, handed: [], held: [], made: [], listeners: {} };
  var answers = {
    'plugin:store|load': function () { return 7; },
    'plugin:store|get': function () { return [null, false]; },
    'plugin:store|set': function () { return null; }
  };
  f.emit = function (name, payload) {
    (f.listeners[name] || []).forEach(function (fn) { fn({ event: name, payload: payload }); });
  };
  f.make = function (n, tag) {
    var shell = { type: 'content.result', tag: tag, s: '' };
    shell.s = 'x'.repeat(n - JSON.stringify(shell).length);
    return shell;
  };
  // Pushes \`tag\` to a phone as a message of n characters.
  f.push = function (deviceId, n, tag) {
    var made = { deviceId: deviceId, tag: tag, n: n, result: undefined };
    f.made.push(made);
    window.RT.mobile.internals.push(deviceId, f.make(n, tag)).then(function (ok) { made.result = ok; });
  };
  f.settle = function (tag, how) {
    var at = f.held.findIndex(function (h) { return h.tag === tag; });
    if (at === -1) throw new Error('no push of ' + tag + ' is held');
    var h = f.held.splice(at, 1)[0];
    if (how === 'fail') h.reject('not_paired');
    else h.resolve(null);
  };
  // The tags of the pushes held now, and the characters they hold.
  f.inFlight = function () {
    return { tags: f.held.map(function (h) { return h.tag; }),
      chars: f.held.reduce(function (n, h) { return n + h.chars; }, 0) };
  };
  f.result = function (tag) {
    var m = f.made.find(function (x) { return x.tag === tag; });
    return m ? m.result : 'never made';
  };
  window.__BRISEL__ = {
    core: { invoke: function (name, args) {
      if (name === 'rt_mobile_push') {
        return new Promise(function (resolve, reject) {
          var h = { seq: ++f.seq, deviceId: args.deviceId, tag: args.msg.tag, chars: JSON.stringify(args.msg).length,
            resolve: resolve, reject: reject };
          f.handed.push({ seq: h.seq, deviceId: h.deviceId, tag: h.tag });
          f.held.push(h);
        });
      }
      if (!answers[name]) return Promise.reject('Command ' + name + ' not found');
      return Promise.resolve(answers[name](args));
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

before(async () => {
  if (skip) return;
  ({ server: pageServer, origin: ORIGIN } = await serveDeskPage({
    '/desk': { body: () => FIXTURE_PAGE, type: 'text/html; charset=utf-8' },
  }));
  browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
  if (pageServer) pageServer.close();
});

// A desk page of its own, whose phones `phones` are there (each has sent a
// command); `shellMs` shortens the desk's deadline on the shell.
async function openDesk(phones, shellMs) {
  const context = await newPhoneContext(browser);
  const page = await context.newPage();
  const errors = watchConsole(page);
  await page.goto(ORIGIN + '/desk');
  const limits = await page.evaluate(async ([ids, ms]) => {
    const M = window.RT.mobile;
    M.config.deadlines = { head: 600_000, progress: 600_000, total: 600_000, shell: ms || 600_000 };
    window.RT.initMobileReflex();
    for (const id of ids) await M.handleMobileCmd(id, 'heartbeat', {}, '10.0.0.' + (ids.indexOf(id) + 1));
    return { big: M.LIMITS.pushBytes, small: M.LIMITS.smallPush, smalls: M.LIMITS.smallPushBytes };
  }, [phones, shellMs]);
  return { page, errors, limits, close: () => context.close() };
}

const push = (page, device, n, tag) => page.evaluate(([d, c, t]) => window.__fx.push(d, c, t), [device, n, tag]);
const settle = (page, tag, how = 'ok') => page.evaluate(([t, h]) => window.__fx.settle(t, h), [tag, how]);
const inFlight = (page) => page.evaluate(() => window.__fx.inFlight());
const handed = (page) => page.evaluate(() => window.__fx.handed.map((h) => h.tag));
const result = (page, tag) => page.evaluate((t) => window.__fx.result(t), tag);
const gone = (page, device) => page.evaluate((d) => window.__fx.emit('rt://mobile-gone', { device_id: d, reason: 'evicted' }), device);
// Waits until the shell has been handed a push of `tag`.
const handedOver = (page, tag) => until(page, (t) => window.__fx.handed.some((h) => h.tag === t), tag);
// Waits until the push of `tag` has resolved; answers what with.
const resolved = (page, tag) => until(page, (t) => {
  const r = window.__fx.result(t);
  return r === undefined ? false : { r };
}, tag).then((x) => x.r);
// Lets every task and timer due now run: whatever the line would start
// on its own has started.
const settleDown = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

describe('the line of pushes', { skip }, () => {
  let desk;
  afterEach(async () => {
    if (desk) {
      desk.errors.check();
      await desk.close();
    }
    desk = null;
  });

  test('big answers made together: the shell is handed at most the budget of them at once, the oldest first', async () => {
    // [sizes of the answers made at once as fractions of the budget, plus
    //  characters; those handed over at once]
    const rows = [
      // Just inside: two halves fill the budget.
      { sizes: [[0.5, 0], [0.5, 0], [0.5, 0]], first: ['a0', 'a1'] },
      // Just outside: a half and a character more wait for the first.
      { sizes: [[0.5, 0], [0.5, 1], [0.5, 0]], first: ['a0'] },
      // A later answer that would fit does not pass an older one that waits.
      { sizes: [[0.5, 0], [0.5, 1], [0, 300 * 1024]], first: ['a0'] },
      // One answer over the budget goes alone.
      { sizes: [[1, 1], [0, 300 * 1024]], first: ['a0'] },
    ];
    for (const row of rows) {
      desk = await openDesk(row.sizes.map((_, i) => 'p' + i));
      const { page, limits } = desk;
      const tags = row.sizes.map((_, i) => 'a' + i);
      for (let i = 0; i < row.sizes.length; i++) {
        await push(page, 'p' + i, Math.floor(limits.big * row.sizes[i][0]) + row.sizes[i][1], tags[i]);
      }
      await settleDown(page);
      assert.deepEqual((await inFlight(page)).tags, row.first, JSON.stringify(row.sizes));
      // Each answered in turn lets the next go, in the order they were made.
      for (const t of tags) {
        await handedOver(page, t);
        await settle(page, t);
        assert.equal(await resolved(page, t), true);
      }
      assert.deepEqual(await handed(page), tags);
      desk.errors.check();
      await desk.close();
      desk = null;
    }
  });

  test('a phone\'s answers reach the shell in the order they were made; a small one of another phone does not wait behind big ones', async () => {
    desk = await openDesk(['p1', 'p2', 'p3']);
    const { page, limits } = desk;
    await push(page, 'p1', limits.big - 100, 'p1 big');
    await push(page, 'p2', limits.big / 2, 'p2 big');
    await push(page, 'p2', 500, 'p2 status');
    await push(page, 'p3', 500, 'p3 status');
    await push(page, 'p3', limits.small, 'p3 jobs');
    await settleDown(page);
    // p2's status waits behind p2's own big answer; p3's go at once.
    assert.deepEqual((await inFlight(page)).tags, ['p1 big', 'p3 status', 'p3 jobs']);
    await settle(page, 'p1 big');
    await handedOver(page, 'p2 status');
    assert.deepEqual(await handed(page), ['p1 big', 'p3 status', 'p3 jobs', 'p2 big', 'p2 status']);
  });

  test('small answers: one just over the size waits behind the big ones, and small ones in flight stay within their own budget', async () => {
    const fill = 16;
    const phones = ['p1', 'p2', 'p3'];
    for (let i = 0; i <= fill; i++) phones.push('p4-' + i);
    desk = await openDesk(phones);
    const { page, limits } = desk;
    assert.equal(limits.smalls / limits.small, fill);
    await push(page, 'p1', limits.big - 100, 'p1 big');
    await push(page, 'p2', limits.big / 2, 'p2 big');
    await push(page, 'p3', limits.small + 1, 'p3 over');
    for (let i = 0; i <= fill; i++) await push(page, 'p4-' + i, limits.small, 's' + i);
    await settleDown(page);
    const now = await inFlight(page);
    // Just inside: `fill` small ones fill their budget; just outside: one more waits.
    assert.deepEqual(now.tags.filter((t) => t.startsWith('s')), Array.from({ length: fill }, (_, i) => 's' + i));
    assert.ok(!now.tags.includes('p3 over'), 'an answer just over the small size waited behind the big ones');
    await settle(page, 's0');
    await handedOver(page, 's' + fill);
    assert.ok(!(await inFlight(page)).tags.includes('p3 over'));
  });

  test('a phone that has gone takes its waiting answers with it: they resolve false, nothing is handed over, and the line goes on', async () => {
    desk = await openDesk(['p1', 'p2', 'p3']);
    const { page, limits } = desk;
    await push(page, 'p1', limits.big / 2, 'p1 big');
    await push(page, 'p2', limits.big / 2 + 1, 'p2 big');
    await push(page, 'p2', 500, 'p2 status');
    await push(page, 'p3', limits.big / 2, 'p3 big');
    await settleDown(page);
    assert.deepEqual((await inFlight(page)).tags, ['p1 big']);
    await gone(page, 'p2');
    assert.equal(await resolved(page, 'p2 big'), false);
    assert.equal(await resolved(page, 'p2 status'), false);
    // p3's answer goes at once, beside p1's: the budget holds both.
    await handedOver(page, 'p3 big');
    await settle(page, 'p1 big');
    await settle(page, 'p3 big');
    await settleDown(page);
    assert.deepEqual(await handed(page), ['p1 big', 'p3 big']);
    // A push made for a phone that has gone is not made at all.
    await push(page, 'p2', 500, 'p2 late');
    assert.equal(await resolved(page, 'p2 late'), false);
  });

  test('a push that fails, or that the shell never answers, gives its place back: the next goes, within the shell\'s deadline', async () => {
    for (const how of ['fail', 'never']) {
      desk = await openDesk(['p1', 'p2'], 1500);
      const { page, limits } = desk;
      await push(page, 'p1', limits.big - 100, 'p1 big');
      await push(page, 'p2', limits.big / 2, 'p2 big');
      await settleDown(page);
      assert.deepEqual((await inFlight(page)).tags, ['p1 big'], how);
      if (how === 'fail') await settle(page, 'p1 big', 'fail');
      assert.equal(await resolved(page, 'p1 big'), false, how);
      await handedOver(page, 'p2 big');
      await settle(page, 'p2 big');
      assert.equal(await resolved(page, 'p2 big'), true, how);
      desk.errors.check();
      await desk.close();
      desk = null;
    }
  });
});
