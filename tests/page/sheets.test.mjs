// The sheets over the field against the mock desk: opening and closing,
// the queue wizard and its acknowledgements, refreshes after writes, the
// jobs, monitor and lanes sheets, and the content views (library, reader,
// lane inspector) with hostile texts and files. Screenshots of every sheet,
// wizard step and reader variant go to <build>/page-artifacts/.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromiumMissing, launchChromium } from '../support/chromium.mjs';
import { sortedJson } from '../support/mock_desk.mjs';
import { artifactDir, chipReads, job, openPhone, START_TIME, until } from './phone.mjs';

const skip = chromiumMissing() || false;
let browser;
before(async () => {
  if (!skip) browser = await launchChromium();
});
after(async () => {
  if (browser) await browser.close();
});

const CODE = 'RT-ABCD-EFGH';
// What a hostile desk or model may put into any text.
const EVIL = [
  '<script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned = 1">',
  'javascript:window.__pwned=1',
  '"\'><svg onload="window.__pwned = 1">',
];
// The preview frame's own policy and sandbox refusals, which the hostile
// HTML file triggers on purpose.
const FRAME_REFUSALS = [
  /Content Security Policy/i,
  /Blocked form submission/i,
  /Unsafe attempt to initiate navigation/i,
  /sandboxed/i,
  /Failed to load resource: net::ERR_BLOCKED_BY_CLIENT/,
];

async function pairedPhone(options = {}) {
  const phone = await openPhone(browser, { query: { code: CODE }, ...options });
  await chipReads(phone.page, 'paired');
  return phone;
}
const sheetOf = (page) => page.evaluate(() => window.OVPhone.state.sheet);
const textOf = (page, sel) => page.$eval(sel, (e) => e.textContent);
// A tap as the element's click (Playwright's own click waits for stable
// frames, which software rendering makes slow); the drags and keys below
// go through the real input pipeline.
const tap = (page, sel) => page.$eval(sel, (e) => e.click());
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `sheet-${name}.png`) });
const dock = (page, name) => tap(page, `.ov-dock [data-sheet="${name}"]`);
// Waits until the page has taken `n` more texts from the desk than before.
async function afterTexts(page, before, n) {
  await until(page, (x) => window.OVPhone.received() >= x, before + n);
}
const received = (page) => page.evaluate(() => window.OVPhone.received());

// A desk that answers content requests: `answers[kind](msg)` gives
// {result}, {error}, {reason} (an "error" message) or null (no answer).
function contentDesk(answers) {
  return {
    onCommand(msg, desk) {
      if (!msg || typeof msg.type !== 'string' || !msg.type.startsWith('content.')) return;
      const answer = answers[msg.type] ? answers[msg.type](msg) : null;
      if (!answer) return;
      const reply = answer.reason
        ? { type: 'error', reason: answer.reason, kind: msg.type, request_id: msg.request_id }
        : { type: 'content.result', kind: msg.type, request_id: msg.request_id, ...answer };
      desk.current.send(sortedJson(reply));
    },
  };
}

