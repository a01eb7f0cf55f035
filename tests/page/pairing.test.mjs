// The phone page's address, pairing screen and connection timers, against
// the mock desk. One browser for the file; a fresh phone per test.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile } from '../support/chromium.mjs';
import { waitFor } from '../support/wait.mjs';
import { artifactDir, chipReads, hidden, job, openPhone, pageUrl, text, until } from './phone.mjs';

const shared = browserForFile();
const { skip } = shared;

const CODE = 'RT-ABCD-EFGH';
const REVOKED = 'This phone was revoked on the desk. Enter a new code to pair it again.';
const REVOKED_FIELD = 'This phone was revoked on the desk. Reload this page and enter a new code to pair it again.';
const pairStatus = (page) => text(page, 'pairStatus');
// Waits (real time) for a condition on the test's side, such as the mock
// desk's record.
const waitUntil = (pred) => waitFor(`${pred}`, pred);
const address = (page) => page.evaluate(() => location.href);

describe('address and pairing', { skip }, () => {
  test('a code in the query connects without a tap and sends the code and the stored device id', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { code: CODE } });
    const { page, desk } = phone;
    const pair = await desk.waitFor((m) => m.type === 'pair');
    const stored = await page.evaluate(() => localStorage.getItem('rt.mobile.device_id'));
    assert.match(stored, /^phone-[0-9a-z]{1,8}$/);
    assert.equal(desk.received[0].raw, JSON.stringify({ type: 'pair', code: CODE, device_id: stored }));
    assert.equal(desk.urls[0], 'ws://127.0.0.1:8089/');
    await chipReads(page, 'paired');
    assert.equal(await hidden(page, 'pair'), true);
    assert.equal(await hidden(page, 'field'), false);
    await phone.close();
  });

  test('a code in the fragment is found as well', async () => {
    const phone = await openPhone(shared.browser, { fragment: '/m?code=RT-%41BCD-EFGH%20', desk: { code: CODE } });
    const pair = await phone.desk.waitFor((m) => m.type === 'pair');
    assert.equal(pair.code, CODE);
    assert.equal(await phone.page.inputValue('#code'), CODE);
    await phone.close();
  });

  test('without a code the pairing screen waits; the button sends what was typed, unchanged', async () => {
    const phone = await openPhone(shared.browser, { desk: { code: CODE } });
    const { page, desk } = phone;
    await page.clock.runFor(1000);
    assert.equal(desk.sockets, 0);
    assert.equal(await page.inputValue('#code'), '');
    assert.equal(await text(page, 'pairBtn'), 'Pair this phone');
    await page.click('#pairBtn');
    assert.equal(await pairStatus(page), 'Enter the code from Setup → Controls.');
    assert.equal(desk.sockets, 0);
    // Shown in capitals, sent as typed: the desk refuses a lower-case code.
    await page.fill('#code', '  rt-abcd-efgh ');
    await page.press('#code', 'Enter');
    const pair = await desk.waitFor((m) => m.type === 'pair');
    assert.equal(pair.code, 'rt-abcd-efgh');
    await until(page, () => document.getElementById('pairStatus').textContent.startsWith('That code'));
    assert.equal(await page.isDisabled('#pairBtn'), false);
    await phone.close();
  });

  test('preview=1 shows the demo field at once and never opens a socket', async () => {
    const phone = await openPhone(shared.browser, { query: { preview: '1', code: CODE } });
    const { page, desk } = phone;
    await page.clock.runFor(10_000);
    assert.equal(desk.sockets, 0);
    assert.equal(await hidden(page, 'field'), false);
    assert.equal(await text(page, 'connText'), 'paired');
    assert.equal(await text(page, 'modeText'), 'ambient — no job data · demo night');
    const legend = await page.$$eval('#legend [data-lane]', (b) => b.map((x) => x.textContent));
    assert.deepEqual(legend, ['workhorse', 'anchor', 'reasoner', 'generalist', 'swift', 'verifier']);
    // A pick in preview opens the demo field without sending anything.
    await page.selectOption('#picker', '__ambient');
    assert.equal(desk.sockets, 0);
    await phone.close();
  });

  test('the refusals of the desk are shown on the pairing screen, which stays usable', async () => {
    const cases = [
      ['bad_pair_code', 'That code is not the one on the desk. Rotate or re-copy it.'],
      ['pairing_off', 'Pairing is off on the desk. Turn it on in Setup → Controls.'],
      ['not_paired', 'The desk asked for a pairing code first.'],
      ['device_id_too_long', 'The desk refused this phone’s id as too long. Clear this site’s data on the phone, then pair again.'],
      ['too_many_new_phones', 'The desk has paired too many new phones from this network address in the last ten minutes. Try again later.'],
      ['desk_on_fire', 'desk_on_fire'],
    ];
    const phone = await openPhone(shared.browser, { goto: false });
    const { page, desk } = phone;
    for (const [reason, shown] of cases) {
      desk.refuse = reason;
      await page.goto(pageUrl({ code: CODE }));
      await until(page, (s) => document.getElementById('pairStatus').textContent === s, shown);
      assert.equal(await page.isDisabled('#pairBtn'), false, reason);
      assert.equal(await hidden(page, 'pair'), false, reason);
    }
    await phone.close();
  });

  test('an error without a reason reads "error"', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { mute: true } });
    const { page, desk } = phone;
    await desk.waitFor((m) => m.type === 'pair');
    await desk.push({ type: 'error' });
    assert.equal(await pairStatus(page), 'error');
    assert.equal(await page.isDisabled('#pairBtn'), false);
    await phone.close();
  });

  test('the device id survives a reload; a storage that throws still pairs', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE } });
    const { page, desk } = phone;
    await desk.waitFor((m) => m.type === 'pair');
    await page.reload();
    await desk.waitSockets(2);
    await waitUntil(() => desk.ofType('pair').length === 2);
    const pairs = desk.ofType('pair');
    assert.equal(pairs[0].device_id, pairs[1].device_id);
    await phone.close();

    const broken = await openPhone(shared.browser, {
      query: { code: CODE },
      initScript: () => {
        Object.defineProperty(window, 'localStorage', { get() { throw new Error('storage is off'); } });
        Object.defineProperty(window, 'sessionStorage', { get() { throw new Error('storage is off'); } });
      },
    });
    const pair = await broken.desk.waitFor((m) => m.type === 'pair');
    assert.match(pair.device_id, /^phone-[0-9a-z]{1,8}$/);
    await chipReads(broken.page, 'paired');
    await broken.close();
  });

  test('?ws= is used for a loopback host and ignored for a foreign one', async () => {
    const cases = [
      ['ws://127.0.0.1:41234/phone', 'ws://127.0.0.1:41234/phone'],
      ['ws://localhost:41234/', 'ws://localhost:41234/'],
      ['ws://192.0.2.7:8089/', 'ws://127.0.0.1:8089/'],
      ['wss://desk.example/', 'ws://127.0.0.1:8089/'],
      ['http://127.0.0.1:41234/', 'ws://127.0.0.1:8089/'],
      ['not a url', 'ws://127.0.0.1:8089/'],
      // Hosts that only begin like a loopback one, or hide one in front of
      // another host.
      ['ws://127.0.0.1.example:41234/', 'ws://127.0.0.1:8089/'],
      ['ws://localhost.example:41234/', 'ws://127.0.0.1:8089/'],
      ['ws://127.0.0.1@desk.example:41234/', 'ws://127.0.0.1:8089/'],
      ['ws://127.0.0.1:41234@desk.example/', 'ws://127.0.0.1:8089/'],
    ];
    const phone = await openPhone(shared.browser, { goto: false });
    for (const [i, [ws, used]] of cases.entries()) {
      await phone.page.goto(pageUrl({ code: CODE, ws }));
      await phone.desk.waitSockets(i + 1);
      assert.equal(phone.desk.urls[i], used, ws);
    }
    await phone.close();
  });
});

