// The one browser launcher of the page tests and benchmarks: Debian's
// Chromium (never a browser that Playwright downloads), headless, software
// WebGL, no network chatter of its own, a fresh profile per launch, and a
// phone-sized touch context in which every request to anything but loopback
// is aborted.
//
//   import { launchChromium, newPhoneContext, watchConsole, servePage } from '../support/chromium.mjs';
//   const browser = await launchChromium();          // one per test file
//   const context = await newPhoneContext(browser, { reducedMotion: 'reduce' });
//   await servePage(context, { '/m': PAGE_FILE });   // the page from its file, no server
//   const page = await context.newPage();
//   const errors = watchConsole(page);               // errors.check([/allowed/]) at the end
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { PATIENCE_MS } from './wait.mjs';

export const CHROMIUM_PATH = process.env.VELTRANE_CHROMIUM || '/usr/bin/chromium';
export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PAGE_FILE = path.join(REPO_ROOT, 'runtime', 'engine-host', 'mobile.html');
// The address the phone opens: the bridge's port on loopback, path /m.
export const PAGE_ORIGIN = 'http://127.0.0.1:8089';
// The installer page's scripts (installer/ui/) in the order its index.html
// loads them: the scene's first (all that a page of the scene alone needs),
// then the bridge and the page's own.
export const INSTALLER_SCENE_SCRIPTS = Object.freeze(['scene_sky.js', 'scene_field.js', 'scene.js']);
export const INSTALLER_SCRIPTS = Object.freeze([
  ...INSTALLER_SCENE_SCRIPTS, 'bridge.js', 'texts.js', 'state.js', 'windowed_list.js', 'lanes.js', 'machine.js',
  'drawer.js', 'rows.js', 'engage.js', 'act_install.js', 'act_done.js', 'act_loadout.js', 'app.js',
]);

// WebGL runs on SwiftShader; the compositor draws in software, with which
// six page suites on two processors took about a fifth less processor time
// than compositing through SwiftShader's GL as well.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
  '--disable-gpu-compositing',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The page tests skip (rather than fail) where the browser is missing; the
// set-up script installs it. Under CI (CI set) they never skip: a missing
// browser there is a fault of the set-up and fails the launch.
export function chromiumMissing() {
  if (existsSync(CHROMIUM_PATH) || process.env.CI) return null;
  return `no browser at ${CHROMIUM_PATH} (scripts/setup installs chromium)`;
}

// A headless Chromium. Playwright gives every launch a fresh temporary
// profile and removes it when the browser closes; each context is a fresh
// in-memory one.
export async function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

export function isLoopbackUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol === 'data:' || url.protocol === 'blob:' || url.protocol === 'about:') return true;
  const host = url.hostname;
  return host === 'localhost' || host === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

// Aborts every request of the context to anything but loopback. Playwright's
// own waits (a click's, a locator's) get the tests' shared patience.
async function loopbackOnly(context) {
  context.setDefaultTimeout(PATIENCE_MS);
  await context.route(
    (url) => !isLoopbackUrl(url.href),
    (route) => route.abort('blockedbyclient'),
  );
  return context;
}

// One browser for a test file, launched before its first test and closed
// after its last (node:test hooks): `shared.browser` once the tests run;
// `shared.skip` is true where Chromium is missing outside CI.
export function browserForFile(extraArgs = []) {
  const shared = { skip: chromiumMissing() || false, browser: undefined };
  before(async () => {
    if (!shared.skip) shared.browser = await launchChromium(extraArgs);
  });
  after(async () => {
    if (shared.browser) await shared.browser.close();
  });
  return shared;
}

// A phone-sized touch context (390 × 844 CSS px, device-pixel ratio 2) in
// which every request to anything but loopback is aborted. `reducedMotion`:
// 'reduce' or 'no-preference'. Further Playwright context options may be
// given in `options`.
export async function newPhoneContext(browser, options = {}) {
  const { reducedMotion = 'no-preference', ...rest } = options;
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    userAgent:
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36',
    reducedMotion,
    serviceWorkers: 'block',
    ...rest,
  });
  return loopbackOnly(context);
}

// A desktop context of the installer window's size (1180 × 720 CSS px,
// device-pixel ratio 1 unless given), with the same loopback-only rule.
export async function newDesktopContext(browser, options = {}) {
  const { reducedMotion = 'no-preference', ...rest } = options;
  const context = await browser.newContext({
    viewport: { width: 1180, height: 720 },
    deviceScaleFactor: 1,
    reducedMotion,
    serviceWorkers: 'block',
    ...rest,
  });
  return loopbackOnly(context);
}