describe('opening and closing', { skip }, () => {
  test('each sheet opens from its places, toggles, rewrites the fragment, and closes by key, peek and drag', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const history0 = await page.evaluate(() => history.length);
    const lanes = [
      { id: 'alpha', hex: '#F2A65A', state: 'ready' },
      { id: 'beta', hex: '#6FA8DC', state: 'failed', lastError: 'boom' },
      { id: 'gamma', hex: '#B57EDC', state: 'ready', disabled: true, admin_disabled: true },
    ];
    // Dock tabs, each twice: opens, then closes.
    for (const name of ['queue', 'jobs', 'monitor', 'lanes']) {
      await dock(page, name);
      assert.equal(await sheetOf(page), name);
      assert.equal(await page.evaluate(() => location.hash), `#/m/${name}`);
      await dock(page, name);
      assert.equal(await sheetOf(page), null);
      assert.equal(await page.evaluate(() => location.hash), '#/m');
    }
    // The pause verb without a job, and the empty jobs list, open the queue.
    await tap(page, '#pauseBtn');
    assert.equal(await sheetOf(page), 'queue');
    await dock(page, 'jobs');
    await tap(page, '#jobsList .ov-primary');
    assert.equal(await sheetOf(page), 'queue');
    // The head-up display's Library button; a job row's library button.
    await tap(page, '#libraryBtn');
    assert.equal(await sheetOf(page), 'library');
    await tap(page, '#libraryBtn');
    assert.equal(await sheetOf(page), null);
    await desk.push({ type: 'field.frame', lanes, jobs: [job('n1', 'running', { title: 'Night one' })] });
    await dock(page, 'jobs');
    await tap(page, '[data-job="n1"] [data-act="library"]');
    assert.equal(await sheetOf(page), 'library');
    assert.equal(await page.inputValue('#libSource'), 'n1');
    // A fleet row of the monitor opens the lanes sheet; a lane there the inspector.
    await dock(page, 'monitor');
    await tap(page, '#monitorBody [data-lane="beta"]');
    assert.equal(await sheetOf(page), 'lanes');
    await tap(page, '#lanesList [data-lane="beta"] .ov-row-main');
    assert.equal(await sheetOf(page), 'inspect');
    assert.equal(await textOf(page, '#sheetTitle'), 'beta');
    assert.equal(await page.evaluate(() => location.hash), '#/m/library');
    // The inspector's back step is the lanes sheet; a legend lane opens it too.
    await tap(page, '#sheetBack');
    assert.equal(await sheetOf(page), 'lanes');
    await page.$eval('#legend [data-lane="alpha"]', (b) => b.click()); // under the sheet
    assert.equal(await textOf(page, '#sheetTitle'), 'alpha');
    await tap(page, '#inspBrowse');
    assert.equal(await sheetOf(page), 'library');
    // The picker's "more" entry opens the jobs sheet and focuses its search.
    await page.evaluate(() => window.OVPhone.sheets.close());
    await page.evaluate(() => window.OVPhone.hooks.openSheet('jobs'));
    await page.evaluate(() => window.OVPhone.hooks.focusJobsSearch());
    assert.equal(await page.evaluate(() => document.activeElement.id), 'jobsSearch');
    // Escape closes; the Library button takes the focus.
    await page.keyboard.press('Escape');
    assert.equal(await sheetOf(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'libraryBtn');
    // Left and Right go round the four dock tabs.
    await page.focus('.ov-dock [data-sheet="queue"]');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-sheet')), 'lanes');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-sheet')), 'jobs');
    // The peek chip and the close button close.
    await dock(page, 'monitor');
    await tap(page, '#peek');
    assert.equal(await sheetOf(page), null);
    await dock(page, 'monitor');
    await tap(page, '#sheetClose');
    assert.equal(await sheetOf(page), null);
    // Dragging the grab strip: far (40 %) or fast (0.5 px/ms) closes; short and slow springs back.
    const box = await page.evaluate(() => {
      window.OVPhone.hooks.openSheet('jobs');
      const r = document.getElementById('sheetGrab').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    const height = await page.$eval('#sheet', (e) => e.getBoundingClientRect().height);
    const drag = async (steps) => {
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      for (const [dy, wait] of steps) {
        await page.mouse.move(box.x, box.y + dy);
        if (wait) await page.clock.runFor(wait);
      }
      await page.mouse.up();
    };
    await drag([[40, 1000], [90, 300]]);
    assert.equal(await sheetOf(page), 'jobs', 'a short slow drag springs back');
    assert.equal(await page.$eval('#sheet', (e) => e.style.transform), '');
    await drag([[60, 0]]);
    assert.equal(await sheetOf(page), null, 'a fast drag closes');
    await page.evaluate(() => window.OVPhone.hooks.openSheet('jobs'));
    await drag([[Math.round(height * 0.25), 1000], [Math.round(height * 0.45), 300]]);
    assert.equal(await sheetOf(page), null, 'a drag beyond 40 % closes');
    // The rule under the grab strip after 8 px of scroll.
    await desk.push({ type: 'jobs', jobs: Array.from({ length: 30 }, (_, i) => job(`j${i}`, 'queued')) });
    await dock(page, 'jobs');
    await page.$eval('#sheetBody', (e) => { e.scrollTop = 20; e.dispatchEvent(new Event('scroll')); });
    assert.equal(await page.$eval('#sheetGrab', (e) => e.classList.contains('ruled')), true);
    // No history entry was added by any of it.
    assert.equal(await page.evaluate(() => history.length), history0);
    await phone.close();
  });

  test('the fragment opens its sheet only after pairing; the slide takes 190 ms', async () => {
    const phone = await openPhone(browser, { fragment: '/m/jobs', reducedMotion: 'no-preference' });
    const { page } = phone;
    await page.evaluate(() => { location.hash = '#/m/monitor'; });
    assert.equal(await sheetOf(page), null);
    await page.fill('#code', CODE);
    await page.click('#pairBtn'); // a real tap
    await chipReads(page, 'paired');
    // The fragment of the address as loaded; the change before pairing did nothing.
    await until(page, () => window.OVPhone.state.sheet === 'jobs');
    await page.evaluate(() => { location.hash = '#/m/lanes'; });
    await until(page, () => window.OVPhone.state.sheet === 'lanes');
    assert.equal(await page.evaluate(() => location.hash), '#/m/lanes');
    await page.evaluate(() => { location.hash = '#/m'; });
    await until(page, () => document.getElementById('sheet').classList.contains('out'));
    assert.equal(await page.$eval('#sheet', (e) => e.hidden), false, 'still sliding');
    await page.clock.runFor(190);
    assert.equal(await page.$eval('#sheet', (e) => e.hidden), true);
    assert.equal(await sheetOf(page), null);
    await phone.close();
  });
});

