// A mock desk for the phone page's browser tests: it answers the page's
// WebSocket inside the browser (Playwright's routeWebSocket), so no socket
// is opened, and plays the phone bridge's side of the session protocol:
//
// - the first message must be {"type":"pair",…}: with the right code (or
//   any code when `code` is null) the desk answers {"device_id":…,
//   "type":"paired"}; otherwise {"reason":…,"type":"error"} and it closes
//   the socket, as the bridge does (`refuse` forces a reason);
// - `mute`: it answers nothing, not even the pair message;
// - after pairing every message is recorded and acknowledged with
//   {"kind":…,"type":"ack"} unless `silent` is set (a desk that stopped
//   answering);
// - `push(msg)` sends a message to the phone with its keys sorted at every
//   depth, as the bridge re-serialises what the desk page pushes.
//
//   const desk = await attachMockDesk(page, { code: 'RT-AAAA-BBBB' });
//   await page.goto(pageUrl({ code: 'RT-AAAA-BBBB' }));
//   await desk.waitFor((m) => m.type === 'field.subscribe');
//   await desk.push({ type: 'jobs', jobs: [...] });
//
// `waitFor` polls in real time (Playwright's messages arrive asynchronously);
// the page's own timers run on page.clock, driven by the test.
import { PAGE_ORIGIN } from './chromium.mjs';
import { brief, PATIENCE_MS, waitFor } from './wait.mjs';

export { PATIENCE_MS };

// The page's address: PAGE_ORIGIN + "/m" and the given query parameters and
// fragment.
export function pageUrl(query = {}, fragment = '') {
  const url = new URL('/m', PAGE_ORIGIN);
  for (const [k, v] of Object.entries(query)) url.searchParams.set(k, v);
  return url.href + (fragment ? `#${fragment}` : '');
}

// JSON text with object keys in ascending byte order at every depth, compact.
export function sortedJson(value) {
  const sort = (v) => {
    if (Array.isArray(v)) return v.map(sort);
    if (v && typeof v === 'object') {
      const out = {};
      for (const k of Object.keys(v).sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : a === b ? 0 : 1))) out[k] = sort(v[k]);
      return out;
    }
    return v;
  };
  return JSON.stringify(sort(value));
}

// Polls `fn(arg)` in the page (real time, at most `ms`) until it is truthy;
// answers its value. The page's timers may be on page.clock, so the poll
// runs from here. A wait that runs out names the condition and its last
// answer (tests/support/wait.mjs).
export async function until(page, fn, arg, ms = PATIENCE_MS) {
  return waitFor(() => `the page: ${fn}${arg === undefined ? '' : ` (with ${brief(arg, 200)})`}`,
    () => page.evaluate(fn, arg), { ms });
}

// Polls `fn()` in Node (at most `ms`) until it is truthy; answers its value,
// or throws naming `what`. Also poll(fn, what), with the shared patience.
export async function poll(fn, ms = PATIENCE_MS, what = `${fn}`) {
  if (typeof ms === 'string') return waitFor(ms, fn, { every: 25 });
  return waitFor(what, fn, { ms, every: 25 });
}

export async function attachMockDesk(page, options = {}) {
  const desk = {
    code: options.code ?? null,
    refuse: options.refuse ?? null,
    silent: options.silent ?? false,
    // Answers nothing at all, not even the pair message.
    mute: options.mute ?? false,
    deviceIds: [],
    // Every text the page sent, in order, over all sockets: { raw, msg, socket }.
    received: [],
    sockets: 0,
    urls: [],
    current: null,
    paired: false,
    // Called with each parsed command after pairing (before the ack).
    onCommand: options.onCommand ?? null,
  };

  await page.routeWebSocket(options.url ?? /.*/, (ws) => {
    desk.sockets += 1;
    desk.urls.push(ws.url());
    const socket = desk.sockets;
    let paired = false;
    desk.current = ws;
    ws.onMessage((raw) => {
      const text = typeof raw === 'string' ? raw : raw.toString('utf8');
      let msg = null;
      try {
        msg = JSON.parse(text);
      } catch {
        msg = null;
      }
      desk.received.push({ raw: text, msg, socket });
      const kind = msg && typeof msg.type === 'string' ? msg.type : '';
      if (desk.mute) return;
      if (paired) {
        if (desk.onCommand) desk.onCommand(msg, desk);
        if (!desk.silent) ws.send(sortedJson({ kind, type: 'ack' }));
        return;
      }
      let reason = null;
      if (kind !== 'pair') reason = 'not_paired';
      else if (desk.refuse) reason = desk.refuse;
      else if (desk.code !== null && msg.code !== desk.code) reason = 'bad_pair_code';
      if (reason) {
        ws.send(sortedJson({ reason, type: 'error' }));
        ws.close().catch(() => {});
        return;
      }
      paired = true;
      desk.paired = true;
      const id = typeof msg.device_id === 'string' ? msg.device_id : 'device';
      desk.deviceIds.push(id);
      ws.send(sortedJson({ device_id: id, type: 'paired' }));
    });
    // The page closed its socket: the desk's side closes too.
    ws.onClose((code, reason) => {
      if (desk.current === ws) desk.current = null;
      ws.close({ code, reason }).catch(() => {});
    });
  });

  desk.messages = () => desk.received.map((r) => r.msg);
  desk.ofType = (type) => desk.received.filter((r) => r.msg && r.msg.type === type).map((r) => r.msg);
  desk.push = async (msg) => {
    if (!desk.current) throw new Error('mock desk: no open socket');
    const before = await page.evaluate(() => window.OVPhone.received());
    desk.current.send(typeof msg === 'string' ? msg : sortedJson(msg));
    // Returns once the page has taken it.
    await until(page, (n) => window.OVPhone.received() > n, before);
  };
  // Closes the page's socket from the desk's side.
  desk.close = async () => {
    const ws = desk.current;
    desk.current = null;
    if (ws) await ws.close().catch(() => {});
  };
  // Waits (real time, at most `ms`) for a received message that matches.
  desk.waitFor = async (pred, ms = PATIENCE_MS) => {
    const hit = await waitFor(`a message to the mock desk that matches ${pred}`,
      () => desk.received.find((r) => r.msg && pred(r.msg)),
      { ms, seen: () => desk.received.map((r) => r.raw.slice(0, 300)) });
    return hit.msg;
  };
  desk.waitSockets = (n, ms = PATIENCE_MS) =>
    waitFor(`${n} sockets to the mock desk`, () => desk.sockets >= n, { ms, seen: () => `${desk.sockets} sockets` });
  return desk;
}
