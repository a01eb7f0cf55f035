// What the phone page's browser tests share: one phone (a fresh context,
// the page served from its file at http://127.0.0.1:8089/m, the mock desk on
// its socket, page.clock installed) and small readers of the page.
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import {
  companionScripts, newPhoneContext, pushPartsShell, REPO_ROOT, servePage, watchConsole,
} from '../support/chromium.mjs';
import { attachMockDesk, pageUrl, poll, sortedJson, until } from '../support/mock_desk.mjs';
import { spawnStandin } from '../support/standin.mjs';
import { waitFor } from '../support/wait.mjs';

export { pageUrl, until };

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const STUB_ENGINE = path.join(HERE, 'fixtures', 'field3d-stub.js');
export const START_TIME = Date.UTC(2026, 11, 14, 3, 0, 0);

// "/exposure/" answers: `empty` (200 with empty files: no engine), `stub`
// (the recording stub engine), `down` (502, the daemon is not serving), or a
// function of the path.
export function exposureOf(kind) {
  if (typeof kind === 'function') return kind;
  if (kind === 'down') {
    return () => ({ status: 502, contentType: 'text/plain', body: 'exposure unavailable - is veltraned serving :8088?' });
  }
  return (p) => {
    const css = p.endsWith('.css');
    let body = '';
    if (kind === 'stub' && p === '/exposure/field3d-bundle.js') body = readFileSync(STUB_ENGINE);
    return { status: 200, contentType: css ? 'text/css' : 'text/javascript', body };
  };
}

// Opens the page on a new phone. Options: query, fragment, reducedMotion
// ('reduce' unless given: the fallback field stays still, so page.clock
// runs no animation frames of it),
// desk (mock desk options), exposure (see exposureOf), initScript (run
// before the page's own script), goto (false: the caller navigates),
// waitUntil (of the navigation; 'commit' while a held bundle blocks 'load').
export async function openPhone(browser, options = {}) {
  const context = await newPhoneContext(browser, { reducedMotion: options.reducedMotion ?? 'reduce' });
  await servePage(context, undefined, { exposure: exposureOf(options.exposure ?? 'empty') });
  const page = await context.newPage();
  const errors = watchConsole(page);
  // The page's time stands still (Date.now() included) except when the
  // test moves it with page.clock.runFor.
  // The clock runs from its install until the pause: installed a minute
  // early, a slow start-up never carries it past the pause.
  await page.clock.install({ time: START_TIME - 60_000 });
  await page.clock.pauseAt(START_TIME + 1000);
  if (options.initScript) await page.addInitScript(options.initScript);
  const desk = await attachMockDesk(page, options.desk ?? {});
  if (options.goto !== false) {
    await page.goto(pageUrl(options.query ?? {}, options.fragment ?? ''), { waitUntil: options.waitUntil ?? 'load' });
  }
  return {
    context,
    page,
    desk,
    errors,
    async close(allowed = []) {
      await context.close();
      errors.check(allowed);
    },
  };
}

export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
export const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);

// Waits until the connection chip reads `label`.
export function chipReads(page, label) {
  return until(page, (l) => document.getElementById('connText').textContent === l, label);
}

// Moves the page's clock `step` ms at a time until `cond()` (in Node) holds,
// letting what happens outside the clock (a socket that opens, a message)
// come between two steps. Stop there and wait in real time for what follows
// (a pairing): moving on would run the page's timers (its 8 s wait for the
// desk's answer) past messages that are still on their way.
export async function clockUntil(page, what, cond, { step = 500 } = {}) {
  return waitFor(`${what}, moving the page's clock ${step} ms at a time`, async () => {
    if (await cond()) return true;
    await page.clock.runFor(step);
    return cond();
  }, { every: 50 });
}

// Records the page's calls of the sheet hook in window.__sheets.
export function recordSheets(page) {
  return page.evaluate(() => {
    window.__sheets = [];
    window.OVPhone.hooks.openSheet = (name, detail) => window.__sheets.push(detail ? [name, detail] : [name]);
  });
}