describe('queue wizard', { skip }, () => {
  test('a restored draft, its steps, the submit body and the draft kept in storage', async () => {
    const draft = { v: 1, at: START_TIME, doc: { kind: 'deliberate', n: 200, budget: 'high', tools: ['web.search', 'bogus'],
      judge: 'consistency', when: 'now', privacy: 'local-only', canon: 'canon/one', style: '', prompt: 'Write a song', qStep: 4 } };
    const phone = await pairedPhone({
      initScript: `localStorage.setItem('rt-mobile-queue-draft', ${JSON.stringify(JSON.stringify(draft))});`,
    });
    const { page, desk } = phone;
    await dock(page, 'queue');
    assert.equal(await textOf(page, '.ov-q-num'), '05');
    assert.equal(await textOf(page, '.ov-q-ask'), 'When?');
    assert.equal(await page.$eval('.ov-card2.on b', (e) => e.textContent), '⚡ Right now');
    // Every step, with a screenshot.
    for (let i = 0; i < 6; i++) {
      await tap(page, `.ov-dots [data-step="${i}"]`);
      assert.equal(await textOf(page, '.ov-q-num'), `0${i + 1}`);
      assert.equal(await page.$eval('#qBack', (e) => e.disabled), i === 0);
      assert.equal(await textOf(page, '#qNext'), i === 5 ? 'Review' : 'Next');
      assert.equal(await page.$eval('#queueFoot', (e) => e.hidden), i !== 5);
      await shot(page, `queue-step-${i + 1}`);
    }
    assert.equal(await textOf(page, '#queuePlan'), '200 One long build · right now · local-only');
    assert.deepEqual(await page.evaluate(() => window.OVPhone.sheets.submitBody()), {
      kind: 'deliberate', messages: [{ role: 'user', content: 'Write a song' }], n: 200, window: 'now', privacy: 'local-only',
      app: 'mobile', attempt_budget: { level: 'high' }, tools: ['web.search'], judge_mode: 'consistency',
      judge_options: { canon_ref: 'canon/one' },
    });
    // The stored draft follows each change; a step out of range is clamped.
    await tap(page, '.ov-card2[data-id="local-only"]');
    let stored = JSON.parse(await page.evaluate(() => localStorage.getItem('rt-mobile-queue-draft')));
    assert.equal(stored.v, 1);
    assert.equal(stored.doc.qStep, 5);
    // Bulk sends no "n"; accuracy sends neither judge field; 12,000 characters go as 10,000.
    await tap(page, '.ov-dots [data-step="1"]');
    await tap(page, '.ov-card2[data-id="bulk"]');
    await tap(page, '.ov-dots [data-step="3"]');
    await tap(page, '.ov-card2[data-id="accuracy"]');
    await tap(page, '.ov-dots [data-step="0"]');
    await page.fill('#q-prompt', 'x'.repeat(12_000));
    await tap(page, '.ov-dots [data-step="5"]');
    const r0 = await received(page);
    await tap(page, '#queueSubmit');
    const sent = await desk.waitFor((m) => m.type === 'queue.submit');
    const raw = desk.received.find((r) => r.msg && r.msg.type === 'queue.submit').raw;
    assert.match(raw, /^\{"type":"queue.submit","body":\{"kind":"bulk","messages"/);
    assert.equal(sent.body.messages[0].content.length, 10_000);
    assert.equal('n' in sent.body, false);
    assert.equal('judge_mode' in sent.body || 'judge_options' in sent.body, false);
    // The relay's ack alone (the mock desk's) leaves the button waiting.
    await afterTexts(page, r0, 1);
    await page.clock.runFor(1_000);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
    // Then 20 s of silence.
    await page.clock.runFor(19_100);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    assert.equal(await textOf(page, '#queueError'), 'The desk did not respond. Check the connection and try again.');
    // A refusal: its error (as text) under the button, the prompt and the sheet kept.
    await tap(page, '#queueSubmit');
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: false, result: { error: EVIL[1] } });
    assert.equal(await textOf(page, '#queueError'), EVIL[1]);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    assert.equal(await sheetOf(page), 'queue');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt.length), 12_000);
    await shot(page, 'queue-refused');
    // The desk's own ack: "Queued", the prompt cleared, step one, and after 600 ms closed.
    await tap(page, '#queueSubmit');
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, result: { id: 'night-9' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queued');
    assert.equal(await textOf(page, '#queueError'), '');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt), '');
    assert.equal(await page.evaluate(() => window.OVPhone.state.qStep), 0);
    stored = JSON.parse(await page.evaluate(() => localStorage.getItem('rt-mobile-queue-draft')));
    assert.equal(stored.doc.prompt, '');
    await page.clock.runFor(599);
    assert.equal(await sheetOf(page), 'queue');
    await page.clock.runFor(1);
    assert.equal(await sheetOf(page), null);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    // A blank prompt goes back to the first step and focuses the prompt.
    await page.evaluate(() => { window.OVPhone.state.qStep = 5; });
    await dock(page, 'queue');
    const n = desk.ofType('queue.submit').length;
    await tap(page, '#queueSubmit');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q-prompt');
    assert.equal(desk.ofType('queue.submit').length, n);
    // Back to the defaults: the key is removed.
    const defaults = { kind: 'best_of_n', n: 64, budget: 'mid', tools: [], judge: 'accuracy', when: 'quiet', privacy: 'cloud-ok',
      canon: '', style: '' };
    await page.evaluate((d) => { Object.assign(window.OVPhone.state.draft, d); }, defaults);
    await page.fill('#q-prompt', ' ');
    assert.equal(await page.evaluate(() => localStorage.getItem('rt-mobile-queue-draft')), null);
    await phone.close();
  });

  test('stored drafts: bare, out of range, broken', async () => {
    const cases = [
      ['a bare draft', JSON.stringify({ kind: 'batch', qStep: 3, prompt: 'p' }), 'batch', 3],
      ['a step beyond the last', JSON.stringify({ v: 1, at: 1, doc: { qStep: 99, prompt: 'p' } }), 'best_of_n', 5],
      ['a negative step and an unknown kind', JSON.stringify({ v: 1, at: 1, doc: { qStep: -4, kind: 'nuke' } }), 'best_of_n', 0],
      ['not JSON', '{', 'best_of_n', 0],
    ];
    const phone = await pairedPhone();
    const { page } = phone;
    for (const [name, value, kind, step] of cases) {
      const got = await page.evaluate((v) => {
        localStorage.setItem('rt-mobile-queue-draft', v);
        window.OVPhone.hooks.restoreDraft();
        return [window.OVPhone.state.draft.kind, window.OVPhone.state.qStep];
      }, value);
      assert.deepEqual(got, [kind, step], name);
    }
    await phone.close();
  });
});

