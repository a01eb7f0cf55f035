// The field engine as the page loads it, with a recording stub of the
// exposure bundle; the fallback field without it; and the screenshots of
// both screens in <build>/page-artifacts/.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile } from '../support/chromium.mjs';
import { STUB_ENGINE, artifactDir, chipReads, hidden, job, openPhone, recordSheets, text, until } from './phone.mjs';

const shared = browserForFile();
const { skip } = shared;

const CODE = 'RT-ABCD-EFGH';
const calls = (page, name) =>
  page.evaluate((n) => window.__ovf.calls.filter((c) => !n || c[0] === n), name);
const drive = (page, callback, arg) => page.evaluate(([c, a]) => window.__ovf.callbacks[c](a), [callback, arg]);
const classesOf = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.className));
// How many sampled pixels of the fallback canvas are brighter than the night.
const litPixels = (page) =>
  page.evaluate(() => {
    const c = document.getElementById('fallback');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4 * 97) if (d[i] + d[i + 1] + d[i + 2] > 120) lit++;
    return lit;
  });
const canvasPicture = (page) => page.evaluate(() => document.getElementById('fallback').toDataURL());

async function pairByHand(page) {
  await page.fill('#code', CODE);
  await page.click('#pairBtn');
  await chipReads(page, 'paired');
}
// A phone paired by the code in its page's query, with motion and the
// stub engine mounted.
async function openMounted() {
  const phone = await openPhone(shared.browser, { exposure: 'stub', reducedMotion: 'no-preference', query: { code: CODE } });
  await chipReads(phone.page, 'paired');
  await phone.page.clock.runFor(20);
  await until(phone.page, () => window.__ovf.mounts === 1);
  return phone;
}
// Whether `part` of the text of `sel` is shown whole: each piece of it (in
// each text node it spans) lies within every box that clips that piece (the
// viewport included), and short of the room an ellipsis takes in a box
// whose text overflows. {whole: true}, or {whole: false, why}.
function shownWhole(page, sel, part) {
  return page.evaluate(([s, p]) => {
    const root = document.querySelector(s);
    const at = root.textContent.indexOf(p);
    if (at < 0) return { whole: false, why: `no "${p}" in "${root.textContent}"` };
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let seen = 0;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const from = Math.max(at, seen), to = Math.min(at + p.length, seen + n.data.length);
      seen += n.data.length;
      if (from >= to) continue;
      const range = document.createRange();
      range.setStart(n, from - (seen - n.data.length));
      range.setEnd(n, to - (seen - n.data.length));
      const piece = range.toString();
      const r = range.getBoundingClientRect();
      if (r.left < -0.5 || r.right > window.innerWidth + 0.5) return { whole: false, why: `"${piece}" outside the viewport: ${r.left}–${r.right}` };
      for (let e = n.parentNode; e && e !== document.documentElement; e = e.parentNode) {
        const style = getComputedStyle(e);
        if (style.overflowX === 'visible') continue;
        const b = e.getBoundingClientRect();
        const left = b.left + e.clientLeft, right = left + e.clientWidth;
        const room = e.scrollWidth > e.clientWidth && style.textOverflow === 'ellipsis' ? parseFloat(style.fontSize) : 0;
        if (r.left < left - 0.5 || r.right > right - room + 0.5) {
          return { whole: false, why: `"${piece}" at ${r.left}–${r.right}, cut by ${e.id || e.className} at ${left}–${right - room}` };
        }
      }
    }
    return { whole: true };
  }, [sel, part]);
}
// The drawn width of the `nth` (from 0) occurrence of `part` in the text
// of `sel`: 0 for a space that the layout dropped.
function drawnWidth(page, sel, part, nth = 0) {
  return page.evaluate(([s, p, k]) => {
    const root = document.querySelector(s);
    let at = -1;
    for (let i = 0; i <= k; i++) at = root.textContent.indexOf(p, at + 1);
    const range = document.createRange();
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let seen = 0;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const len = n.data.length;
      if (seen <= at && at < seen + len) range.setStart(n, at - seen);
      if (seen < at + p.length && at + p.length <= seen + len) range.setEnd(n, at + p.length - seen);
      seen += len;
    }
    return range.getBoundingClientRect().width;
  }, [sel, part, nth]);
}
// A running night's live timeline (no events yet), then its stream live.
// A running night's live timeline (no events yet), then its stream live.
async function liveNight(desk, id, lanes) {
  await desk.push({ type: 'field.timeline', job: { id, status: 'running' }, mode: 'live', lanes, events: [] });
  await desk.push({ type: 'field.stream', id, live: true });
}

