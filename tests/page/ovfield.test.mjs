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
