// Waiting in the tests: on a condition, never for a fixed time, and with
// patience enough for a machine several times slower than a quiet one. A
// wait that runs out throws a WaitTimeout that says what it waited for and
// what it last saw, so that a time-out reads differently from a wrong answer.
//
//   import { waitFor, PATIENCE_MS } from '../support/wait.mjs';
//   await waitFor('the stand-in\'s log to show the read', () => /GET \/v1\/jobs/.test(log()));
//   const row = await waitFor('the row', () => find(), { ms: 5_000, seen: () => rows() });
//
// The patience (60 s unless VELTRANE_TEST_PATIENCE_MS says otherwise) is no
// deadline of the product: a product's deadline under test is shortened by a
// setting of the test or run on a fake clock, and never waited out here.
export const PATIENCE_MS = Number(process.env.VELTRANE_TEST_PATIENCE_MS) > 0
  ? Number(process.env.VELTRANE_TEST_PATIENCE_MS) : 60_000;

export class WaitTimeout extends Error {
  constructor(what, ms, seen) {
    super(`TIME-OUT after ${Math.round(ms / 100) / 10} s waiting for ${what}` +
      (seen === undefined ? '' : `; last seen: ${brief(seen)}`));
    this.name = 'WaitTimeout';
  }
}

// A short text of a value for a message.
export function brief(value, max = 600) {
  let text;
  try {
    text = typeof value === 'string' ? value : JSON.stringify(value);
  } catch {
    text = String(value);
  }
  if (text === undefined) text = String(value);
  return text.length > max ? `${text.slice(0, max)}… (${text.length} characters)` : text;
}

// Polls `fn()` (it may answer a promise) until it answers a truthy value,
// and answers that value. `what` names the condition (a text, or a function
// that gives one); `seen()` (or the last answer of `fn`) is shown when the
// wait runs out. It polls every `every` ms when that is given; else first
// after 10 ms, then half as long again each time up to 50 ms: a condition
// met at once is seen at once, and a long wait costs the page and the
// browser a look every 50 ms (each look at a page is a round trip through
// the browser's processes) rather than every 10.
const FIRST_LOOK_MS = 10;
const LOOK_MS = 50;
export async function waitFor(what, fn, { ms = PATIENCE_MS, every, seen } = {}) {
  const end = Date.now() + ms;
  let pause = every ?? FIRST_LOOK_MS;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) {
      const shown = seen ? await seen() : last;
      throw new WaitTimeout(typeof what === 'function' ? what() : what, ms, shown);
    }
    await new Promise((r) => setTimeout(r, pause));
    if (every === undefined) pause = Math.min(LOOK_MS, pause * 1.5);
  }
}
