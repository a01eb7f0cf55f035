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
  chromiumMissing, companionScriptTags, launchChromium, newPhoneContext, PUSH_PARTS_SCRIPT, serveDeskPage, watchConsole,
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
// A big answer is handed over in parts (`rt_mobile_push_part`): the shell is
// handed it with its first part and holds it from its last; `f.parts` keeps
// every part.
const FIXTURE_PAGE = `<!doctype html><html><body><script>${PUSH_PARTS_SCRIPT}</script><script>
(function () {
  var f = window.__fx = { seq: 0, handed: [], held: [], made: [], parts: [], listeners: {} };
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
  // A message whose JSON text is \`bytes\` bytes of UTF-8, as many of it as
  // can be \`unit\` (a text of \`unitBytes\` bytes in JSON), the rest "x".
  f.makeBytes = function (bytes, tag, unit, unitBytes) {
    var shell = { type: 'content.result', tag: tag, s: '' };
    var room = bytes - JSON.stringify(shell).length;
    var units = Math.floor(room / unitBytes);
    shell.s = unit.repeat(units) + 'x'.repeat(room - units * unitBytes);
    return shell;
  };
  // Pushes \`tag\` to a phone as a message of n characters, or as \`msg\`,
  // with the stand-in \`standIn\` if one is given.
  f.push = function (deviceId, n, tag, msg, standIn) {
    var made = { deviceId: deviceId, tag: tag, n: n, result: undefined };
    f.made.push(made);
    window.RT.mobile.internals.push(deviceId, msg || f.make(n, tag), standIn).then(function (ok) { made.result = ok; });
  };
  // With \`holdParts\` set, every part of a big answer but its last is held
  // as well (\`heldParts\`) until \`releasePart\` lets the oldest go, or fails it.
  f.holdParts = false;
  f.heldParts = [];
  f.releasePart = function (how) {
    var p = f.heldParts.shift();
    if (!p) throw new Error('no part is held');
    p.go(how);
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
  // A push held until the test settles it.
  function hold(deviceId, msg, standIn) {
    return new Promise(function (resolve, reject) {
      f.held.push({ deviceId: deviceId, tag: msg.tag, chars: JSON.stringify(msg).length, standIn: standIn,
        resolve: resolve, reject: reject });
    });
  }
  window.__BRISEL__ = {
    core: { invoke: function (name, args) {
      if (name === 'rt_mobile_push') {
        f.handed.push({ seq: ++f.seq, deviceId: args.deviceId, tag: args.msg.tag, parts: 0 });
        return hold(args.deviceId, args.msg, args.standIn);
      }
      // A big answer is handed over with its first part, and held with its
      // last; \`f.parts\` keeps each part.
      if (name === 'rt_mobile_push_part') {
        if (args.index === 0) {
          var tag = /"tag":"([^"]*)"/.exec(args.part);
          f.handed.push({ seq: ++f.seq, deviceId: args.deviceId, tag: tag ? tag[1] : null, parts: 0 });
        }
        var mine = f.handed.filter(function (h) { return h.deviceId === args.deviceId; }).pop();
        mine.parts += 1;
        f.parts.push({ tag: mine.tag, part: args.part, last: args.last, standIn: args.standIn });
        var take = function () {
          return window.__pushParts(args, function (whole) { return hold(whole.deviceId, whole.msg, whole.standIn); });
        };
        if (!f.holdParts || args.last) return take();
        return new Promise(function (resolve, reject) {
          f.heldParts.push({ go: function (how) { if (how === 'fail') reject('refused'); else resolve(take()); } });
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
// Waits until the shell has been handed a push of `tag` (a big one: all its
// parts, so that the shell holds it).
const handedOver = (page, tag) => until(page, (t) => window.__fx.handed.some((h) => h.tag === t) &&
  (window.__fx.held.some((h) => h.tag === t) || window.__fx.result(t) !== undefined), tag);
// Waits until the push of `tag` has resolved; answers what with.
const resolved = (page, tag) => until(page, (t) => {
  const r = window.__fx.result(t);
  return r === undefined ? false : { r };
}, tag).then((x) => x.r);
// Lets every task and timer due now run: whatever the line would start
// on its own has started.
const settleDown = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
// The parts handed over so far: of each, its answer's tag, its length, and
// whether it was the last.
const partsSoFar = (page) => page.evaluate(() => window.__fx.parts.map((p) => ({ tag: p.tag, chars: p.part.length, last: p.last })));
const MIB = 1048576;

// The desk page a test opened: whatever it left open is checked and closed
// after it.
let desk = null;
async function closeDesk() {
  if (desk) {
    desk.errors.check();
    await desk.close();
  }
  desk = null;
}

describe('the line of pushes', { skip }, () => {
  afterEach(closeDesk);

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
    // A big answer goes in parts and is queued only with its last: nothing
    // of its phone goes while the shell holds it.
    await handedOver(page, 'p2 big');
    await settleDown(page);
    assert.deepEqual((await inFlight(page)).tags, ['p3 status', 'p3 jobs', 'p2 big']);
    await settle(page, 'p2 big');
    await handedOver(page, 'p2 status');
    assert.deepEqual(await handed(page), ['p1 big', 'p3 status', 'p3 jobs', 'p2 big', 'p2 status']);
    // Nor does a big answer go while a small one of its phone is with the
    // shell; once that one is taken, it goes, and the phone's next big one
    // after it.
    await push(page, 'p2', limits.big / 4, 'p2 big 2');
    await push(page, 'p2', limits.big / 4, 'p2 big 3');
    await settleDown(page);
    assert.ok(!(await handed(page)).includes('p2 big 2'), 'a big answer went while its phone\'s small one was held');
    await settle(page, 'p2 status');
    await handedOver(page, 'p2 big 2');
    await settle(page, 'p2 big 2');
    await handedOver(page, 'p2 big 3');
    assert.deepEqual((await handed(page)).slice(-3), ['p2 status', 'p2 big 2', 'p2 big 3']);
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

// A big answer is handed to the shell in parts, each a call of its own.
describe('big answers in parts', { skip }, () => {
  afterEach(closeDesk);

  test('a big answer goes in parts of at most 1,048,576 characters, and other phones\' answers go between them', async () => {
    desk = await openDesk(['p1', 'p2', 'p3']);
    const { page } = desk;
    await page.evaluate(() => { window.__fx.holdParts = true; });
    // 2.5 Mi characters of JSON text: three parts.
    await push(page, 'p1', 2.5 * MIB, 'p1 big');
    await until(page, () => window.__fx.heldParts.length === 1);
    // While the first part is with the shell, another phone's answers go.
    await push(page, 'p2', 500, 'p2 status');
    await push(page, 'p3', 1.25 * MIB, 'p3 big');
    await handedOver(page, 'p2 status');
    await until(page, () => window.__fx.heldParts.length === 2);
    assert.deepEqual(await handed(page), ['p1 big', 'p2 status', 'p3 big']);
    // Part after part, each once the one before was taken.
    assert.deepEqual(await partsSoFar(page), [
      { tag: 'p1 big', chars: MIB, last: false }, { tag: 'p3 big', chars: MIB, last: false },
    ]);
    await page.evaluate(() => window.__fx.releasePart());
    await until(page, () => window.__fx.heldParts.length === 2);
    await page.evaluate(() => { window.__fx.holdParts = false; window.__fx.releasePart(); window.__fx.releasePart(); });
    await handedOver(page, 'p1 big');
    await handedOver(page, 'p3 big');
    const parts = await partsSoFar(page);
    assert.deepEqual(parts.filter((p) => p.tag === 'p1 big').map((p) => [p.chars, p.last]),
      [[MIB, false], [MIB, false], [MIB / 2, true]]);
    assert.deepEqual(parts.filter((p) => p.tag === 'p3 big').map((p) => [p.chars, p.last]), [[MIB, false], [MIB / 4, true]]);
    // The parts together are the answer's JSON text.
    assert.equal(await page.evaluate(() => {
      const f = window.__fx;
      return f.parts.filter((p) => p.tag === 'p1 big').map((p) => p.part).join('') ===
        JSON.stringify(f.make(2.5 * 1048576, 'p1 big'));
    }), true);
    for (const t of ['p1 big', 'p2 status', 'p3 big']) {
      await settle(page, t);
      assert.equal(await resolved(page, t), true, t);
    }
  });

  test('a part never ends between the two halves of a character', async () => {
    // The JSON text {"tag":"pair","s":"xx…x😀x…x"} with the pair's first half
    // at `at`: [at, the first part's length].
    const rows = [
      [MIB - 1, MIB - 1],  // the pair would straddle the end of the part
      [MIB - 2, MIB],      // the pair ends the part
      [MIB, MIB],          // the pair starts the next
    ];
    for (const [at, first] of rows) {
      desk = await openDesk(['p1']);
      const { page } = desk;
      const length = await page.evaluate((a) => {
        const head = JSON.stringify({ tag: 'pair', s: '' }).length - 2;
        const m = { tag: 'pair', s: 'x'.repeat(a - head) + '\u{1F600}' + 'x'.repeat(1000) };
        window.__fx.push('p1', 0, 'pair', m);
        return JSON.stringify(m).length;
      }, at);
      await handedOver(page, 'pair');
      assert.deepEqual((await partsSoFar(page)).map((p) => p.chars), [first, length - first], String(at));
      desk.errors.check();
      await desk.close();
      desk = null;
    }
  });
  test('the line counts the bytes (UTF-8) of an answer\'s JSON text: an answer over 256 KiB of them goes in parts', async () => {
    // [what the text is made of, the bytes each is in JSON]
    const units = [['x', 1], ['é', 2], ['€', 3], ['\u{1F600}', 4], ['\n', 2], ['"', 2], ['\u0001', 6], ['\ud800', 6]];
    const phones = units.flatMap((_, i) => ['in' + i, 'out' + i]);
    desk = await openDesk(phones);
    const { page } = desk;
    const made = await page.evaluate(([list, small]) => {
      const f = window.__fx;
      return list.map(([unit, bytes], i) => [['in' + i, small], ['out' + i, small + 1]].map(([device, n]) => {
        const m = f.makeBytes(n, device, unit, bytes);
        f.push(device, 0, device, m);
        return new TextEncoder().encode(JSON.stringify(m)).length;
      }));
    }, [units, 256 * 1024]);
    // The messages are as long as asked (lone halves of pairs are written
    // as escapes, so their text is plain).
    assert.deepEqual(made, units.map(() => [256 * 1024, 256 * 1024 + 1]));
    for (const device of phones) await handedOver(page, device);
    const how = await page.evaluate(() => Object.fromEntries(window.__fx.handed.map((h) => [h.tag, h.parts > 0])));
    units.forEach(([unit], i) => {
      assert.equal(how['in' + i], false, 'just inside, ' + JSON.stringify(unit));
      assert.equal(how['out' + i], true, 'just outside, ' + JSON.stringify(unit));
    });
  });

  test('big answers at the program\'s own budget: 32 MiB of them (UTF-8) with the shell at once', async () => {
    const rows = [
      // [bytes of each of three answers, what each is made of, bytes of each, those handed over at once]
      { sizes: [16 * MIB, 16 * MIB, 16 * MIB], unit: ['x', 1], first: ['a0', 'a1'] },
      { sizes: [16 * MIB, 16 * MIB + 1, 1 * MIB], unit: ['x', 1], first: ['a0'] },
      // Two-byte characters: half as many characters as bytes.
      { sizes: [16 * MIB, 16 * MIB, 16 * MIB], unit: ['é', 2], first: ['a0', 'a1'] },
      { sizes: [16 * MIB, 16 * MIB + 1, 1 * MIB], unit: ['é', 2], first: ['a0'] },
    ];
    for (const row of rows) {
      desk = await openDesk(['p0', 'p1', 'p2']);
      const { page } = desk;
      await page.evaluate(([sizes, unit]) => {
        const f = window.__fx;
        sizes.forEach((n, i) => f.push('p' + i, 0, 'a' + i, f.makeBytes(n, 'a' + i, unit[0], unit[1])));
      }, [row.sizes, row.unit]);
      for (const t of row.first) await handedOver(page, t);
      await settleDown(page);
      assert.deepEqual((await inFlight(page)).tags, row.first, JSON.stringify(row));
      await settle(page, 'a0');
      await handedOver(page, 'a2');
      desk.errors.check();
      await desk.close();
      desk = null;
    }
  });

  test('a phone gone between its parts, or a part refused, ends its answer: no further part goes, and the line goes on', async () => {
    for (const how of ['gone', 'fail']) {
      desk = await openDesk(['p1', 'p2']);
      const { page } = desk;
      await page.evaluate(() => { window.__fx.holdParts = true; });
      await push(page, 'p1', 3 * MIB, 'p1 big');
      await push(page, 'p2', 31 * MIB, 'p2 big');
      await until(page, () => window.__fx.heldParts.length === 1);
      if (how === 'gone') {
        await gone(page, 'p1');
        await page.evaluate(() => window.__fx.releasePart());
      } else {
        await page.evaluate(() => window.__fx.releasePart('fail'));
      }
      assert.equal(await resolved(page, 'p1 big'), false, how);
      await page.evaluate(() => { window.__fx.holdParts = false; window.__fx.heldParts.forEach((p) => p.go()); });
      await handedOver(page, 'p2 big');
      assert.deepEqual((await partsSoFar(page)).filter((p) => p.tag === 'p1 big').length, 1, how);
      desk.errors.check();
      await desk.close();
      desk = null;
    }
  });

  test('an answer\'s stand-in goes with its last part; a small answer is handed over without one', async () => {
    desk = await openDesk(['p1', 'p2']);
    const { page } = desk;
    const standIn = { type: 'content.result', request_id: 'r1', error: 'too slow' };
    await page.evaluate(([i, n]) => {
      const f = window.__fx;
      f.push('p1', 0, 'p1 big', f.make(n, 'p1 big'), i);
      f.push('p2', 0, 'p2 small', f.make(500, 'p2 small'), i);
    }, [standIn, 2.5 * MIB]);
    await handedOver(page, 'p1 big');
    await handedOver(page, 'p2 small');
    assert.deepEqual(await page.evaluate(() => window.__fx.parts.map((p) => p.standIn === undefined ? null : p.standIn)),
      [null, null, standIn]);
    const held = await page.evaluate(() => Object.fromEntries(window.__fx.held.map((h) => [h.tag, h.standIn ?? null])));
    assert.deepEqual(held, { 'p1 big': standIn, 'p2 small': null });
  });
});
