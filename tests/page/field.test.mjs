// The field screen against the mock desk: what the page sends, the hooks
// of the sheets, the job picker, timelines and events, and a HUD that
// leaves the DOM alone when a push changes nothing.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import path from 'node:path';

import { browserForFile } from '../support/chromium.mjs';
import { artifactDir, chipReads, deskCompanion, hidden, job, openPhone, recordSheets, startStandin, text, until } from './phone.mjs';

const shared = browserForFile();
const { skip } = shared;

const CODE = 'RT-ABCD-EFGH';

async function pairedPhone(options = {}) {
  const phone = await openPhone(shared.browser, { query: { code: CODE }, ...options });
  await chipReads(phone.page, 'paired');
  await recordSheets(phone.page);
  return phone;
}
const sheets = (page) => page.evaluate(() => window.__sheets);
const since = (desk, n) => desk.received.slice(n).map((r) => r.raw);

describe('messages and hooks', { skip }, () => {
  test('every message sent has "type" as its first key', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('j1', 'running')] });
    await page.click('#pauseBtn');
    await page.click('#scribesBtn');
    await page.click('#colorBtn');
    await page.selectOption('#picker', '__ambient');
    await page.clock.runFor(3_000);
    await desk.waitFor((m) => m.type === 'heartbeat');
    const raws = desk.received.map((r) => r.raw);
    assert.ok(raws.includes('{"type":"job.pause","id":"j1"}'), raws.join('\n'));
    assert.ok(raws.includes('{"type":"job.enrich","id":"j1","force":true}'));
    assert.ok(raws.includes('{"type":"lane.colors","auto":true}'));
    assert.ok(raws.includes('{"type":"field.open","ambient":true}'));
    assert.ok(raws.includes('{"type":"heartbeat"}'));
    for (const raw of raws) assert.match(raw, /^\{"type":"/);
    await phone.close();
  });

  test('a second "paired" neither replays the coach line nor opens the sheet again', async () => {
    const phone = await openPhone(shared.browser, { fragment: '/m/jobs' });
    const { page, desk } = phone;
    await recordSheets(page);
    await page.fill('#code', CODE);
    await page.click('#pairBtn');
    await chipReads(page, 'paired');
    assert.deepEqual(await sheets(page), [['jobs']]);
    assert.equal(await hidden(page, 'coach'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('ov-mobile-coach-seen')), '1');
    await page.clock.runFor(4_300);
    assert.equal(await hidden(page, 'coach'), true);
    await desk.close();
    await chipReads(page, 'reconnecting');
    await page.clock.runFor(1_700);
    await desk.waitSockets(2);
    await chipReads(page, 'paired');
    assert.equal(desk.ofType('field.subscribe').length, 2);
    assert.deepEqual(await sheets(page), [['jobs']]);
    assert.equal(await hidden(page, 'coach'), true);
    await phone.close();
  });

  test('hidden then visible sends field.unsubscribe, then field.subscribe with the picked job', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('a', 'running'), job('b', 'completed')] });
    await page.selectOption('#picker', 'b');
    const n = desk.received.length;
    const setHidden = (h) =>
      page.evaluate((v) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => v });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (v ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, h);
    await setHidden(true);
    await setHidden(false);
    await desk.waitFor((m) => m.type === 'field.subscribe' && m.id === 'b');
    assert.deepEqual(since(desk, n), ['{"type":"field.unsubscribe"}', '{"type":"field.subscribe","id":"b"}']);
    await phone.close();
  });

  test('a pick opens the job with its mode; "ambient demo" opens the demo field', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('a', 'running'), job('b', 'completed'), job('c', 'paused')] });
    const n = desk.received.length;
    await page.selectOption('#picker', 'b');
    await page.selectOption('#picker', 'c');
    await page.selectOption('#picker', '__ambient');
    await page.selectOption('#picker', '__ambient');
    await desk.waitFor((m) => m.type === 'field.open' && m.ambient === true);
    assert.deepEqual(since(desk, n), [
      '{"type":"field.open","id":"b","mode":"replay"}',
      '{"type":"field.open","id":"c","mode":"live"}',
      '{"type":"field.open","ambient":true}',
    ]);
    assert.equal(await text(page, 'modeText'), 'ambient — no job data · demo night');
    await phone.close();
  });

  test('a timeline for another job than the picked one is ignored', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('a', 'running', { title: 'Alpha' }), job('b', 'completed', { title: 'Beta' })] });
    await page.selectOption('#picker', 'b');
    const lanes = [{ id: 'l1', color: '#112233' }];
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'running' }, mode: 'live', lanes, events: [] });
    assert.equal(await text(page, 'modeText'), 'replay · Beta');
    assert.equal(await page.evaluate(() => window.OVPhone.state.pendingTimeline), undefined);
    await desk.push({ type: 'field.timeline', job: { id: 'b', status: 'completed' }, mode: 'replay', lanes, events: [] });
    assert.equal(await page.evaluate(() => window.OVPhone.state.pendingTimeline.job.id), 'b');
    assert.deepEqual(await page.$$eval('#legend [data-lane]', (b) => b.map((x) => x.textContent)), ['l1']);
    await phone.close();
  });

  test('a frame for another field than the picked one never replaces its lanes', async () => {
    // The sheets' own hooks stay in place here.
    const phone = await openPhone(shared.browser, { query: { code: CODE } });
    await chipReads(phone.page, 'paired');
    const { page, desk } = phone;
    const demo = ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier'];
    const laneIds = () => page.evaluate(() => window.OVPhone.state.frame.lanes.map((l) => l.id));
    await desk.push({ type: 'jobs', jobs: [job('a', 'running', { title: 'Alpha' }), job('b', 'completed', { title: 'Beta' })] });
    const lanes = [{ id: 'l1', color: '#112233' }, { id: 'l2', color: '#445566' }];
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'running' }, mode: 'live', lanes, events: [] });
    await desk.push({ type: 'field.frame', job: { id: 'a', status: 'running' }, mode: 'live', lanes: lanes.map((l) => ({ ...l, state: 'ready' })) });
    await desk.push({ type: 'field.stream', id: 'a', live: true });
    // The demo field's frame, and another night's, after the night's own.
    await desk.push({ type: 'field.frame', job: null, mode: 'ambient', lanes: demo.map((id) => ({ id, state: 'ready' })) });
    await desk.push({ type: 'field.frame', job: { id: 'b' }, mode: 'replay', lanes: [{ id: 'zz', state: 'ready' }] });
    assert.deepEqual(await laneIds(), ['l1', 'l2']);
    assert.equal(await text(page, 'modeText'), 'live · Alpha · 2 lanes');
    await page.evaluate(() => window.OVPhone.hooks.openSheet('monitor'));
    assert.deepEqual(await page.$$eval('#monitorBody [data-lane]', (r) => r.map((x) => x.dataset.lane)), ['l1', 'l2']);
    await page.evaluate(() => window.OVPhone.hooks.openSheet('lanes'));
    assert.deepEqual(await page.$$eval('#lanesList [data-lane]', (r) => r.map((x) => x.dataset.lane)), ['l1', 'l2']);
    await page.keyboard.press('Escape');
    // The demo field picked: its frame is the field's, the night's is late.
    await page.selectOption('#picker', '__ambient');
    await desk.push({ type: 'field.frame', job: null, mode: 'ambient', lanes: demo.map((id) => ({ id, state: 'ready' })) });
    await desk.push({ type: 'field.frame', job: { id: 'a' }, mode: 'live', lanes });
    assert.deepEqual(await laneIds(), demo);
    assert.equal(await text(page, 'modeText'), 'ambient — no job data · demo night');
    await phone.close();
  });

  // While no events can come (the desk has not said that they come, its
  // stream of the night has ended, or the phone has lost the desk), the
  // field does not say "live".
  test('a live night whose events cannot come reads "not live", and "live" only once the desk says they come', async () => {
    const phone = await pairedPhone({ desk: { code: CODE } });
    const { page, desk } = phone;
    const glows = () => page.evaluate(() => document.getElementById('modeDot').classList.contains('glow'));
    await desk.push({ type: 'jobs', jobs: [job('a', 'running', { title: 'Alpha' }), job('b', 'running', { title: 'Beta' })] });
    const lanes = [{ id: 'l1', color: '#112233' }, { id: 'l2', color: '#445566' }];
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'running' }, mode: 'live', lanes, events: [] });
    // No word of the desk yet: not live, and nothing to explain.
    assert.equal(await text(page, 'modeText'), 'not live · Alpha · 2 lanes');
    assert.equal(await glows(), false);
    assert.equal(await hidden(page, 'fieldNote'), true);
    // The desk waits to open the night's events: it says so.
    await desk.push({ type: 'field.stream', id: 'a', live: false });
    assert.equal(await text(page, 'modeText'), 'not live · Alpha · 2 lanes');
    assert.equal(await text(page, 'fieldNote'), 'The desk has not opened this night\'s live events yet.');
    assert.equal(await hidden(page, 'fieldNote'), false);
    await page.screenshot({ path: path.join(artifactDir(), 'phone-field-waiting-for-stream.png') });
    await desk.push({ type: 'field.stream', id: 'a', live: true });
    assert.equal(await text(page, 'modeText'), 'live · Alpha · 2 lanes');
    assert.equal(await glows(), true);
    // Another night's stream is not this field's; a word of the wrong
    // shape is none.
    await desk.push({ type: 'field.stream', id: 'b', live: false });
    await desk.push({ type: 'field.stream', id: 'a', live: 'false' });
    await desk.push({ type: 'field.stream', id: 'a', live: 0 });
    await desk.push({ type: 'field.stream', id: { id: 'a' }, live: false });
    await desk.push({ type: 'field.stream', live: false });
    assert.equal(await text(page, 'modeText'), 'live · Alpha · 2 lanes');
    await desk.push({ type: 'field.stream', id: 'a', live: false });
    assert.equal(await text(page, 'modeText'), 'not live · Alpha · 2 lanes');
    assert.equal(await glows(), false);
    assert.equal(await text(page, 'fieldNote'), 'The desk lost this night\'s live events and is opening them again.');
    assert.equal(await hidden(page, 'fieldNote'), false);
    await page.screenshot({ path: path.join(artifactDir(), 'phone-field-not-live.png') });
    await desk.push({ type: 'field.stream', id: 'a', live: true });
    assert.equal(await text(page, 'modeText'), 'live · Alpha · 2 lanes');
    assert.equal(await glows(), true);
    assert.equal(await hidden(page, 'fieldNote'), true);
    // The night's timeline sent again (read anew while its stream is down)
    // changes nothing until the desk says its events come again.
    await desk.push({ type: 'field.stream', id: 'a', live: false });
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'running' }, mode: 'live', lanes, events: [] });
    assert.equal(await text(page, 'modeText'), 'not live · Alpha · 2 lanes');
    await desk.push({ type: 'field.stream', id: 'a', live: true });
    assert.equal(await text(page, 'modeText'), 'live · Alpha · 2 lanes');
    // The desk gone: nothing can come either; back when it pairs again.
    await desk.close();
    await chipReads(page, 'reconnecting');
    assert.equal(await text(page, 'modeText'), 'not live · Alpha · 2 lanes');
    assert.equal(await glows(), false);
    await page.clock.runFor(1_600);
    await chipReads(page, 'paired');
    // A new session: live again once the desk says so.
    assert.equal(await text(page, 'modeText'), 'not live · Alpha · 2 lanes');
    await desk.push({ type: 'field.stream', id: 'a', live: true });
    assert.equal(await text(page, 'modeText'), 'live · Alpha · 2 lanes');
    // A replay is not live, and says nothing of streams.
    await page.selectOption('#picker', 'b');
    await desk.push({ type: 'field.timeline', job: { id: 'b', status: 'completed' }, mode: 'replay', lanes, events: [] });
    await desk.push({ type: 'field.stream', id: 'b', live: false });
    assert.equal(await text(page, 'modeText'), 'replay · Beta');
    await phone.close();
  });

  test('field events: only the field job\'s, and an attempt joins the timeline once', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'running' }, mode: 'live', lanes: [], events: [] });
    const attempt = { t: 'attempt', seq: 1, job_id: 'a' };
    await desk.push({ type: 'field.event', id: 'zzz', event: { t: 'attempt', seq: 9, job_id: 'zzz' } });
    await desk.push({ type: 'field.event', id: 'a', event: attempt });
    await desk.push({ type: 'field.event', id: 'a', event: attempt });
    await desk.push({ type: 'field.event', event: { t: 'tick' } });
    assert.deepEqual(await page.evaluate(() => window.OVPhone.state.pendingTimeline.events), [attempt]);
    await phone.close();
  });

  test('a night\'s events: the newest 50,000 of the timeline and its later events, each attempt once', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const attempt = (seq) => ({ t: 'attempt', seq, job_id: 'a', lane: 'swift' });
    const kept = () => page.evaluate(() => {
      const events = window.OVPhone.state.pendingTimeline.events;
      return { length: events.length, first: events[0].seq, last: events.slice(-2).map((e) => e.seq ?? e.t) };
    });
    const events = Array.from({ length: 50_005 }, (_, i) => attempt(i));
    events.splice(1, 0, { t: 'turn', lane: 'swift' }, 'not an event', null);
    await desk.push({ type: 'field.timeline', job: { id: 'a', status: 'running' }, mode: 'live', lanes: [{ id: 'swift' }], events });
    assert.deepEqual(await kept(), { length: 50_000, first: 5, last: [50_003, 50_004] });
    // Each new attempt pushes the oldest out; one the page keeps is not taken twice.
    await desk.push({ type: 'field.event', id: 'a', event: attempt(50_005) });
    assert.deepEqual(await kept(), { length: 50_000, first: 6, last: [50_004, 50_005] });
    await desk.push({ type: 'field.event', id: 'a', event: attempt(50_005) });
    await desk.push({ type: 'field.event', id: 'a', event: attempt(7) });
    assert.deepEqual(await kept(), { length: 50_000, first: 6, last: [50_004, 50_005] });
    await desk.push({ type: 'field.event', id: 'a', event: { ...attempt(50_006), t: 'turn' } });
    await desk.push({ type: 'field.event', id: 'a', event: attempt(50_007) });
    assert.deepEqual(await kept(), { length: 50_000, first: 7, last: [50_005, 50_007] });
    await phone.close();
  });

  test('acks, content results and the desk\'s refusals reach the hooks of the sheets, refusals in words', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await page.evaluate(() => {
      window.__hooks = [];
      for (const name of ['contentResult', 'queueSubmitted', 'writeAcked', 'refused']) {
        window.OVPhone.hooks[name] = (m, words) => window.__hooks.push([name, m.type, m.kind ?? m.request_id ?? null, ...(words ? [words] : [])]);
      }
    });
    await desk.push({ type: 'ack', kind: 'queue.submit' });
    await desk.push({ type: 'ack', kind: 'job.pause' });
    await desk.push({ type: 'ack', kind: 'heartbeat' });
    await desk.push({ type: 'ack', kind: 'jobs.read' });
    await desk.push({ type: 'content.result', request_id: 'r1', kind: 'content.list', result: [] });
    await desk.push({ type: 'error', request_id: 'r2', reason: 'scope_denied' });
    await desk.push({ type: 'error', reason: 'late' });
    // A paired socket's errors are refusals of commands, never of the pairing.
    await desk.push({ type: 'error', kind: 'job.cancel', reason: 'scope_denied' });
    await desk.push({ type: 'error', kind: 'lane.enable', reason: 'desk_busy' });
    // A command larger than the desk takes of its kind (the bridge's refusal).
    await desk.push({ type: 'error', kind: 'queue.submit', reason: 'too_large' });
    await desk.push({ type: 'error', kind: 'job.pause', reason: 'unknown job: j9' });
    assert.deepEqual(await page.evaluate(() => window.__hooks), [
      ['queueSubmitted', 'ack', 'queue.submit'],
      ['writeAcked', 'ack', 'queue.submit'],
      ['writeAcked', 'ack', 'job.pause'],
      ['contentResult', 'content.result', 'content.list'],
      ['refused', 'error', 'r2', 'This is turned off on the desk. See Setup → Controls.'],
      ['refused', 'error', null, 'late'],
      ['refused', 'error', 'job.cancel', 'Job controls are turned off on the desk. Enable Job controls in Setup → Controls.'],
      ['refused', 'error', 'lane.enable', 'The desk is too busy to take this now. Try again in a moment.'],
      ['refused', 'error', 'queue.submit', 'This is too large for the desk to take. Make it shorter and try again.'],
      ['refused', 'error', 'job.pause', 'The desk could not pause the night: unknown job: j9'],
    ]);
    assert.equal(await text(page, 'connText'), 'paired');
    assert.equal(await hidden(page, 'pair'), true);
    await phone.close();
  });

  test('every control that opens a sheet goes through the one hook', async () => {
    const phone = await pairedPhone();
    const { page } = phone;
    await page.click('#pauseBtn'); // no job: the queue
    await page.click('#libraryBtn');
    for (const name of ['queue', 'jobs', 'monitor', 'lanes']) await page.click(`.ov-dock [data-sheet="${name}"]`);
    await page.click('#legend [data-lane="swift"]');
    await page.evaluate(() => { location.hash = '#/lanes'; });
    await until(page, () => window.__sheets.length === 8);
    assert.deepEqual(await sheets(page), [
      ['queue'], ['library'], ['queue'], ['jobs'], ['monitor'], ['lanes'], ['inspect', { lane: 'swift' }], ['lanes'],
    ]);
    await phone.close();
  });
});

