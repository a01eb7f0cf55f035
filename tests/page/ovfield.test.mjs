// The field engine (orvalis-ui/three-bundle.js and field3d-bundle.js, as
// committed) in headless Chromium on SwiftShader: its operations against a
// small timeline, its callbacks, a renderer that cannot start, a lost
// context. One browser and one page for the table and the callbacks; the
// page's time runs only on page.clock.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { PAGE_ORIGIN, REPO_ROOT, chromiumMissing, contentTypeOf, launchChromium, newPhoneContext, servePage, watchConsole } from '../support/chromium.mjs';

const skip = chromiumMissing() || false;
const UI = path.join(REPO_ROOT, 'orvalis-ui');
const HOST_PAGE = `<!doctype html><meta charset="utf-8"><title>field</title>
<link rel="stylesheet" href="/exposure/field3d.css">
<style>html,body{margin:0;background:#020202}#host{position:fixed;left:0;top:0;width:240px;height:320px}</style>
<script>window.__ready = 0; addEventListener('ovfield-ready', function () { window.__ready++; });</script>
<script defer src="/exposure/three-bundle.js"></script>
<script defer src="/exposure/field3d-bundle.js"></script>
<div id="host"></div>`;

export function exposureFiles(p) {
  const name = p.slice('/exposure/'.length);
  if (!['three-bundle.js', 'field3d-bundle.js', 'field3d.css', 'fonts.css'].includes(name)) return null;
  const file = path.join(UI, name);
  return { body: readFileSync(file), contentType: contentTypeOf(file) };
}

