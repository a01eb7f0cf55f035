// Every text of the desk on the phone page at the smallest phone's size
// (320 × 640): one hostile string (markup that would run, a right-to-left
// override, control characters, the bidi marks, and 40 characters without a
// break) through every field of the desk that the page shows, on the field
// and on every sheet: each wraps or is cut within the screen, its controls
// read as their code points, and nothing runs; and figures outside their
// range read as unknown. Screenshots of each view go to
// <build>/page-artifacts/desk-text-*.png.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile } from '../support/chromium.mjs';
import { sortedJson } from '../support/mock_desk.mjs';
import { artifactDir, chipReads, job, openPhone, until } from './phone.mjs';

const shared = browserForFile();
const { skip } = shared;

const CODE = 'RT-ABCD-EFGH';
const b64 = (s) => Buffer.from(s).toString('base64');
const tap = (page, sel) => page.$eval(sel, (e) => e.click());
const textOf = (page, sel) => page.$eval(sel, (e) => e.textContent);
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `desk-text-${name}.png`), scale: 'css' });

// The controls first (a field may be cut to 40 characters), then markup,
// then 40 characters without a break.
const CONTROLS = '\u0000\u0007\b\u001b\r\n\u200F\u061C\u202E\u007F\u0085';
const UNBROKEN = 'W'.repeat(40);
const HOSTILE = `${CONTROLS}"><img src=x onerror="window.__pwned=1">${UNBROKEN}`;
// How the page shows the controls.
const SHOWN = '[U+0000][U+0007][U+0008][U+001B][U+000D][U+000A][U+200F][U+061C][U+202E][U+007F][U+0085]';
// Characters no text of the page may hold as they are: the C0 and C1
// controls, DEL, the bidi marks RLM and ALM and the explicit bidi controls.
// Texts shown as lines (a file's text, an attempt's output, a lane's live
// output) keep tab, line feed and carriage return.
const RAW = /[\u0000-\u001F\u007F-\u009F\u200F\u061C\u202A-\u202E\u2066-\u2069]/;
const RAW_LINES = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u200F\u061C\u202A-\u202E\u2066-\u2069]/;