describe('field engine', { skip }, () => {
  test('bundles loaded before pairing: the engine mounts on the frame after the field shows, and asks the desk for no field', async () => {
    const phone = await openPhone(shared.browser, { exposure: 'stub', reducedMotion: 'no-preference' });
    const { page, desk } = phone;
    assert.equal(await page.evaluate(() => typeof window.OVField.mount), 'function');
    await pairByHand(page);
    assert.deepEqual(await calls(page, 'mount'), []);
    await page.clock.runFor(20);
    await until(page, () => window.__ovf.mounts === 1);
    assert.equal(await hidden(page, 'fallback'), true);
    assert.equal(await page.evaluate(() => window.__ovf.host.id), 'fieldHost');
    // No timeline yet: the demo field while the desk's answer to the
    // subscription comes; the desk chose the field, the mount asks for none.
    assert.deepEqual((await calls(page)).slice(0, 4).map((c) => c[0]), ['mount', 'setReplaySeconds', 'setRoster', 'setMode']);
    assert.deepEqual(await calls(page, 'setRoster'), [['setRoster', null]]);
    assert.deepEqual(await calls(page, 'setMode'), [['setMode', 'ambient']]);
    assert.deepEqual(await calls(page, 'setReplaySeconds'), [['setReplaySeconds', 60]]);
    // The desk's answer, then a late demo frame (as a desk that answered a
    // request for the demo field would send it): the night and its lanes stay.
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Night one' })] });
    const lanes = [{ id: 'chat', color: '#5FBFA8' }, { id: 'embed', color: '#F2A65A' }];
    await desk.push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live', lanes, events: [{ t: 'stage' }] });
    await desk.push({ type: 'field.frame', job: { id: 'night-1' }, mode: 'live', lanes: lanes.map((l) => ({ ...l, state: 'ready' })) });
    await desk.push({ type: 'field.frame', job: null, mode: 'ambient', lanes: ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier'].map((id) => ({ id, state: 'ready' })) });
    await desk.push({ type: 'field.stream', id: 'night-1', live: true });
    await desk.push({ type: 'field.event', id: 'night-1', event: { t: 'turn', lane: 'chat' } });
    assert.deepEqual(await calls(page, 'setEvents'), [['setEvents', [{ t: 'stage' }], { atEnd: true, jobId: 'night-1' }]]);
    assert.deepEqual(await calls(page, 'pushEvent'), [['pushEvent', { t: 'turn', lane: 'chat' }]]);
    assert.equal(await text(page, 'modeText'), 'live · Night one · 2 lanes');
    assert.deepEqual(await page.evaluate(() => window.OVPhone.state.frame.lanes.map((l) => l.id)), ['chat', 'embed']);
    await page.clock.runFor(3_000);
    assert.deepEqual(desk.messages().map((m) => m.type), ['pair', 'field.subscribe', 'heartbeat']);
    await phone.close();
  });

  test('bundles loaded after pairing: the engine mounts on "ovfield-ready"', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const exposure = async (p) => {
      if (p === '/exposure/field3d-bundle.js') {
        await held;
        return { contentType: 'text/javascript', body: readFileSync(STUB_ENGINE) };
      }
      return { contentType: p.endsWith('.css') ? 'text/css' : 'text/javascript', body: '' };
    };
    const phone = await openPhone(shared.browser, {
      exposure, reducedMotion: 'no-preference', query: { code: CODE }, waitUntil: 'commit',
    });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => typeof window.OVField), 'undefined');
    assert.equal(await hidden(page, 'fallback'), false);
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'running' }, mode: 'live', lanes: ['x', 'y'], events: [{ t: 'attempt', seq: 1 }] });
    release();
    await until(page, () => window.__ovf && window.__ovf.mounts === 1);
    assert.equal(await hidden(page, 'fallback'), true);
    // The accepted timeline is applied to the new engine.
    assert.deepEqual(await calls(page, 'setRoster'), [['setRoster', ['x', 'y']]]);
    assert.deepEqual(await calls(page, 'setEvents'), [['setEvents', [{ t: 'attempt', seq: 1 }], { atEnd: true, jobId: 'a' }]]);
    await phone.close();
  });

  test('with reduced motion nothing mounts and the fallback stays still', async () => {
    const phone = await openPhone(shared.browser, { exposure: 'stub', reducedMotion: 'reduce', query: { code: CODE } });
    const { page } = phone;
    await chipReads(page, 'paired');
    await page.clock.runFor(100);
    await page.evaluate(() => window.dispatchEvent(new Event('ovfield-ready')));
    assert.deepEqual(await calls(page, 'mount'), []);
    assert.equal(await hidden(page, 'fallback'), false);
    const first = await canvasPicture(page);
    await page.clock.runFor(3_000);
    assert.equal(await canvasPicture(page), first);
    assert.ok((await litPixels(page)) > 0);
    await phone.close();
  });

  test('chips, badge, status line, legend, camera, speed and scrub follow the engine', async () => {
    const phone = await openMounted();
    const { page, desk } = phone;
    await recordSheets(page);
    const lanes = [{ id: 'l1', color: '#F2A65A' }, { id: 'l2', color: '#5FBFA8' }, { id: 'l3', hex: '#B57EDC' }];
    await desk.push({ type: 'jobs', jobs: [job('a', 'completed', { title: 'Alpha' }), job('b', 'running', { title: 'Beta' })] });
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'completed' }, mode: 'replay', lanes, events: [] });
    assert.equal(await text(page, 'modeText'), 'replay · Alpha');
    assert.equal(await page.$eval('#modeDot', (d) => d.classList.contains('glow')), false);
    assert.equal(await text(page, 'badge'), '…');

    await drive(page, 'onScribes', { active: 2, pending: 5, cap: 8 });
    assert.equal(await text(page, 'scribesChip'), 'SCRIBES · 2 ACTIVE · 5 PENDING · CAP 8');
    await drive(page, 'onScribes', { active: 0, pending: 1 });
    assert.equal(await text(page, 'scribesChip'), 'SCRIBES · 0 ACTIVE · 1 PENDING · CAP —');
    await drive(page, 'onScribes', { active: 0, pending: 0, cap: 8 });
    assert.equal(await hidden(page, 'scribesChip'), true);
    await drive(page, 'onDegraded', true);
    assert.equal(await hidden(page, 'degradedChip'), false);
    assert.equal(await text(page, 'degradedChip'), 'degraded — rendering newest 200 attempts');
    await drive(page, 'onDegraded', false);
    assert.equal(await hidden(page, 'degradedChip'), true);

    await page.evaluate(() => window.OVPhone.engine().__setLaneOff('l3', true));
    await drive(page, 'onClock', {
      total: 200, upto: 50, attempts: 12, clusters: 1, lanes: 3, verdict: 'split',
      silentLanes: ['l2'], generatingLanes: ['l1'], makeMarks: 0,
    });
    assert.equal(await text(page, 'badge'), '50/200 events');
    assert.equal(await page.inputValue('#scrub'), '250');
    assert.equal(await text(page, 'statusLine'), '12 attempts · 1 cluster · 3 lanes · split');
    assert.deepEqual(await classesOf(page, '#legend button'), ['ov-lane gen', 'ov-lane silent', 'ov-lane off']);
    await drive(page, 'onClock', { total: 10, upto: 10, fraction: 0.5, attempts: 3, clusters: 2, lanes: 3 });
    assert.equal(await page.inputValue('#scrub'), '500');
    assert.equal(await text(page, 'statusLine'), '3 attempts · 2 clusters · 3 lanes');

    // Transport: speeds 60 / r seconds, 0× real time; play toggles; the scrub
    // sets value / 1000.
    await page.click('[data-speed="2"]');
    await page.click('[data-speed="0"]');
    await page.click('[data-speed="4"]');
    assert.deepEqual(await calls(page, 'setReplaySeconds'), [['setReplaySeconds', 60], ['setReplaySeconds', 30], ['setReplaySeconds', 15]]);
    assert.deepEqual(await calls(page, 'setReplayRealtime'), [['setReplayRealtime', true]]);
    await page.click('#playBtn');
    assert.equal(await text(page, 'playBtn'), '❚❚');
    await page.click('#playBtn');
    assert.equal(await text(page, 'playBtn'), '▶');
    assert.deepEqual((await calls(page)).filter((c) => c[0] === 'play' || c[0] === 'stop').map((c) => c[0]), ['play', 'stop']);
    await page.click('#playBtn');
    await page.$eval('#scrub', (s) => { s.value = '420'; s.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.deepEqual(await calls(page, 'setScrub'), [['setScrub', 0.42]]);
    assert.equal(await text(page, 'playBtn'), '▶');

    // Camera.
    await page.click('#zoomInBtn');
    await page.click('#zoomOutBtn');
    await page.click('#rotateBtn');
    assert.equal(await page.$eval('#rotateBtn', (b) => b.classList.contains('on')), false);
    await page.click('#resetBtn');
    assert.equal(await page.$eval('#rotateBtn', (b) => b.classList.contains('on')), true);
    assert.deepEqual((await calls(page)).map((c) => c[0]).filter((n) => /zoom|Rotate|reset/.test(n)),
      ['zoomIn', 'zoomOut', 'toggleRotate', 'resetCamera']);

    // Selections open sheets.
    await drive(page, 'onSelect', { type: 'attempt', seq: 7 });
    await drive(page, 'onSelect', { type: 'lane', lane: 'l1' });
    await drive(page, 'onSelect', null);
    assert.deepEqual(await page.evaluate(() => window.__sheets), [['reader', { jobId: 'a', seq: 7 }], ['inspect', { lane: 'l1' }]]);

    // A live job: play, speed and scrub are off; the badge counts attempts.
    await page.selectOption('#picker', 'b');
    await liveNight(desk, 'b', lanes);
    assert.equal(await text(page, 'modeText'), 'live · Beta · 3 lanes');
    assert.equal(await page.$eval('#modeDot', (d) => d.classList.contains('glow')), true);
    assert.equal(await page.isDisabled('#playBtn'), true);
    assert.equal(await page.isDisabled('#scrub'), true);
    assert.equal(await page.isDisabled('[data-speed="2"]'), true);
    await drive(page, 'onClock', { total: 9, upto: 9, attempts: 5, clusters: 0, lanes: 3, makeMarks: 2 });
    assert.equal(await text(page, 'badge'), '5 attempts · 2 makes');
    await drive(page, 'onClock', { total: 9, upto: 9, attempts: 5, clusters: 0, lanes: 3, makeMarks: [1] });
    assert.equal(await text(page, 'badge'), '5 attempts · 1 make');
    // A pick resets the speed to 1×.
    assert.equal(await page.$eval('[data-speed="1"]', (b) => b.classList.contains('on')), true);
    await phone.close();
  });

  test('a throwing mount leaves the fallback field', async () => {
    const phone = await openPhone(shared.browser, {
      exposure: 'stub', reducedMotion: 'no-preference',
      initScript: () => { window.__ovfMountThrows = true; },
    });
    const { page } = phone;
    // The bundle is in before pairing, as in the first test. Paired by the
    // code in the address, a loaded machine showed the field before the
    // bundle came, and the page rightly tried once more on "ovfield-ready".
    assert.equal(await page.evaluate(() => typeof window.OVField.mount), 'function');
    await pairByHand(page);
    await page.clock.runFor(20);
    // The mount runs on a real animation frame (as in the first test); the
    // fallback then draws on the page's clock.
    await until(page, () => window.__ovf.calls.some((c) => c[0] === 'mount'));
    await page.clock.runFor(100);
    assert.equal((await calls(page, 'mount')).length, 1);
    assert.equal(await hidden(page, 'fallback'), false);
    assert.ok((await litPixels(page)) > 0);
    await phone.close();
  });
});

