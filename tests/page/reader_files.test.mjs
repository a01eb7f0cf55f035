// The reader with large files from the mock desk: a file is read in steps
// (its Base64 decoded, its text read, its blob made, its preview parsed),
// and what the steps could break: the whole file arrives (its bytes, its
// text to the last character after "Show more ↓", an image), a malformed
// Base64 is refused wherever its fault lies, and a file the reader left or
// closed while it was read shows nothing and reads no further; and a file
// the desk gave up for a phone on a slow link (its text cut short, then its
// stand-in) shows the desk's words. Screenshots of a large text, a large
// image and that refusal go to <build>/page-artifacts/.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import path from 'node:path';
import zlib from 'node:zlib';
import { describe, test } from 'node:test';

import { browserForFile } from '../support/chromium.mjs';
import { sortedJson } from '../support/mock_desk.mjs';
import { waitFor } from '../support/wait.mjs';
import { artifactDir, chipReads, job, openPhone, until } from './phone.mjs';

const shared = browserForFile();
const { skip } = shared;

const CODE = 'RT-ABCD-EFGH';
const TEXT_PAGE = 20_000;
const b64 = (s) => Buffer.from(s).toString('base64');
const textOf = (page, sel) => page.$eval(sel, (e) => e.textContent);
const tap = (page, sel) => page.$eval(sel, (e) => e.click());
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `sheet-${name}.png`), scale: 'css' });
const received = (page) => page.evaluate(() => window.OVPhone.received());

// A phone paired with a desk that answers content requests:
// `answers[kind](msg)` gives {result} or null (no answer).
async function pairedPhone(answers, initScript) {
  const phone = await openPhone(shared.browser, { query: { code: CODE }, initScript, desk: {
    onCommand(msg, desk) {
      if (!msg || typeof msg.type !== 'string' || !answers[msg.type]) return;
      const answer = answers[msg.type](msg);
      if (answer) desk.current.send(sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id, ...answer }));
    },
  } });
  await chipReads(phone.page, 'paired');
  return phone;
}

const UNREADABLE = 'Couldn\u2019t open thisThe desk sent a file that could not be read.Try again ↻';
// Bytes of a fixed pattern (a linear congruential generator), so that a
// failure repeats.
function noise(n, seed = 1) {
  const out = Buffer.alloc(n);
  let x = seed >>> 0;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}
const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xFFFFFFFF;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}
// A PNG of w × h pixels (8-bit RGB), each [r, g, b] = rgb(x, y).
function png(w, h, rgb) {
  const raw = Buffer.alloc(h * (1 + 3 * w));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) raw.set(rgb(x, y), y * (1 + 3 * w) + 1 + 3 * x);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', head),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
// The SHA-256 of what a blob address of the page holds (the element's
// attribute `attr`).
const digestIn = (page, sel, attr) => page.$eval(sel, async (e, a) => {
  const buf = await (await fetch(e.getAttribute(a))).arrayBuffer();
  return [...new Uint8Array(await crypto.subtle.digest('SHA-256', buf))].map((b) => b.toString(16).padStart(2, '0')).join('');
}, attr);
// A phone paired with a desk that lists `files` (name → Base64 text and
// type) for the night "night-1" and answers each of them; its library open.
async function filesPhone(files, initScript) {
  const phone = await pairedPhone({
    'content.list': () => ({ result: { files: Object.keys(files).map((name, i) => ({ name, bytes: 1048576, seq: i + 1, lane: 'swift' })) } }),
    'content.file': (m) => (files[m.name] ? { result: files[m.name] } : null),
  }, initScript);
  await phone.desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
  await tap(phone.page, '#libraryBtn');
  await until(phone.page, () => document.querySelector('.ov-file'));
  return phone;
}
const clickFile = (page, name) => page.$$eval('.ov-file', (c, n) => c.find((x) => x.querySelector('b').textContent === n).click(), name);
// Opens a file of the library and waits until it is shown or refused.
async function openShown(page, name) {
  await clickFile(page, name);
  await until(page, () => document.getElementById('readerMain') || document.querySelector('#readerBody [data-act="retry"]'),
    undefined, 60_000);
}
// Taps "Show more ↓" until the whole text is shown; answers the text. The
// text is hidden meanwhile: laying out all of it is no part of the check.
const showAll = (page, sel) => page.$eval(sel, (pre) => {
  pre.style.display = 'none';
  for (let b = document.getElementById('textMore'); b; b = document.getElementById('textMore')) b.click();
  return pre.textContent;
});

