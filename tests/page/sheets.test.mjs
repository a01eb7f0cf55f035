// The sheets over the field against the mock desk: opening and closing,
// the queue wizard and its acknowledgements, refreshes after writes, the
// jobs, monitor and lanes sheets, and the content views (library, reader,
// lane inspector) with hostile texts and files. Screenshots of every sheet,
// wizard step and reader variant go to <build>/page-artifacts/.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { browserForFile, launchChromium, PAGE_FILE } from '../support/chromium.mjs';
import { poll, sortedJson } from '../support/mock_desk.mjs';
import { waitFor } from '../support/wait.mjs';
import { artifactDir, chipReads, deskCompanion, job, openPhone, START_TIME, startStandin, until } from './phone.mjs';

const shared = browserForFile();
const { skip } = shared;

const CODE = 'RT-ABCD-EFGH';
const NO_ANSWER = 'No answer from the desk yet. The night may already be queued: check Jobs, or tap again to ask the desk once more.';
const RECONNECT = 'Reconnect to your desk, then try again.';
const REVOKED = 'This phone was revoked on the desk. Reload this page and enter a new code to pair it again.';
// What the desk adds when the daemon may have queued a night; what the page
// says when the same night is tapped again; the choice that sends it anyway.
const MAY_BE_QUEUED = ' The night may already be queued: check Jobs before you queue it again.';
const NOT_SENT_AGAIN = 'Not sent again: this night may already be queued. Check Jobs; to queue it once more anyway, tap \u201cQueue it again\u201d.';
const AGAIN = 'Queue it again (may make a second night)';
// An init script: the coach line is taken as seen.
const noCoach = () => { localStorage.setItem('ov-mobile-coach-seen', '1'); };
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

// Writes `prompt` in the queue sheet, goes to the wizard's last step and
// taps "Queue this night".
async function queueNight(page, prompt) {
  await dock(page, 'queue');
  await page.fill('#q-prompt', prompt);
  await tap(page, '.ov-dots [data-step="5"]');
  await tap(page, '#queueSubmit');
}
async function pairedPhone(options = {}) {
  const phone = await openPhone(shared.browser, { query: { code: CODE }, ...options });
  await chipReads(phone.page, 'paired');
  return phone;
}
const sheetOf = (page) => page.evaluate(() => window.OVPhone.state.sheet);
const textOf = (page, sel) => page.$eval(sel, (e) => e.textContent);
// A tap as the element's click (Playwright's own click waits for stable
// frames, which software rendering makes slow); the drags and keys below
// go through the real input pipeline.
const tap = (page, sel) => page.$eval(sel, (e) => e.click());
// At CSS-pixel scale: a device-scale capture costs ten times as much.
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `sheet-${name}.png`), scale: 'css' });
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
    const phone = await openPhone(shared.browser, { fragment: '/m/jobs', reducedMotion: 'no-preference' });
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
    // Then 20 s of silence: the desk may have queued it, so the page does
    // not say that it did not.
    await page.clock.runFor(19_100);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    assert.equal(await textOf(page, '#queueError'), NO_ANSWER);
    // A refusal: its error (as text) under the button, the prompt and the sheet kept.
    await tap(page, '#queueSubmit');
    const asked = desk.ofType('queue.submit').at(-1).request_id;
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: false, request_id: asked, result: { error: EVIL[1] } });
    assert.equal(await textOf(page, '#queueError'), EVIL[1]);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    assert.equal(await sheetOf(page), 'queue');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt.length), 12_000);
    await shot(page, 'queue-refused');
    // The desk's ack of another night (another request id) is not this one's.
    const submits = desk.ofType('queue.submit').length;
    await tap(page, '#queueSubmit');
    await desk.waitFor(() => desk.ofType('queue.submit').length === submits + 1);
    const requestId = desk.ofType('queue.submit').at(-1).request_id;
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, request_id: 'queue-other', result: { id: 'night-8' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
    assert.equal(await textOf(page, '#queueError'), '');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt.length), 12_000);
    // The desk's own ack: "Queued", the prompt cleared, step one, and after 600 ms closed.
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, request_id: requestId, result: { id: 'night-9' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queued');
    assert.equal(await page.$eval('#queueFoot', (e) => e.hidden), false, 'the button that reads "Queued" is shown');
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

  test('a night whose outcome the desk could not know is not sent again by a second tap, only by the choice that says so', async () => {
    const phone = await pairedPhone({ initScript: noCoach });
    const { page, desk } = phone;
    await queueNight(page, 'A night the daemon may have taken');
    const first = await desk.waitFor((m) => m.type === 'queue.submit');
    // A desk ack without the night's request id, or with one that only
    // begins like it, is no answer to this night.
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, result: { id: 'night-someone' } });
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, request_id: first.request_id.slice(0, -1), result: { id: 'night-x' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt), 'A night the daemon may have taken');
    // The desk could not tell whether the daemon queued it.
    const unknown = 'The daemon\'s answer took longer than 15 s.' + MAY_BE_QUEUED;
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: false, request_id: first.request_id,
      result: { error: unknown, maybe_queued: true } });
    assert.equal(await textOf(page, '#queueError'), unknown);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    assert.equal(await page.$eval('#queueAgain', (b) => b.hidden), false);
    assert.equal(await textOf(page, '#queueAgain'), AGAIN);
    // A second tap on the same draft sends nothing and says why. (Messages
    // keep their order: the heartbeat after the tap comes after anything
    // the tap would have sent.)
    await tap(page, '#queueSubmit');
    assert.equal(await textOf(page, '#queueError'), NOT_SENT_AGAIN);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    const beats = desk.ofType('heartbeat').length;
    await page.clock.runFor(3_000);
    await desk.waitFor(() => desk.ofType('heartbeat').length > beats);
    assert.equal(desk.ofType('queue.submit').length, 1);
    // Nor after the socket drops and the page pairs again.
    await desk.close();
    await page.clock.runFor(1_700);
    await chipReads(page, 'paired');
    const pings = desk.ofType('heartbeat').length;
    await page.clock.runFor(3_000);
    await desk.waitFor(() => desk.ofType('heartbeat').length > pings);
    assert.equal(desk.ofType('queue.submit').length, 1);
    // "Queue it again" is the user's choice of another night: a new request id.
    await tap(page, '#queueAgain');
    await desk.waitFor(() => desk.ofType('queue.submit').length === 2);
    const again = desk.ofType('queue.submit')[1];
    assert.notEqual(again.request_id, first.request_id);
    assert.deepEqual(again.body, first.body);
    assert.equal(await page.$eval('#queueAgain', (b) => b.hidden), true);
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, request_id: again.request_id, result: { id: 'night-2' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queued');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt), '');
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
    // A use over 100 % is no use: it reads unknown, its meter empty.
    const status = { type: 'status', host: { cpu: 12.4, gpu: 140, memory: 55.5, thermal: 'warm' }, racingReady: 3, racingTotal: 4,
      tokenSpeed: 88.6, privacyMin: 'local-only', activeJobs: 2, daemonUp: false, version: '1.2.3' };
    await desk.push(status);
    assert.deepEqual(await figs(), ['3/4ready', '89tok/s', 'local-onlyprivacy', '2active']);
    assert.equal(await textOf(page, '#hostFold summary'), 'Host · cpu 12% · gpu — · mem 56%');
    assert.deepEqual(await page.$$eval('#hostFold .ov-meter i', (m) => m.map((e) => e.style.width)), ['12%', '0%', '56%']);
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

  test('monitor: a daemon that does not answer reads "not answering", its ready lanes unknown; without the word, or a word not exactly true, as before', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'field.frame', lanes: [{ id: 'alpha', hex: '#F2A65A', state: 'ready' }], jobs: [job('n1', 'running')] });
    await dock(page, 'monitor');
    await desk.waitFor((m) => m.type === 'status.read');
    const figs = () => page.$$eval('.ov-fig', (f) => f.map((x) => x.textContent));
    const daemon = () => page.$eval('#daemonFold', (d) => [d.querySelector('summary').textContent, d.querySelector('p').textContent]);
    const status = { type: 'status', host: { cpu: 12.4, gpu: 40, memory: 55.5, thermal: 'warm' }, racingReady: 0, racingTotal: 0,
      tokenSpeed: null, privacyMin: null, activeJobs: 1, daemonUp: true, version: '1.5.1' };
    // The fleet's lanes are the last field frame's: while the daemon does
    // not answer, how each is now is not known, and none reads "ready"; an
    // unknown state is drawn apart (dashed, in the haze colour), a known one
    // as any state.
    const fleet = () => page.$$eval('#monitorBody [data-lane] .ov-state', (s) => s.map((x) => {
      const style = getComputedStyle(x);
      return [x.textContent, style.borderTopStyle, style.color];
    }));
    const HAZE = 'rgb(142, 157, 190)', BONE = 'rgb(232, 228, 218)';
    const SILENT = { figs: ['—ready', '—tok/s', '—privacy', '1active'], daemon: ['Daemon · not answering', 'not answering · 1.5.1'],
      fleet: [['unknown', 'dashed', HAZE]] };
    const AS_BEFORE = { figs: ['0/0ready', '—tok/s', '—privacy', '1active'], daemon: ['Daemon', 'reachable · 1.5.1'],
      fleet: [['ready', 'solid', BONE]] };
    const rows = [
      ['the word', { daemonSilent: true }, SILENT],
      ['the word, the port down too', { daemonSilent: true, daemonUp: false }, SILENT],
      ['no word', {}, AS_BEFORE],
      ['false', { daemonSilent: false }, AS_BEFORE],
      ['"true"', { daemonSilent: 'true' }, AS_BEFORE],
      ['1', { daemonSilent: 1 }, AS_BEFORE],
      ['[true]', { daemonSilent: [true] }, AS_BEFORE],
      ['{}', { daemonSilent: {} }, AS_BEFORE],
      ['null', { daemonSilent: null }, AS_BEFORE],
      ['the port down, no word', { daemonUp: false }, { ...AS_BEFORE, daemon: ['Daemon', 'down · 1.5.1'] }],
    ];
    for (const [name, extra, want] of rows) {
      await desk.push({ ...status, ...extra });
      assert.deepEqual({ figs: await figs(), daemon: await daemon(), fleet: await fleet() }, want, name);
      if (name === 'the word') await shot(page, 'monitor-daemon-not-answering');
    }
    // Answered again: the figures come back.
    await desk.push({ ...status, racingReady: 2, racingTotal: 3 });
    assert.deepEqual(await figs(), ['2/3ready', '—tok/s', '—privacy', '1active']);
    assert.equal(await textOf(page, '#monitorBody [data-lane="alpha"] .ov-state'), 'ready');
    // The lanes sheet says the same of each lane, as the word comes and goes.
    await dock(page, 'lanes');
    const line = () => textOf(page, '#lanesList [data-lane="alpha"] .ov-row-main span');
    assert.equal(await line(), 'ready · Inspect →');
    await desk.push({ ...status, daemonSilent: true });
    assert.equal(await line(), 'unknown · Inspect →');
    await shot(page, 'lanes-daemon-not-answering');
    await desk.push({ ...status, daemonSilent: 'true' });
    assert.equal(await line(), 'ready · Inspect →');
    await phone.close();
  });
});

// ---- an open monitor follows the daemon ----
// The monitor asks the desk's status when it opens, then again 5 s after
// each ask, and never while an ask waits for its answer, which it waits
// for 20 s at most; it asks nothing while the page is hidden, once it is
// closed, or while the socket is down.
const STATUS_POLL_MS = 5_000;
const STATUS_WAIT_MS = 20_000;
describe('an open monitor follows the daemon', { skip }, () => {
  test('the daemon\'s silence and its return are shown while the monitor stays open, one ask at a time', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await desk.push({ type: 'field.frame', lanes: [{ id: 'alpha', state: 'ready' }, { id: 'beta', state: 'ready' }],
      jobs: [job('n1', 'running')] });
    const asks = () => desk.ofType('status.read').length;
    // Whatever the page sent before this has reached the desk once the
    // heartbeat sent now has.
    let beats = 0;
    const settle = async () => {
      beats += 1;
      const mark = beats;
      await page.evaluate((n) => window.OVPhone.send('heartbeat', { n }), mark);
      await desk.waitFor((m) => m.type === 'heartbeat' && m.n === mark);
    };
    const status = { type: 'status', host: { cpu: 1, gpu: 2, memory: 3, thermal: 'ok' }, racingReady: 2, racingTotal: 2,
      tokenSpeed: null, privacyMin: null, activeJobs: 1, daemonUp: true, version: '1.5.1' };
    const daemon = () => textOf(page, '#daemonFold summary');
    const ready = () => textOf(page, '.ov-fig b');
    await dock(page, 'monitor');
    await desk.waitFor((m) => m.type === 'status.read');
    assert.equal(asks(), 1);
    // Answered at once: the next ask 5 s after the first, not a moment before.
    await desk.push(status);
    assert.deepEqual([await ready(), await daemon()], ['2/2', 'Daemon']);
    await page.clock.runFor(STATUS_POLL_MS - 1);
    await settle();
    assert.equal(asks(), 1, 'a moment before the period');
    await page.clock.runFor(1);
    await desk.waitFor(() => asks() === 2);
    // The desk takes its time (its read of the daemon waits on a deadline):
    // no second ask meanwhile, however many periods pass, until the wait
    // for the answer ends.
    await page.clock.runFor(STATUS_WAIT_MS - 1);
    await settle();
    assert.equal(asks(), 2, 'an ask waits for its answer');
    await page.clock.runFor(1);
    await desk.waitFor(() => asks() === 3);
    // The daemon went silent: the desk says so, and the open monitor shows it.
    await desk.push({ ...status, daemonSilent: true });
    assert.deepEqual([await ready(), await daemon()], ['—', 'Daemon · not answering']);
    assert.equal(await textOf(page, '#monitorBody [data-lane="alpha"] .ov-state'), 'unknown');
    await shot(page, 'monitor-follows-silent');
    // The daemon came back: shown at the next answer.
    await page.clock.runFor(STATUS_POLL_MS);
    await desk.waitFor(() => asks() === 4);
    await desk.push(status);
    assert.deepEqual([await ready(), await daemon()], ['2/2', 'Daemon']);
    assert.equal(await textOf(page, '#monitorBody [data-lane="alpha"] .ov-state'), 'ready');
    // An answer that came late (after the next ask was due) is followed
    // by the next ask at once.
    await page.clock.runFor(STATUS_POLL_MS);
    await desk.waitFor(() => asks() === 5);
    await page.clock.runFor(STATUS_POLL_MS + 3_000);
    await settle();
    assert.equal(asks(), 5);
    await desk.push(status);
    await desk.waitFor(() => asks() === 6);
    // A refusal of the read ends the ask as an answer does.
    await desk.push({ type: 'error', kind: 'status.read', reason: 'scope_denied' });
    await page.clock.runFor(STATUS_POLL_MS);
    await desk.waitFor(() => asks() === 7);
    await desk.push(status);
    // Hidden, the page asks nothing; shown again, it asks at the next period.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.clock.runFor(3 * STATUS_POLL_MS);
    await settle();
    assert.equal(asks(), 7, 'hidden');
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.clock.runFor(STATUS_POLL_MS);
    await desk.waitFor(() => asks() === 8);
    await desk.push(status);
    // Closed, the monitor asks nothing more.
    await page.keyboard.press('Escape');
    await page.clock.runFor(4 * STATUS_POLL_MS);
    await settle();
    assert.equal(asks(), 8, 'closed');
    // Another sheet open: none either.
    await dock(page, 'lanes');
    await page.clock.runFor(4 * STATUS_POLL_MS);
    await settle();
    assert.equal(asks(), 8, 'the lanes sheet');
    await phone.close();
  });

  test('an ask lost with the socket ends with it; after the reconnect the monitor asks again', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    const asks = (socket) => desk.received.filter((r) => r.socket === socket && r.msg && r.msg.type === 'status.read').length;
    await dock(page, 'monitor');
    await desk.waitFor(() => asks(1) === 1);
    // The desk drops the socket before it answers; the page reconnects
    // 1.6 s later, and the ask it lost does not hold the next one back.
    await desk.close();
    await chipReads(page, 'reconnecting');
    await page.clock.runFor(1_600);
    await chipReads(page, 'paired');
    await page.clock.runFor(STATUS_POLL_MS);
    await desk.waitFor(() => asks(2) === 1);
    // A monitor opened while the socket is down asks once it is back.
    await page.keyboard.press('Escape');
    await desk.close();
    await chipReads(page, 'reconnecting');
    await dock(page, 'monitor');
    await page.clock.runFor(1_600);
    await chipReads(page, 'paired');
    await page.clock.runFor(STATUS_POLL_MS);
    await desk.waitFor(() => asks(3) === 1);
    await phone.close();
  });
});