// Serves files by request routing, without a server: `files` maps a path
// ("/m") to a file, or to { body, status, contentType }. Anything else under
// PAGE_ORIGIN answers 404, "/exposure/" included, unless `exposure` is given:
// a function (path) → { body, status, contentType } (or a promise of it), or
// null for a 404.
export async function servePage(context, files = { '/m': PAGE_FILE }, { origin = PAGE_ORIGIN, exposure = null } = {}) {
  await context.route(
    (url) => url.origin === origin,
    async (route) => {
      const url = new URL(route.request().url());
      let answer = null;
      if (url.pathname.startsWith('/exposure/') && exposure) answer = await exposure(url.pathname);
      else if (Object.hasOwn(files, url.pathname)) {
        const entry = files[url.pathname];
        answer = typeof entry === 'string' ? { body: readFileSync(entry), contentType: contentTypeOf(entry) } : entry;
      }
      if (!answer) return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
      return route.fulfill({
        status: answer.status || 200,
        contentType: answer.contentType || 'text/html; charset=utf-8',
        body: answer.body,
      });
    },
  );
}

// The phone companion's scripts (runtime/ui/js/engine/), in the order the
// desk page loads them: read from its index.html, so that a test loads what
// the page does.
export function companionScripts() {
  const html = readFileSync(path.join(REPO_ROOT, 'runtime', 'ui', 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script src="(js\/engine\/[^"]+)"><\/script>/g)].map((m) => m[1]);
  if (!scripts.length) throw new Error('runtime/ui/index.html loads no companion script');
  return scripts;
}
// The same as script elements of a test page served by serveDeskPage.
export function companionScriptTags() {
  return companionScripts().map((f) => `<script src="/${f}"></script>`).join('\n');
}

// The shell's side of the answers the companion hands over in parts
// (`rt_mobile_push_part`), for fake native bridges: every part but the last
// is taken at once; with the last, `push` is handed the whole as
// `rt_mobile_push` is ({deviceId, msg}, and the answer's stand-in as
// `standIn`), and the part answers what it answers. Parts out of order are
// refused as the program refuses them.
export function pushPartsShell() {
  var answers = {};
  return function (args, push) {
    var a = answers[args.push];
    if (args.index === 0) a = answers[args.push] = { deviceId: args.deviceId, text: '', next: 0 };
    if (!a || a.next !== args.index || a.deviceId !== args.deviceId) {
      delete answers[args.push];
      return Promise.reject('a part of an answer came out of order');
    }
    a.text += args.part;
    a.next += 1;
    if (!args.last) return Promise.resolve(null);
    delete answers[args.push];
    return push({ deviceId: a.deviceId, msg: JSON.parse(a.text), standIn: args.standIn });
  };
}
// The same for a test page: a script that sets `window.__pushParts`.
export const PUSH_PARTS_SCRIPT = `window.__pushParts = (${pushPartsShell.toString()})();`;

// The desk page's own files (runtime/ui), read afresh on each request, from
// a real HTTP server on loopback, since the desk page's tests need a real
// origin for its CORS and its WebSocket to the bridge. `extra` maps more
// paths to { body: () => text, type }. Resolves to { server, origin }.
export function serveDeskPage(extra = {}) {
  const files = { ...extra };
  for (const f of ['index.html', 'js/app.js', ...companionScripts(), 'css/app.css', 'vendor/qrcode-generator/qrcode.js']) {
    files['/' + f] = { body: () => readFileSync(path.join(REPO_ROOT, 'runtime', 'ui', f)), type: contentTypeOf(f) };
  }
  const server = http.createServer((req, res) => {
    const entry = files[new URL(req.url, 'http://x').pathname];
    if (!entry) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not found');
    }
    res.writeHead(200, { 'content-type': entry.type });
    return res.end(entry.body());
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ server, origin: `http://127.0.0.1:${server.address().port}` });
  }));
}

export function contentTypeOf(file) {
  if (file.endsWith('.html')) return 'text/html; charset=utf-8';
  if (file.endsWith('.js') || file.endsWith('.mjs')) return 'text/javascript; charset=utf-8';
  if (file.endsWith('.css')) return 'text/css; charset=utf-8';
  return 'application/octet-stream';
}

// Collects the page's console errors and uncaught exceptions. `check(allowed)`
// throws when one of them matches none of the allowed patterns.
export function watchConsole(page) {
  const seen = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') seen.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => seen.push(`exception: ${err.message}`));
  return {
    seen,
    check(allowed = []) {
      const bad = seen.filter((line) => !allowed.some((re) => re.test(line)));
      if (bad.length) throw new Error(`console errors:\n  ${bad.join('\n  ')}`);
    },
  };
}