describe('job picker and head-up display', { skip }, () => {
  test('more than 60 jobs give 60, the selected one and "more"', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const jobs = Array.from({ length: 70 }, (_, i) => job(`j${i}`, 'queued'));
    await desk.push({ type: 'jobs', jobs });
    await desk.push({ type: 'field.timeline', job: { id: 'j65', status: 'queued' }, mode: 'live', lanes: [], events: [] });
    const options = await page.$$eval('#picker option', (o) => o.map((x) => [x.value, x.textContent]));
    assert.equal(options.length, 63);
    assert.deepEqual(options[59], ['j59', 'j59 · queued']);
    assert.deepEqual(options.slice(60), [['j65', 'j65 · queued'], ['__more', '9 more · find one in Jobs…'], ['__ambient', 'ambient demo']]);
    assert.equal(await page.inputValue('#picker'), 'j65');
    await page.selectOption('#picker', '__more');
    assert.equal(await page.inputValue('#picker'), 'j65');
    await page.evaluate(() => { window.OVPhone.hooks.focusJobsSearch = () => window.__sheets.push(['search']); });
    await page.clock.runFor(300);
    assert.deepEqual(await sheets(page), [['jobs']]);
    await page.clock.runFor(30);
    assert.deepEqual(await sheets(page), [['jobs'], ['search']]);
    await phone.close();
  });

  test('names, groups and option texts', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({
      type: 'jobs',
      jobs: [
        job('q1', 'running', { title: 'Night one', makes: { queued: 2, running: 1 } }),
        { id: 'q2', kind: 'best_of_n' },
        job('s1', 'open', { kind: 'app_stream', app: 'default' }),
        job('s2', 'open', { kind: 'app_stream', app: 'my-cool_app..v2' }),
        job('s3', 'open', { kind: 'app_stream', app: 'x', app_name: 'Zed' }),
        job('i1', 'completed', { kind: 'composition', origin: 'chatgpt' }),
        job('i2', 'completed', { kind: 'composition', origin: 'compound' }),
        job('f1', 'paused', { favorite: true, title: 'Fav' }),
      ],
    });
    const groups = await page.$$eval('#picker optgroup', (gs) =>
      gs.map((g) => [g.label, Array.from(g.children, (o) => o.textContent)]));
    assert.deepEqual(groups, [
      ['★ favorites (1)', ['Fav · paused']],
      ['app streams (3)', ['[OpenAI-compatible client] - s1 · open', '[My Cool App V2] - s2 · open', '[Zed] - s3 · open']],
      ['queue jobs (3)', ['Night one · ⚗ 3 · running', 'q2', 'i2 · completed']],
      ['imported from other AI data (1)', ['i1 · completed']],
    ]);
    // The dock's badge: running, queued, paused and open jobs.
    assert.equal(await text(page, 'jobsCount'), '5');
    assert.equal(await hidden(page, 'lanesCount'), true);
    await desk.push({
      type: 'field.frame',
      lanes: [
        { id: 'a', hex: '#111111', state: 'ready' }, { id: 'b', state: 'FAILED' }, { id: 'c', state: 'Unconfigured' },
        { id: 'd', state: 'ready', disabled: true }, { id: 'e', state: 'ready', lastError: 'boom' },
      ],
    });
    assert.equal(await text(page, 'lanesCount'), '4');
    await phone.close();
  });

  test('the picker is not rebuilt while it has focus', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('a', 'running')] });
    await page.focus('#picker');
    await desk.push({ type: 'jobs', jobs: [job('a', 'running'), job('b', 'running')] });
    assert.equal(await page.$$eval('#picker option', (o) => o.length), 2);
    await page.focus('#code').catch(() => {});
    await page.evaluate(() => document.getElementById('picker').blur());
    assert.equal(await page.$$eval('#picker option', (o) => o.length), 3);
    await phone.close();
  });

  test('desk texts with markup render as text', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const title = '<img src=x onerror="window.__pwned=1">&amp;';
    const lane = '<b onclick=1>lane</b>"\'';
    await desk.push({ type: 'jobs', jobs: [job('x1', 'running', { title })] });
    await desk.push({ type: 'field.frame', lanes: [{ id: lane, hex: 'red;background:url(//evil)', state: 'ready' }] });
    await desk.push({ type: 'field.stream', id: 'x1', live: true });
    assert.equal(await page.$eval('#picker option', (o) => o.textContent), `${title} · running`);
    assert.equal(await page.$eval('#legend button', (b) => b.textContent), lane);
    assert.equal(await page.$eval('#legend button', (b) => b.getAttribute('data-lane')), lane);
    assert.equal(await page.$eval('#legend button', (b) => b.getAttribute('style')), '--c:#8E9DBE');
    assert.equal(await page.evaluate(() => document.querySelectorAll('img, #legend b').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await text(page, 'modeText'), `live · ${title} · 1 lane`);
    // A frame's "__proto__" key stays a plain key.
    await desk.push('{"__proto__":{"polluted":1},"type":"field.frame"}');
    assert.equal(await page.evaluate(() => Object.getPrototypeOf(window.OVPhone.state.frame) === Object.prototype &&
      window.OVPhone.state.frame.polluted === undefined && ({}).polluted === undefined), true);
    await phone.close();
  });

  test('a push that changes nothing leaves the DOM alone', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const jobs = [job('a', 'running', { title: 'A' }), job('b', 'queued')];
    const frame = {
      type: 'field.frame', job: { id: 'a', status: 'running' }, mode: 'live', jobs,
      lanes: [{ id: 'l1', hex: '#F2A65A', state: 'ready' }, { id: 'l2', hex: '#5FBFA8', state: 'busy' }],
    };
    const status = { type: 'status', host: { cpu: 10, gpu: 20, memory: 30, thermal: 'ok' }, activeJobs: 1 };
    await desk.push(frame);
    await desk.push(status);
    await page.evaluate(() => {
      window.__nodes = ['modeText', 'picker', 'legend'].map((id) => document.getElementById(id));
      window.__first = [document.querySelector('#picker option'), document.querySelector('#legend button'),
        document.getElementById('modeText').firstChild];
      window.__changes = 0;
      new MutationObserver((records) => {
        for (const r of records) window.__changes += r.addedNodes.length + r.removedNodes.length;
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    for (let i = 0; i < 3; i++) {
      await desk.push(frame);
      await desk.push(status);
    }
    const same = await page.evaluate(() =>
      window.__nodes.every((n, i) => n === document.getElementById(['modeText', 'picker', 'legend'][i])) &&
      window.__first[0] === document.querySelector('#picker option') &&
      window.__first[1] === document.querySelector('#legend button') &&
      window.__first[2] === document.getElementById('modeText').firstChild);
    assert.equal(same, true);
    assert.equal(await page.evaluate(() => window.__changes), 0);
    // A change does reach the DOM.
    await desk.push({ ...frame, jobs: [job('a', 'paused', { title: 'A' }), job('b', 'queued')] });
    assert.equal(await text(page, 'pauseBtn'), '▶');
    await phone.close();
  });
});

// ---- a night the desk cannot open: the desk companion and the stand-in daemon ----
const standinSkip = skip || (process.env.VELTRANE_STANDIN || process.env.CI ? false : 'VELTRANE_STANDIN is not set');
describe('a night the desk cannot open', { skip: standinSkip }, () => {
  test('a timeline over 8 MB, one that fails, and "Status read" off: the phone says so, and draws no other night under its name', async () => {
    const standin = await startStandin({ seeded: true, faults: true });
    const lanes = [{ id: 'chat', state: 'ready', color: '#5FBFA8' }, { id: 'embed', state: 'ready', color: '#F2A65A' }];
    const companion = deskCompanion({ base: standin.base, token: standin.token,
      kinds: ['field.subscribe', 'field.open', 'field.unsubscribe', 'jobs.read', 'status.read'],
      commands: { rt_daemon_status: () => ({ running: true, lanes }) } });
    let phone = null;
    try {
      phone = await openPhone(shared.browser, { query: { code: CODE }, desk: companion.deskOptions, exposure: 'stub',
        reducedMotion: 'no-preference', initScript: () => { localStorage.setItem('ov-mobile-coach-seen', '1'); } });
      const { page } = phone;
      await chipReads(page, 'paired');
      await page.clock.runFor(20);
      await until(page, () => window.__ovf && window.__ovf.mounts === 1);
      // The desk's choice: the running night, its attempt drawn.
      await until(page, () => document.getElementById('modeText').textContent.startsWith('live · Aurora field notes'));
      const callsFrom = () => page.evaluate(() => window.__ovf.calls.length);
      const callsSince = (n) => page.evaluate((i) => window.__ovf.calls.slice(i), n);
      await until(page, () => window.OVPhone.state.frame.lanes.map((l) => l.id).join() === 'chat,embed');
      const rows = [
        ['a timeline over 8 MB', 'night-ledger', 'Ledger cleanup',
          { route: { method: 'GET', path: '/v1/jobs/night-ledger/timeline', mode: 'chunked',
            head: '{"job":{"id":"night-ledger","status":"completed","kind":"deliberate"},"events":[],"pad":"', tail: '"}', bytes: 8 * 1048576 + 1 } },
          'The desk could not open this night: The daemon\'s answer is over 8 MB.', 'phone-night-too-large'],
        ['a timeline that fails', 'night-harbor', 'night-harbor',
          { route: { method: 'GET', path: '/v1/jobs/night-harbor/timeline', mode: 'body', status: 500,
            body: '{"error":"the timeline store is unreadable"}' } },
          'The desk could not open this night: the timeline store is unreadable', null],
        ['"Status read" off', 'night-ledger', 'Ledger cleanup', null,
          'Status reads are turned off on the desk. Enable Status read in Setup → Controls.', 'phone-night-status-off'],
      ];
      for (const [name, id, shown, fault, words, picture] of rows) {
        // From the running night, with its attempts on the field.
        await standin.fault({ clear: true });
        companion.module.state.switches['status.read'] = true;
        await page.selectOption('#picker', 'night-aurora');
        await until(page, () => window.OVPhone.state.pendingTimeline && window.OVPhone.state.pendingTimeline.job.id === 'night-aurora');
        if (fault) await standin.fault(fault);
        else companion.module.state.switches['status.read'] = false;
        const from = await callsFrom();
        await page.selectOption('#picker', id);
        await until(page, (t) => document.getElementById('modeText').textContent === t, `not opened · ${shown}`);
        assert.equal(await text(page, 'fieldNote'), words, name);
        assert.equal(await hidden(page, 'fieldNote'), false, name);
        assert.equal(await page.$eval('#modeDot', (d) => d.classList.contains('glow')), false, name);
        // The engine was emptied for this night and given nothing else: no
        // demo roster, no other night's events.
        const calls = await callsSince(from);
        const given = calls.filter((c) => c[0] === 'setEvents' || c[0] === 'setRoster' || c[0] === 'pushEvent');
        assert.deepEqual(given, [['setEvents', [], { atEnd: true, jobId: id }]], `${name}: ${JSON.stringify(calls)}`);
        assert.equal(await page.evaluate(() => window.OVPhone.state.pendingTimeline), undefined, name);
        const lanes = await page.evaluate(() => window.OVPhone.state.frame.lanes.map((l) => l.id));
        assert.deepEqual(lanes, ['chat', 'embed'], name);
        assert.deepEqual(await page.$$eval('#legend [data-lane]', (b) => b.map((x) => x.dataset.lane)), ['chat', 'embed'], name);
        if (picture) await page.screenshot({ path: path.join(artifactDir(), `${picture}.png`) });
      }
      // Status read on again: the night opens, and the note goes.
      companion.module.state.switches['status.read'] = true;
      await standin.fault({ clear: true });
      await page.selectOption('#picker', 'night-aurora');
      await page.selectOption('#picker', 'night-ledger');
      await until(page, () => document.getElementById('modeText').textContent === 'replay · Ledger cleanup');
      assert.equal(await hidden(page, 'fieldNote'), true);
      await phone.close();
      phone = null;
    } finally {
      if (phone) await phone.context.close();
      await companion.stop();
      await standin.stop();
    }
  });
});