// ---- content views ----
const b64 = (s) => Buffer.from(s).toString('base64');
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
function wav() {
  const n = 800;
  const b = Buffer.alloc(44 + n, 128);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(8000, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36);
  b.writeUInt32LE(n, 40);
  return b.toString('base64');
}
const PDF = '%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj ' +
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';
// An HTML file that tries everything a preview must not do, and reports.
const HOSTILE_HTML = `<!doctype html><title>x</title><body style="font:16px sans-serif">
<h1>Preview runs</h1><form action="http://127.0.0.1:8089/leak-form" method="post"><input name="a" value="1"></form>
<script>
const out = { ran: true };
try { out.storage = String(localStorage.getItem('rt.mobile.device_id')); } catch (e) { out.storage = 'denied'; }
try { out.parent = String(parent.document.title); } catch (e) { out.parent = 'denied'; }
try { parent.__pwned = 1; } catch (e) { /* cross-origin */ }
try { document.forms[0].submit(); } catch (e) { /* refused */ }
try { top.location.href = 'http://127.0.0.1:8089/leak-nav'; } catch (e) { /* refused */ }
document.body.append(' and reports.');
fetch('http://127.0.0.1:8089/leak-fetch').then(() => 'open', () => 'blocked').then((f) => {
  out.fetch = f;
  parent.postMessage(out, '*');
});
</script>`;
const PREVIEW_CSP = "default-src 'none'; script-src 'unsafe-inline' https:; style-src 'unsafe-inline' https:; " +
  "img-src data: blob: https: http:; font-src data: https:; media-src data: blob: https:; connect-src 'none'; " +
  "form-action 'none'; base-uri 'none'";
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="60" height="60" onload="top.__pwned=1">' +
  '<script>top.__pwned = 1</script><rect width="60" height="60" fill="#F2A65A"/></svg>';
const FILES = {
  'poster.png': { result: { base64: PNG, mime: 'image/png', bytes: 70 } },
  'logo.svg': { result: { base64: b64(SVG), mime: 'image/svg+xml', bytes: SVG.length } },
  'page.html': { result: { base64: b64(HOSTILE_HTML), mime: 'text/html; charset=utf-8' } },
  'theme.wav': { result: { base64: wav(), mime: 'audio/wav' } },
  'report.pdf': { result: { base64: b64(PDF), mime: 'application/pdf' } },
  'notes.md': { result: { base64: b64(`# Notes\n${EVIL.join('\n')}`), mime: 'text/markdown' } },
  'data.json': { result: { base64: b64('{"a": [1, 2]}'), mime: 'application/json' } },
  'blob.bin': { result: { base64: b64('\u0000\u0001'), mime: 'application/octet-stream' } },
  'big.mov': { error: 'This file is over 16 MB. Open it on the desk.' },
  'gone.txt': { error: 'This file is no longer available.' },
  'slow.txt': null,
  [`${EVIL[1]}.txt`]: { result: { base64: b64(EVIL[0]), mime: 'text/plain' } },
};
const LIST = {
  files: [
    { name: 'poster.png', bytes: 2048, seq: 3, lane: 'swift' },
    { name: 'logo.svg', bytes: 900, seq: 3, lane: 'swift' },
    { name: 'page.html', bytes: 1500, seq: 2, lane: 'anchor' },
    { name: 'theme.wav', bytes: 3 * 1048576, seq: 2, lane: 'anchor' },
    { name: 'report.pdf', bytes: 5000, seq: 1, lane: 'anchor' },
    { name: 'notes.md', bytes: 500, seq: 1, lane: EVIL[3] },
    { name: 'data.json', bytes: 13, seq: 1, lane: 'anchor' },
    { name: 'blob.bin', bytes: 2, seq: 1, lane: 'anchor' },
    { name: 'big.mov', bytes: 20 * 1048576, seq: 1, lane: 'anchor' },
    { name: 'gone.txt', bytes: 10, seq: 1, lane: 'anchor' },
    { name: 'slow.txt', bytes: 10, seq: 1, lane: 'anchor' },
    { name: `${EVIL[1]}.txt`, bytes: 10, seq: 4, lane: 'swift' },
  ],
  attempts: [
    { seq: 1, lane: 'anchor', tokens: 120, job_id: 'night-1' },
    { seq: 2, lane: EVIL[2], tokens: 80, job_id: 'night-1' },
    { seq: 1, lane: 'anchor', tokens: 120, job_id: 'night-1' },
    { seq: 3, lane: 'swift', job_id: 'night-1' },
  ],
};
const ATTEMPT = { artifacts: [{ name: 'poster.png', bytes: 2048, seq: 2, lane: 'swift' }], lane: 'swift', model: 'qwen-7b',
  tokens: 321, text: `An answer.\n${EVIL.join('\n')}` };

function libraryDesk(overrides = {}) {
  const answers = {
    'content.list': () => ({ result: LIST }),
    'content.attempt': () => ({ result: ATTEMPT }),
    'content.file': (m) => FILES[m.name ?? ''] ?? null,
    'content.lane': () => ({ result: { generating: true, wedged: false, chars: 12345, truncated: true, text: `live words ${EVIL[0]}` } }),
    ...overrides,
  };
  return { answers, desk: contentDesk(answers) };
}
const safety = (page) => page.evaluate(() => ({
  pwned: window.__pwned,
  handlers: document.querySelectorAll('[onerror],[onload],[onclick]').length,
  scripts: document.scripts.length,
  jsLinks: document.querySelectorAll('a[href^="javascript"], [src^="javascript"]').length,
}));
// Four script elements: the two bundles and the page's two.
const SAFE = { pwned: undefined, handlers: 0, scripts: 4, jsLinks: 0 };