describe('without the exposure bundles', { skip }, () => {
  test('with /exposure/ answering 502 the fallback is drawn and the camera does nothing', async () => {
    const phone = await openPhone(shared.browser, { exposure: 'down', reducedMotion: 'no-preference', query: { code: CODE } });
    const { page } = phone;
    await chipReads(page, 'paired');
    await page.clock.runFor(100);
    assert.equal(await hidden(page, 'fallback'), false);
    assert.ok((await litPixels(page)) > 0);
    const before = await canvasPicture(page);
    await page.clock.runFor(500);
    assert.notEqual(await canvasPicture(page), before, 'the fallback moves');
    for (const id of ['zoomInBtn', 'zoomOutBtn', 'rotateBtn', 'resetBtn', 'playBtn']) await page.click(`#${id}`);
    assert.equal(await page.$eval('#rotateBtn', (b) => b.classList.contains('on')), true);
    assert.equal(await text(page, 'playBtn'), '▶');
    await page.clock.runFor(4_300);
    await page.screenshot({ path: path.join(artifactDir(), 'phone-fallback.png') });
    await phone.close([/status of 502/]);
  });
});

describe('fallback field colours', { skip }, () => {
  // Where the fallback field draws lane i of n: on the ellipse centred at
  // (50 %, 46 %) with radii 34 % and 28 %, the first at the top.
  const anchorPixel = (page, i, n) =>
    page.evaluate(([i, n]) => {
      const c = document.getElementById('fallback');
      const dpr = c.width / c.clientWidth;
      const a = -Math.PI / 2 + (i / n) * Math.PI * 2;
      const x = Math.round((c.clientWidth * 0.5 + Math.cos(a) * c.clientWidth * 0.34) * dpr);
      const y = Math.round((c.clientHeight * 0.46 + Math.sin(a) * c.clientHeight * 0.28) * dpr);
      return Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3));
    }, [i, n]);
  test('every lane colour the page takes is one it can draw; the others take the default', async () => {
    const rows = [
      ['#fff', [255, 255, 255]],
      ['#12345', [0x8e, 0x9d, 0xbe]],
      ['#ffffffff', [0x8e, 0x9d, 0xbe]],
      ['#ffff', [0x8e, 0x9d, 0xbe]],
      ['#0A0', [0, 0xaa, 0]],
      ['#5FBFA8', [0x5f, 0xbf, 0xa8]],
      [{ evil: 1 }, [0x8e, 0x9d, 0xbe]],
    ];
    const phone = await openPhone(shared.browser, { exposure: 'down', reducedMotion: 'no-preference', query: { code: CODE } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    await desk.push({ type: 'field.frame', lanes: rows.map(([hex], i) => ({ id: `l${i}`, hex, state: 'ready' })) });
    await page.clock.runFor(1_000);
    for (const [i, [hex, rgb]] of rows.entries()) {
      assert.deepEqual(await anchorPixel(page, i, rows.length), rgb, JSON.stringify(hex));
    }
    // The field still moves.
    const before = await canvasPicture(page);
    await page.clock.runFor(500);
    assert.notEqual(await canvasPicture(page), before, 'the fallback moves');
    // The legend's swatches and the monitor's take the same colours.
    assert.deepEqual(await page.$$eval('#legend button', (b) => b.map((x) => x.style.getPropertyValue('--c'))),
      ['#ffffff', '#8E9DBE', '#8E9DBE', '#8E9DBE', '#00AA00', '#5FBFA8', '#8E9DBE']);
    await phone.close([/status of 502/]);
  });
});