export function artifactDir() {
  const dir = process.env.VELTRANE_PAGE_ARTIFACTS || path.resolve(HERE, '..', '..', 'build', 'page-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// A job row as the desk's "jobs" message carries it.
export function job(id, status, extra = {}) {
  return { id, kind: 'best_of_n', status, ...extra };
}

// The desk's phone companion (runtime/ui/js/engine/mobile/) behind the mock
// desk, in a script context of its own with a fake native bridge: the commands
// of `kinds` that the page sends reach `RT.mobile.handleMobileCmd` (after the
// relay's own ack, as the bridge emits them), and what it pushes goes to the
// page's socket, or fails with "not_paired" when there is none or when
// `companion.dropPush(msg)` says so (the socket is then closed, as if it
// dropped just then). The daemon's HTTP API is at `base` with `token`;
// `commands` answers further shell commands by name (others fail as not found),
// such as the daemon's status with its lanes.
export function deskCompanion({ base, token, kinds, commands = {} }) {
  const companion = { pushes: [], dropPush: () => false, desk: null };
  const parts = pushPartsShell();
  const fake = {
    core: {
      invoke(name, args) {
        if (name === 'rt_proxy_auth_token') return Promise.resolve(token);
        if (Object.prototype.hasOwnProperty.call(commands, name)) return Promise.resolve(commands[name](args));
        if (name === 'rt_mobile_push_part') {
          return parts(args, (whole) => fake.core.invoke('rt_mobile_push', { deviceId: whole.deviceId, msg: whole.msg }));
        }
        if (name === 'rt_mobile_push') {
          const desk = companion.desk;
          companion.pushes.push(args.msg);
          if (!desk || !desk.current || companion.dropPush(args.msg)) {
            if (desk && desk.current) desk.close();
            return Promise.reject('not_paired');
          }
          desk.current.send(sortedJson(args.msg));
          return Promise.resolve(null);
        }
        return Promise.reject(`Command ${name} not found`);
      },
    },
    event: { listen: () => Promise.resolve(() => {}) },
  };
  const sandbox = { console, fetch, AbortController, TextDecoder, URL, btoa, setTimeout, clearTimeout, __BRISEL__: fake };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  for (const file of companionScripts()) {
    vm.runInContext(readFileSync(path.join(REPO_ROOT, 'runtime', 'ui', file), 'utf8'), sandbox, { filename: file });
  }
  const M = sandbox.RT.mobile;
  M.config.daemonBase = base;
  // The desk's request deadlines are not what these tests check: long enough
  // never to decide an outcome, however slowly the machine reads an answer.
  M.config.deadlines = { head: 600_000, progress: 600_000, total: 600_000 };
  companion.module = M;
  // Ends every phone's live field, so no stream of a test outlives it.
  companion.stop = async () => {
    for (const device of M.openStreams()) await M.handleMobileCmd(device, 'field.unsubscribe', {});
    for (const device of Object.keys(M.state.epochs)) delete M.state.epochs[device];
  };
  // Mock desk options: the commands of `kinds` go to the companion.
  let taken = 0;
  let handled = 0;
  companion.deskOptions = {
    onCommand(msg, desk) {
      companion.desk = desk;
      if (!msg || !kinds.includes(msg.type)) return;
      const device = desk.deviceIds[desk.deviceIds.length - 1];
      taken += 1;
      // After the relay's ack, as the bridge writes its ack before the desk
      // page handles the event.
      setTimeout(() => {
        Promise.resolve(M.handleMobileCmd(device, msg.type, msg)).finally(() => { handled += 1; });
      }, 0);
    },
  };
  // Waits until the companion has handled every command it was given (its
  // requests to the daemon made, its answers pushed).
  companion.idle = () => poll(() => handled === taken, 'the desk companion to handle every command it was given');
  return companion;
}

// The stand-in daemon (VELTRANE_STANDIN) with its HTTP API on a free
// loopback port; its log counts the requests. Options: `seeded` (its demo
// nights, else an empty state), `faults` (its fault switches on; `fault(body)`
// sets one).
export function startStandin({ seeded = false, faults = false } = {}) {
  return spawnStandin({ token: 'phone-page-test-token', seeded, faults, prefix: 'phone-standin-' });
}