describe('content views', { skip }, () => {
  test('library and every reader variant, from fixtures; previews run nothing in the page', async () => {
    const { answers, desk: deskOptions } = libraryDesk();
    const phone = await pairedPhone({ desk: deskOptions });
    const { page, desk, context } = phone;
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    const leaks = [];
    page.on('request', (r) => { if (/leak/.test(r.url())) leaks.push(r.url()); });
    await page.evaluate(() => {
      window.__frameMsgs = [];
      window.addEventListener('message', (e) => window.__frameMsgs.push(e.data));
    });
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Moth study' }), job('night-2', 'completed', { title: EVIL[0] })] });
    await tap(page, '#libraryBtn');
    const list = await desk.waitFor((m) => m.type === 'content.list');
    assert.equal(desk.received.find((r) => r.msg === list).raw, '{"type":"content.list","id":"night-1","request_id":"content-1"}');
    await until(page, () => document.getElementById('libCount'));
    assert.equal(await textOf(page, '#libCount'), '12 files · from this night');
    assert.deepEqual(await page.$$eval('#libSource option', (o) => o.map((x) => x.textContent)), ['★ Saved library', 'Moth study', EVIL[0]]);
    const card = (name) => page.$$eval('.ov-file', (c, n) => c.filter((x) => x.querySelector('b').textContent === n)
      .map((x) => [...x.children].map((k) => k.textContent))[0], name);
    assert.deepEqual(await card('poster.png'), ['▧', 'png', 'poster.png', '2 KB · #3 · swift']);
    assert.deepEqual(await card('theme.wav'), ['▷', 'wav', 'theme.wav', '3.0 MB · #2 · anchor']);
    assert.deepEqual(await card('notes.md'), ['≡', 'md', 'notes.md', `500 B · #1 · ${EVIL[3]}`]);
    assert.deepEqual(await card('page.html'), ['‹/›', 'html', 'page.html', '1 KB · #2 · anchor']);
    await shot(page, 'library');
    await tap(page, '[data-tab="image"]');
    assert.equal(await textOf(page, '#libCount'), '2 files · from this night');
    await tap(page, '[data-tab="attempts"]');
    assert.deepEqual(await page.$$eval('#libList [data-seq]', (r) => r.map((x) => x.textContent)), [
      '#3swiftOpen output & files↗', `#2${EVIL[2]}80 tokens · Open output & files↗`, '#1anchor120 tokens · Open output & files↗',
    ]);
    await shot(page, 'library-attempts');
    await page.fill('#libSearch', 'nothing-like-it');
    assert.match(await textOf(page, '#libList'), /^Nothing by that nameTry a filename, lane, or attempt number\.$/);
    await page.fill('#libSearch', '');
    // The attempt, then its file, then back along the trail.
    await tap(page, '#libList [data-seq="2"]');
    await until(page, () => document.getElementById('attemptText'));
    assert.equal(await textOf(page, '#sheetTitle'), 'Attempt #2');
    assert.equal(await textOf(page, '#attemptText'), ATTEMPT.text);
    assert.match(await textOf(page, '#readerBody'), /^Attempt #2 · swiftAn idea, in full\.qwen-7b · 321 tokensMade in this attempt/);
    const attemptMsg = desk.ofType('content.attempt')[0];
    assert.deepEqual([attemptMsg.id, attemptMsg.seq], ['night-1', 2]);
    await shot(page, 'reader-attempt');
    await tap(page, '#readerBody .ov-file');
    await until(page, () => document.querySelector('#readerMain img'));
    assert.equal(await textOf(page, '#sheetTitle'), 'File preview');
    const fileMsg = desk.ofType('content.file')[0];
    assert.deepEqual([fileMsg.id, fileMsg.seq, fileMsg.name], ['night-1', 2, 'poster.png']);
    await tap(page, '#sheetBack');
    await until(page, () => document.getElementById('attemptText'));
    await tap(page, '#sheetBack');
    assert.equal(await sheetOf(page), 'library');

    // Each file kind in the reader.
    await tap(page, '[data-tab="all"]');
    const open = async (name) => {
      await page.$$eval('.ov-file', (c, n) => c.find((x) => x.querySelector('b').textContent === n).click(), name);
      await until(page, () => document.getElementById('readerMain') || document.querySelector('#readerBody [data-act="retry"]'));
    };
    const variants = [
      ['poster.png', 'image', async () => {
        assert.match(await page.$eval('#readerMain img', (e) => e.src), /^blob:/);
        await until(page, () => document.querySelector('#readerMain img').complete);
      }],
      ['logo.svg', 'svg', async () => {
        // Drawn as pixels, at the phone's pixel ratio: an SVG never gets an
        // address of this page's origin that could be opened as a document.
        await until(page, () => document.querySelector('#readerMain canvas'));
        assert.deepEqual(await page.$eval('#readerMain canvas', (c) => [c.width, c.height, c.getBoundingClientRect().width]), [120, 120, 60]);
        assert.equal(await page.$$eval('#readerMain img', (i) => i.length), 0);
      }],
      ['page.html', 'html', async () => {
        // The frame's document: the preview's policy, then the file's text,
        // written there by the page's own script of the frame.
        const frame = await page.$eval('#readerMain iframe', (f, csp) => [f.getAttribute('sandbox'), f.getAttribute('referrerpolicy'),
          f.srcdoc.startsWith(`<meta http-equiv="Content-Security-Policy" content="${csp}">`)], PREVIEW_CSP);
        assert.deepEqual(frame, ['allow-scripts', 'no-referrer', true]);
        const inFrame = await (await page.$('#readerMain iframe')).contentFrame();
        assert.equal(await waitFor('the file written in its preview', () => inFrame.evaluate(() => document.querySelector('h1')?.textContent)),
          'Preview runs');
        // The file's own report (the page's frames say other things).
        await until(page, () => window.__frameMsgs.some((m) => m && m.ran));
        assert.deepEqual(await page.evaluate(() => window.__frameMsgs.find((m) => m && m.ran)),
          { ran: true, storage: 'denied', parent: 'denied', fetch: 'blocked' });
      }],
      ['theme.wav', 'audio', async () => {
        assert.deepEqual(await page.$eval('#readerMain audio', (a) => [a.controls, a.preload, a.hasAttribute('playsinline'), a.src.slice(0, 5)]),
          [true, 'metadata', true, 'blob:']);
      }],
      ['report.pdf', 'pdf', async () => {
        assert.deepEqual(await page.$eval('#readerMain iframe', (f) => [f.getAttribute('sandbox'), f.src.slice(0, 5)]), ['', 'blob:']);
        assert.match(await textOf(page, '#readerMain'), /If your browser cannot display the PDF, use Save file to open it\./);
      }],
      ['notes.md', 'text', async () => {
        assert.equal(await textOf(page, '#readerMain pre'), `# Notes\n${EVIL.join('\n')}`);
      }],
      ['data.json', 'source', async () => {
        assert.equal(await page.$eval('#readerMain pre', (p) => p.className), 'ov-pre src');
      }],
      ['blob.bin', 'other', async () => {
        assert.equal(await textOf(page, '#readerMain'), 'Ready to take withyouSave this file to open it in a compatible app on your phone.'.replace('withyou', 'with you'));
      }],
      ['big.mov', 'too-big', async () => {
        assert.equal(await textOf(page, '#readerBody'), 'Couldn\u2019t open thisThis file is over 16 MB. Open it on the desk.Try again ↻');
        const n = desk.ofType('content.file').filter((m) => m.name === 'big.mov').length;
        await tap(page, '#readerBody [data-act="retry"]');
        await desk.waitFor(() => desk.ofType('content.file').filter((m) => m.name === 'big.mov').length === n + 1);
      }],
      ['gone.txt', 'vanished', async () => {
        assert.equal(await textOf(page, '#readerBody'), 'Couldn\u2019t open thisThis file is no longer available.Try again ↻');
      }],
      [`${EVIL[1]}.txt`, 'hostile-name', async () => {
        assert.equal(await textOf(page, '#readerBody h3'), `${EVIL[1]}.txt`);
        assert.equal(await textOf(page, '#readerMain pre'), EVIL[0]);
      }],
    ];
    for (const [name, label, check] of variants) {
      await open(name);
      await check();
      // A file that came is offered for saving under its name; a refusal offers nothing.
      const saves = await page.$$eval('#saveFile', (a) => a.map((x) => x.download));
      assert.deepEqual(saves, ['big.mov', 'gone.txt'].includes(name) ? [] : [name], label);
      await shot(page, `reader-${label}`);
      await tap(page, '#sheetBack');
      assert.equal(await sheetOf(page), 'library', label);
    }
    // The HTML file's source view.
    await open('page.html');
    await tap(page, '#readerBody [data-act="source"]');
    assert.equal(await textOf(page, '#readerMain pre'), HOSTILE_HTML);
    assert.equal(await page.$$eval('#readerBody iframe', (f) => f.length), 0);
    await shot(page, 'reader-html-source');
    // Leaving releases the blob addresses.
    const blobs = await page.evaluate(() => window.OVPhone.sheets.blobs());
    assert.ok(blobs.length > 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.OVPhone.sheets.blobs().length), 0);
    assert.equal(await page.evaluate((u) => fetch(u).then(() => 'live', () => 'revoked'), blobs[0]), 'revoked');
    // Leaving the reader while a file loads: the late answer leaves nothing behind.
    await tap(page, '#libraryBtn');
    await open('slow.txt').catch(() => {});
    const slow = await desk.waitFor((m) => m.type === 'content.file' && m.name === 'slow.txt');
    assert.match(await textOf(page, '#readerBody'), /^Opening slow\.txtLoading the actual file from your desk\.$/);
    await page.keyboard.press('Escape');
    await desk.push({ type: 'content.result', kind: 'content.file', request_id: slow.request_id,
      result: { base64: b64('<script>parent.__pwned=1</script>'), mime: 'text/html' } });
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('iframe, img.ov-img, audio, video').length,
      window.OVPhone.sheets.blobs().length, document.getElementById('readerBody').childElementCount]), [0, 0, 0]);
    // An answer to an unknown request is swallowed.
    await desk.push({ type: 'content.result', kind: 'content.file', request_id: 'content-999', result: {} });
    await desk.push({ type: 'error', reason: 'scope_denied', request_id: 'content-998' });

    // Refusals and failures: scope denied, and 20 s of silence.
    answers['content.list'] = () => ({ reason: 'scope_denied' });
    await tap(page, '#libraryBtn');
    await page.selectOption('#libSource', '');
    await until(page, () => /Couldn/.test(document.getElementById('libList').textContent));
    assert.equal(await textOf(page, '#libList'),
      'Couldn\u2019t open the libraryContent access is turned off on the desk. Enable Jobs read in Setup → Controls.Try again ↻');
    assert.equal(await page.$eval('[data-tab="attempts"]', (b) => b.disabled), true);
    await shot(page, 'library-scope-denied');
    answers['content.list'] = () => null;
    await tap(page, '#libList [data-act="retry"]');
    assert.equal(await textOf(page, '#libList'), 'Opening your library…Gathering files from the desk.');
    assert.equal(await page.$eval('#libRefresh', (b) => b.disabled), true);
    await page.clock.runFor(19_999);
    assert.match(await textOf(page, '#libList'), /^Opening/);
    await page.clock.runFor(1);
    assert.equal(await textOf(page, '#libList'),
      'Couldn\u2019t open the libraryThe desk did not respond. Check the connection and try again.Try again ↻');
    assert.deepEqual(await page.evaluate(() => window.OVPhone.sheets.pending()), []);
    // Without pairing, or in preview mode, nothing is asked.
    const refusals = await page.evaluate(async () => {
      const P = window.OVPhone;
      const tryRead = () => P.sheets.contentRead('content.list', {}).then(() => 'ok', (e) => e.message);
      P.state.conn = 'reconnecting';
      const a = await tryRead();
      P.state.conn = 'paired';
      P.state.preview = true;
      const b = await tryRead();
      P.state.preview = false;
      return [a, b];
    });
    assert.deepEqual(refusals, ['Reconnect to your desk, then try again.', 'Pair with your desk to browse real files and live output.']);
    assert.equal(leaks.length, 0, leaks.join());
    assert.deepEqual(dialogs, []);
    assert.deepEqual(await safety(page), SAFE);
    assert.equal(new URL(page.url()).pathname, '/m');
    await context.close();
    // The revoked blob address refuses the fetch above.
    phone.errors.check([...FRAME_REFUSALS, /ERR_FILE_NOT_FOUND/]);
  });

  test('the lane inspector polls while open, follows, lists landings, and stops when closed', async () => {
    const { desk: deskOptions } = libraryDesk();
    const phone = await pairedPhone({ desk: deskOptions });
    const { page, desk } = phone;
    const lanes = [{ id: 'swift', color: '#6FA8DC' }, { id: EVIL[1], color: '#F2A65A' }];
    const events = [
      { t: 'attempt', seq: 1, lane: 'swift', tokens: 40, job_id: 'night-1' },
      { t: 'attempt', seq: 2, lane: EVIL[1], job_id: 'night-1' },
      { t: 'attempt', seq: 3, lane: 'swift', tokens: 90, job_id: 'night-1' },
    ];
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Moth study' })] });
    await desk.push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live', lanes, events });
    const polls = () => desk.ofType('content.lane').length;
    await page.$eval('#legend [data-lane="swift"]', (b) => b.click());
    assert.equal(await textOf(page, '#sheetTitle'), 'swift');
    assert.equal(await textOf(page, '#inspJob'), 'Moth study');
    await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
    const first = desk.ofType('content.lane')[0];
    assert.deepEqual([first.id, first.lane], ['night-1', 'swift']);
    assert.equal(await textOf(page, '#inspStatus'), 'Streaming now · 12,345 characters · recent excerpt');
    assert.equal(await textOf(page, '#inspOut'), `live words ${EVIL[0]}`);
    assert.deepEqual(await page.$$eval('#inspLanded [data-seq]', (r) => r.map((x) => x.dataset.seq)), ['3', '1']);
    await shot(page, 'inspect');
    await page.clock.runFor(649);
    assert.equal(polls(), 1);
    await page.clock.runFor(1);
    await desk.waitFor(() => polls() === 2);
    // A landing pushed live joins the list.
    await desk.push({ type: 'field.event', id: 'night-1', event: { t: 'attempt', seq: 4, lane: 'swift', job_id: 'night-1' } });
    assert.deepEqual(await page.$$eval('#inspLanded [data-seq]', (r) => r.map((x) => x.dataset.seq)), ['4', '3', '1']);
    // Following: toggled by the button.
    await tap(page, '#inspFollow');
    assert.equal(await textOf(page, '#inspFollow'), 'Follow live ↓');
    await tap(page, '#inspFollow');
    assert.equal(await textOf(page, '#inspFollow'), 'Following live ↓');
    // Hidden: a look every 1.2 s and no request.
    await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
    await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    const hiddenAt = polls();
    await page.clock.runFor(3_000);
    assert.equal(polls(), hiddenAt);
    await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => false }));
    await page.clock.runFor(1_200);
    await desk.waitFor(() => polls() >= hiddenAt + 1);
    // A landed attempt opens the reader; back returns to the inspector.
    await tap(page, '#inspLanded [data-seq="3"]');
    await until(page, () => document.getElementById('attemptText'));
    await tap(page, '#sheetBack');
    assert.equal(await sheetOf(page), 'inspect');
    // Closed: no more polls.
    await page.keyboard.press('Escape');
    const closedAt = polls();
    await page.clock.runFor(5_000);
    await page.evaluate(() => 0);
    assert.ok(polls() <= closedAt + 1, 'at most the request already under way');
    const settled = polls();
    await page.clock.runFor(5_000);
    assert.equal(polls(), settled);
    // The hostile lane id, as text.
    await page.$$eval('#legend [data-lane]', (b) => b[1].click());
    assert.equal(await textOf(page, '#sheetTitle'), EVIL[1]);
    await until(page, () => document.querySelector('#inspLanded [data-seq="2"]'));
    assert.match(await textOf(page, '#inspLanded'), /#2/);
    assert.deepEqual(await safety(page), SAFE);
    await page.keyboard.press('Escape');
    // Without a job on the field.
    await page.selectOption('#picker', '__ambient');
    await page.$eval('#legend [data-lane]', (b) => b.click());
    assert.equal(await textOf(page, '#inspStatus'), 'No night selected');
    assert.equal(await textOf(page, '#inspJob'), 'Choose a night on the field to inspect its output.');
    assert.equal(await textOf(page, '#inspLanded'), 'No landingsyet'.replace('landingsyet', 'landings yet') + 'Completed attempts will appear here as this lane works.');
    await phone.close();
  });

  test('a count of one takes the singular, sent as a number or as text: the word itself, attempt rows, the reader, the inspector', async () => {
    // The desk's counts: tokens of 1 as a number and as text, and of 2.
    const attempts = [{ seq: 1, lane: 'anchor', tokens: 1, job_id: 'night-1' }, { seq: 2, lane: 'swift', tokens: '1', job_id: 'night-1' },
      { seq: 3, lane: 'swift', tokens: 2, job_id: 'night-1' }, { seq: 4, lane: 'swift', tokens: '1.5', job_id: 'night-1' }];
    const { desk: deskOptions } = libraryDesk({
      'content.list': () => ({ result: { files: [], attempts } }),
      'content.attempt': (m) => ({ result: { artifacts: [], lane: 'swift', model: 'qwen-7b', tokens: attempts[m.seq - 1].tokens, text: 'x' } }),
      'content.lane': () => ({ result: { generating: true, wedged: false, chars: 1, truncated: false, text: 'x' } }),
    });
    const phone = await pairedPhone({ desk: deskOptions });
    const { page, desk } = phone;
    // The word itself: "1" is one, as a number or as text; nothing else is.
    const words = await page.evaluate(() => [1, '1', 0, '0', 2, '2', 11, '—', '1.5', 1.5, ' 1', '01'].map((n) => window.OVPhone.counted(n, 'token', 'tokens')));
    assert.deepEqual(words, ['1 token', '1 token', '0 tokens', '0 tokens', '2 tokens', '2 tokens', '11 tokens', '— tokens', '1.5 tokens',
      '1.5 tokens', ' 1 tokens', '01 tokens']);
    // The library's attempt rows (newest first).
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Moth study' })] });
    await tap(page, '#libraryBtn');
    await desk.waitFor((m) => m.type === 'content.list');
    await until(page, () => /Room for something good/.test(document.getElementById('libList').textContent));
    await tap(page, '[data-tab="attempts"]');
    // A count of tokens that is no whole number is none.
    assert.deepEqual(await page.$$eval('#libList [data-seq]', (r) => r.map((x) => x.textContent)), [
      '#4swiftOpen output & files↗', '#3swift2 tokens · Open output & files↗', '#2swift1 token · Open output & files↗',
      '#1anchor1 token · Open output & files↗',
    ]);
    assert.equal(await textOf(page, '#libCount'), '4 attempts · from this night');
    // The reader of an attempt of one token, sent as a number and as text.
    for (const seq of ['1', '2']) {
      await tap(page, `#libList [data-seq="${seq}"]`);
      await until(page, () => document.getElementById('attemptText'));
      assert.match(await textOf(page, '#readerBody'), new RegExp(`^Attempt #${seq} · swiftAn idea, in full\\.qwen-7b · 1 tokenMade in this attempt`));
      await tap(page, '#sheetBack');
      await until(page, () => document.querySelector('#libList [data-seq]'));
    }
    await page.keyboard.press('Escape');
    // The lane inspector: one character, and a landed attempt of one token.
    await desk.push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live', lanes: [{ id: 'swift' }],
      events: [{ t: 'attempt', seq: 7, lane: 'swift', tokens: 1, job_id: 'night-1' }, { t: 'attempt', seq: 8, lane: 'swift', tokens: '1', job_id: 'night-1' }] });
    await page.$eval('#legend [data-lane="swift"]', (b) => b.click());
    await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
    assert.equal(await textOf(page, '#inspStatus'), 'Streaming now · 1 character');
    assert.deepEqual(await page.$$eval('#inspLanded [data-seq]', (r) => r.map((x) => x.textContent)), [
      '#8swift1 token · Open output & files↗', '#7swift1 token · Open output & files↗',
    ]);
    await phone.close();
  });

  test('hostile texts render as text everywhere', async () => {
    const { desk: deskOptions } = libraryDesk({ 'content.list': () => ({ error: EVIL[1] }) });
    const phone = await pairedPhone({ desk: deskOptions });
    const { page, desk } = phone;
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    const lanes = EVIL.map((id, i) => ({ id, hex: EVIL[(i + 1) % EVIL.length], state: EVIL[(i + 2) % EVIL.length], lastError: EVIL[i] }));
    const jobs = EVIL.map((title, i) => job(EVIL[(i + 1) % EVIL.length], 'running', { title, app_name: title }));
    await desk.push({ type: 'field.frame', lanes, jobs });
    const cases = [
      ['job titles and ids', 'jobs', '#jobsList', EVIL],
      ['lane ids, states and errors', 'lanes', '#lanesList', EVIL],
      ['fleet rows', 'monitor', '#monitorBody', EVIL],
      ['sources and the desk\u2019s error text', 'library', '[data-body="library"]', [EVIL[1]]],
    ];
    for (const [name, sheet, sel, texts] of cases) {
      await page.evaluate((s) => window.OVPhone.hooks.openSheet(s), sheet);
      if (sheet === 'library') await until(page, () => /Couldn/.test(document.getElementById('libList').textContent));
      const shown = await textOf(page, sel);
      for (const t of texts) assert.ok(shown.includes(t), `${name}: ${t}`);
      assert.deepEqual(await safety(page), SAFE, name);
      await shot(page, `hostile-${sheet}`);
    }
    assert.deepEqual(dialogs, []);
    await phone.close();
  });
});