describe('count words and notes', { skip }, () => {
  test('a count\'s word agrees with it: one attempt, cluster, lane, make and event; none and many take the plural', async () => {
    const phone = await openMounted();
    const { page, desk } = phone;
    const night = (n) => ({ type: 'field.frame', job: { id: 'one' }, mode: 'live',
      lanes: Array.from({ length: n }, (_, i) => ({ id: `l${i}`, state: 'ready' })) });
    await desk.push({ type: 'jobs', jobs: [job('one', 'running', { title: 'One' }), job('done', 'completed', { title: 'Done' })] });
    await liveNight(desk, 'one', [{ id: 'l0' }]);
    // The footer's badge and status line, and the mode chip's lanes.
    const rows = [
      [1, { attempts: 1, clusters: 1, lanes: 1, makeMarks: 1 }, '1 attempt · 1 make', '1 attempt · 1 cluster · 1 lane', 'live · One · 1 lane'],
      [0, { attempts: 0, clusters: 0, lanes: 0, makeMarks: 0 }, '0 attempts', '0 attempts · 0 clusters · 0 lanes', 'live · One · — lanes'],
      [2, { attempts: 2, clusters: 2, lanes: 2, makeMarks: 2 }, '2 attempts · 2 makes', '2 attempts · 2 clusters · 2 lanes', 'live · One · 2 lanes'],
      // Counts that end in 1, or begin with it, are not one.
      [11, { attempts: 11, clusters: 11, lanes: 11, makeMarks: 11 }, '11 attempts · 11 makes', '11 attempts · 11 clusters · 11 lanes',
        'live · One · 11 lanes'],
      [21, { attempts: 21, clusters: 21, lanes: 21, makeMarks: 21 }, '21 attempts · 21 makes', '21 attempts · 21 clusters · 21 lanes',
        'live · One · 21 lanes'],
    ];
    for (const [lanes, clock, badge, line, mode] of rows) {
      await desk.push(night(lanes));
      await drive(page, 'onClock', { total: 9, upto: 9, ...clock });
      assert.deepEqual([await text(page, 'badge'), await text(page, 'statusLine'), await text(page, 'modeText')], [badge, line, mode]);
    }
    // A replay counts its events.
    await page.selectOption('#picker', 'done');
    await desk.push({ type: 'field.timeline', job: { id: 'done', status: 'completed' }, mode: 'replay', lanes: [], events: [] });
    assert.equal(await text(page, 'modeText'), 'replay · Done');
    for (const [total, upto, badge] of [[1, 1, '1/1 event'], [1, 0, '0/1 event'], [2, 1, '1/2 events'], [0, 0, '0/0 events'],
      [21, 21, '21/21 events'], [11, 1, '1/11 events']]) {
      await drive(page, 'onClock', { total, upto, attempts: 0, clusters: 0, lanes: 0 });
      assert.equal(await text(page, 'badge'), badge);
    }
    await phone.close([/status of 502/]);
  });

  test('with a sheet open, the chip over it and the field\'s notes are each readable whole, none over another', async () => {
    const phone = await openMounted();
    const { page, desk } = phone;
    const lanes = ['chat', 'embed', 'draw'].map((id) => ({ id }));
    await desk.push({ type: 'jobs', jobs: [job('night-aurora', 'running', { title: 'Aurora field notes' })] });
    await liveNight(desk, 'night-aurora', lanes);
    await drive(page, 'onDegraded', true);
    await drive(page, 'onScribes', { active: 1, pending: 3, cap: 4 });
    await page.clock.runFor(4_300);
    // Each shown chip's box once it and the sheet have come in: where it
    // is, and whether its text fits in it; and where an open sheet starts.
    const boxes = () => page.evaluate(async () => {
      await Promise.all(document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished));
      const sheet = document.getElementById('sheet');
      const shown = ['peek', 'degradedChip', 'scribesChip', 'notice'].map((id) => {
        const e = document.getElementById(id);
        if (e.hidden) return null;
        const r = e.getBoundingClientRect();
        return { id, text: e.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom,
          whole: e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight };
      }).filter(Boolean);
      return { shown, sheetTop: sheet.hidden ? null : sheet.getBoundingClientRect().top };
    });
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // Under each sheet (and with none), and with a verb's notice over it;
    // at the phone's size, then at the smallest (320 × 640), with a notice
    // of many lines.
    const NOTICES = { phone: 'The desk could not pause the night: the daemon did not answer.',
      smallest: 'The desk could not pause the night: The desk was too busy to get the daemon\u2019s answer within 15 s. Try again. ' +
        'The night may already be paused: check Jobs before you pause it again.' };
    for (const [size, name] of [['phone', null], ['phone', 'monitor'], ['phone', 'jobs'], ['phone', 'notice'], ['smallest', null],
      ['smallest', 'notice']]) {
      if (size === 'smallest' && !name) {
        await page.keyboard.press('Escape');
        await page.setViewportSize({ width: 320, height: 640 });
        await page.clock.runFor(400);
      }
      if (name === 'notice') {
        await page.evaluate((t) => window.OVPhone.notify(t), NOTICES[size]);
      } else if (name) {
        await page.$eval(`.ov-dock [data-sheet="${name}"]`, (e) => e.click());
        await until(page, (n) => window.OVPhone.state.sheet === n, name);
        await page.clock.runFor(400);
      }
      const { shown, sheetTop } = await boxes();
      const ids = shown.map((b) => b.id);
      // Above the sheet, which would cover it.
      if (sheetTop !== null) for (const b of shown) assert.ok(b.bottom <= sheetTop, `${name}: ${b.id} under the sheet at ${sheetTop}: ${JSON.stringify(b)}`);
      assert.ok(ids.includes('degradedChip') && ids.includes('scribesChip'), `${name}: ${ids}`);
      if (size === 'phone' && name) assert.ok(ids.includes('peek'), `${name}: ${ids}`);
      if (name === 'notice') assert.ok(ids.includes('notice'), `${size} ${name}: ${ids}`);
      for (const b of shown) assert.ok(b.whole, `${size} ${name}: ${b.id} cut: ${JSON.stringify(b)}`);
      for (let i = 0; i < shown.length; i++) {
        for (let j = i + 1; j < shown.length; j++) {
          assert.ok(!overlap(shown[i], shown[j]), `${name}: ${shown[i].id} and ${shown[j].id} overlap: ${JSON.stringify([shown[i], shown[j]])}`);
        }
      }
      if (name === 'monitor') await page.screenshot({ path: path.join(artifactDir(), 'phone-field-notes-under-sheet.png') });
      if (name === 'notice') {
        await page.screenshot({ path: path.join(artifactDir(), size === 'phone' ? 'phone-field-notes-and-notice.png'
          : 'phone-field-notes-and-notice-320x640.png') });
      }
    }
    assert.equal(await text(page, 'peek'), 'Aurora field notes · running');
    assert.equal(await text(page, 'degradedChip'), 'degraded — rendering newest 200 attempts');
    await phone.close([/status of 502/]);
  });

  test('the mode chip keeps its mode and lane count whole at 320 × 640, and counts no lanes while the daemon does not answer', async () => {
    const phone = await openMounted();
    const { page, desk } = phone;
    const lanes = [{ id: 'chat', state: 'ready' }, { id: 'embed', state: 'ready' }];
    await desk.push({ type: 'jobs', jobs: [job('night-2', 'running')] });
    await liveNight(desk, 'night-2', lanes.map((l) => ({ id: l.id })));
    await desk.push({ type: 'field.frame', job: { id: 'night-2' }, mode: 'live', lanes });
    await page.clock.runFor(4_300);
    const status = { type: 'status', host: { cpu: 12, gpu: 40, memory: 55, thermal: 'warm' }, racingReady: 2, racingTotal: 2,
      tokenSpeed: null, privacyMin: null, activeJobs: 1, daemonUp: true, version: '1.5.1' };
    await desk.push(status);
    const mode = () => text(page, 'modeText');
    for (const [width, height] of [[390, 844], [320, 640]]) {
      await page.setViewportSize({ width, height });
      await page.clock.runFor(400);
      assert.equal(await mode(), 'live · night-2 · 2 lanes');
      assert.deepEqual(await shownWhole(page, '#modeText', 'live · night-2 · 2 lanes'), { whole: true }, `${width} px`);
      // Each space around the two " · " is drawn, where the parts meet.
      for (const nth of [0, 1, 2, 3]) assert.ok(await drawnWidth(page, '#modeText', ' ', nth) > 1, `${width} px: space ${nth}`);
      await page.screenshot({ path: path.join(artifactDir(), `phone-mode-chip-${width}x${height}.png`) });
    }
    // A name too long for the chip is cut; the mode and the count are not.
    const long = 'Refactor the parser and its tests, then the docs';
    for (const [name, live, want] of [['long, live', true, `live · ${long} · 2 lanes`],
      ['long, not live', false, `not live · ${long} · 2 lanes`], ['short, not live', false, 'not live · night-2 · 2 lanes']]) {
      await desk.push({ type: 'jobs', jobs: [job('night-2', 'running', name.startsWith('long') ? { title: long } : {})] });
      await desk.push({ type: 'field.stream', id: 'night-2', live });
      assert.equal(await mode(), want, name);
      const [lead, count] = [want.slice(0, want.indexOf(' · ')), '2 lanes'];
      assert.deepEqual(await shownWhole(page, '#modeText', lead), { whole: true }, `${name}: ${lead}`);
      assert.deepEqual(await shownWhole(page, '#modeText', count), { whole: true }, `${name}: ${count}`);
      if (name === 'long, live') {
        assert.equal((await shownWhole(page, '#modeText', long)).whole, false, 'the long name is cut');
        await page.screenshot({ path: path.join(artifactDir(), 'phone-mode-chip-long-name-320x640.png') });
      }
    }
    await desk.push({ type: 'jobs', jobs: [job('night-2', 'running')] });
    await desk.push({ type: 'field.stream', id: 'night-2', live: true });
    // The daemon does not answer: the fleet's lanes are unknown, and the
    // chip counts none of them; answered again, it counts them.
    const fleet = () => page.$$eval('#monitorBody [data-lane] .ov-state', (s) => s.map((x) => x.textContent));
    await page.$eval('.ov-dock [data-sheet="monitor"]', (e) => e.click());
    await until(page, () => window.OVPhone.state.sheet === 'monitor');
    for (const [name, extra, chip, states] of [
      ['silent', { daemonSilent: true, racingReady: 0, racingTotal: 0 }, 'live · night-2 · — lanes', ['unknown', 'unknown']],
      ['answered', {}, 'live · night-2 · 2 lanes', ['ready', 'ready']],
      ['the word false', { daemonSilent: false }, 'live · night-2 · 2 lanes', ['ready', 'ready']],
    ]) {
      await desk.push({ ...status, ...extra });
      assert.deepEqual([await mode(), await fleet()], [chip, states], name);
      assert.deepEqual(await shownWhole(page, '#modeText', chip), { whole: true }, name);
      if (name === 'silent') {
        await page.clock.runFor(400);
        await page.screenshot({ path: path.join(artifactDir(), 'phone-mode-chip-daemon-silent-320x640.png') });
      }
    }
    await phone.close([/status of 502/]);
  });
});