describe('jobs, monitor and lanes', { skip }, () => {
  test('writes refresh once, cancel needs two taps within 3 s, unchanged pushes keep the rows', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const now = START_TIME + 1000;
    const jobs = [
      job('n1', 'running', { title: 'Moth study', makes: { queued: 2, running: 1 }, started_at: Math.floor((now - 90_000) / 1000) }),
      job('n2', 'paused', { title: 'Harbour', created_at: new Date(now - 3 * 3600_000).toISOString() }),
      job('n3', 'completed', { finished_at: String(now - 3 * 86400_000) }),
      job('n4', 'queued', { title: 'Future', created_at: now + 60_000 }),
      job('app-1', 'open', { kind: 'app_stream', app: 'my-cool_app' }),
    ];
    await desk.push({ type: 'jobs', jobs });
    await dock(page, 'jobs');
    await shot(page, 'jobs');
    assert.equal(await textOf(page, '#jobsCountLine'), '5 nights');
    const row = (id) => page.$eval(`[data-job="${id}"] .ov-row-main`, (e) => [...e.children].map((c) => c.textContent));
    assert.deepEqual(await row('n1'), ['Moth study', 'running', 'n1', '⚗ 3', '2m ago']);
    assert.deepEqual(await row('n2'), ['Harbour', 'paused', 'n2', '3h ago']);
    assert.deepEqual(await row('n3'), ['n3', 'completed', '3d ago']);
    assert.deepEqual(await row('n4'), ['Future', 'queued', 'n4']);
    assert.deepEqual(await row('app-1'), ['[My Cool App] - app-1', 'open', 'app-1']);
    assert.equal(await page.$$eval('[data-job="n3"] [data-act]', (b) => b.map((x) => x.dataset.act).join()), 'library');
    // Search and chips.
    await tap(page, '[data-filter="active"]');
    assert.equal(await textOf(page, '#jobsCountLine'), '4 of 5');
    await page.fill('#jobsSearch', 'HARB');
    assert.equal(await textOf(page, '#jobsCountLine'), '1 of 5');
    await page.fill('#jobsSearch', 'zzz');
    assert.equal(await textOf(page, '#jobsList'), 'No night matches.');
    await page.fill('#jobsSearch', '');
    await desk.push({ type: 'jobs', jobs: [job('n3', 'completed')] });
    assert.equal(await textOf(page, '#jobsList'), 'Nothing running or queued.');
    await tap(page, '[data-filter="all"]');
    // More than 50: "Show 50 more", then the rest.
    await desk.push({ type: 'jobs', jobs: Array.from({ length: 120 }, (_, i) => job(`m${i}`, 'queued')) });
    assert.equal(await page.$$eval('#jobsList .ov-row', (r) => r.length), 50);
    await tap(page, '#jobsMore');
    assert.equal(await textOf(page, '#jobsMore'), 'Show 20 more');
    await tap(page, '#jobsMore');
    assert.equal(await page.$$eval('#jobsList .ov-row', (r) => r.length), 120);
    await desk.push({ type: 'jobs', jobs });

    // Three pauses in a row: one jobs.read and one status.read, 1.2 s after the last ack.
    const reads = () => desk.received.filter((r) => r.msg && (r.msg.type === 'jobs.read' || r.msg.type === 'status.read')).length;
    const base = reads();
    let r0;
    for (let i = 0; i < 3; i++) {
      const before = await received(page);
      await tap(page, '[data-job="n1"] [data-act="pause"]');
      await afterTexts(page, before, 1);
      await page.clock.runFor(400);
    }
    assert.ok(desk.ofType('job.pause').every((m) => m.id === 'n1'));
    await page.clock.runFor(700);
    assert.equal(reads(), base);
    r0 = await received(page);
    await page.clock.runFor(100);
    await desk.waitFor(() => reads() === base + 2);
    const tail = desk.received.slice(-4).map((r) => r.raw).filter((r) => /read/.test(r));
    assert.deepEqual(tail, ['{"type":"jobs.read"}', '{"type":"status.read"}']);
    // Acks of reads never refresh.
    await afterTexts(page, r0, 2);
    await page.clock.runFor(3_000);
    assert.equal(reads(), base + 2);

    // Cancel: a second tap after 3.5 s arms again; two within 3 s cancel once, across a re-render.
    const cancel = () => tap(page, '[data-job="n1"] [data-act="cancel"]');
    await cancel();
    assert.equal(await textOf(page, '[data-job="n1"] [data-act="cancel"]'), 'Tap');
    await page.clock.runFor(3_500);
    assert.equal(await textOf(page, '[data-job="n1"] [data-act="cancel"]'), '⨯');
    await cancel();
    assert.equal(desk.ofType('job.cancel').length, 0);
    await desk.push({ type: 'jobs', jobs: jobs.map((j) => (j.id === 'n1' ? { ...j, status: 'paused' } : j)) });
    assert.equal(await textOf(page, '[data-job="n1"] [data-act="cancel"]'), 'Tap');
    await page.clock.runFor(2_000);
    await cancel();
    await desk.waitFor((m) => m.type === 'job.cancel');
    await page.clock.runFor(5_000);
    assert.deepEqual(desk.ofType('job.cancel'), [{ type: 'job.cancel', id: 'n1' }]);

    // A push that changes nothing leaves the rows the same nodes.
    await desk.push({ type: 'jobs', jobs });
    await page.evaluate(() => { window.__row = document.querySelector('[data-job="n2"]'); });
    await desk.push({ type: 'jobs', jobs });
    await desk.push({ type: 'field.frame', at: 5 });
    assert.equal(await page.evaluate(() => window.__row === document.querySelector('[data-job="n2"]')), true);
    // A row's main part opens that job on the field and closes the sheet.
    await tap(page, '[data-job="n2"] .ov-row-main');
    assert.equal(await sheetOf(page), null);
    assert.equal(await page.evaluate(() => window.OVPhone.state.explicitJob), 'n2');
    await desk.waitFor((m) => m.type === 'field.open' && m.id === 'n2');
    await phone.close();
  });

  test('monitor without and with a status, lanes with their actions', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const lanes = [
      { id: 'alpha', hex: '#F2A65A', state: 'ready' },
      { id: 'beta', hex: '#6FA8DC', state: 'failed' },
      { id: 'gamma', hex: '#B57EDC', state: 'ready', disabled: true },
      { id: 'delta', hex: '#5FBFA8', state: 'ready', lastError: 'no key', admin_disabled: true },
      { id: 'eps', hex: 'red;background:url(x)', state: 'Unconfigured' },
    ];
    await desk.push({ type: 'field.frame', lanes, jobs: [job('n1', 'running'), job('n2', 'completed')] });
    await dock(page, 'monitor');
    const figs = () => page.$$eval('.ov-fig', (f) => f.map((x) => x.textContent));
    assert.deepEqual(await figs(), ['2/5ready', '—tok/s', '—privacy', '1active']);
    assert.equal(await textOf(page, '#daemonFold'), 'Daemonreachable · —');
    await desk.waitFor((m) => m.type === 'status.read');
    const status = { type: 'status', host: { cpu: 12.4, gpu: 140, memory: 55.5, thermal: 'warm' }, racingReady: 3, racingTotal: 4,
      tokenSpeed: 88.6, privacyMin: 'local-only', activeJobs: 2, daemonUp: false, version: '1.2.3' };
    await desk.push(status);
    assert.deepEqual(await figs(), ['3/4ready', '89tok/s', 'local-onlyprivacy', '2active']);
    assert.equal(await textOf(page, '#hostFold summary'), 'Host · cpu 12% · gpu 140% · mem 56%');
    assert.deepEqual(await page.$$eval('#hostFold .ov-meter i', (m) => m.map((e) => e.style.width)), ['12%', '100%', '56%']);
    assert.equal(await textOf(page, '#daemonFold'), 'Daemondown · 1.2.3');
    await page.evaluate(() => { document.getElementById('hostFold').open = true; window.__fig = document.querySelector('.ov-fig'); });
    await shot(page, 'monitor');
    await desk.push(status);
    assert.equal(await page.evaluate(() => window.__fig === document.querySelector('.ov-fig')), true);
    await desk.push({ type: 'field.frame', lanes: [] });
    await page.evaluate(() => { window.OVPhone.state.status = null; window.OVPhone.hooks.repaintSheet('monitor'); });
    assert.match(await textOf(page, '#monitorBody'), /No lanes on this frame\./);
    await desk.push({ type: 'field.frame', lanes });

    await dock(page, 'lanes');
    await shot(page, 'lanes');
    const acts = await page.$$eval('#lanesList [data-lane]', (rows) => rows.map((r) => {
      const b = r.querySelector('[data-act]');
      return [r.dataset.lane, b ? `${b.textContent}${b.disabled ? ' (off)' : ''}` : ''];
    }));
    assert.deepEqual(acts, [['alpha', ''], ['beta', 'Force start'], ['gamma', 'Enable'], ['delta', 'Force start (off)'], ['eps', '']]);
    assert.equal(await textOf(page, '[data-lane="delta"] .ov-row-main span'), 'ready · no key · Inspect →');
    assert.equal(await page.$eval('[data-lane="eps"] .ov-swatch', (e) => e.style.getPropertyValue('--c')), '#8E9DBE');
    await tap(page, '[data-lfilter="attention"]');
    assert.deepEqual(await page.$$eval('#lanesList [data-lane]', (r) => r.map((x) => x.dataset.lane)), ['beta', 'gamma', 'delta', 'eps']);
    await tap(page, '[data-lane="beta"] [data-act]');
    await tap(page, '[data-lane="gamma"] [data-act]');
    await tap(page, '[data-body="lanes"] .ov-fold summary');
    await tap(page, '#autoColour');
    await desk.waitFor((m) => m.type === 'lane.colors');
    const raws = desk.received.map((r) => r.raw);
    assert.ok(raws.includes('{"type":"lane.restart","id":"beta"}'));
    assert.ok(raws.includes('{"type":"lane.enable","id":"gamma"}'));
    assert.ok(raws.includes('{"type":"lane.colors","auto":true}'));
    assert.equal(raws.filter((r) => /"id":"delta"/.test(r)).length, 0);
    await desk.push({ type: 'field.frame', lanes: [] });
    assert.equal(await textOf(page, '#lanesList'), 'No lanes on this box yet.');
    for (const raw of raws) assert.match(raw, /^\{"type":"/);
    await phone.close();
  });
});