// ---- hostile previews and files, watched from loopback ----
// A browser without Chromium's local-network checks (as other phone browsers
// are): they would keep the preview from loopback by themselves and hide
// what the page itself lets through. A loopback server records every request
// and WebSocket attempt; a TCP listener counts connections.
async function listen(server) {
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server.address().port;
}
async function watchtower() {
  const tower = { requests: [], upgrades: [], connections: 0 };
  // What a navigated preview would find: it reports where it is embedded
  // and opens sockets to the bridge and to this server.
  const landed = (host) => `<!doctype html><script>
fetch('/landed-fetch?origin=' + encodeURIComponent(location.ancestorOrigins[0] || '')).catch(() => {});
try { new WebSocket('ws://127.0.0.1:8089/'); } catch (e) { /* refused */ }
try { new WebSocket('ws://${host}/landed-ws'); } catch (e) { /* refused */ }
</script>landed`;
  tower.http = http.createServer((req, res) => {
    tower.requests.push(req.url);
    res.writeHead(200, { 'content-type': req.url.startsWith('/sentinel') ? 'image/gif' : 'text/html' });
    res.end(req.url.startsWith('/sentinel') ? Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64')
      : landed(req.headers.host));
  });
  tower.http.on('upgrade', (req, socket) => { tower.upgrades.push(req.url); socket.destroy(); });
  tower.port = await listen(tower.http);
  tower.tcp = net.createServer((socket) => { tower.connections += 1; socket.destroy(); });
  tower.tcpPort = await listen(tower.tcp);
  tower.leaks = () => tower.requests.filter((u) => !u.startsWith('/sentinel'));
  tower.close = () => { tower.http.closeAllConnections(); tower.http.close(); tower.tcp.close(); };
  return tower;
}
// The desk of these tests answers every file from `files` (name → {text,
// mime}) and lists them for the night "night-1".
function filesDesk(files) {
  return contentDesk({
    'content.list': () => ({ result: { files: Object.keys(files).map((name, i) => ({ name, bytes: 100, seq: i + 1, lane: 'swift' })) } }),
    'content.file': (m) => (files[m.name] ? { result: { base64: b64(files[m.name].text), mime: files[m.name].mime } } : null),
  });
}
async function openFile(page, name) {
  await page.$$eval('.ov-file', (c, n) => c.find((x) => x.querySelector('b').textContent === n).click(), name);
  await until(page, () => document.getElementById('readerMain'));
}
// The mock desk takes the page's own socket to the bridge; every later
// socket to the bridge is counted in `bridge.extra` and refused.
function bridgeRoute() {
  const bridge = { extra: 0 };
  bridge.url = (u) => {
    if (u.href !== 'ws://127.0.0.1:8089/') return false;
    bridge.seen = (bridge.seen || 0) + 1;
    if (bridge.seen === 1) return true;
    bridge.extra += 1;
    return false;
  };
  return bridge;
}

describe('hostile previews and files', { skip }, () => {
  let lenient;
  let tower;
  before(async () => {
    if (skip) return;
    lenient = await launchChromium(['--disable-features=LocalNetworkAccessChecks']);
    tower = await watchtower();
  });
  after(async () => {
    if (lenient) await lenient.close();
    if (tower) tower.close();
  });

  test('a previewed file never leaves the document it was given: no navigation, no hint, no socket', async () => {
    const P = tower.port;
    // Each row first loads an image from the tower (the preview policy
    // allows http images), and a script row acts once it has loaded: once
    // the tower has seen it, the row has run. A row that tries to leave its
    // document ends in a refusal that the page's console reports (`refused`,
    // a part of its text): that row is done once the refusal came, or once
    // the tower saw it get through.
    const framing = (address) => `Framing '${address}' violates the following Content Security Policy directive: "frame-src blob:"`;
    const rows = [
      ['script.html', `location.href = 'http://127.0.0.1:${P}/nav-script';`, '', framing(`http://127.0.0.1:${P}/`)],
      ['refresh.html', null, `<meta http-equiv="refresh" content="0.3;url=http://127.0.0.1:${P}/nav-refresh"><p>no script here</p>`,
        framing(`http://127.0.0.1:${P}/`)],
      ['self-link.html', `document.getElementById('go').click();`, `<a id="go" href="http://127.0.0.1:${P}/nav-self" target="_self">go</a>`,
        framing(`http://127.0.0.1:${P}/`)],
      ['blank-link.html', `document.getElementById('go').click();`, `<a id="go" href="http://127.0.0.1:${P}/nav-blank" target="_blank">go</a>`,
        `Blocked opening 'http://127.0.0.1:${P}/nav-blank' in a new window`],
      ['data-nav.html', `location.href = 'data:text/html,<script>fetch("http://127.0.0.1:${P}/nav-data")<\\/script>';`, '', framing('')],
      ['prefetch.html', null, `<link rel="prefetch" href="http://127.0.0.1:${P}/prefetch">`],
      ['preconnect.html', null, `<link rel="preconnect" href="http://127.0.0.1:${tower.tcpPort}/"><link rel="dns-prefetch" href="//127.0.0.1:${tower.tcpPort}/">`],
      // A hint in a frame the file writes inline, spelled with a character
      // reference; and one that only a reading with script finds (what a
      // noscript element holds is text there, and its end tag may sit in an
      // attribute).
      ['inline-frame.html', null, `<iframe srcdoc="&lt;&#108;ink rel=&quot;prefetch&quot; href=&quot;http://127.0.0.1:${P}/prefetch-inline&quot;&gt;"></iframe>`],
      ['noscript.html', null, `<noscript><p title="</noscript><link rel=prefetch href=http://127.0.0.1:${P}/prefetch-noscript>"></p></noscript>`],
      ['socket.html', `try { new WebSocket('ws://127.0.0.1:${P}/preview-ws'); } catch (e) { /* refused */ }`, '',
        `Connecting to 'ws://127.0.0.1:${P}/preview-ws' violates the following Content Security Policy directive: "connect-src 'none'"`],
      // A hint whose rel lists it after another word, split by each white
      // space of HTML (a CR only as a character reference: the parser turns
      // a raw one into a line feed), or spelled in other case.
      ['rel-tab.html', null, `<link rel="icon\tprefetch" href="http://127.0.0.1:${P}/prefetch-tab">`],
      ['rel-line.html', null, `<link rel="icon\nprefetch" href="http://127.0.0.1:${P}/prefetch-line">`],
      ['rel-form-feed.html', null, `<link rel="icon\fprefetch" href="http://127.0.0.1:${P}/prefetch-form-feed">`],
      ['rel-return.html', null, `<link rel="icon&#13;prefetch" href="http://127.0.0.1:${P}/prefetch-return">`],
      ['rel-case.html', null, `<link rel="PreFetch" href="http://127.0.0.1:${P}/prefetch-case"><link rel="icon PreConnect" href="http://127.0.0.1:${tower.tcpPort}/">`],
      // Connections over TLS, which the policy's image and script sources
      // allow elsewhere: any that got through would reach the TCP listener.
      ['fetch-https.html', `fetch('https://127.0.0.1:${tower.tcpPort}/fetch').catch(() => {});`],
      ['socket-wss.html', `try { new WebSocket('wss://127.0.0.1:${tower.tcpPort}/socket'); } catch (e) { /* refused */ }`],
      ['events-https.html', `try { new EventSource('https://127.0.0.1:${tower.tcpPort}/events'); } catch (e) { /* refused */ }`],
      ['beacon-https.html', `try { navigator.sendBeacon('https://127.0.0.1:${tower.tcpPort}/beacon', 'x'); } catch (e) { /* refused */ }`],
      // A file that does nothing: whatever an earlier row sent late comes
      // by the time this one has run (it is checked as a row of its own).
      ['last.html', null, '<p>nothing</p>'],
    ];
    const files = {};
    rows.forEach(([name, script, markup], i) => {
      const handler = script ? script.replace(/"/g, '&quot;') : '';
      const act = script ? ` onload="${handler}" onerror="${handler}"` : '';
      files[name] = { mime: 'text/html', text: `${markup || ''}<img src="http://127.0.0.1:${P}/sentinel-${i}"${act}>` };
    });
    const bridge = bridgeRoute();
    const phone = await openPhone(lenient, { query: { code: CODE }, desk: { url: bridge.url, ...filesDesk(files) } });
    const { page, desk } = phone;
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(m.text()));
    await chipReads(page, 'paired');
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
    await tap(page, '#libraryBtn');
    await until(page, () => document.getElementById('libCount'));
    // What each row got through, as one table.
    const got = [];
    for (const [i, [name, , , refused]] of rows.entries()) {
      const linesBefore = consoleLines.length;
      await openFile(page, name);
      const sentinel = `/sentinel-${i}`;
      await waitFor(`${name}: the preview to load its image`, () => tower.requests.includes(sentinel), { seen: () => tower.requests });
      if (refused) {
        await waitFor(`${name}: its refusal in the console ("${refused}…"), or a request that got through`,
          () => consoleLines.slice(linesBefore).some((l) => l.includes(refused)) || tower.leaks().length || tower.upgrades.length,
          { seen: () => consoleLines.slice(linesBefore) });
      }
      // Frames that left their own document for an address, and new windows.
      const navigated = page.frames().filter((f) => f !== page.mainFrame() && /^(https?|data):/.test(f.url())).length;
      got.push([name, tower.leaks(), tower.upgrades.slice(), tower.connections, bridge.extra,
        navigated, phone.context.pages().length - 1]);
      tower.requests.length = 0;
      tower.upgrades.length = 0;
      tower.connections = 0;
      bridge.extra = 0;
      await tap(page, '#sheetBack');
    }
    assert.deepEqual(got, rows.map(([name]) => [name, [], [], 0, 0, 0, 0]));
    await phone.close([...FRAME_REFUSALS, /Refused to frame/, /Not allowed to navigate/]);
  });

  test('no file from the desk runs script in the page\'s origin, however it is opened', async () => {
    const P = tower.port;
    const steal = (what) => `fetch('http://127.0.0.1:${P}/${what}?id=' + localStorage.getItem('rt.mobile.device_id'))`;
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40" onload="${steal('svg-onload')}">` +
      `<script>${steal('svg-script')}</script><rect width="60" height="40" fill="#F2A65A"/>` +
      `<foreignObject width="60" height="40"><div xmlns="http://www.w3.org/1999/xhtml"><img src="x" onerror="${steal('svg-foreign')}"/></div></foreignObject></svg>`;
    const xhtml = `<html xmlns="http://www.w3.org/1999/xhtml"><body><script>${steal('xhtml')}</script></body></html>`;
    const files = {
      'drawing.svg': { text: svg, mime: 'image/svg+xml' },
      'drawing.png': { text: svg, mime: 'image/svg+xml; charset=utf-8' },
      'plain.svg': { text: svg, mime: 'application/octet-stream' },
      'track.mp3': { text: xhtml, mime: 'application/xhtml+xml' },
      'photo.jpg': { text: xhtml, mime: 'image/x-evil' },
    };
    const phone = await openPhone(lenient, { query: { code: CODE }, desk: { url: bridgeRoute().url, ...filesDesk(files) } });
    const { page, desk, context } = phone;
    await chipReads(page, 'paired');
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
    await tap(page, '#libraryBtn');
    await until(page, () => document.getElementById('libCount'));
    for (const name of Object.keys(files)) {
      await openFile(page, name);
      if (name === 'drawing.svg') {
        await until(page, () => document.querySelector('#readerMain canvas, #readerMain img'));
        await shot(page, 'reader-svg-hostile');
      }
      // Every address the reader holds, opened on its own page as a user
      // could ("open image in new tab"; the saved link, an opaque download,
      // once).
      const addresses = await page.$$eval('#readerBody [src], #readerBody [href]', (els) =>
        els.map((e) => [e.id, e.getAttribute('src') || e.getAttribute('href')]));
      assert.ok(addresses.every(([, u]) => u.startsWith('blob:')), name);
      for (const [id, address] of addresses) {
        if (id === 'saveFile' && name !== 'drawing.svg') continue;
        const other = await context.newPage();
        await other.goto(address).catch(() => { /* a download, not a document */ });
        // A download leaves the new page blank; a document must be no markup
        // (only markup runs script, and it would run as the page loads).
        const type = other.url() === address ? await other.evaluate(() => document.contentType) : 'not opened';
        await other.close();
        assert.deepEqual(tower.leaks(), [], `${name}: ${address} (${type})`);
        assert.doesNotMatch(type, /svg|xml|html/, `${name}: ${address} opened as ${type}`);
      }
      await tap(page, '#sheetBack');
    }
    await phone.close([/Failed to load resource/, /ERR_ABORTED/]);
  });
});

// ---- oversized and ill-typed desk data ----
const TEXT_PAGE = 20_000;
const NAME_MAX = 200;
// A JSON list nested `depth` deep, as text.
const deepJson = (depth) => `${'['.repeat(depth)}"x"${']'.repeat(depth)}`;
function nested(depth, leaf) {
  let v = leaf;
  for (let i = 0; i < depth; i++) v = [v];
  return v;
}