describe('screenshots', { skip }, () => {
  test('the pairing screen and the field with the stub engine', async () => {
    const pairing = await openPhone(shared.browser, { desk: { refuse: 'bad_pair_code' } });
    await pairing.page.fill('#code', 'RT-7K2Q-9XWM');
    await pairing.page.click('#pairBtn');
    await until(pairing.page, () => document.getElementById('pairStatus').textContent.startsWith('That code'));
    assert.equal(await text(pairing.page, 'pairStatus'), 'That code is not the one on the desk. Rotate or re-copy it.');
    assert.equal(await pairing.page.isDisabled('#pairBtn'), false);
    await pairing.page.screenshot({ path: path.join(artifactDir(), 'phone-pairing.png') });
    await pairing.close();

    const phone = await openMounted();
    const { page, desk } = phone;
    const lanes = ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier'].map((id) => ({ id }));
    await desk.push({ type: 'jobs', jobs: [job('night-0412', 'running', { title: 'Refactor the parser', makes: { queued: 1, running: 1 } }), job('b', 'queued')] });
    await desk.push({ type: 'field.timeline', job: { id: 'night-0412', status: 'running' }, mode: 'live', lanes, events: [] });
    await desk.push({ type: 'field.frame', job: { id: 'night-0412' }, mode: 'live', lanes: lanes.map((l) => ({ ...l, state: 'ready' })) });
    await desk.push({ type: 'field.stream', id: 'night-0412', live: true });
    await drive(page, 'onScribes', { active: 1, pending: 3, cap: 4 });
    await drive(page, 'onClock', { total: 40, upto: 40, attempts: 37, clusters: 4, lanes: 6, makeMarks: 2, verdict: 'converging', generatingLanes: ['swift'] });
    await page.clock.runFor(4_300);
    // What the picture shows: the live job, its scribes, its clock and the
    // lane that generates; the coach line gone.
    assert.equal(await text(page, 'modeText'), 'live · Refactor the parser · 6 lanes');
    assert.equal(await text(page, 'scribesChip'), 'SCRIBES · 1 ACTIVE · 3 PENDING · CAP 4');
    assert.equal(await text(page, 'badge'), '37 attempts · 2 makes');
    assert.equal(await text(page, 'statusLine'), '37 attempts · 4 clusters · 6 lanes · converging');
    assert.deepEqual(await classesOf(page, '#legend button.gen'), ['ov-lane gen']);
    assert.equal(await hidden(page, 'coach'), true);
    await page.screenshot({ path: path.join(artifactDir(), 'phone-engine.png') });
    await phone.close();
  });
});