describe('connection timers', { skip }, () => {
  test('a socket that stays silent is closed after 8 s and the button comes back', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { mute: true } });
    const { page, desk } = phone;
    await desk.waitFor((m) => m.type === 'pair');
    await page.clock.runFor(7_900);
    assert.equal(await page.isDisabled('#pairBtn'), true);
    await page.clock.runFor(200);
    await until(page, () => !document.getElementById('pairBtn').disabled);
    assert.equal(await pairStatus(page), 'Connecting to the desk…');
    await phone.close();
  });

  test('a desk silent for more than 10 s is "host gone" until its next message', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { silent: true } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    await page.clock.runFor(9_500);
    assert.equal(await text(page, 'connText'), 'paired');
    assert.ok(desk.ofType('heartbeat').length >= 3);
    await page.clock.runFor(3_000);
    assert.equal(await text(page, 'connText'), 'host gone');
    assert.equal(await text(page, 'modeText'), 'host gone');
    await desk.push({ type: 'status', host: {} });
    assert.equal(await text(page, 'connText'), 'paired');
    await phone.close();
  });

  test('"host gone" comes at the first heartbeat more than 10 s after the desk\'s last message, not at 10 s', async () => {
    // The page looks at every heartbeat (each 3 s from the socket's start):
    // a message at 1.5 s is 10.5 s old at the heartbeat of 12 s; one at 2 s
    // is exactly 10 s old then, and 13 s old at the heartbeat of 15 s.
    for (const [at, goneAt] of [[1_500, 12_000], [2_000, 15_000]]) {
      const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { silent: true } });
      const { page, desk } = phone;
      await chipReads(page, 'paired');
      await page.clock.runFor(at);
      await desk.push({ type: 'status', host: {} });
      await page.clock.runFor(goneAt - at - 1);
      assert.equal(await text(page, 'connText'), 'paired', `a message at ${at} ms, at ${goneAt - 1} ms`);
      await page.clock.runFor(1);
      assert.equal(await text(page, 'connText'), 'host gone', `a message at ${at} ms, at ${goneAt} ms`);
      await phone.close();
    }
  });

  test('an answer the desk says is under way keeps the phone paired while it comes, up to the page\'s 20 s wait', async () => {
    // A big answer is one message: the desk says it is coming, and nothing
    // more arrives until it has. Told at 1.5 s, the page waits until 21.5 s:
    // the heartbeat of 21 s still waits, that of 24 s says "host gone"
    // (without the word, that of 12 s). A message after the word ends the
    // wait: one at 2 s makes the heartbeat of 15 s say "host gone".
    for (const [after, goneAt] of [[null, 24_000], [2_000, 15_000]]) {
      const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { silent: true } });
      const { page, desk } = phone;
      await chipReads(page, 'paired');
      await page.clock.runFor(1_500);
      await desk.push({ type: 'answer.coming' });
      if (after !== null) {
        await page.clock.runFor(after - 1_500);
        await desk.push({ type: 'status', host: {} });
      }
      const now = after ?? 1_500;
      await page.clock.runFor(goneAt - now - 1);
      assert.equal(await text(page, 'connText'), 'paired', `a message at ${after} ms, at ${goneAt - 1} ms`);
      await page.clock.runFor(1);
      assert.equal(await text(page, 'connText'), 'host gone', `a message at ${after} ms, at ${goneAt} ms`);
      await phone.close();
    }
  });

  test('a desk that sends only a live night\'s events, and no acks, keeps the phone paired past 10 s', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { silent: true } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    for (let at = 2_000; at <= 16_000; at += 2_000) {
      await desk.push({ type: 'field.event', id: 'night-1', event: { t: 'progress', done: at } });
      await page.clock.runFor(2_000);
      assert.equal(await text(page, 'connText'), 'paired', `${at} ms`);
    }
    assert.equal(desk.sockets, 1);
    await phone.close();
  });

  test('after a close the page reconnects 1.6 s later, for ever, with the remembered code', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { code: CODE } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    for (let round = 2; round <= 3; round++) {
      await desk.close();
      await chipReads(page, 'reconnecting');
      await page.clock.runFor(1_500);
      assert.equal(desk.sockets, round - 1);
      await page.clock.runFor(200);
      await desk.waitSockets(round);
      await chipReads(page, 'paired');
    }
    assert.deepEqual(desk.ofType('pair').map((p) => p.code), [CODE, CODE, CODE]);
    await phone.close();
  });

  test('after "revoked" the page stays disconnected', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    await desk.push({ type: 'revoked' });
    assert.equal(await text(page, 'connText'), 'revoked');
    // The demo field, without a night: revoked, not "host gone".
    assert.equal(await text(page, 'modeText'), 'revoked');
    assert.equal(await text(page, 'fieldNote'), REVOKED_FIELD);
    await desk.close();
    // Without an open socket a verb is dropped, not queued.
    await page.click('#colorBtn');
    await page.clock.runFor(20_000);
    assert.equal(desk.sockets, 1);
    assert.deepEqual(desk.ofType('lane.colors'), []);
    assert.equal(await text(page, 'connText'), 'revoked');
    await phone.close();
  });
});