describe('oversized and ill-typed desk data', { skip }, () => {
  test('every row is shown within its bounds, and the page stays usable after it', async () => {
    const MB = 1_000_000;
    // Sizes that show each bound; the full sizes (10 MB and more) are timed in
    // bench/page/desk_data.mjs.
    const longLine = 'x'.repeat(MB);
    const shortLines = Array.from({ length: 100_000 }, (_, i) => `line ${i}`).join('\n');
    const files = {
      'long.txt': { base64: b64(longLine), mime: 'text/plain' },
      'lines.txt': { base64: b64(shortLines), mime: 'text/plain' },
      'page.html': { base64: b64(`<p>${'y'.repeat(MB)}</p>`), mime: 'text/html' },
    };
    const answers = {
      'content.list': () => ({ result: { files: Object.keys(files).map((name) => ({ name, bytes: 2 * MB, seq: 1, lane: 'swift' })),
        attempts: [{ seq: 1, lane: 'swift', tokens: 5 }] } }),
      'content.file': (m) => (files[m.name] ? { result: files[m.name] } : null),
      'content.attempt': () => ({ result: { artifacts: [], lane: 'swift', text: longLine, tokens: '9'.repeat(MB) } }),
      'content.lane': () => ({ result: { generating: true, chars: 1_800_000, truncated: false, text: 'z'.repeat(1_800_000) } }),
    };
    const phone = await pairedPhone({ desk: contentDesk(answers) });
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Night one' })] });
    await desk.push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live',
      lanes: [{ id: 'swift', color: '#6FA8DC' }], events: [] });
    const preLength = (sel) => page.$eval(sel, (p) => p.textContent.length);
    const openLibraryFile = async (name) => {
      await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
      await until(page, () => document.querySelector('.ov-file'));
      await openFile(page, name);
    };
    const rows = [
      ['a text file of one 1 MB line', async () => {
        await openLibraryFile('long.txt');
        assert.equal(await preLength('#readerMain pre'), TEXT_PAGE);
        await tap(page, '#textMore');
        assert.equal(await preLength('#readerMain pre'), 2 * TEXT_PAGE);
        assert.match(await textOf(page, '#textMore'), /^Show more ↓$/);
        await shot(page, 'reader-huge-text');
      }],
      ['a text file of 100,000 short lines', async () => {
        await openLibraryFile('lines.txt');
        assert.ok(await preLength('#readerMain pre') <= TEXT_PAGE);
        assert.ok((await page.$eval('#readerMain pre', (p) => p.textContent)).startsWith('line 0\nline 1\n'));
        assert.equal(await page.$$eval('#textMore', (b) => b.length), 1);
      }],
      ['an HTML file of 1 MB, as source', async () => {
        await openLibraryFile('page.html');
        await tap(page, '#readerBody [data-act="source"]');
        assert.equal(await preLength('#readerMain pre'), TEXT_PAGE);
      }],
      ['an attempt output of 1 MB, and a token count of 1 MB', async () => {
        await page.evaluate(() => window.OVPhone.hooks.openSheet('reader', { jobId: 'night-1', seq: 1 }));
        await until(page, () => document.getElementById('attemptText'));
        // A count longer than any id or number is no count.
        assert.equal(await textOf(page, '#readerBody h3 + p.ov-muted'), 'swift');
        assert.equal(await preLength('#attemptText'), TEXT_PAGE);
        await tap(page, '#textMore');
        assert.equal(await preLength('#attemptText'), 2 * TEXT_PAGE);
      }],
      ['a lane output of 1.8 MB, polled', async () => {
        await page.$eval('#legend [data-lane="swift"]', (b) => b.click());
        await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
        assert.equal(await preLength('#inspOut'), TEXT_PAGE);
        assert.equal(await textOf(page, '#inspStatus'), 'Streaming now · 1,800,000 characters · recent excerpt');
        await page.clock.runFor(650);
        await desk.waitFor(() => desk.ofType('content.lane').length >= 2);
      }],
      ['a job title of 1 MB', async () => {
        await desk.push({ type: 'jobs', jobs: [job('big', 'running', { title: 'T'.repeat(MB) })] });
        await page.selectOption('#picker', 'big');
        const option = await page.$eval('#picker option', (o) => o.textContent);
        assert.equal(option, `${'T'.repeat(NAME_MAX)}… · running`);
        assert.ok((await textOf(page, '#modeText')).length < NAME_MAX + 40);
        await dock(page, 'jobs');
        assert.equal((await textOf(page, '[data-job="big"] .ov-row-main b')).length, NAME_MAX + 1);
      }],
      ['a title nested 10,000 deep, and other values of the wrong type', async () => {
        // Sent as text: too deep for the mock desk's sorting of keys.
        await desk.push(JSON.stringify({ type: 'jobs', jobs: [job('deep', 'running', { title: 'DEEP', app_name: nested(50, 1),
          makes: { queued: nested(10, 1), running: 'two' }, created_at: { evil: 1 } }), job(nested(5, 'id'), 'running'), 'a job', null] })
          .replace('"DEEP"', deepJson(10_000)));
        assert.deepEqual(await page.$$eval('#picker option', (o) => o.map((x) => x.textContent)), ['deep · running', 'ambient demo']);
        await desk.push(`{"job":${deepJson(10_000)},"type":"field.frame"}`);
        await desk.push({ type: 'field.frame', job: nested(10, 'j'), mode: { live: true },
          lanes: [{ id: nested(10, 'l'), hex: { r: 1 }, state: [] }, 'plain', 42, null, { id: 'ok', hex: '#fff', lastError: nested(100, 'e') }] });
        await desk.push({ type: 'status', racingReady: { a: 1 }, racingTotal: nested(100, 2), tokenSpeed: 'fast', privacyMin: nested(20, 'p'),
          activeJobs: [], daemonUp: 'yes', version: { v: 1 }, host: { cpu: nested(30, 5), gpu: 'x', memory: {}, thermal: nested(9, 't') } });
        await desk.push({ type: 'field.timeline', job: { id: nested(10, 'x') }, mode: nested(3, 'live'), lanes: 'none', events: { a: 1 } });
        await dock(page, 'monitor');
        // Figures of the wrong type are unknown, not none.
        assert.deepEqual(await page.$$eval('.ov-fig b', (f) => f.map((x) => x.textContent)), ['—', '—', '—', '—']);
        await dock(page, 'lanes');
        assert.deepEqual(await page.$$eval('#lanesList [data-lane]', (r) => r.map((x) => x.dataset.lane)), ['plain', '42', 'ok']);
      }],
      ['20,000 jobs in one push', async () => {
        await desk.push({ type: 'jobs', jobs: Array.from({ length: 20_000 }, (_, i) => job(`n${i}`, 'queued')) });
        const options = await page.$$eval('#picker option', (o) => o.length);
        assert.equal(options, 62);
        await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
        const sources = await page.$$eval('#libSource option', (o) => o.map((x) => x.textContent));
        assert.equal(sources.length, 1 + 60 + 1 + 1);
        assert.equal(sources.at(-1), '4,940 more · open one from Jobs', 'the page keeps 5,000 of them');
        await dock(page, 'jobs');
        assert.equal(await page.$$eval('#jobsList .ov-row', (r) => r.length), 50);
      }],
    ];
    for (const [i, [name, run]] of rows.entries()) {
      await run();
      // Still usable: a dock tab opens its sheet, and the HUD shows the next push.
      await page.keyboard.press('Escape');
      await dock(page, 'monitor');
      assert.equal(await sheetOf(page), 'monitor', name);
      await desk.push({ type: 'jobs', jobs: [job(`next-${i}`, 'running', { title: `Next ${i}` })] });
      assert.equal(await page.$eval('#picker option', (o) => o.textContent), `Next ${i} · running`, name);
      assert.equal(await page.$eval('#jobsCount', (c) => c.textContent), '1', name);
      await page.keyboard.press('Escape');
    }
    await phone.close();
  });

  test('the page\'s own limits: Base64 of 16 MB and a message of 24 MiB are read, one character more is not', async () => {
    // 16 MiB is 22,369,624 characters of Base64; the desk's own limit is not
    // in the way of this one.
    const limit = `${'A'.repeat(22_369_620)}AA==`;
    const sizes = { 'limit.bin': 0, 'over.bin': 1 };
    // A message of 24 MiB and of one character more: its keys in the
    // bridge's order, the file at its limit, and blanks of the JSON text
    // for the rest.
    const messages = { 'bound.bin': 0, 'huge.bin': 1 };
    const files = [...Object.keys(sizes), ...Object.keys(messages)];
    const phone = await pairedPhone({ desk: {
      onCommand(msg, desk) {
        if (msg.type === 'content.list') {
          desk.current.send(sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id,
            result: { files: files.map((name) => ({ name, bytes: 16 * 1048576, seq: 1 })) } }));
        } else if (msg.type === 'content.file' && msg.name in sizes) {
          desk.current.send(sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id,
            result: { base64: limit + 'A'.repeat(sizes[msg.name]), mime: 'application/octet-stream' } }));
        } else if (msg.type === 'content.file') {
          const head = `{"kind":"content.file","request_id":"${msg.request_id}","result":{"base64":"`;
          const tail = '","mime":"application/octet-stream"},"type":"content.result"}';
          const blanks = 24 * 1048576 - head.length - limit.length - tail.length + messages[msg.name];
          desk.current.send(`${head}${limit}"${' '.repeat(blanks)}${tail.slice(1)}`);
        }
      },
    } });
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
    await tap(page, '#libraryBtn');
    await until(page, () => document.querySelector('.ov-file'));
    const failure = async (name) => {
      await page.$$eval('.ov-file', (c, n) => c.find((x) => x.querySelector('b').textContent === n).click(), name);
      await until(page, () => document.querySelector('#readerBody [data-act="retry"]'));
      const shown = await textOf(page, '#readerBody');
      await tap(page, '#sheetBack');
      return shown;
    };
    // At the limits the file opens and offers to save it.
    for (const name of ['limit.bin', 'bound.bin']) {
      await page.$$eval('.ov-file', (c, n) => c.find((x) => x.querySelector('b').textContent === n).click(), name);
      await until(page, () => document.getElementById('readerMain') || document.querySelector('#readerBody [data-act="retry"]'));
      assert.equal(await page.$$eval('#readerBody [data-act="retry"]', (r) => r.length), 0, `${name}: ${await textOf(page, '#readerBody')}`);
      assert.equal(await textOf(page, '#saveFile'), 'Save file ↓', name);
      await tap(page, '#sheetBack');
    }
    assert.equal(await failure('over.bin'), 'Couldn\u2019t open thisThis file is over 16 MB. Open it on the desk.Try again ↻');
    assert.equal(await failure('huge.bin'),
      'Couldn\u2019t open thisThe desk sent more than this phone can take. Open it on the desk.Try again ↻');
    await phone.close();
  });

  test('an id of 256 characters is an id, one of 257 is none: a night, a lane, a saved file, an attempt\'s night', async () => {
    const id = (c, n) => c.repeat(n);
    let n = 0;
    const phone = await pairedPhone({ desk: contentDesk({
      'content.list': (m) => ({ result: m.id
        ? { files: [], attempts: [{ seq: 1, lane: 'swift', job_id: id('a', n) }] }
        : { files: [{ name: 'kept.txt', bytes: 5, id: id('f', n) }], attempts: [] } }),
      'content.file': () => ({ result: { base64: b64('kept'), mime: 'text/plain' } }),
      'content.attempt': () => ({ result: { artifacts: [], lane: 'swift', text: 'kept' } }),
    }) });
    const { page, desk } = phone;
    const got = [];
    for (n of [256, 257]) {
      await desk.push({ type: 'jobs', jobs: [job(id('j', n), 'running'), job('night-1', 'running')] });
      got.push(['night', n, (await page.$$eval('#picker option', (o) => o.map((x) => x.value))).includes(id('j', n))]);
      await desk.push({ type: 'field.frame', job: 'night-1', lanes: [{ id: id('l', n) }, { id: 'swift' }] });
      await dock(page, 'lanes');
      got.push(['lane', n, (await page.$$eval('#lanesList [data-lane]', (r) => r.map((x) => x.dataset.lane))).includes(id('l', n))]);
      await page.keyboard.press('Escape');
      // What goes back to the desk: the id as it came, or no id.
      await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
      await page.selectOption('#libSource', '');
      await until(page, () => document.querySelector('.ov-file'));
      await openFile(page, 'kept.txt');
      got.push(['saved file', n, desk.ofType('content.file').at(-1).library_id === id('f', n)]);
      await tap(page, '#sheetBack');
      await page.selectOption('#libSource', 'night-1');
      await tap(page, '[data-tab="attempts"]');
      await until(page, () => document.querySelector('#libList [data-seq="1"]'));
      await tap(page, '#libList [data-seq="1"]');
      await until(page, () => document.getElementById('attemptText'));
      got.push(['attempt\'s night', n, desk.ofType('content.attempt').at(-1).id === id('a', n)]);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(got, [256, 257].flatMap((len) => ['night', 'lane', 'saved file', 'attempt\'s night'].map((what) => [what, len, len === 256])));
    await phone.close();
  });

  test('an SVG is drawn at most 4096 pixels on its longer side, by either side, from its size or its viewBox', async () => {
    // [name, the svg element's size, the canvas drawn at the phone's pixel
    // ratio of 2, which makes 2048 the limit of a side in CSS pixels].
    const rows = [
      ['w2048.svg', 'width="2048" height="10"', [4096, 20]],
      ['w2049.svg', 'width="2049" height="10"', [4096, 20]],
      ['w4096.svg', 'width="4096" height="10"', [4096, 10]],
      ['w4097.svg', 'width="4097" height="10"', [4096, 10]],
      ['h2048.svg', 'width="10" height="2048"', [20, 4096]],
      ['h2049.svg', 'width="10" height="2049"', [20, 4096]],
      ['h4096.svg', 'width="10" height="4096"', [10, 4096]],
      ['h4097.svg', 'width="10" height="4097"', [10, 4096]],
      // One side given, the other from the viewBox's proportions.
      ['vw4097.svg', 'height="10" viewBox="0 0 4097 10"', [4096, 10]],
      ['vh4097.svg', 'width="10" viewBox="0 0 10 4097"', [10, 4096]],
    ];
    const files = Object.fromEntries(rows.map(([name, size]) => [name, { mime: 'image/svg+xml',
      text: `<svg xmlns="http://www.w3.org/2000/svg" ${size}><rect width="100%" height="100%" fill="#F2A65A"/></svg>` }]));
    const phone = await pairedPhone({ desk: filesDesk(files) });
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
    await tap(page, '#libraryBtn');
    await until(page, () => document.querySelector('.ov-file'));
    const got = [];
    for (const [name] of rows) {
      await openFile(page, name);
      await until(page, () => document.querySelector('#readerMain canvas'));
      got.push([name, await page.$eval('#readerMain canvas', (c) => [c.width, c.height])]);
      await tap(page, '#sheetBack');
    }
    assert.deepEqual(got, rows.map(([name, , canvas]) => [name, canvas]));
    await phone.close();
  });
});

// ---- a dropped socket, a silent desk, a revoked phone ----
// ---- names and texts from the desk: keys kept apart from what is shown, bidi controls shown ----
// The explicit bidi controls (embeddings, overrides, isolates), which make
// what follows them read in another order: shown as their code points.
const BIDI_RE = /[\u202A-\u202E\u2066-\u2069]/;
const SPOOF = 'invoice\u202Egnp.exe';
const SPOOF_SHOWN = 'invoice[U+202E]gnp.exe';
const ALL_BIDI = '\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069';
// Every text the page shows: its text nodes (options included), the shown
// attributes, and what the fallback field wrote on its canvas.
const shownTexts = (page) => page.evaluate(() => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n.data);
  for (const e of document.querySelectorAll('*')) {
    for (const a of ['aria-label', 'alt', 'title', 'download', 'label', 'placeholder']) if (e.hasAttribute(a)) out.push(e.getAttribute(a));
  }
  return out.concat(window.__drawn || [], [document.title]);
});
const recordCanvas = () => {
  localStorage.setItem('ov-mobile-coach-seen', '1');
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
    (window.__drawn ||= []).push(String(t));
    return fill.call(this, t, ...rest);
  };
};