// The shown texts of the field screen (script and style apart): each text
// node with whether it is in a text shown as lines (a pre element), and the
// shown attributes.
const shownTexts = (page) => page.evaluate(() => {
  const out = [];
  const walker = document.createTreeWalker(document.getElementById('app'), NodeFilter.SHOW_TEXT);
  // The page's own markup has blanks between its elements.
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (/\S/.test(n.data)) out.push([n.data, !!n.parentElement.closest('pre')]);
  for (const e of document.querySelectorAll('#app *')) {
    for (const a of ['aria-label', 'alt', 'title', 'download', 'label']) if (e.hasAttribute(a)) out.push([e.getAttribute(a), false]);
  }
  return out;
});
// What runs off the screen or out of its own box: an element whose right
// edge is past the screen's and that nothing cuts, or a box whose content
// is wider than it and not cut. A cut is a box that clips (overflow hidden
// or clip) other than the screen's own frames, itself within the screen,
// or one of the rows that are made to scroll sideways (the legend, the
// library's tabs); a sheet's body scrolls only up and down, so text wider
// than it runs off. Hidden elements aside.
const runOff = (page) => page.evaluate(() => {
  const W = document.documentElement.clientWidth;
  const SIDEWAYS = '.ov-legend, .ov-tabs';
  // The screen's own frames clip what runs off it: no cut of a text.
  const SCREEN = 'html, body, #app, #field, #sheets, #sheet';
  const clips = (a) => (['hidden', 'clip'].includes(getComputedStyle(a).overflowX) && !a.matches(SCREEN)) || a.matches(SIDEWAYS);
  const cutBy = (e) => {
    for (let a = e.parentElement; a; a = a.parentElement) {
      if (clips(a) && a.getBoundingClientRect().right <= W + 0.5) return true;
    }
    return false;
  };
  const name = (e) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${e.className && typeof e.className === 'string' ? `.${e.className.trim().replace(/\s+/g, '.')}` : ''}`;
  const bad = [];
  for (const e of document.querySelectorAll('#app *')) {
    if (!e.getClientRects().length || e.closest('[hidden]') || e.closest('script, style, option, optgroup, select')) continue;
    const s = getComputedStyle(e);
    if (s.visibility === 'hidden') continue;
    const r = e.getBoundingClientRect();
    if (r.right > W + 0.5 && !cutBy(e)) bad.push(`${name(e)} ends at ${Math.round(r.right)} px`);
    if (s.display !== 'inline' && e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1 && !clips(e) && !cutBy(e)) {
      bad.push(`${name(e)} holds ${e.scrollWidth} px in ${e.clientWidth}`);
    }
  }
  return bad;
});

describe('every desk text at the smallest width', { skip }, () => {
  test('one hostile string through every field: within the screen, its controls as code points, nothing run', async () => {
    const lane = `lane${HOSTILE}`;
    const files = [{ name: `${HOSTILE}.txt`, bytes: 2048, seq: 1, lane }, { name: `${HOSTILE}.html`, bytes: 90, seq: 2, lane }];
    const phone = await openPhone(shared.browser, {
      query: { code: CODE },
      initScript: () => {
        localStorage.setItem('ov-mobile-coach-seen', '1');
        // The texts the field draws (lane names on its canvas): where each
        // begins and ends on the canvas.
        window.__drawn = [];
        const fill = CanvasRenderingContext2D.prototype.fillText;
        CanvasRenderingContext2D.prototype.fillText = function (t, x, y, ...rest) {
          const w = this.measureText(t).width;
          const left = this.textAlign === 'center' ? x - w / 2 : (this.textAlign === 'right' || this.textAlign === 'end' ? x - w : x);
          const scale = this.getTransform().a || 1;
          window.__drawn.push({ text: String(t), left, right: left + w, width: this.canvas.width / scale });
          return fill.call(this, t, x, y, ...rest);
        };
      },
      desk: {
        onCommand(msg, desk) {
          if (!msg || !desk.current || !/^content\./.test(msg.type)) return;
          const answers = {
            'content.list': { result: { files, attempts: [{ seq: 1, lane, tokens: 7 }] } },
            'content.attempt': { result: { lane, model: `model${HOSTILE}`, tokens: 7, text: `output ${HOSTILE}\nline two`, artifacts: files } },
            'content.file': { result: { base64: b64(`text ${HOSTILE}\nline two`), mime: 'text/plain' } },
            'content.lane': { result: { generating: true, wedged: false, chars: 9, truncated: false, text: `live ${HOSTILE}` } },
          };
          const a = msg.type === 'content.file' && /\.html$/.test(msg.name) ? { error: `gone ${HOSTILE}` } : answers[msg.type];
          desk.current.send(sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id, ...a }));
        },
      },
    });
    const { page, desk } = phone;
    await page.setViewportSize({ width: 320, height: 640 });
    await chipReads(page, 'paired');
    const night = `night${HOSTILE}`;
    await desk.push({ type: 'jobs', jobs: [
      job(night, 'running', { title: `title${HOSTILE}`, makes: { queued: 1, running: 0 } }),
      job(`app${HOSTILE}`, `paused${HOSTILE}`, { kind: 'app_stream', app_name: `app${HOSTILE}` }),
    ] });
    await desk.push({ type: 'field.frame', job: night, mode: 'live', lanes: [
      { id: lane, hex: '#5FBFA8', state: `ready${HOSTILE}`, lastError: `error${HOSTILE}` },
      { id: `other${HOSTILE}`, disabled: true },
    ] });
    await desk.push({ type: 'field.stream', id: night, live: true });
    await desk.push({ type: 'status', host: { cpu: 12, gpu: 40, memory: 50, thermal: `warm${HOSTILE}` }, racingReady: 1, racingTotal: 2,
      tokenSpeed: 3, privacyMin: `privacy${HOSTILE}`, activeJobs: 1, daemonUp: true, version: `version${HOSTILE}` });
    // The desk's reasons: of a verb (a notice over the sheets) and of the
    // field (a note on it).
    await desk.push({ type: 'error', kind: 'job.pause', reason: `refused${HOSTILE}` });
    const views = [];
    const look = async (name) => {
      await page.clock.runFor(250);
      await shot(page, name);
      views.push([name, await runOff(page)]);
      // What the field draws of the desk's texts: within its canvas, its
      // controls as code points.
      const drawn = await page.evaluate(() => window.__drawn.splice(0));
      const off = drawn.filter((d) => d.left < -0.5 || d.right > d.width + 0.5 || RAW.test(d.text));
      assert.deepEqual(off.slice(0, 3).map((d) => `${JSON.stringify(d.text)} from ${Math.round(d.left)} to ${Math.round(d.right)} of ${d.width}`),
        [], `${name}: the field's labels`);
      const texts = await shownTexts(page);
      const raw = texts.filter(([t, lines]) => (lines ? RAW_LINES : RAW).test(t)).map(([t]) => JSON.stringify(t.slice(0, 80)));
      assert.deepEqual(raw, [], `${name}: controls drawn as they are`);
      assert.equal(await page.evaluate(() => window.__pwned), undefined, name);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#app img[onerror]').length), 0, name);
    };
    await look('field');
    // The field's name, the mode chip and the notice say the texts with
    // their controls shown.
    assert.ok((await textOf(page, '#modeName')).includes(`title${SHOWN}`));
    assert.ok((await textOf(page, '#notice')).includes(`refused${SHOWN}`));
    for (const sheet of ['jobs', 'monitor', 'lanes']) {
      await tap(page, `.ov-dock [data-sheet="${sheet}"]`);
      if (sheet === 'monitor') {
        await page.evaluate(() => { for (const d of document.querySelectorAll('#monitorBody details')) d.open = true; });
      }
      await look(sheet);
    }
    assert.ok((await textOf(page, '#monitorBody')).includes(`privacy${SHOWN}`));
    await page.keyboard.press('Escape');
    await page.evaluate((id) => window.OVPhone.hooks.openSheet('library', { source: id }), night);
    await until(page, () => document.querySelector('.ov-file'));
    await look('library');
    await tap(page, '[data-tab="attempts"]');
    await look('library-attempts');
    await tap(page, '[data-tab="all"]');
    await page.$$eval('.ov-file', (c) => c[0].click());
    await until(page, () => document.getElementById('readerMain'));
    await look('reader-file');
    assert.equal(await page.$eval('#saveFile', (a) => a.getAttribute('download')), `${SHOWN}"><img src=x onerror="window.__pwned=1">${UNBROKEN}.txt`);
    await tap(page, '#sheetBack');
    await until(page, () => document.querySelectorAll('.ov-file').length === 2);
    await page.$$eval('.ov-file', (c) => c[1].click());
    await until(page, () => /Couldn/.test(document.getElementById('readerBody').textContent));
    await look('reader-failure');
    await page.evaluate((id) => window.OVPhone.hooks.openSheet('reader', { jobId: id, seq: 1 }), night);
    await until(page, () => document.getElementById('attemptText'));
    await look('reader-attempt');
    await page.evaluate((l) => window.OVPhone.hooks.openSheet('inspect', { lane: l }), lane);
    await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
    await look('inspector');
    await page.keyboard.press('Escape');
    // The field's own note: the desk could not open the night.
    await desk.push({ type: 'error', kind: 'field.open', id: night, reason: `not opened${HOSTILE}` });
    await look('field-note');
    assert.deepEqual(views.filter(([, bad]) => bad.length), [], 'texts that run off the screen or out of their box');
    // What goes back to the desk is what it sent.
    const sent = desk.messages().filter((m) => m && /^content\./.test(m.type));
    assert.ok(sent.some((m) => m.type === 'content.lane' && m.lane === lane), 'the lane asked for by its own id');
    await phone.close([/Failed to load resource/]);
  });

  test('a pairing refusal with controls in its reason shows them as code points', async () => {
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: { refuse: `odd${CONTROLS}reason` } });
    const { page } = phone;
    await until(page, () => document.getElementById('pairStatus').textContent !== 'Connecting to the desk…');
    assert.equal(await textOf(page, '#pairStatus'), `odd${SHOWN}reason`);
    await phone.close();
  });
});