describe('the code in the address and a revoked phone', { skip }, () => {
  test('the code leaves the address and its history entry once read; a reload pairs again from the tab', async () => {
    const cases = [
      ['query', { query: { code: CODE, ws: 'ws://127.0.0.1:8089/' } }, 'http://127.0.0.1:8089/m?ws=ws%3A%2F%2F127.0.0.1%3A8089%2F'],
      ['fragment', { fragment: `/m?code=${CODE}&x=1` }, 'http://127.0.0.1:8089/m#/m?x=1'],
    ];
    for (const [name, options, cleaned] of cases) {
      const phone = await openPhone(shared.browser, {
        desk: { code: CODE }, initScript: () => { window.__historyAtLoad = history.length; }, ...options,
      });
      const { page, desk } = phone;
      await chipReads(page, 'paired');
      assert.equal(await address(page), cleaned, name);
      assert.equal(await page.evaluate(() => history.length - window.__historyAtLoad), 0, `${name}: the entry was replaced, not added`);
      assert.equal(await page.inputValue('#code'), CODE, name);
      // The tab remembers the code (not the address): a reload pairs again.
      await page.reload();
      await desk.waitSockets(2);
      await waitUntil(() => desk.ofType('pair').length === 2);
      assert.deepEqual(desk.ofType('pair').map((p) => p.code), [CODE, CODE], name);
      await chipReads(page, 'paired');
      assert.equal(await address(page), cleaned, name);
      await phone.close();
    }
  });

  test('after "revoked" a reload does not pair by itself; it shows the revoked state until a code is entered', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { code: CODE } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    // A live night on the field when the desk revokes the phone: the field
    // says so where the user looks, with what to do.
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Night one' })] });
    await desk.push({ type: 'field.timeline', job: { id: 'night-1', status: 'running' }, mode: 'live',
      lanes: [{ id: 'swift', color: '#6FA8DC' }], events: [] });
    await desk.push({ type: 'field.stream', id: 'night-1', live: true });
    assert.match(await text(page, 'modeText'), /^live · /);
    await desk.push({ type: 'revoked' });
    await desk.close();
    assert.equal(await text(page, 'modeText'), 'revoked · Night one');
    assert.equal(await text(page, 'fieldNote'), REVOKED_FIELD);
    assert.equal(await hidden(page, 'fieldNote'), false);
    assert.equal(await hidden(page, 'coach'), true, 'the first-run hint goes');
    await page.screenshot({ path: path.join(artifactDir(), 'phone-revoked-field.png') });
    // The address as first opened, with its code, and a reload: neither pairs.
    await page.goto(pageUrl({ code: CODE }));
    await page.clock.runFor(3_000);
    await page.reload();
    await page.clock.runFor(3_000);
    assert.equal(desk.sockets, 1);
    assert.equal(desk.ofType('pair').length, 1);
    assert.equal(await hidden(page, 'pair'), false);
    assert.equal(await pairStatus(page), REVOKED);
    assert.equal(await page.isDisabled('#pairBtn'), false);
    await page.screenshot({ path: path.join(artifactDir(), 'phone-revoked-pairing.png') });
    // A code entered by hand pairs, and forgets the revocation.
    await page.fill('#code', CODE);
    await page.click('#pairBtn');
    await chipReads(page, 'paired');
    assert.equal(desk.ofType('pair').length, 2);
    await page.reload();
    await waitUntil(() => desk.ofType('pair').length === 3);
    await chipReads(page, 'paired');
    await phone.close();
  });

  test('"revoked" before pairing gives the button back with the reason', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { mute: true } });
    const { page, desk } = phone;
    await desk.waitFor((m) => m.type === 'pair');
    await desk.push({ type: 'revoked' });
    assert.equal(await pairStatus(page), REVOKED);
    assert.equal(await page.isDisabled('#pairBtn'), false);
    assert.equal(await hidden(page, 'field'), true);
    await phone.close();
  });

  test('a desk that goes silent without closing is left after 10 s of "host gone", and the page pairs again', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { code: CODE, silent: true } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    await page.clock.runFor(12_100);
    assert.equal(await text(page, 'connText'), 'host gone');
    await page.clock.runFor(6_000);
    assert.equal(desk.sockets, 1, 'still waiting while "host gone" is young');
    // "host gone" for 10 s: the socket is closed and a new one made 1.6 s later.
    await page.clock.runFor(6_000);
    await chipReads(page, 'reconnecting');
    await page.clock.runFor(1_700);
    await desk.waitSockets(2);
    await chipReads(page, 'paired');
    assert.deepEqual(desk.ofType('pair').map((p) => p.code), [CODE, CODE]);
    await phone.close();
  });
});