describe('names and texts from the desk', { skip }, () => {
  test('a name longer than 1,024 characters is shown cut and asked for whole, up to 65,536 characters', async () => {
    const long = 'n'.repeat(1100) + '.txt';
    const atBound = 'b'.repeat(65_536 - 4) + '.txt';
    const pastBound = 'p'.repeat(65_537 - 4) + '.txt';
    const asked = [];
    const answers = {
      'content.list': () => ({ result: { files: [long, atBound, pastBound].map((name) => ({ name, bytes: 5, seq: 1, lane: 'swift' })) } }),
      'content.file': (m) => {
        asked.push(m.name);
        return m.name === long ? { result: { base64: b64('whole'), mime: 'text/plain' } } : { error: 'This file is no longer available.' };
      },
    };
    const phone = await pairedPhone({ desk: contentDesk(answers), initScript: noCoach });
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Night one' })] });
    await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
    await until(page, () => document.querySelector('.ov-file'));
    const card = [await textOf(page, '.ov-file b'), await textOf(page, '.ov-file .x')];
    await tap(page, '.ov-file');
    await until(page, () => document.getElementById('readerMain') || /Couldn/.test(document.getElementById('readerBody').textContent));
    assert.deepEqual(asked.map((n) => n.length), [long.length]);
    assert.equal(asked[0], long);
    // The card: the name cut, the extension (and kind) of the whole name.
    assert.deepEqual(card, ['n'.repeat(1024) + '\u2026', 'txt']);
    assert.equal(await textOf(page, '#readerMain pre'), 'whole');
    assert.equal(await textOf(page, '#readerBody h3'), 'n'.repeat(1024) + '\u2026');
    // At the bound the whole name is asked for; one past it the page says
    // it cannot ask, and asks nothing.
    const openNth = async (i) => {
      await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night-1' }));
      await until(page, () => document.querySelectorAll('.ov-file').length === 3);
      await page.$$eval('.ov-file', (c, n) => c[n].click(), i);
      await until(page, () => document.getElementById('readerMain') || /Couldn/.test(document.getElementById('readerBody').textContent));
    };
    await openNth(1);
    assert.deepEqual(asked.map((n) => n.length), [long.length, 65_536]);
    assert.equal(asked[1], atBound);
    await openNth(2);
    assert.equal(asked.length, 2);
    assert.equal(await textOf(page, '#readerBody .ov-empty p'),
      'This file\u2019s name is too long for the phone to ask for it. Open it on the desk.');
    await phone.close();
  });

  test('bidi controls in every text from the desk are shown as their code points, on the phone page', async () => {
    const lane = `lane${ALL_BIDI}x`;
    const answers = {
      'content.list': () => ({ result: { files: [{ name: SPOOF, bytes: 2048, seq: 1, lane }, { name: `r\u202Eeport.md`, bytes: 9, seq: 1, lane }],
        attempts: [{ seq: 1, lane, tokens: 7 }] } }),
      'content.file': (m) => (m.name === SPOOF ? { result: { base64: b64(`text ${ALL_BIDI} inside`), mime: 'text/plain' } } : null),
      'content.attempt': () => ({ result: { lane, model: `model\u202Ex`, tokens: 7, text: `output ${ALL_BIDI}`,
        artifacts: [{ name: SPOOF, bytes: 2048 }] } }),
      'content.lane': () => ({ result: { generating: true, wedged: false, chars: 9, truncated: false, text: `live ${ALL_BIDI}` } }),
    };
    const phone = await pairedPhone({ desk: contentDesk(answers), initScript: recordCanvas });
    const { page, desk } = phone;
    const lanes = [{ id: lane, state: `ready\u202Ex`, lastError: `error\u2067x`, hex: '#5FBFA8' }, { id: 'swift', disabled: true }];
    await desk.push({ type: 'jobs', jobs: [job('night\u202E1', 'running', { title: SPOOF }), job('night-2', 'paused', { app: 'x', kind: 'app_stream', app_name: `app\u202Ex` })] });
    await desk.push({ type: 'field.frame', job: 'night\u202E1', mode: 'live', lanes });
    await desk.push({ type: 'status', host: { cpu: 1, gpu: 2, memory: 3, thermal: `warm\u202Ex` }, racingReady: 1, racingTotal: 2,
      daemonUp: true, version: `1.5\u202E.1` });
    await desk.push({ type: 'error', kind: 'job.pause', reason: `refused\u202E because` });
    await page.clock.runFor(100);
    // Neighbours of the controls, and the left-to-right mark (which
    // reorders nothing in the page's left-to-right text that a letter would
    // not), are shown as they are; the right-to-left and Arabic letter marks
    // are shown as their code points.
    const nearMiss = 'a\u2029b\u202Fc\u2065d\u206Ae\u200Ef\u2010g\u2028h\u2029';
    await page.evaluate((t) => window.OVPhone.notify(t), nearMiss);
    assert.equal(await textOf(page, '#notice'), nearMiss);
    await page.evaluate((t) => window.OVPhone.notify(t), 'a\u200Fb\u061Cc');
    assert.equal(await textOf(page, '#notice'), 'a[U+200F]b[U+061C]c');
    await desk.push({ type: 'error', kind: 'job.pause', reason: `refused\u202E because` });
    const clean = async (where) => {
      const texts = await shownTexts(page);
      const bad = texts.filter((t) => BIDI_RE.test(t));
      assert.deepEqual(bad, [], where);
    };
    await clean('the field: HUD, picker, legend, notice');
    assert.match(await textOf(page, '#modeText'), /invoice\[U\+202E\]gnp\.exe/);
    assert.ok((await page.evaluate(() => window.__drawn || [])).length > 0, 'the fallback field drew its labels');
    for (const sheet of ['jobs', 'monitor', 'lanes']) {
      await dock(page, sheet);
      await clean(sheet);
    }
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'night\u202E1' }));
    await until(page, () => document.querySelector('.ov-file'));
    await clean('library');
    assert.equal(await textOf(page, '.ov-file b'), SPOOF_SHOWN);
    await shot(page, 'library-bidi-name');
    await page.$$eval('.ov-file', (c) => c[0].click());
    await until(page, () => document.getElementById('readerMain'));
    await clean('reader of a file');
    assert.equal(await textOf(page, '#readerBody h3'), SPOOF_SHOWN);
    assert.equal(await page.$eval('#saveFile', (a) => a.getAttribute('download')), SPOOF_SHOWN);
    assert.equal(await textOf(page, '#readerMain pre'),
      'text [U+202A][U+202B][U+202C][U+202D][U+202E][U+2066][U+2067][U+2068][U+2069] inside');
    await shot(page, 'reader-bidi-name');
    await page.evaluate(() => window.OVPhone.hooks.openSheet('reader', { jobId: 'night\u202E1', seq: 1 }));
    await until(page, () => document.getElementById('attemptText'));
    await clean('reader of an attempt');
    await page.evaluate((l) => window.OVPhone.hooks.openSheet('inspect', { lane: l }), lane);
    await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
    await clean('lane inspector');
    // What goes back to the desk is what it sent: ids and names unchanged.
    const sent = desk.messages().filter((m) => m && /^content\./.test(m.type));
    assert.ok(sent.some((m) => m.type === 'content.file' && m.name === SPOOF && m.id === 'night\u202E1'), JSON.stringify(sent));
    assert.ok(sent.some((m) => m.type === 'content.lane' && m.lane === lane), JSON.stringify(sent));
    await phone.close();
  });

  test('a pairing refusal with bidi controls in its reason is shown with them visible', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { refuse: `odd\u202Ereason` } });
    const { page } = phone;
    await until(page, () => document.getElementById('pairStatus').textContent !== 'Connecting to the desk…');
    assert.equal(await textOf(page, '#pairStatus'), 'odd[U+202E]reason');
    await phone.close();
  });
});

describe('dropped sockets and revoked phones', { skip }, () => {
  test('a drop fails every pending request at once; the views say so and work again after the reconnect', async () => {
    const answers = {
      'content.list': () => null,
      'content.lane': () => ({ result: { generating: true, chars: 5, text: 'words' } }),
    };
    const phone = await pairedPhone({ desk: contentDesk(answers) });
    const { page, desk } = phone;
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
    await desk.push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live', lanes: [{ id: 'swift' }], events: [] });
    // The library waits on the desk; the socket drops.
    await tap(page, '#libraryBtn');
    await desk.waitFor((m) => m.type === 'content.list');
    assert.match(await textOf(page, '#libList'), /^Opening your library/);
    await desk.close();
    await until(page, () => /Couldn/.test(document.getElementById('libList').textContent));
    assert.equal(await textOf(page, '#libList'), `Couldn\u2019t open the library${RECONNECT}Try again ↻`);
    assert.equal(await page.$eval('#libRefresh', (b) => b.disabled), false);
    assert.deepEqual(await page.evaluate(() => window.OVPhone.sheets.pending()), []);
    await shot(page, 'library-dropped');
    // Paired again 1.6 s later: the retry works.
    await page.clock.runFor(1_700);
    await chipReads(page, 'paired');
    answers['content.list'] = () => ({ result: { files: [{ name: 'a.txt', bytes: 1, seq: 1 }] } });
    await tap(page, '#libList [data-act="retry"]');
    await until(page, () => document.getElementById('libCount'));
    // The lane inspector: a poll in flight when the socket drops.
    await page.keyboard.press('Escape');
    await page.$eval('#legend [data-lane="swift"]', (b) => b.click());
    await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
    answers['content.lane'] = () => null;
    const polls = desk.ofType('content.lane').length;
    await page.clock.runFor(650);
    await desk.waitFor(() => desk.ofType('content.lane').length === polls + 1);
    await desk.close();
    await until(page, (t) => document.getElementById('inspStatus').textContent === t, RECONNECT);
    answers['content.lane'] = () => ({ result: { generating: true, chars: 9, text: 'new words' } });
    await page.clock.runFor(1_700);
    await chipReads(page, 'paired');
    await page.clock.runFor(700);
    await until(page, () => document.getElementById('inspOut').textContent === 'new words');
    assert.equal(await textOf(page, '#inspStatus'), 'Streaming now · 9 characters');
    await phone.close();
  });

  test('"revoked" is said at once wherever the page waits on the desk', async () => {
    // A night waiting for the desk's answer.
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await queueNight(page, 'A night to revoke');
    await desk.waitFor((m) => m.type === 'queue.submit');
    assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
    await desk.push({ type: 'revoked' });
    assert.equal(await textOf(page, '#queueError'), REVOKED);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt), 'A night to revoke');
    await shot(page, 'queue-revoked');
    // A new tap, and the library: the same at once, and nothing sent.
    const sent = desk.received.length;
    await page.evaluate(() => { document.getElementById('queueError').textContent = ''; });
    await tap(page, '#queueSubmit');
    assert.equal(await textOf(page, '#queueError'), REVOKED);
    await tap(page, '#libraryBtn');
    await until(page, () => /Couldn/.test(document.getElementById('libList').textContent));
    assert.equal(await textOf(page, '#libList'), `Couldn\u2019t open the library${REVOKED}Try again ↻`);
    assert.equal(desk.received.length, sent);
    await phone.close();

    // The library waiting when the revocation comes.
    const second = await pairedPhone({ desk: contentDesk({ 'content.list': () => null }) });
    await second.desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
    await tap(second.page, '#libraryBtn');
    await second.desk.waitFor((m) => m.type === 'content.list');
    await second.desk.push({ type: 'revoked' });
    assert.equal(await textOf(second.page, '#libList'), `Couldn\u2019t open the library${REVOKED}Try again ↻`);
    await shot(second.page, 'library-revoked');
    await second.close();
  });

  test('a night tapped while the socket is down and given up after 20 s goes only on the next tap', async () => {
    const phone = await pairedPhone();
    const { page, desk } = phone;
    await dock(page, 'queue');
    await page.fill('#q-prompt', 'A night never sent');
    await tap(page, '.ov-dots [data-step="5"]');
    // The page gives a socket up 8 s after it made it, on its clock. A socket
    // the page closes before the test's mock desk has taken it is never
    // closed on the page's side (the browser's stand-in for the socket waits
    // for the desk), and the clock lets the page's own events in between two
    // of its timers: so the clock moves 500 ms at a time, and only once every
    // socket the page has made (counted in the page) has reached the desk.
    const base = desk.sockets;
    await page.evaluate(() => {
      const Real = window.WebSocket;
      window.__socketsMade = 0;
      window.WebSocket = function (...args) { window.__socketsMade += 1; return new Real(...args); };
      window.WebSocket.prototype = Real.prototype;
    });
    const runFor = async (ms) => {
      for (let left = ms; left > 0; left -= 500) {
        const made = await page.evaluate(() => window.__socketsMade);
        await waitFor(`the mock desk to take the ${made} sockets the page made`, () => desk.sockets - base >= made,
          { seen: () => `${desk.sockets - base} taken` });
        await page.clock.runFor(Math.min(500, left));
      }
    };
    // The socket drops, and the desk answers no pairing for a while.
    desk.mute = true;
    await desk.close();
    await chipReads(page, 'reconnecting');
    await tap(page, '#queueSubmit');
    assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
    await runFor(20_100);
    assert.equal(await textOf(page, '#queueError'), RECONNECT);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    // Paired again: the night the page said it never sent stays unsent.
    desk.mute = false;
    const sockets = desk.sockets;
    await waitFor('a socket to the desk after it answers again', async () => {
      if (desk.sockets > sockets) return true;
      await runFor(500);
      return desk.sockets > sockets;
    }, { every: 50, seen: () => `${desk.sockets - sockets} new sockets` });
    await chipReads(page, 'paired');
    await page.clock.runFor(1_000);
    // A verb sent now reaches the desk after anything the page sent before
    // it on the socket.
    await page.$eval('#colorBtn', (b) => b.click());
    await desk.waitFor((m) => m.type === 'lane.colors');
    assert.deepEqual(desk.ofType('queue.submit'), []);
    // The user's tap sends it, once.
    await tap(page, '#queueSubmit');
    const sent = await desk.waitFor((m) => m.type === 'queue.submit');
    assert.equal(sent.body.messages[0].content, 'A night never sent');
    await page.clock.runFor(1_000);
    assert.equal(desk.ofType('queue.submit').length, 1);
    await phone.close();
  });
});

// ---- one intent, one night: the desk companion and the stand-in daemon ----
const standinSkip = skip || (process.env.VELTRANE_STANDIN || process.env.CI ? false : 'VELTRANE_STANDIN is not set');
describe('a night queued across a dropped socket', { skip: standinSkip }, () => {
  test('the socket drops between the desk\'s receipt and its ack: one POST /v1/jobs, and "Queued" once', async () => {
    const standin = await startStandin();
    try {
      const companion = deskCompanion({ base: standin.base, token: standin.token, kinds: ['queue.submit'] });
      // The first ack of the night is lost with the socket.
      let dropped = 0;
      companion.dropPush = (msg) => msg.type === 'ack' && msg.kind === 'queue.submit' && dropped++ === 0;
      const phone = await pairedPhone({ desk: companion.deskOptions });
      const { page, desk } = phone;
      const posts = () => (standin.log().match(/^POST \/v1\/jobs \(/gm) || []).length;
      await page.evaluate(() => {
        window.__queued = 0;
        new MutationObserver(() => {
          if (document.getElementById('queueSubmit').textContent === 'Queued') window.__queued += 1;
        }).observe(document.getElementById('queueSubmit'), { childList: true, characterData: true, subtree: true });
      });
      await queueNight(page, 'One night, once');
      await chipReads(page, 'reconnecting');
      assert.equal(posts(), 1);
      // A tap while the page reconnects changes nothing.
      await tap(page, '#queueSubmit');
      await page.clock.runFor(1_700);
      await chipReads(page, 'paired');
      // Whatever the page showed meanwhile, the user taps again once it lets them.
      await page.clock.runFor(20_100);
      if (await sheetOf(page) !== 'queue') await dock(page, 'queue');
      await tap(page, '.ov-dots [data-step="5"]');
      if (await textOf(page, '#queueSubmit') === 'Queue this night') await tap(page, '#queueSubmit');
      await page.clock.runFor(700);
      await until(page, () => document.getElementById('queueSubmit').textContent !== 'Queueing…');
      await companion.idle();
      assert.equal(posts(), 1, standin.log());
      assert.equal(await page.evaluate(() => window.__queued), 1);
      const submits = desk.ofType('queue.submit');
      assert.ok(submits.length >= 2, 'the page sent the night again after the reconnect');
      assert.ok(submits.every((m) => m.request_id === submits[0].request_id), JSON.stringify(submits.map((m) => m.request_id)));
      await phone.close();
    } finally {
      await standin.stop();
    }
  });
});

// ---- one intent, one night: an outcome the desk could not know ----
// A paired phone whose desk runs the companion in front of a stand-in daemon
// with fault switches; `body` gets them with `posts()`, the count of nights
// POSTed to the daemon, and everything is closed after, whatever happens.
async function withQueueDaemon(deadlines, body) {
  const standin = await startStandin({ faults: true });
  const companion = deskCompanion({ base: standin.base, token: standin.token, kinds: ['queue.submit', 'jobs.read'] });
  if (deadlines) companion.module.config.deadlines = deadlines;
  let phone = null;
  try {
    phone = await pairedPhone({ desk: companion.deskOptions, initScript: noCoach });
    const posts = () => (standin.log().match(/^POST \/v1\/jobs \(/gm) || []).length;
    await body({ standin, companion, page: phone.page, desk: phone.desk, posts });
    await phone.close();
    phone = null;
  } finally {
    if (phone) await phone.context.close();
    await companion.stop();
    await standin.stop();
  }
}
// The desk's 15 s deadline, shortened (a setting of the desk page that no
// phone and no daemon reaches) to 5 s; the head and the wait between two
// pieces stay at 10 s, far from a drip's 1 s, so that on any machine only the
// whole answer's deadline ends it.
const WHOLE_ANSWER_ENDS_THE_DRIP = { head: 10_000, progress: 10_000, total: 5_000 };
// The daemon takes the night's POST and drips `answer`, a piece every
// `interval` ms; the phone queues `prompt` from the wizard's last step.
async function queueWhileTheDaemonDrips({ standin, page }, prompt, answer, interval) {
  await standin.fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'drip', body: answer, interval_ms: interval } });
  await queueNight(page, prompt);
}
// Waits until the button no longer waits on the desk; answers what the page says.
async function settled(page) {
  await until(page, () => document.getElementById('queueSubmit').textContent !== 'Queueing…');
  return textOf(page, '#queueError');
}