describe('large files, read in steps', { skip }, () => {
  test('a large file arrives whole: its bytes, its text to the last character, an image', async () => {
    // Larger than any step of the reader.
    const bytes = noise(2560 * 1024 + 1);
    // Texts whose characters take one to four bytes of UTF-8: one without
    // line ends (pages of characters), where any cut of its bytes at a
    // power of two from 2^12 to 2^19 splits a character of three bytes,
    // and one of lines (pages of lines).
    const words = (n) => Array.from({ length: n }, (_, i) => `${i} é€😀 ${'ab'.repeat(i % 7)}`).join(' ');
    const story = `${words(100)} ${'€'.repeat(200_000)} ${words(10_000)} THE END 😀`;
    const lines = `${Array.from({ length: 60_000 }, (_, i) => `line ${i} ${'ü'.repeat(i % 11)}`).join('\n')}\nlast line`;
    const grain = noise(3 * 800 * 600, 5);
    const image = png(800, 600, (x, y) => [0, 1, 2].map((c) => ((c === 0 ? x : c === 1 ? y : x ^ y) + (grain[3 * (y * 800 + x) + c] & 31)) & 0xFF));
    const files = {
      'noise.bin': { base64: bytes.toString('base64'), mime: 'application/octet-stream' },
      // The same Base64 as mail wraps it, with every blank that Base64 allows.
      'wrapped.bin': { base64: bytes.toString('base64').match(/.{1,76}/g).join('\r\n').replace(/(.{4000})/gs, '$1 \t\f\n'),
        mime: 'application/octet-stream' },
      'story.txt': { base64: b64(story), mime: 'text/plain; charset=utf-8' },
      'lines.txt': { base64: b64(lines), mime: 'text/plain' },
      'photo.png': { base64: image.toString('base64'), mime: 'image/png' },
    };
    const phone = await filesPhone(files);
    const { page } = phone;
    for (const name of ['noise.bin', 'wrapped.bin']) {
      await openShown(page, name);
      assert.equal(await textOf(page, '#readerBody .ov-kicker'), 'bin · 2.5 MB', name);
      assert.equal(await digestIn(page, '#saveFile', 'href'), sha256(bytes), name);
      await tap(page, '#sheetBack');
    }
    for (const [name, source] of [['story.txt', story], ['lines.txt', lines]]) {
      await openShown(page, name);
      const first = await textOf(page, '#readerMain pre');
      assert.ok(first.length <= TEXT_PAGE && source.startsWith(first), name);
      assert.equal(await textOf(page, '#textMore'), 'Show more ↓');
      if (name === 'story.txt') await shot(page, 'reader-large-text');
      const all = await showAll(page, '#readerMain pre');
      assert.equal(all.length, source.length, name);
      assert.ok(all === source, `${name}: the text shown differs from the file`);
      assert.equal(await page.$$eval('#textMore', (b) => b.length), 0, name);
      assert.equal(await digestIn(page, '#saveFile', 'href'), sha256(Buffer.from(source)), name);
      await tap(page, '#sheetBack');
    }
    await openShown(page, 'photo.png');
    await until(page, () => document.querySelector('#readerMain img').complete);
    assert.deepEqual(await page.$eval('#readerMain img', (i) => [i.naturalWidth, i.naturalHeight]), [800, 600]);
    assert.equal(await digestIn(page, '#readerMain img', 'src'), sha256(image));
    assert.equal(await digestIn(page, '#saveFile', 'href'), sha256(image));
    await shot(page, 'reader-large-image');
    await phone.close();
  });

  test('a malformed Base64 is refused with the page\'s words; its near misses are read', async () => {
    const data = noise(400_000, 7);
    const base64 = data.toString('base64');
    assert.ok(base64.endsWith('==') && /[+/]/.test(base64));
    const even = noise(399_999, 9);
    const insert = (s, at, c) => s.slice(0, at) + c + s.slice(at);
    // Base64 of `m` bytes ends in "==" when m % 3 is 1: a valid first part
    // of 2^n characters that ends in padding, then more Base64.
    const paddedPart = (n) => noise(3 * 2 ** (n - 2) - 2, n).toString('base64');
    const rows = [
      // [name, Base64, the bytes it holds or null for a refusal]
      ['padded', base64, data],
      ['unpadded', base64.replace(/=+$/, ''), data],
      ['blanks of every kind Base64 allows, every 1,000 characters', base64.replace(/(.{1000})/gs, '$1\t\n\f\r '), data],
      ...[16, 18, 20].map((n) => [`its padding just after 2^${n} characters`, `  ${paddedPart(n)}`,
        noise(3 * 2 ** (n - 2) - 2, n)]),
      ['a character outside the alphabet', insert(base64, 400_000, '*'), null],
      ['the URL alphabet', base64.replace(/\+/g, '-').replace(/\//g, '_'), null],
      ['one character more than whole bytes', `${even.toString('base64')}A`, null],
      ['a bad last character', `${even.toString('base64').slice(0, -1)}!`, null],
      ['a bad first character', `!${base64.slice(1)}`, null],
      ['a no-break space', insert(base64, 300_000, '\u00A0'), null],
      ['a byte order mark', `\uFEFF${base64}`, null],
      ['a line separator', insert(base64, 300_000, '\u2028'), null],
      ['a vertical tab', insert(base64, 300_000, '\v'), null],
      ...[12, 14, 16, 17, 18, 19, 20].map((n) => [`padding at 2^${n} characters, then more`,
        `${paddedPart(n)}${noise(3072, 3).toString('base64')}`, null]),
    ];
    const files = Object.fromEntries(rows.map(([, text], i) => [`row-${i}.bin`, { base64: text, mime: 'application/octet-stream' }]));
    const phone = await filesPhone(files);
    const { page } = phone;
    const failures = [];
    for (const [i, [name, , expected]] of rows.entries()) {
      await openShown(page, `row-${i}.bin`);
      const refused = await page.$$eval('#readerBody [data-act="retry"]', (r) => r.length > 0);
      if (expected === null) {
        if (!refused) failures.push(`${name}: read, not refused`);
        else assert.equal(await textOf(page, '#readerBody'), UNREADABLE, name);
      } else if (refused) {
        failures.push(`${name}: refused (${await textOf(page, '#readerBody')})`);
      } else {
        assert.equal(await digestIn(page, '#saveFile', 'href'), sha256(expected), name);
      }
      await tap(page, '#sheetBack');
    }
    assert.deepEqual(failures, []);
    await phone.close();
  });

  test('another file opened, or the reader closed, while a file is read: nothing of it is shown, its steps stop', async () => {
    const files = {
      'alpha.txt': { base64: b64('ALPHA '.repeat(150_000)), mime: 'text/plain' },
      'bravo.txt': { base64: b64('BRAVO '.repeat(400_000)), mime: 'text/plain' },
      'charlie.txt': { base64: b64('CHARLIE '.repeat(400_000)), mime: 'text/plain' },
      'delta.txt': { base64: b64('DELTA '.repeat(50_000)), mime: 'text/plain' },
    };
    // The page's later tasks (each step of a read is one) can be held: a
    // step posted while `__holdSteps` is set waits until the test lets them
    // go, so that the file is switched or the reader closed with the first
    // file's read surely under way, however fast or slow the machine.
    const phone = await filesPhone(files, () => {
      const Channel = window.MessageChannel;
      window.__holdSteps = false;
      window.__heldSteps = [];
      window.__releaseSteps = () => {
        window.__holdSteps = false;
        for (const go of window.__heldSteps.splice(0)) go();
      };
      window.MessageChannel = function HeldChannel() {
        const channel = new Channel();
        const post = channel.port2.postMessage.bind(channel.port2);
        channel.port2.postMessage = (m) => (window.__holdSteps ? window.__heldSteps.push(() => post(m)) : post(m));
        return channel;
      };
    });
    const { page } = phone;
    // Every text the reader shows, and every Base64 character decoded and
    // blob address made, as they happen.
    await page.evaluate(() => {
      window.__shown = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) window.__shown.push(n.textContent.slice(0, 8));
      }).observe(document.getElementById('readerBody'), { childList: true, subtree: true });
      window.__decoded = 0;
      if (Uint8Array.fromBase64) {
        const fromBase64 = Uint8Array.fromBase64;
        Uint8Array.fromBase64 = function (s, o) { window.__decoded += String(s).length; return fromBase64.call(this, s, o); };
      }
      const atob = window.atob;
      window.atob = function (s) { window.__decoded += String(s).length; return atob(s); };
      window.__urls = 0;
      const createObjectURL = URL.createObjectURL;
      URL.createObjectURL = function (b) { window.__urls += 1; return createObjectURL.call(URL, b); };
    });
    // Waits until the page has taken the desk's answer to the file `name`
    // (its result, then the ack).
    const answered = async (name) => {
      const at = await received(page);
      await clickFile(page, name);
      await until(page, (n) => window.OVPhone.received() >= n, at + 2);
    };
    // Another file, opened as soon as the first one's answer came.
    await page.evaluate(() => { window.__holdSteps = true; });
    await answered('alpha.txt');
    await page.evaluate((n) => {
      document.getElementById('sheetBack').click();
      [...document.querySelectorAll('.ov-file')].find((x) => x.querySelector('b').textContent === n).click();
      window.__releaseSteps();
    }, 'bravo.txt');
    await until(page, () => document.querySelector('#readerMain pre'), undefined, 60_000);
    assert.equal(await textOf(page, '#readerBody h3'), 'bravo.txt');
    assert.match(await textOf(page, '#readerMain pre'), /^BRAVO BRAVO/);
    assert.deepEqual(await page.evaluate(() => window.__shown.filter((t) => t.includes('ALPHA'))), []);
    assert.equal(await page.evaluate(() => window.OVPhone.sheets.blobs().length), 1);
    // The reader closed as soon as an answer came: the file's steps stop.
    await tap(page, '#sheetBack');
    await page.evaluate(() => { window.__holdSteps = true; });
    await answered('charlie.txt');
    const atClose = await page.evaluate(() => {
      window.OVPhone.sheets.close();
      window.__releaseSteps();
      return [window.__decoded, window.__urls];
    });
    // A file opened next, read to its end: the closed file's steps, had
    // they gone on, would have run between its steps.
    await tap(page, '#libraryBtn');
    await until(page, () => document.querySelector('.ov-file'));
    await openShown(page, 'delta.txt');
    assert.match(await textOf(page, '#readerMain pre'), /^DELTA DELTA/);
    const after = await page.evaluate(() => [window.__decoded, window.__urls]);
    assert.deepEqual([after[0] - atClose[0], after[1] - atClose[1]], [files['delta.txt'].base64.length, 1],
      'Base64 decoded and blob addresses made after the close: the next file\'s alone');
    assert.deepEqual(await page.evaluate(() => window.__shown.filter((t) => /ALPHA|CHARLIE/.test(t))), []);
    await phone.close();
  });

  test('an HTML file\'s preview is the file as the frame reads it, less its resource hints', async () => {
    // A line end just at a power of two (so some step of the file's reading
    // may begin there), after a paragraph that begins with a CR (a reader
    // that takes the text in pieces may then drop the line end), and a
    // resource hint after it, found only by a reading that went on right.
    const hinted = (n) => {
      const head = '<!doctype html><title>t</title><p>';
      const fill = 'y '.repeat(2 ** (n - 1)).slice(0, 2 ** n - head.length - '</p><p>\ryy'.length);
      return `${head}${fill}</p><p>\ryy\nafter ${n}</p><link rel=prefetch href="https://leak.example/${n}"><p>tail ${n}</p>`;
    };
    // The last row is a file of MiBs: its checked markup comes back from a
    // helper frame that is gone as soon as it has answered.
    const rows = [16, 17, 18, 19, 20, 22];
    const files = Object.fromEntries(rows.map((n) => [`hinted-${n}.html`, { base64: b64(hinted(n)), mime: 'text/html' }]));
    // The preview frame's own document, once written: its links, and
    // whether its text is the file's.
    const previewOf = async (page, n) => {
      await openShown(page, `hinted-${n}.html`);
      const frame = await (await page.$('#readerMain iframe')).contentFrame();
      // The frame writes the whole file in one task: once its title is
      // there, so is the rest (the text goes to the frame once, not on
      // every look).
      await waitFor(`hinted-${n}.html: its preview written`, () => frame.evaluate(() => document.title === 't'));
      const text = await page.evaluate((file) => new DOMParser().parseFromString(file, 'text/html').body.textContent, hinted(n));
      const preview = await frame.evaluate((t) => [document.querySelectorAll('link').length, document.body.textContent === t], text);
      await tap(page, '#sheetBack');
      return preview;
    };
    const phone = await filesPhone(files);
    for (const n of rows) {
      assert.equal(hinted(n).indexOf('\nafter'), 2 ** n);
      assert.deepEqual(await previewOf(phone.page, n), [0, true], `line end at 2^${n}: [links, the text as the file's]`);
    }
    await phone.close();
    // A page whose own document refuses to be written to: it writes no
    // markup of a file itself, so the preview comes as before.
    const refusing = await filesPhone(files, () => {
      if (window === top) Document.prototype.write = () => { throw new DOMException('no', 'InvalidStateError'); };
    });
    assert.deepEqual(await previewOf(refusing.page, 16), [0, true]);
    await refusing.close();
    // A preview frame gone before its ask for the markup is taken: the
    // browser then hands the page the ask from no window (its source null).
    // The page asks nothing of a frame that is no more, and previews the
    // next file as before.
    const gone = await filesPhone(files, () => {
      if (window !== top) return;
      let once = false;
      window.addEventListener('message', (ev) => {
        if (once || !ev.data || ev.data.write !== true || ev.source === null) return;
        once = true;
        ev.stopImmediatePropagation();
        document.querySelector('#readerMain iframe').remove();
        window.dispatchEvent(new MessageEvent('message', { data: ev.data, source: null }));
        window.__frameGone = true;
      }, true);
    });
    await openShown(gone.page, 'hinted-16.html');
    await until(gone.page, () => window.__frameGone);
    await tap(gone.page, '#sheetBack');
    assert.deepEqual(await previewOf(gone.page, 17), [0, true]);
    await gone.close();
  });

  test('a file that cannot reach the phone in time: the text cut short is dropped and its stand-in\'s words are shown', async () => {
    // What the bridge writes when it gives an answer up: the answer up to
    // where it stopped (text that is not JSON), then its stand-in.
    const words = 'This file, of 14.3 MB, cannot reach this phone in time: its link to the desk is too slow for it. ' +
      'Open it on the desk.';
    const phone = await openPhone(shared.browser, { query: { code: CODE }, desk: {
      onCommand(msg, desk) {
        if (!msg) return;
        if (msg.type === 'content.list') {
          desk.current.send(sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id,
            result: { files: [{ name: 'slow.bin', bytes: 15_000_000, seq: 1, lane: 'swift' }] } }));
        } else if (msg.type === 'content.file') {
          const whole = sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id,
            result: { base64: noise(600_000).toString('base64'), mime: 'application/octet-stream' } });
          desk.current.send(whole.slice(0, 393_216));
          desk.current.send(sortedJson({ type: 'content.result', kind: msg.type, request_id: msg.request_id, error: words }));
        }
      },
    } });
    await chipReads(phone.page, 'paired');
    const { page } = phone;
    await phone.desk.push({ type: 'jobs', jobs: [job('night-1', 'running')] });
    await tap(page, '#libraryBtn');
    await until(page, () => document.querySelector('.ov-file'));
    await openShown(page, 'slow.bin');
    assert.equal(await textOf(page, '#readerBody'), `Couldn\u2019t open this${words}Try again ↻`);
    await shot(page, 'reader-too-slow');
    // At the smallest phone's size the words wrap within the sheet, none cut.
    await page.setViewportSize({ width: 320, height: 640 });
    const cut = await page.$eval('#readerBody', (body) => [body, ...body.querySelectorAll('*')]
      .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > window.innerWidth)
      .map((e) => e.tagName + '.' + e.className));
    assert.deepEqual(cut, []);
    await shot(page, 'reader-too-slow-320x640');
    // The page goes on: the cut text was dropped, not taken for the desk gone.
    await chipReads(page, 'paired');
    await phone.close();
  });
});