describe('figures outside their range', { skip }, () => {
  test('host figures, counts, speeds, sizes, tokens and times outside their range read as unknown', async () => {
    const phone = await openPhone(shared.browser, {
      query: { code: CODE },
      desk: {
        onCommand(msg, desk) {
          if (!msg || !desk.current || !/^content\./.test(msg.type)) return;
          const results = {
            'content.list': { files: [
              { name: 'huge.txt', bytes: 1e308, seq: 1, lane: 'swift' }, { name: 'minus.txt', bytes: -5, seq: 1, lane: 'swift' },
              { name: 'fine.txt', bytes: 2048, seq: 1, lane: 'swift' }],
            attempts: [{ seq: 1, lane: 'swift', tokens: 1e308 }, { seq: 2, lane: 'swift', tokens: -3 }, { seq: 3, lane: 'swift', tokens: '12' }] },
            'content.lane': { generating: true, wedged: false, chars: 1e308, truncated: false, text: 'live' },
          };
          desk.current.send(sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id, result: results[msg.type] }));
        },
      },
    });
    const { page, desk } = phone;
    await chipReads(page, 'paired');
    await desk.push({ type: 'jobs', jobs: [
      job('n1', 'running', { makes: { queued: 1e308, running: 0 }, started_at: -1e308 }),
      job('n2', 'running', { makes: { queued: -4, running: 1 }, started_at: 1e308 }),
      job('n3', 'running', { makes: { queued: 2, running: 1 } }),
    ] });
    await desk.push({ type: 'field.frame', lanes: [{ id: 'swift', state: 'ready' }] });
    const figs = () => page.$$eval('.ov-fig', (f) => f.map((x) => x.textContent));
    const host = () => textOf(page, '#hostFold summary');
    const meters = () => page.$$eval('#hostFold .ov-meter i', (m) => m.map((e) => e.style.width));
    await tap(page, '.ov-dock [data-sheet="monitor"]');
    const status = { type: 'status', host: { cpu: 0, gpu: 100, memory: 55.5, thermal: 'warm' }, racingReady: 2, racingTotal: 3,
      tokenSpeed: 88.6, privacyMin: 'local-only', activeJobs: 2, daemonUp: true, version: '1.5.1' };
    // Each row: what the desk sends over the status above, and what the
    // monitor reads.
    const rows = [
      ['in range, at the edges', {}, ['2/3ready', '89tok/s', 'local-onlyprivacy', '2active'], 'Host · cpu 0% · gpu 100% · mem 56%', ['0%', '100%', '56%']],
      ['host past its range', { host: { cpu: 1e308, gpu: -5, memory: 100.5, thermal: 'hot' } },
        ['2/3ready', '89tok/s', 'local-onlyprivacy', '2active'], 'Host · cpu — · gpu — · mem —', ['0%', '0%', '0%']],
      ['host just within', { host: { cpu: 99.9, gpu: 0.4, memory: 100, thermal: 'ok' } },
        ['2/3ready', '89tok/s', 'local-onlyprivacy', '2active'], 'Host · cpu 100% · gpu 0% · mem 100%', ['100%', '0%', '100%']],
      ['host figures absent', { host: { cpu: null, thermal: 'ok' } },
        ['2/3ready', '89tok/s', 'local-onlyprivacy', '2active'], 'Host · cpu — · gpu — · mem —', ['0%', '0%', '0%']],
      ['counts and speed past their range', { racingReady: -1, racingTotal: 1e308, tokenSpeed: -2, activeJobs: 2.5 },
        ['—ready', '—tok/s', 'local-onlyprivacy', '—active'], 'Host · cpu 0% · gpu 100% · mem 56%', ['0%', '100%', '56%']],
      ['more ready than there are lanes', { racingReady: 4, racingTotal: 3, tokenSpeed: 1e308 },
        ['—ready', '—tok/s', 'local-onlyprivacy', '2active'], 'Host · cpu 0% · gpu 100% · mem 56%', ['0%', '100%', '56%']],
    ];
    for (const [name, extra, wantFigs, wantHost, wantMeters] of rows) {
      await desk.push({ ...status, ...extra });
      await page.evaluate(() => { document.getElementById('hostFold').open = true; });
      assert.deepEqual([await figs(), await host(), await meters()], [wantFigs, wantHost, wantMeters], name);
    }
    // A job's making count and age: past their range, none shown.
    await tap(page, '.ov-dock [data-sheet="jobs"]');
    const row = (id) => page.$eval(`[data-job="${id}"] .ov-row-main`, (e) => [...e.children].map((c) => c.textContent));
    assert.deepEqual(await row('n1'), ['n1', 'running']);
    assert.deepEqual(await row('n2'), ['n2', 'running', '⚗ 1']);
    assert.deepEqual(await row('n3'), ['n3', 'running', '⚗ 3']);
    // Sizes and token counts past their range are left out; a lane's count
    // of characters reads unknown.
    await page.evaluate(() => window.OVPhone.hooks.openSheet('library', { source: 'n1' }));
    await until(page, () => document.querySelectorAll('.ov-file').length === 3);
    assert.deepEqual(await page.$$eval('.ov-file span:last-child', (s) => s.map((x) => x.textContent)),
      [' · #1 · swift', ' · #1 · swift', '2 KB · #1 · swift']);
    await tap(page, '[data-tab="attempts"]');
    assert.deepEqual(await page.$$eval('#libList [data-seq] .ov-row-main span', (s) => s.map((x) => x.textContent)),
      ['12 tokens · Open output & files', 'Open output & files', 'Open output & files']);
    await page.evaluate(() => window.OVPhone.hooks.openSheet('inspect', { lane: 'swift' }));
    await until(page, () => /Streaming/.test(document.getElementById('inspStatus').textContent));
    assert.equal(await textOf(page, '#inspStatus'), 'Streaming now · — characters');
    await phone.close();
  });
});