describe('a night whose POST drips past the desk\'s deadline', { skip: standinSkip }, () => {
  test('two taps make one POST /v1/jobs; the page says what is so after each; a refusal stays retryable', async () => {
    await withQueueDaemon(WHOLE_ANSWER_ENDS_THE_DRIP, async (q) => {
      const { standin, companion, page, desk, posts } = q;
      // First tap: the daemon takes the POST and drips its answer past the deadline.
      await queueWhileTheDaemonDrips(q, 'One night, however slowly the daemon answers', '{"id":"night-drip","status":"queued"}', 1000);
      assert.equal(await settled(page), 'The daemon\'s answer took longer than 5 s.' + MAY_BE_QUEUED);
      assert.equal(posts(), 1);
      assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
      await shot(page, 'queue-unknown-first-tap');
      // Second tap on the same draft: nothing reaches the daemon, and the page says so.
      await tap(page, '#queueSubmit');
      const said = await settled(page);
      const beats = desk.ofType('heartbeat').length;
      await page.clock.runFor(3_000);
      await desk.waitFor(() => desk.ofType('heartbeat').length > beats);
      await companion.idle();
      assert.equal(posts(), 1, standin.log());
      assert.equal(desk.ofType('queue.submit').length, 1);
      assert.equal(said, NOT_SENT_AGAIN);
      assert.equal(await page.$eval('#queueAgain', (b) => b.hidden), false);
      await shot(page, 'queue-unknown-second-tap');
      // The user's explicit choice sends it again, as a night of its own.
      await standin.fault({ clear: true });
      await tap(page, '#queueAgain');
      await until(page, () => document.getElementById('queueSubmit').textContent === 'Queued');
      assert.equal(posts(), 2);
      const ids = desk.ofType('queue.submit').map((m) => m.request_id);
      assert.equal(ids.length, 2);
      assert.notEqual(ids[0], ids[1]);
      await page.clock.runFor(600 + 190);
      // A refusal by the daemon: said, and the next tap is sent.
      await standin.fault({ route: { method: 'POST', path: '/v1/jobs', mode: 'body', status: 503, body: '{"error":"the queue is full"}' } });
      await queueNight(page, 'A night the daemon refuses at first');
      assert.equal(await settled(page), 'the queue is full');
      assert.equal(await page.$eval('#queueAgain', (b) => b.hidden), true);
      assert.equal(posts(), 3);
      await standin.fault({ clear: true });
      await tap(page, '#queueSubmit');
      await until(page, () => document.getElementById('queueSubmit').textContent === 'Queued');
      assert.equal(posts(), 4);
    });
  });
});

// ---- the desk's refusals, in words where the phone waits ----
const SCOPE = {
  jobs: 'Job reads are turned off on the desk. Enable Jobs read in Setup → Controls.',
  status: 'Status reads are turned off on the desk. Enable Status read in Setup → Controls.',
  queue: 'Queueing nights is turned off on the desk. Enable Queue nights in Setup → Controls.',
  job: 'Job controls are turned off on the desk. Enable Job controls in Setup → Controls.',
  lane: 'Lane controls are turned off on the desk. Enable Lane controls in Setup → Controls.',
  content: 'Content access is turned off on the desk. Enable Jobs read in Setup → Controls.',
};
const BUSY = 'The desk is too busy to take this now. Try again in a moment.';
const BEHIND = 'Your phone has not yet taken the desk\u2019s earlier answers. Try again in a moment.';

describe('the desk\'s refusals', { skip: standinSkip }, () => {
  test('every scope switched off on the desk is said at once where the phone waits, and each comes back when switched on', async () => {
    const standin = await startStandin({ seeded: true });
    const lanes = [{ id: 'chat', state: 'ready', color: '#5FBFA8' }, { id: 'embed', state: 'ready', color: '#F2A65A' }];
    const companion = deskCompanion({ base: standin.base, token: standin.token,
      kinds: ['field.subscribe', 'field.open', 'field.unsubscribe', 'jobs.read', 'status.read', 'queue.submit', 'job.pause',
        'job.resume', 'job.cancel', 'job.enrich', 'lane.enable', 'lane.restart', 'lane.colors', 'content.list'],
      commands: { rt_daemon_status: () => ({ running: true, lanes }) } });
    let phone = null;
    try {
      const switches = companion.module.state.switches;
      for (const scope of Object.keys(switches)) switches[scope] = false;
      phone = await pairedPhone({ desk: companion.deskOptions, initScript: noCoach });
      const { page, desk } = phone;
      // The subscription refused: the field says why; Monitor and Lanes say
      // so in place of figures and of the demo lanes.
      await until(page, (t) => document.getElementById('fieldNote').textContent === t, SCOPE.status);
      assert.equal(await textOf(page, '#modeText'), 'ambient — no job data · demo night');
      await dock(page, 'monitor');
      assert.equal(await textOf(page, '#monitorBody'), `Couldn\u2019t read the desk\u2019s status${SCOPE.status}Try again ↻` +
        `FleetCouldn\u2019t read the desk\u2019s lanes${SCOPE.status}Try again ↻`);
      assert.equal(await page.$$eval('#monitorBody [data-lane]', (r) => r.length), 0);
      await shot(page, 'monitor-refused');
      await dock(page, 'lanes');
      assert.equal(await textOf(page, '#lanesList'), `Couldn\u2019t read the desk\u2019s lanes${SCOPE.status}Try again ↻`);
      assert.equal(await page.$$eval('#lanesList [data-lane]', (r) => r.length), 0);
      // Jobs: not "No jobs yet".
      await dock(page, 'jobs');
      await until(page, () => document.querySelector('#jobsList [data-refused]'));
      assert.equal(await textOf(page, '#jobsList'), `Couldn\u2019t list the nights${SCOPE.jobs}Try again ↻`);
      await shot(page, 'jobs-refused');
      // The library.
      await tap(page, '#libraryBtn');
      await until(page, () => /Couldn/.test(document.getElementById('libList').textContent));
      assert.equal(await textOf(page, '#libList'), `Couldn\u2019t open the library${SCOPE.content}Try again ↻`);
      // A night: refused at once, the prompt kept; the page's clock never moved.
      await queueNight(page, 'A night the desk will not take');
      await until(page, (t) => document.getElementById('queueError').textContent === t, SCOPE.queue);
      assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
      assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt), 'A night the desk will not take');
      await shot(page, 'queue-refused');
      await page.keyboard.press('Escape');

      // Jobs read on again: the sheet, opened again, lists the nights. A
      // verb with job controls off, and lane colours with lane controls
      // off: said over whatever is open, for a while.
      switches['jobs.read'] = true;
      await dock(page, 'jobs');
      await until(page, () => document.querySelector('[data-job="night-aurora"]'));
      assert.equal(await page.$$eval('#jobsList [data-refused]', (r) => r.length), 0);
      await tap(page, '[data-job="night-aurora"] [data-act="pause"]');
      await until(page, (t) => document.getElementById('notice').textContent === t, SCOPE.job);
      assert.equal(await page.$eval('#notice', (n) => n.hidden), false);
      await shot(page, 'jobs-verb-refused');
      await page.keyboard.press('Escape');
      await page.clock.runFor(200);
      // The nights are known now, the field still is not: the running night
      // is named as not opened, the reason on the field.
      assert.equal(await textOf(page, '#modeText'), 'not opened · Aurora field notes');
      assert.equal(await page.$eval('#fieldNote', (n) => !n.hidden && n.textContent), SCOPE.status);
      await tap(page, '#colorBtn');
      await until(page, (t) => document.getElementById('notice').textContent === t, SCOPE.lane);
      await page.clock.runFor(6_100);
      assert.equal(await page.$eval('#notice', (n) => n.hidden), true);
      // A verb the daemon refuses, with its reason.
      switches['job.write'] = true;
      await dock(page, 'jobs');
      await until(page, () => document.querySelector('[data-job="night-aurora"]'));
      // The companion's answer to the sheet's read goes out first, so the
      // list pushed here is the one drawn.
      await companion.idle();
      await desk.push({ type: 'jobs', jobs: [job('night-gone', 'running', { title: 'Gone' })] });
      await until(page, () => document.querySelector('[data-job="night-gone"] [data-act="pause"]'));
      await tap(page, '[data-job="night-gone"] [data-act="pause"]');
      await until(page, (t) => document.getElementById('notice').textContent === t,
        'The desk could not pause the night: unknown job: night-gone');
      await page.keyboard.press('Escape');
      // Status read on: Monitor, opened again, has the figures; its retry
      // of the fleet brings the field and its lanes.
      switches['status.read'] = true;
      await dock(page, 'monitor');
      await until(page, () => document.querySelectorAll('#monitorBody .ov-fig').length === 4);
      assert.equal(await page.$$eval('#monitorBody [data-lane]', (r) => r.length), 0);
      await tap(page, '#monitorBody [data-refused="field.subscribe"] [data-act="retry"]');
      await until(page, () => document.querySelectorAll('#monitorBody [data-lane]').length === 2);
      assert.deepEqual(await page.$$eval('#monitorBody [data-lane]', (r) => r.map((x) => x.dataset.lane)), ['chat', 'embed']);
      await until(page, () => document.getElementById('fieldNote').textContent === '');
      await until(page, () => document.getElementById('modeText').textContent === 'live · Aurora field notes · 2 lanes');
      await phone.close();
      phone = null;
    } finally {
      if (phone) await phone.context.close();
      await companion.stop();
      await standin.stop();
    }
  });

  test('a daemon that does not answer the desk\'s status read reads "not answering" on the monitor, its last lanes "unknown", until it answers', async () => {
    const standin = await startStandin({ seeded: true });
    const lanes = [{ id: 'chat', state: 'ready', color: '#5FBFA8' }, { id: 'embed', state: 'starting', color: '#F2A65A' }];
    // The shell's daemon status answers, then fails as the control
    // socket's deadline makes it fail, until the test lets it answer again.
    const SILENT = () => Promise.reject('veltraned_io: timed out: the daemon did not answer within 10 s');
    let daemonStatus = () => ({ running: true, lanes });
    const companion = deskCompanion({ base: standin.base, token: standin.token,
      kinds: ['field.subscribe', 'field.open', 'field.unsubscribe', 'jobs.read', 'status.read'],
      commands: {
        rt_daemon_status: () => daemonStatus(), rt_proxy_status: () => ({ status: 'ok', port: 8088 }), rt_app_version: () => '1.5.1',
      } });
    let phone = null;
    try {
      phone = await pairedPhone({ desk: companion.deskOptions, initScript: noCoach });
      const { page } = phone;
      const figs = () => page.$$eval('#monitorBody .ov-fig', (f) => f.map((x) => x.textContent));
      const fleet = () => page.$$eval('#monitorBody [data-lane]', (rows) => rows.map((r) => {
        const s = r.querySelector('.ov-state');
        return [r.dataset.lane, s.textContent, s.className];
      }));
      await companion.idle();
      await until(page, () => / · Aurora field notes · 2 lanes$/.test(document.getElementById('modeText').textContent));
      await dock(page, 'monitor');
      await until(page, () => /reachable/.test(document.getElementById('daemonFold').textContent));
      assert.deepEqual(await fleet(), [['chat', 'ready', 'ov-state'], ['embed', 'starting', 'ov-state']]);
      await page.keyboard.press('Escape');
      // The daemon goes silent; the phone's field is read again (a new
      // frame), and its monitor opened again.
      daemonStatus = SILENT;
      const device = companion.desk.deviceIds.at(-1);
      await companion.module.handleMobileCmd(device, 'field.subscribe', {});
      await dock(page, 'monitor');
      await until(page, () => /not answering/.test(document.getElementById('daemonFold').textContent));
      assert.equal(await textOf(page, '#daemonFold summary'), 'Daemon · not answering');
      assert.equal(await textOf(page, '#daemonFold p'), 'not answering · 1.5.1');
      assert.deepEqual(await figs(), ['—ready', '—tok/s', '—privacy', '2active']);
      // The last frame's lanes, each "unknown"; the field still names them,
      // and its chip counts none of them.
      assert.deepEqual(await fleet(), [['chat', 'unknown', 'ov-state unknown'], ['embed', 'unknown', 'ov-state unknown']]);
      assert.doesNotMatch(await textOf(page, '#monitorBody'), /No lanes/);
      assert.deepEqual(await page.$$eval('#legend [data-lane]', (b) => b.map((x) => x.dataset.lane)), ['chat', 'embed']);
      assert.match(await textOf(page, '#modeText'), / · Aurora field notes · — lanes$/);
      await page.evaluate(() => { document.getElementById('daemonFold').open = true; });
      await shot(page, 'monitor-daemon-not-answering-desk');
      // The daemon answers: the monitor, opened again, reads it.
      daemonStatus = () => ({ running: true, lanes });
      await companion.idle();
      await page.keyboard.press('Escape');
      await dock(page, 'monitor');
      await until(page, () => /reachable/.test(document.getElementById('daemonFold').textContent));
      assert.equal(await textOf(page, '#daemonFold summary'), 'Daemon');
      assert.equal(await textOf(page, '#daemonFold p'), 'reachable · 1.5.1');
      assert.deepEqual(await figs(), ['1/2ready', '—tok/s', '—privacy', '2active']);
      assert.deepEqual(await fleet(), [['chat', 'ready', 'ov-state'], ['embed', 'starting', 'ov-state']]);
      assert.match(await textOf(page, '#modeText'), / · Aurora field notes · 2 lanes$/);
      await phone.close();
      phone = null;
    } finally {
      if (phone) await phone.context.close();
      await companion.stop();
      await standin.stop();
    }
  });

  test('a desk too busy to take a command (the bridge\'s desk_busy), or a phone behind on its answers, is said where the phone waits', async () => {
    const answers = { 'content.list': () => null };
    const phone = await pairedPhone({ desk: contentDesk(answers), initScript: noCoach });
    const { page, desk } = phone;
    const busy = (kind, requestId) => desk.push({ kind, reason: 'desk_busy', type: 'error', ...(requestId ? { request_id: requestId } : {}) });
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Night one' })] });
    // The night: said at once; the same night goes again with its id.
    await queueNight(page, 'A night for a busy desk');
    const first = await desk.waitFor((m) => m.type === 'queue.submit');
    await busy('queue.submit', first.request_id);
    assert.equal(await textOf(page, '#queueError'), BUSY);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    await tap(page, '#queueSubmit');
    await desk.waitFor(() => desk.ofType('queue.submit').length === 2);
    assert.equal(desk.ofType('queue.submit')[1].request_id, first.request_id);
    // Another night's refusal does not touch the one waiting.
    await busy('queue.submit', 'queue-someone-else');
    assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
    await page.keyboard.press('Escape');
    // The jobs list, the library, a verb.
    await desk.push({ type: 'jobs', jobs: [] });
    await dock(page, 'jobs');
    await busy('jobs.read');
    assert.equal(await textOf(page, '#jobsList'), `Couldn\u2019t list the nights${BUSY}Try again ↻`);
    await page.keyboard.press('Escape');
    await tap(page, '#libraryBtn');
    const list = await desk.waitFor((m) => m.type === 'content.list');
    await busy('content.list', list.request_id);
    assert.equal(await textOf(page, '#libList'), `Couldn\u2019t open the library${BUSY}Try again ↻`);
    await page.keyboard.press('Escape');
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Night one' })] });
    await tap(page, '#pauseBtn');
    await busy('job.pause');
    assert.equal(await textOf(page, '#notice'), BUSY);
    // A phone behind on its answers (the bridge's phone_behind) is told so.
    await desk.push({ kind: 'job.pause', reason: 'phone_behind', type: 'error' });
    assert.equal(await textOf(page, '#notice'), BEHIND);
    await shot(page, 'phone-behind');
    // A heartbeat the desk had no room for: nothing to say.
    await page.clock.runFor(6_100);
    await busy('heartbeat');
    await busy('field.unsubscribe');
    assert.equal(await page.$eval('#notice', (n) => n.hidden), true);
    assert.equal(await page.$eval('#fieldNote', (n) => n.hidden), true);
    await phone.close();
  });
});