describe('a code the desk no longer accepts', { skip }, () => {
  const NEW_CODE = 'RT-NEW0-CODE';
  const AGAIN = 'The desk no longer accepts the code this phone paired with: it restarted, or its code was changed. Enter its new code from Setup → Controls.';
  const REFUSED = 'The desk no longer accepts this phone’s code. Enter its new code to pair again.';

  test('after a desk restart (a new code) the phone stops reconnecting, says why, and pairs again with the new code', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { code: CODE } });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    await desk.push({ type: 'jobs', jobs: [job('night-1', 'running', { title: 'Night one' })] });
    await page.selectOption('#picker', 'night-1');
    // A night waits on the desk when it goes away.
    await page.evaluate(() => window.OVPhone.hooks.openSheet('queue'));
    await page.fill('#q-prompt', 'A night across a restart');
    await page.$eval('.ov-dots [data-step="5"]', (b) => b.click());
    await page.$eval('#queueSubmit', (b) => b.click());
    const first = await desk.waitFor((m) => m.type === 'queue.submit');
    desk.code = NEW_CODE;
    await desk.close();
    await chipReads(page, 'reconnecting');
    await page.clock.runFor(1_700);
    await desk.waitSockets(2);
    await chipReads(page, 'refused');
    assert.equal(await pairStatus(page), AGAIN);
    assert.equal(await hidden(page, 'pair'), false);
    assert.equal(await hidden(page, 'field'), false, 'the field stays under the card');
    assert.equal(await page.inputValue('#code'), '');
    assert.equal(await page.isDisabled('#pairBtn'), false);
    assert.equal(await text(page, 'queueError'), REFUSED);
    assert.equal(await text(page, 'queueSubmit'), 'Queue this night');
    await page.screenshot({ path: path.join(artifactDir(), 'phone-code-refused.png') });
    // No loop with the old code: nothing more is tried.
    await page.clock.runFor(30_000);
    assert.equal(desk.sockets, 2);
    assert.deepEqual(desk.ofType('pair').map((p) => p.code), [CODE, CODE]);
    assert.equal(await text(page, 'connText'), 'refused');
    // A wrong new code says so and waits again; the right one pairs, and the
    // field comes back on its night; the night waiting is sent only on a tap.
    await page.fill('#code', 'RT-OLD0-CODE');
    await page.click('#pairBtn');
    await until(page, () => document.getElementById('pairStatus').textContent.startsWith('That code'));
    await chipReads(page, 'refused');
    await page.fill('#code', NEW_CODE);
    await page.click('#pairBtn');
    await chipReads(page, 'paired');
    assert.equal(await hidden(page, 'pair'), true);
    await desk.waitFor((m) => m.type === 'field.subscribe' && m.id === 'night-1');
    assert.equal(desk.ofType('queue.submit').length, 1);
    await page.$eval('#queueSubmit', (b) => b.click());
    await waitUntil(() => desk.ofType('queue.submit').length === 2);
    assert.equal(desk.ofType('queue.submit')[1].request_id, first.request_id);
    // The tab pairs again after a reload with the code that worked.
    await page.reload();
    await waitUntil(() => desk.ofType('pair').length === 5);
    assert.equal(desk.ofType('pair')[4].code, NEW_CODE);
    await chipReads(page, 'paired');
    await phone.close();
  });

  test('pairing switched off, or the phone\'s id refused, after pairing: the reason, and the code kept where it still holds', async () => {
    const cases = [
      ['pairing_off', 'Pairing is off on the desk. Turn it on in Setup → Controls.', CODE],
      ['device_id_too_long', 'The desk refused this phone’s id as too long. Clear this site’s data on the phone, then pair again.', ''],
      ['desk_on_fire', 'desk_on_fire', ''],
    ];
    for (const [reason, shown, kept] of cases) {
      const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { code: CODE } });
      const { page, desk } = phone;
      await chipReads(page, 'paired');
      desk.refuse = reason;
      await desk.close();
      // The page has seen the close (its reconnect is due 1.6 s from then).
      await chipReads(page, 'reconnecting');
      await page.clock.runFor(1_700);
      await chipReads(page, 'refused');
      assert.equal(await pairStatus(page), shown, reason);
      assert.equal(await page.inputValue('#code'), kept, reason);
      await page.clock.runFor(10_000);
      assert.equal(desk.sockets, 2, reason);
      await phone.close();
    }
  });
});