async function openField(browser, initScript) {
  // A small canvas at pixel ratio 1 keeps SwiftShader's frames quick.
  const context = await newPhoneContext(browser, { viewport: { width: 240, height: 320 }, deviceScaleFactor: 1 });
  await servePage(context, { '/f': { body: HOST_PAGE } }, { exposure: exposureFiles });
  const page = await context.newPage();
  const errors = watchConsole(page);
  // Installed a minute before the pause, so a slow start-up never runs the
  // clock past it.
  await page.clock.install({ time: Date.UTC(2026, 11, 14, 2, 59, 0) });
  await page.clock.pauseAt(Date.UTC(2026, 11, 14, 3, 0, 1));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${PAGE_ORIGIN}/f`);
  return { context, page, errors };
}

// Mounts the engine with callbacks that record into window.__rec.
const mount = (page) =>
  page.evaluate(() => {
    const rec = (window.__rec = { clock: null, clocks: 0, select: [], degraded: [], scribes: [] });
    window.h = window.OVField.mount(document.getElementById('host'), {
      onClock: (c) => { rec.clock = c; rec.clocks++; },
      onSelect: (s) => rec.select.push(s),
      onDegraded: (d) => rec.degraded.push(d),
      onScribes: (s) => rec.scribes.push(s),
    });
    return document.querySelectorAll('#host canvas').length;
  });

// One frame of the page's clock.
const frame = (page) => page.clock.runFor(20);

const LANES = [{ id: 'a', color: '#112233', model: 'm-a' }, 'b', { id: 'c' }];
const EVENTS = [
  { t: 'stage', ts: 100, stage: 'race' },
  { t: 'turn', ts: 101, lane: 'a' },
  { t: 'attempt', ts: 102, lane: 'a', seq: 1, job_id: 'j' },
  { t: 'attempt', ts: 103, lane: 'b', seq: 2, job_id: 'j' },
  { t: 'attempt', ts: 104, lane: 'b' }, // no seq: skipped
  { t: 'groups', ts: 105, groups: [[1, 2]] },
  { t: 'lane', ts: 106, lane: 'c', state: 'off' },
  { t: 'transform', ts: 107, make_id: 'm1', seq: 1 },
  { t: 'outcome', ts: 108, verdict: 'split' },
  { t: 'attempt', ts: 110, lane: 'a', seq: 3, job_id: 'j' },
];
const attemptsOf = (from, n, lane = 'a') =>
  Array.from({ length: n }, (_, i) => ({ t: 'attempt', ts: 1000 + i, lane, seq: from + i, job_id: 'j' }));

// Each row: `run` (in the page, given the handle and the fixture) answers a
// value that must equal `answer`; then, after `wait` ms (one frame unless
// given), the next onClock must hold the fields of `clock`, and `check`
// (in the page) must answer `expect`.
const ROWS = [
  { name: 'setRoster takes records and plain ids; a lane without a colour gets its own',
    run: (h, f) => h.setRoster(f.LANES), answer: undefined,
    clock: { lanes: 3 },
    check: () => ({ roster: h.getRoster(), hex: OVField.activeEmitters().map((e) => [e.lane, /^#[0-9A-F]{6}$/.test(e.hex) ? e.hex === '#112233' ? 'given' : 'own' : e.hex, typeof e.position.x, e.model]) }),
    expect: { roster: [{ id: 'a', model: 'm-a' }, { id: 'b', model: null }, { id: 'c', model: null }], hex: [['a', 'given', 'number', 'm-a'], ['b', 'own', 'number', null], ['c', 'own', 'number', null]] } },
  { name: 'setEvents loads the timeline at its end by default; bad events are skipped',
    run: (h, f) => { h.setMode('replay'); return h.setEvents(f.EVENTS, { jobId: 'j' }); }, answer: undefined,
    clock: { mode: 'replay', total: 9, upto: 9, fraction: 1, attempts: 3, clusters: 1, makeMarks: 1, verdict: 'split', lanes: 3, silentLanes: [], generatingLanes: [] },
    check: () => ['a', 'b', 'c', 'zz', 7, null].map((id) => h.isLaneOn(id)), expect: [true, true, false, false, false, false] },
  { name: 'setScrub moves to that share of the events',
    run: (h) => h.setScrub(0.5), clock: { upto: 5, fraction: 5 / 9, attempts: 2, clusters: 1, makeMarks: 0, verdict: null, generatingLanes: [] } },
  { name: 'setScrub clamps and ignores a non-number',
    run: (h) => { h.setScrub(-3); h.setScrub('x'); h.setScrub(NaN); }, clock: { upto: 0, attempts: 0 } },
  { name: 'setScrub to a point after the turn shows the lane generating',
    run: (h) => h.setScrub(2 / 9), clock: { upto: 2, generatingLanes: ['a'] } },
  { name: 'setReplaySeconds clamps to 4–600 and ignores a non-number',
    run: (h) => [h.setReplaySeconds(2), h.setReplaySeconds(1000), h.setReplaySeconds('30'), h.setReplaySeconds(NaN), h.setReplaySeconds(null), h.setReplaySeconds(10)],
    answer: [4, 600, 600, 600, 600, 10], clock: { replaySeconds: 10 } },
  { name: 'setReplayRealtime answers the setting; setReplaySeconds turns it off',
    run: (h) => [h.setReplayRealtime(true), h.setReplayRealtime(1)], answer: [true, true], clock: { realtime: true },
    check: () => [h.setReplaySeconds(8), h.setReplayRealtime(0)], expect: [8, false] },
  { name: 'real time: one second of replay is one second of the job',
    run: (h) => { h.setScrub(2 / 9); h.setReplayRealtime(true); h.play(); }, wait: 1_500,
    clock: { upto: 3, playing: true } },
  { name: 'play at the pace of the replay seconds runs to the end and stops there',
    run: (h) => { h.setReplaySeconds(4); h.setScrub(5 / 9); h.play(); }, wait: 2_000,
    clock: { upto: 9, fraction: 1, playing: false } },
  { name: 'play at the end starts again from the beginning',
    run: (h) => h.play(), clock: { upto: 0, playing: true } },
  { name: 'stop holds the position',
    run: (h) => h.stop(), wait: 500, clock: { upto: 0, playing: false } },
  { name: 'setEvents with atEnd false stands at the start; follow stands at the end',
    run: (h, f) => { h.setEvents(f.EVENTS, { atEnd: false, jobId: 'j' }); const a = window.__peek(); h.setEvents(f.EVENTS, { atEnd: false, follow: true }); return a; },
    answer: 0, clock: { upto: 9 } },
  { name: 'live: pushEvent is followed; repeats and events without their fields are skipped',
    run: (h) => { h.setMode('live'); h.pushEvent({ t: 'attempt', ts: 120, lane: 'b', seq: 4, job_id: 'j' }); h.pushEvent({ t: 'attempt', lane: 'b', seq: 4, job_id: 'j' }); h.pushEvent({ t: 'attempt', lane: 'b' }); h.pushEvent(null); h.pushEvent('attempt'); h.pushEvent([1]); h.pushEvent({ t: 7 }); },
    clock: { mode: 'live', total: 10, upto: 10, attempts: 4 } },
  { name: 'replay standing at its end follows a push; elsewhere it stays',
    run: (h) => { h.setMode('replay'); h.pushEvent({ t: 'attempt', lane: 'b', seq: 5, job_id: 'j' }); const a = window.__peek(); h.setScrub(0); h.pushEvent({ t: 'attempt', lane: 'b', seq: 6, job_id: 'j' }); return a; },
    answer: 11, clock: { mode: 'replay', total: 12, upto: 0 } },
  { name: 'an attempt floats with its first group; one in no group stays low',
    run: (h) => { h.setEvents([1, 2, 3, 4].map((seq) => ({ t: 'attempt', lane: 'a', seq, job_id: 'j' })).concat({ t: 'groups', groups: [[9, 2], [3, 2], { seqs: [1] }] }), { jobId: 'j' }); },
    clock: { clusters: 3 },
    check: () => h.__test.scene().attempts.map((a) => [a[0].split('\n')[1], a[4]]), expect: [['1', 1.1], ['2', 0.6], ['3', 0.85], ['4', 0.25]] },
  { name: 'setEvents clears the lanes hidden by the previous timeline',
    run: (h) => h.setEvents([{ t: 'attempt', lane: 'c', seq: 1 }], { jobId: 'k' }), clock: { total: 1, attempts: 1 },
    check: () => h.isLaneOn('c'), expect: true },
  { name: 'zoomIn and zoomOut scale the distance by 0.7 and 1.35',
    run: (h) => { h.zoomIn(); const a = h.__test.camera().distance; h.zoomOut(); h.zoomOut(); return [a, h.__test.camera().distance]; },
    answer: [14 * 0.7, 14 * 0.7 * 1.35 * 1.35] },
  { name: 'toggleRotate answers the new state and stops the turn',
    run: (h) => { const a = h.toggleRotate(); window.__az = h.__test.camera().azimuth; return a; }, answer: false, wait: 300,
    check: () => h.__test.camera().azimuth === window.__az, expect: true },
  { name: 'resetCamera restores the distance with rotation on',
    run: (h) => { h.toggleRotate(); h.toggleRotate(); h.resetCamera(); return h.__test.camera(); }, answer: { distance: 14, rotating: true, azimuth: 0 },
    wait: 300, check: () => h.__test.camera().azimuth > 0, expect: true },
  { name: 'setRoster null or empty restores the six demo lanes',
    run: (h) => { h.setRoster(['x']); h.setRoster([]); const a = h.getRoster().map((r) => r.id); h.setRoster(['x']); h.setRoster(null); return a; },
    answer: ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier'], clock: { lanes: 6 },
    check: () => [OVField.activeEmitters().map((e) => e.hex), OVField.EMITTERS.map((e) => [e.lane, e.hex])],
    expect: [['#F2A65A', '#E9C46A', '#B57EDC', '#5FBFA8', '#6FA8DC', '#D4576B'],
      [['workhorse', '#F2A65A'], ['anchor', '#E9C46A'], ['reasoner', '#B57EDC'], ['generalist', '#5FBFA8'], ['swift', '#6FA8DC'], ['verifier', '#D4576B']]] },
  { name: 'hostile roster: odd ids stay text, bad colours get their own, repeats and empties go, at most 64 lanes',
    run: (h) => {
      h.setRoster(JSON.parse('[{"id":"__proto__","color":"#ABCDEF"},{"id":"<b>x</b>","color":"red;}"},5,null,{"id":""},{},"a","a",{"id":{"toString":1}}]'));
      const a = OVField.activeEmitters().map((e) => [e.lane, /^#[0-9A-F]{6}$/.test(e.hex)]);
      h.setRoster(Array.from({ length: 100 }, (_, i) => `l${i}`));
      return [a, h.getRoster().length, Object.prototype.hasOwnProperty.call(Object.prototype, 'color')];
    },
    answer: [[['__proto__', true], ['<b>x</b>', true], ['5', true], ['a', true]], 64, false], clock: { lanes: 64 } },
  { name: 'hostile events: prototype keys, huge groups and odd types change nothing outside',
    run: (h) => {
      h.setRoster(null);
      h.setEvents(JSON.parse('[{"t":"attempt","lane":"swift","seq":1,"__proto__":{"polluted":1}},{"t":"groups","groups":{"length":1e9}},{"t":"groups","groups":[{"seqs":[1]},"x",[null,"2",1e400]]},{"t":"constructor"},{"t":"enrich_progress","active":"9","pending":-4,"cap":1e12}]'), { jobId: { x: 1 } });
      return [({}).polluted, h.getRoster().length];
    },
    answer: [undefined, 6], clock: { total: 4, attempts: 1, clusters: 1 } },
  { name: 'a timeline keeps its newest 50,000 events; a push at the cap drops the oldest tenth',
    run: (h) => { h.setMode('live'); h.setEvents(Array.from({ length: 50_010 }, (_, i) => ({ t: 'stage', ts: i }))); const a = window.__peek(); h.pushEvent({ t: 'attempt', lane: 'swift', seq: 1 }); return a; },
    answer: 50_000, clock: { total: 45_001, upto: 45_001, attempts: 1 } },
  { name: 'ambient plays the built-in demo night',
    run: (h) => { h.setMode('ambient'); return window.__peek(); }, answer: 0, wait: 1_000,
    clock: { mode: 'ambient', jobId: null, playing: true },
    check: () => { const c = window.__rec.clock; return c.upto > 0 && c.total > 30; }, expect: true },
];

let browser;
before(async () => {
  if (!skip) browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
});

describe('field engine', { skip }, () => {
  let field;
  before(async () => {
    field = await openField(browser);
    assert.equal(await mount(field.page), 1);
    await field.page.evaluate(() => { window.__peek = () => window.h.__test.peekUpto(); });
    await frame(field.page);
  });
  after(async () => {
    if (field) {
      await field.context.close();
      field.errors.check();
    }
  });

  test('"ovfield-ready" fires once and mount appends one canvas that draws', async () => {
    const { page } = field;
    assert.equal(await page.evaluate(() => window.__ready), 1);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#host canvas.ovf-canvas').length), 1);
    const before = await page.evaluate(() => window.__rec.clocks);
    await page.clock.runFor(200);
    assert.ok((await page.evaluate(() => window.__rec.clocks)) >= before + 5, 'onClock on every frame');
    assert.ok((await page.evaluate(() => window.h.__test.frames())) > 5);
  });

  test('the operations table', async () => {
    const { page } = field;
    for (const row of ROWS) {
      const got = await page.evaluate(([src, fixture]) => {
        // eslint-disable-next-line no-new-func
        const fn = new Function(`return (${src});`)();
        return { v: fn(window.h, fixture) };
      }, [row.run.toString(), { LANES, EVENTS }]);
      if ('answer' in row) assert.deepEqual(got.v, row.answer, `${row.name}: answer`);
      await page.clock.runFor(row.wait ?? 20);
      if (row.clock) {
        const clock = await page.evaluate(() => window.__rec.clock);
        for (const [k, v] of Object.entries(row.clock)) assert.deepEqual(clock[k], v, `${row.name}: clock.${k}`);
      }
      if (row.check) {
        const v = await page.evaluate((src) => new Function(`return (${src});`)()(), row.check.toString());
        assert.deepEqual(v, row.expect, `${row.name}: check`);
      }
    }
  });

  test('taps pick an anchor, an attempt, or clear the selection', async () => {
    const { page } = field;
    await page.evaluate(() => {
      const h = window.h;
      h.setRoster(null);
      h.setMode('replay');
      h.setEvents([{ t: 'attempt', lane: 'swift', seq: 7, job_id: 'j' }, { t: 'attempt', lane: 'reasoner', seq: 8, job_id: 'j' }], { jobId: 'j' });
      if (h.__test.camera().rotating) h.toggleRotate();
      window.__rec.select = [];
    });
    await page.clock.runFor(100);
    const anchor = await page.evaluate(() => window.h.__test.anchorAt('reasoner'));
    const attempt = await page.evaluate(() => window.h.__test.attemptAt(7));
    assert.ok(anchor && attempt);
    await page.touchscreen.tap(anchor.x, anchor.y);
    await page.touchscreen.tap(attempt.x, attempt.y);
    await page.touchscreen.tap(4, 316);
    const picks = await page.evaluate(() => window.__rec.select);
    assert.deepEqual(picks.map((p) => p && { type: p.type, seq: p.seq, lane: p.lane }),
      [{ type: 'lane', seq: undefined, lane: 'reasoner' }, { type: 'attempt', seq: 7, lane: 'swift' }, null]);
  });

  test('onDegraded: true beyond 200 live attempts, false for a smaller timeline', async () => {
    const { page } = field;
    await page.evaluate(([big, small]) => {
      window.__rec.degraded = [];
      window.h.setRoster(['a']);
      window.h.setMode('live');
      window.h.setEvents(big, { jobId: 'j' });
      window.__big = big.length;
      window.__small = small;
    }, [attemptsOf(1, 201), attemptsOf(1, 200)]);
    await frame(page);
    const clock = await page.evaluate(() => window.__rec.clock);
    assert.equal(clock.attempts, 201);
    assert.equal(clock.shown, 200);
    await page.evaluate(() => window.h.setEvents(window.__small, { jobId: 'j' }));
    await frame(page);
    // A replay of many attempts is not cut.
    await page.evaluate((big) => { window.h.setMode('replay'); window.h.setEvents(big, { jobId: 'j' }); }, attemptsOf(1, 300));
    await frame(page);
    assert.deepEqual(await page.evaluate(() => [window.__rec.degraded, window.__rec.clock.shown]), [[true, false], 300]);
  });

  test('onScribes reports active, pending and cap when they change', async () => {
    const { page } = field;
    await page.evaluate(() => {
      window.__rec.scribes = [];
      window.h.setMode('live');
      window.h.setEvents([{ t: 'enrich_progress', active: 2, pending: 3, cap: 4 }], { jobId: 'j' });
    });
    await page.clock.runFor(100);
    await page.evaluate(() => window.h.pushEvent({ t: 'enrich_progress', active: 0, pending: 0 }));
    await page.clock.runFor(100);
    assert.deepEqual(await page.evaluate(() => window.__rec.scribes), [{ active: 2, pending: 3, cap: 4 }, { active: 0, pending: 0, cap: null }]);
  });

  test('a lost WebGL context stops the drawing quietly; the operations go on', async () => {
    const { page } = field;
    await page.evaluate(() => window.h.__test.renderer().getContext().getExtension('WEBGL_lose_context').loseContext());
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => window.h.__test.lost()), true);
    await page.evaluate(() => { window.h.setMode('replay'); window.h.setEvents([{ t: 'attempt', lane: 'a', seq: 1 }]); window.h.zoomIn(); });
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => window.__rec.clock.attempts), 1);
  });
});

// A night of `n` events of every kind the fold reads, the same on every call:
// attempts of two jobs sharing seqs, repeats and re-adds after a deletion,
// groups in each shape (a seq in two of them), makes with and without ids and their deletion, lane
// states, errors and turns over 40 lanes, verdicts, scribes, and events that
// change nothing; a share `quiet` of them are stage events, for a long night
// of fewer attempts. It ends with 60 events that change every part of the
// fold, so that the state at the end differs from the state anywhere before.
// Every event is usable, so the field's event i is the list's event i.
function night(n, quiet = 0) {
  let s = 0x2545f491;
  const rand = () => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return s / 4294967296;
  };
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const attemptLanes = ['a', 'b', 'c', 'd', 'zz'];
  const lanes = attemptLanes.concat(Array.from({ length: 35 }, (_, i) => `l${i}`));
  const finale = [{ t: 'done', verdict: 'final' }, { t: 'groups', groups: [Array.from({ length: 200 }, (_, i) => 200 - i)] }]
    .concat(lanes.map((lane) => ({ t: 'lane', lane, state: 'ready' })))
    .concat(Array.from({ length: 18 }, (_, i) => ({ t: 'make_deleted', make_id: `m${i}` })));
  const out = [];
  let seq = 0;
  const someSeq = () => 1 + Math.floor(rand() * Math.max(1, seq));
  for (let i = 0; i < n; i++) {
    const ts = 1_000 + i;
    const r = rand();
    if (i >= n - finale.length) out.push({ ...finale[i - (n - finale.length)], ts });
    else if (rand() < quiet) out.push({ t: 'stage', ts });
    else if (r < 0.34) out.push({ t: 'attempt', ts, seq: ++seq, lane: pick(attemptLanes), job_id: rand() < 0.2 ? 'k' : 'j' });
    else if (r < 0.39) out.push({ t: 'attempt', ts, seq: someSeq(), lane: pick(attemptLanes), job_id: pick(['j', 'k']) });
    else if (r < 0.42) out.push({ t: 'attempt_deleted', ts, seq: someSeq(), job_id: pick(['j', 'k']) });
    else if (r < 0.425) {
      const groups = Array.from({ length: 1 + Math.floor(rand() * 6) }, () => {
        const seqs = Array.from({ length: 1 + Math.floor(rand() * 8) }, someSeq);
        return pick([seqs, { seqs }, { members: seqs }]);
      });
      // A seq in two groups belongs to the first.
      groups.push({ seqs: [someSeq(), ...(groups[0].seqs || groups[0].members || groups[0])] });
      out.push({ t: pick(['groups', 'recluster']), ts, [rand() < 0.5 ? 'groups' : 'clusters']: groups });
    } else if (r < 0.465) {
      const e = { t: pick(['transform', 'media', 'refine_head']), ts };
      if (rand() < 0.7) e.make_id = `m${Math.floor(rand() * 40)}`;
      if (rand() < 0.8) e.seq = someSeq();
      out.push(e);
    } else if (r < 0.485) out.push({ t: 'make_deleted', ts, make_id: `m${Math.floor(rand() * 40)}` });
    else if (r < 0.545) out.push(rand() < 0.15 ? { t: 'lane', ts, lane: pick(lanes), enabled: false } : { t: 'lane', ts, lane: pick(lanes), state: pick(['silent', 'error', 'down', 'off', 'hidden', 'ready', 'busy']) });
    else if (r < 0.565) out.push({ t: 'error', ts, lane: pick(lanes) });
    else if (r < 0.665) out.push({ t: pick(['turn', 'progress']), ts, lane: pick(lanes) });
    else if (r < 0.666) out.push({ t: 'done', ts, verdict: pick(['converging', 'split', null]) });
    else if (r < 0.676) out.push({ t: 'outcome', ts, verdict: pick(['converging', 'split']) });
    else if (r < 0.696) out.push({ t: 'enrich_progress', ts, active: Math.floor(rand() * 4), pending: Math.floor(rand() * 9), cap: rand() < 0.5 ? 4 : undefined });
    else out.push({ t: pick(['stage', 'verify', 'checkpoint']), ts });
  }
  return out;
}

// Two fields side by side in one page: `window.h` is scrubbed about (and
// seen in the screenshot), and `window.fresh(from, to)` loads the night's
// events from..to into the second one (small, off the screen, not drawing),
// standing at its end: a fold from nothing to that point. Answers both
// scenes after a frame.
describe('scrubbing a long night', { skip }, () => {
  let field;
  before(async () => {
    field = await openField(browser);
    await field.page.evaluate((src) => {
      // eslint-disable-next-line no-new-func
      const night = new Function(`return (${src});`)();
      // The phone's width as the layout's, so the screenshot shows the field
      // at its size.
      document.head.insertAdjacentHTML('beforeend', '<meta name="viewport" content="width=device-width">');
      const other = document.createElement('div');
      other.style.cssText = 'position:fixed;left:240px;top:0;width:24px;height:32px';
      document.body.appendChild(other);
      window.h = window.OVField.mount(document.getElementById('host'), { onClock: (c) => { window.__clock = c; } });
      window.h2 = window.OVField.mount(other, {});
      // The fresh field is only read, never looked at: it need not draw.
      window.h2.__test.renderer().render = () => {};
      for (const f of [window.h, window.h2]) {
        f.setRoster(['a', 'b', 'c', 'd'].concat(Array.from({ length: 35 }, (_, i) => `l${i}`)));
        f.setMode('replay');
        if (f.__test.camera().rotating) f.toggleRotate();
      }
      window.night = night;
      window.fresh = (from, to) => window.h2.setEvents(window.events.slice(from, to), { jobId: 'j' });
    }, night.toString());
    await frame(field.page);
  });
  after(async () => {
    if (field) {
      await field.context.close();
      field.errors.check();
    }
  });

  // Both scenes, one frame after `run` (in the page); the fresh one loaded
  // with the night's events from `from` to the scrubbed field's position.
  const scenes = async (run, from = 0) => {
    const { page } = field;
    await page.evaluate(run);
    await frame(page);
    const upto = await page.evaluate(() => window.h.__test.peekUpto());
    await page.evaluate(([a, b]) => window.fresh(a, b), [from, from + upto]);
    await frame(page);
    return page.evaluate(() => [window.h.__test.scene(), window.h2.__test.scene()]);
  };

  test('a scrub back, forward or back again lands on the state of a fresh fold to that point', async () => {
    const { page } = field;
    const total = await page.evaluate(() => {
      window.events = window.night(8_000, 0.75);
      window.h.setEvents(window.events, { jobId: 'j' });
      return window.h.__test.peekUpto();
    });
    assert.equal(total, 8_000, 'every event of the night is usable');
    await frame(page);
    const stops = [0.8, 0.31, 0.55, 0.05, 0.999, 0.4, 0.4001, 0.12, 0, 0.67, 0.62, 0.615, 0.61, 0.7, 0.64, 0.9, 0.86, 0.3, 0.27, 1, 0.5];
    let clusters = 0;
    let silent = 0;
    for (const f of stops) {
      const [got, want] = await scenes(`window.h.setScrub(${f})`);
      assert.equal(got.upto, Math.round(f * 8_000), `scrub ${f}: position`);
      assert.equal(want.upto, got.upto);
      assert.deepEqual(got, want, `scrub ${f}: the scene of a fresh fold`);
      clusters += got.fold.clusters;
      silent += got.fold.silentLanes.length;
    }
    // The night reaches every part of the fold.
    assert.ok(clusters > 0 && silent > 0);
    // And so does a replay that plays from an earlier point and stops.
    await page.evaluate(() => { window.h.setScrub(0.2); window.h.setReplaySeconds(4); window.h.play(); });
    await page.clock.runFor(200);
    const [got, want] = await scenes('window.h.stop()');
    assert.ok(got.upto > 0.22 * 8_000 && got.upto < 8_000, `played on to ${got.upto}`);
    assert.deepEqual(got, want, 'playing on from a scrub back');
    const { artifactDir } = await import('./phone.mjs');
    await page.screenshot({ path: path.join(artifactDir(), 'field-scrubbed.png') });
  });

  test('a paused replay keeps its place in the night when a push at the cap drops the oldest tenth', async () => {
    const { page } = field;
    await page.evaluate(() => {
      window.events = window.night(50_000, 0.95);
      window.h.setEvents(window.events, { jobId: 'j' });
      window.h.setScrub(0.6);
    });
    await frame(page);
    // Back and forth, so the field has folded past and before this point.
    await page.evaluate(() => window.h.setScrub(0.9));
    await frame(page);
    let [got, want] = await scenes('window.h.setScrub(0.6)');
    assert.equal(got.upto, 30_000);
    assert.deepEqual(got, want);
    const pushed = { t: 'attempt', ts: 1e6, seq: 1e6, lane: 'a', job_id: 'j' };
    // The push lands at the end: 45,000 kept and the new one; the replay
    // stays where it was in the night, 5,000 events earlier in the list, and
    // shows the events from the oldest kept one to there.
    // It comes in the same task as a scrub from 0.5, before the next frame.
    await page.evaluate(() => window.h.setScrub(0.5));
    await frame(page);
    await page.evaluate((ev) => { window.events.push(ev); window.h.setScrub(0.6); window.h.pushEvent(ev); }, pushed);
    await frame(page);
    assert.deepEqual(await page.evaluate(() => [window.__clock.total, window.__clock.playing]), [45_001, false]);
    [got, want] = await scenes('void 0', 5_000);
    assert.equal(got.upto, 25_000, 'the same event of the night, 5,000 earlier in the list');
    assert.deepEqual(got, want, 'the events from the oldest kept one to the same place');
    assert.ok(!got.attempts.some((a) => a[0] === 'j\n1000000'), 'the push is not followed away from the end');
    // A scrub back after the drop folds the kept events only.
    [got, want] = await scenes('window.h.setScrub(0.3)', 5_000);
    assert.equal(got.upto, Math.round(0.3 * 45_001));
    assert.deepEqual(got, want);
    // A place inside the dropped tenth moves to the start of what is kept.
    await page.evaluate(() => { window.h.setEvents(window.events.slice(0, 50_000), { jobId: 'j' }); window.h.setScrub(0.05); });
    await frame(page);
    await page.evaluate((ev) => window.h.pushEvent(ev), pushed);
    await frame(page);
    assert.deepEqual(await page.evaluate(() => [window.h.__test.peekUpto(), window.h.__test.scene().fold.attempts]), [0, 0]);
  });
});

describe('a renderer that cannot start', { skip }, () => {
  test('mount throws and leaves no canvas in the host', async () => {
    const field = await openField(browser, () => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : real.call(this, kind, ...rest);
      };
    });
    const { page } = field;
    const thrown = await page.evaluate(() => {
      try { window.OVField.mount(document.getElementById('host'), {}); return null; } catch (e) { return String(e && e.message); }
    });
    assert.ok(thrown, 'mount threw');
    assert.equal(await page.evaluate(() => document.getElementById('host').children.length), 0);
    await field.context.close();
    field.errors.check([/WebGL/i]);
  });
});

describe('the phone page with the real engine from /exposure/', { skip }, () => {
  test('mounts; legend, badge and status line follow the engine in ambient, live and replay', async () => {
    const { openPhone, chipReads, text, until, job, artifactDir } = await import('./phone.mjs');
    const phone = await openPhone(browser, {
      exposure: exposureFiles, reducedMotion: 'no-preference', query: { code: 'RT-ABCD-EFGH' },
      initScript: () => { try { localStorage.setItem('ov-mobile-coach-seen', '1'); } catch { /* none */ } },
    });
    const { page, desk } = phone;
    const shot = (name) => page.screenshot({ path: path.join(artifactDir(), `field-${name}.png`) });
    const legend = () => page.$$eval('#legend button', (bs) => bs.map((b) => b.getAttribute('data-lane')));
    await chipReads(page, 'paired');
    await page.clock.runFor(20);
    await until(page, () => !!(window.OVPhone.engine() && window.OVField.__field3d));
    assert.equal(await page.evaluate(() => document.querySelectorAll('#fieldHost canvas.ovf-canvas').length), 1);
    assert.equal(await page.evaluate(() => document.getElementById('fallback').hidden), true);

    // Ambient: the demo night.
    await page.clock.runFor(1_000);
    assert.deepEqual(await legend(), ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier']);
    assert.match(await text(page, 'badge'), /^[1-9]\d*\/\d+ events$/);
    assert.match(await text(page, 'statusLine'), /^\d+ attempts · \d+ clusters? · 6 lanes/);
    await shot('ambient');

    // Live: a running job's timeline, then a pushed attempt.
    const lanes = [{ id: 'qwen-coder', color: '#F2A65A' }, { id: 'llama-70b' }, { id: 'mistral', color: '#6FA8DC' }, { id: 'phi' }];
    const events = [];
    for (let i = 1; i <= 30; i++) events.push({ t: 'attempt', ts: 1_000 + i, seq: i, job_id: 'night-1', lane: lanes[i % 4].id });
    events.push({ t: 'transform', ts: 1_040, make_id: 'm1', seq: 3 }, { t: 'groups', ts: 1_041, groups: [[1, 2, 3], [4, 5]] });
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Refactor the parser' }), job('night-0', 'completed', { title: 'Old night' })] });
    await desk.push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live', lanes, events });
    await page.clock.runFor(500);
    assert.equal(await text(page, 'badge'), '30 attempts · 1 make');
    assert.equal(await text(page, 'statusLine'), '30 attempts · 2 clusters · 4 lanes');
    assert.deepEqual(await legend(), lanes.map((l) => l.id));
    await desk.push({ type: 'field.event', id: 'night-1', event: { t: 'attempt', ts: 1_050, seq: 31, job_id: 'night-1', lane: 'phi' } });
    await page.clock.runFor(100);
    assert.equal(await text(page, 'badge'), '31 attempts · 1 make');
    await shot('live');

    // Replay: a finished job, scrubbed to the middle.
    await page.selectOption('#picker', 'night-0');
    await desk.push({ type: 'field.timeline', job: { id: 'night-0', status: 'completed' }, mode: 'replay', lanes, events: events.concat({ t: 'outcome', ts: 1_060, verdict: 'converging' }) });
    await page.clock.runFor(100);
    assert.equal(await text(page, 'badge'), '33/33 events');
    assert.equal(await text(page, 'statusLine'), '30 attempts · 2 clusters · 4 lanes · converging');
    await page.$eval('#scrub', (s) => { s.value = '500'; s.dispatchEvent(new Event('input', { bubbles: true })); });
    await page.clock.runFor(500);
    assert.equal(await text(page, 'badge'), '17/33 events');
    await shot('replay');
    await phone.close();
  });
});