// ---- one intent, one night, across a reload of the page ----
const KEY_DRAFT = 'rt-mobile-queue-draft';
// Opens the queue sheet on its last step, unless the reloaded page already
// opened it from its address.
async function queueOnLastStep(page) {
  if (await sheetOf(page) !== 'queue') await dock(page, 'queue');
  await tap(page, '.ov-dots [data-step="5"]');
}
// Checks that the page sent nothing more of a kind: a verb sent now reaches
// the desk after anything the page sent before it.
async function sentSince(page, desk, type) {
  const colours = desk.ofType('lane.colors').length;
  await page.$eval('#colorBtn', (b) => b.click());
  await desk.waitFor(() => desk.ofType('lane.colors').length > colours);
  return desk.ofType(type);
}

// After a reload while it said "Queueing…": the same night went to the desk
// again with the same id (the desk answers an id it has seen with the
// outcome of the first, and never queues it twice), and the page still
// waits on it.
async function resentWithItsId(page, desk, first) {
  await desk.waitFor(() => desk.ofType('queue.submit').length === 2);
  const resent = desk.ofType('queue.submit')[1];
  assert.equal(resent.request_id, first.request_id);
  assert.deepEqual(resent.body, first.body);
  await queueOnLastStep(page);
  assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
}

describe('a held night across a reload', { skip }, () => {
  test('after "may already be queued", a reload holds the same draft with the same words; only "Queue it again" sends it', async () => {
    const phone = await pairedPhone({ initScript: noCoach });
    const { page, desk } = phone;
    await queueNight(page, 'A night the daemon may have taken');
    const first = await desk.waitFor((m) => m.type === 'queue.submit');
    const unknown = 'The daemon\'s answer took longer than 15 s.' + MAY_BE_QUEUED;
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: false, request_id: first.request_id,
      result: { error: unknown, maybe_queued: true } });
    assert.equal(await textOf(page, '#queueError'), unknown);
    // The reload: the same draft, held, with the same words.
    await page.reload();
    await chipReads(page, 'paired');
    await queueOnLastStep(page);
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt), 'A night the daemon may have taken');
    assert.equal(await textOf(page, '#queueError'), unknown);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    assert.equal(await page.$eval('#queueAgain', (b) => b.hidden), false);
    await shot(page, 'queue-held-after-reload');
    // A tap on the same draft sends nothing, and says why.
    await tap(page, '#queueSubmit');
    assert.equal(await textOf(page, '#queueError'), NOT_SENT_AGAIN);
    assert.equal((await sentSince(page, desk, 'queue.submit')).length, 1);
    // A second reload holds it still.
    await page.reload();
    await chipReads(page, 'paired');
    await queueOnLastStep(page);
    await tap(page, '#queueSubmit');
    assert.equal(await textOf(page, '#queueError'), NOT_SENT_AGAIN);
    assert.equal((await sentSince(page, desk, 'queue.submit')).length, 1);
    // "Queue it again" is a night of its own, with an id of its own.
    await tap(page, '#queueAgain');
    await desk.waitFor(() => desk.ofType('queue.submit').length === 2);
    const again = desk.ofType('queue.submit')[1];
    assert.notEqual(again.request_id, first.request_id);
    assert.deepEqual(again.body, first.body);
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, request_id: again.request_id, result: { id: 'night-2' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queued');
    // Queued: nothing is held after the next reload.
    await page.reload();
    await chipReads(page, 'paired');
    await queueOnLastStep(page);
    assert.equal(await textOf(page, '#queueError'), '');
    assert.equal(await page.$eval('#queueAgain', (b) => b.hidden), true);
    assert.equal((await sentSince(page, desk, 'queue.submit')).length, 2);
    await phone.close();
  });

  test('a reload while it says "Queueing…" sends the same night with its id once paired, and the desk\'s late answer is taken', async () => {
    const phone = await pairedPhone({ initScript: noCoach });
    const { page, desk } = phone;
    await queueNight(page, 'A night on its way');
    const first = await desk.waitFor((m) => m.type === 'queue.submit');
    assert.equal(await textOf(page, '#queueSubmit'), 'Queueing…');
    await page.reload();
    await chipReads(page, 'paired');
    await resentWithItsId(page, desk, first);
    await shot(page, 'queue-waiting-after-reload');
    // The desk's answer for that id is this night's.
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, request_id: first.request_id, result: { id: 'night-9' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queued');
    assert.equal(await page.evaluate(() => window.OVPhone.state.draft.prompt), '');
    assert.equal((await sentSince(page, desk, 'queue.submit')).length, 2);

    // Reloaded while waiting, and no answer within 20 s: the page says that
    // the night may be queued, as it does without a reload.
    await page.clock.runFor(600 + 190);
    await queueOnLastStep(page);
    await tap(page, '.ov-dots [data-step="0"]');
    await page.fill('#q-prompt', 'A night the desk never answers');
    await tap(page, '.ov-dots [data-step="5"]');
    await tap(page, '#queueSubmit');
    await desk.waitFor(() => desk.ofType('queue.submit').length === 3);
    await page.reload();
    await chipReads(page, 'paired');
    await desk.waitFor(() => desk.ofType('queue.submit').length === 4);
    await page.clock.runFor(20_100);
    await queueOnLastStep(page);
    assert.equal(await textOf(page, '#queueError'), NO_ANSWER);
    assert.equal(await textOf(page, '#queueSubmit'), 'Queue this night');
    await phone.close();
  });

  test('a pairing answered before the page\'s second script ran still sends the night it was waiting on', async () => {
    const phone = await pairedPhone({ initScript: noCoach });
    const { context, page, desk } = phone;
    await queueNight(page, 'A night on its way');
    const first = await desk.waitFor((m) => m.type === 'queue.submit');
    // The next load holds its second script back behind one of the test's
    // own, which is answered only once the first script has paired: the
    // order a slow parser can give on a phone.
    const html = readFileSync(PAGE_FILE, 'utf8');
    const between = '</script>\n<script>';
    assert.equal(html.split(between).length, 2, 'the page has two inline scripts, one after the other');
    await context.route((url) => url.pathname === '/m', (route) => route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: html.replace(between, '</script>\n<script src="/hold-second-script.js"></script>\n<script>'),
    }));
    // True once the hold saw the page paired between its scripts; else why not.
    let held = null;
    await context.route((url) => url.pathname === '/hold-second-script.js', async (route) => {
      try {
        // Paired, and the second script (which sets OVPhone.sheets) not yet run.
        await waitFor('the reloaded page to pair before its second script', () => page.evaluate(() => !!window.OVPhone
          && !window.OVPhone.sheets && window.OVPhone.state.conn === 'paired').catch(() => false));
        held = true;
      } catch (err) {
        held = err;
      } finally {
        await route.fulfill({ contentType: 'text/javascript', body: '' });
      }
    });
    await page.reload();
    await chipReads(page, 'paired');
    if (held !== true) throw held ?? new Error('the reloaded page never asked for the script between its two');
    await resentWithItsId(page, desk, first);
    await desk.push({ type: 'ack', kind: 'queue.submit', ok: true, request_id: first.request_id, result: { id: 'night-9' } });
    assert.equal(await textOf(page, '#queueSubmit'), 'Queued');
    assert.equal((await sentSince(page, desk, 'queue.submit')).length, 2);
    await phone.close();
  });

  test('a kept night is taken from storage only when it is whole: anything else is no night', async () => {
    const phone = await pairedPhone({ initScript: noCoach });
    const { page, desk } = phone;
    const doc = { kind: 'best_of_n', n: 64, budget: 'mid', tools: [], judge: 'accuracy', when: 'quiet', privacy: 'cloud-ok',
      canon: '', style: '', prompt: 'A stored night', qStep: 5 };
    const body = { kind: 'best_of_n', messages: [{ role: 'user', content: 'A stored night' }], n: 64, window: 'quiet',
      privacy: 'cloud-ok', app: 'mobile', attempt_budget: { level: 'mid' } };
    const held = { id: 'queue-kept-1', body, sent: true, held: true, unknown: true, waiting: false, words: 'Kept words.' };
    const rows = [
      ['a whole held night', held, true],
      ['an id that is a number', { ...held, id: 5 }, false],
      ['an empty id', { ...held, id: '' }, false],
      ['an id of 101 characters', { ...held, id: 'q'.repeat(101) }, false],
      ['an id with a space', { ...held, id: 'queue kept' }, false],
      ['a body that is a list', { ...held, body: [body] }, false],
      ['no body', { ...held, body: undefined }, false],
      ['a list for the night', [held], false],
      ['"true" as a text', { ...held, unknown: 'true', held: 'true' }, false],
    ];
    await dock(page, 'queue');
    for (const [name, intent, isHeld] of rows) {
      const before = desk.ofType('queue.submit').length;
      await page.evaluate(([key, record]) => {
        localStorage.setItem(key, JSON.stringify(record));
        window.OVPhone.hooks.restoreDraft();
      }, [KEY_DRAFT, { v: 1, at: 1, doc, intent }]);
      await tap(page, '.ov-dots [data-step="5"]');
      await tap(page, '#queueSubmit');
      if (isHeld) {
        assert.equal(await textOf(page, '#queueError'), NOT_SENT_AGAIN, name);
        assert.equal((await sentSince(page, desk, 'queue.submit')).length, before, name);
      } else {
        await desk.waitFor(() => desk.ofType('queue.submit').length === before + 1);
        const sent = desk.ofType('queue.submit').at(-1);
        assert.notEqual(sent.request_id, held.id, name);
        assert.deepEqual(sent.body, body, name);
        await desk.push({ type: 'ack', kind: 'queue.submit', ok: false, request_id: sent.request_id, result: { error: 'no' } });
      }
    }
    await phone.close();
  });
});

describe('a held night across a reload, end to end', { skip: standinSkip }, () => {
  test('the daemon drips past the desk\'s deadline, the page is reloaded, the user taps again: one POST /v1/jobs', async () => {
    await withQueueDaemon(WHOLE_ANSWER_ENDS_THE_DRIP, async (q) => {
      const { standin, companion, page, desk, posts } = q;
      await queueWhileTheDaemonDrips(q, 'One night, whatever the page does', '{"id":"night-drip","status":"queued"}', 1000);
      const unknown = 'The daemon\'s answer took longer than 5 s.' + MAY_BE_QUEUED;
      assert.equal(await settled(page), unknown);
      assert.equal(posts(), 1);
      await page.reload();
      await chipReads(page, 'paired');
      await queueOnLastStep(page);
      assert.equal(await textOf(page, '#queueError'), unknown);
      await shot(page, 'queue-held-after-reload-end-to-end');
      await tap(page, '#queueSubmit');
      assert.equal(await textOf(page, '#queueError'), NOT_SENT_AGAIN);
      await sentSince(page, desk, 'queue.submit');
      await companion.idle();
      assert.equal(posts(), 1, standin.log());
    });
  });

  test('reloaded while "Queueing…": one POST /v1/jobs, and the page that came back says "Queued"', async () => {
    await withQueueDaemon(null, async (q) => {
      const { standin, companion, page, desk, posts } = q;
      // The daemon takes its time: the answer drips for about 8.5 s, longer
      // than the reload takes on a loaded machine and well within the desk's
      // 15 s.
      await queueWhileTheDaemonDrips(q, 'A night the daemon answers slowly', '{"id":"night-slow"}', 450);
      await poll(() => posts() === 1, 'the POST to reach the daemon');
      await page.reload();
      await chipReads(page, 'paired');
      await queueOnLastStep(page);
      await until(page, () => document.getElementById('queueSubmit').textContent === 'Queued');
      await companion.idle();
      assert.equal(posts(), 1, standin.log());
      const ids = desk.ofType('queue.submit').map((m) => m.request_id);
      assert.equal(ids.length, 2);
      assert.equal(ids[0], ids[1]);
    });
  });
});
