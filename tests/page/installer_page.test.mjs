// The installer page (installer/ui/index.html, its scripts, styles.css) in
// headless Chromium at the window's size, under the exact policy header and
// body that the installer's context serves for /index.html (printed by
// installer_page_policy_probe). The bridge is a fake window.__BRISEL__ with
// a recording core.invoke and event.listen, brisel's core.js and dialog.js on
// top; page.clock drives time. Screenshots of each act go to
// <build>/page-artifacts/installer/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  INSTALLER_SCRIPTS, REPO_ROOT, chromiumMissing, launchChromium, newDesktopContext, servePage, watchConsole,
} from '../support/chromium.mjs';
import { PATIENCE_MS } from '../support/wait.mjs';

const UI = path.join(REPO_ROOT, 'installer', 'ui');
const ORIGIN = 'http://127.0.0.1:8091';
const artifacts = path.join(process.env.VELTRANE_PAGE_ARTIFACTS || path.join(REPO_ROOT, 'build', 'page-artifacts'), 'installer');
const PROBE = process.env.VELTRANE_PAGE_POLICY_PROBE ||
  path.join(REPO_ROOT, 'build', 'tests', 'installer', 'installer_page_policy_probe');
const FIXTURES = process.env.VELTRANE_PAGE_FIXTURES ||
  path.join(REPO_ROOT, 'build', 'tests', 'installer', 'installer_page_fixtures');
const skip = chromiumMissing() || (existsSync(PROBE) ? false : `no policy probe at ${PROBE}`) ||
  (existsSync(FIXTURES) ? false : `no fixture writer at ${FIXTURES}`);

// ------------------------------------------------------------ fixtures

const MB = 1e6;
// Outside texts carry markup marked data-pwn: the injection watch below flags
// any such element wherever it would land in the document.
const CHAT = 'Chat <img data-pwn src=x onerror="window.__pwned=1">';
// A reason of the length real ones reach, with markup in it.
const LONG_REASON = 'checksum mismatch for chat.gguf (expected 7621c53956844a064856cf5bca2ed7d8dafdc05c35de7bf570259b8e2706fcb5, ' +
  'got <img data-pwn src=x onerror="window.__pwned=1"> 120bae55623602b35bb21630927b2de1b7ecb28f26544048e9f0a75ce36d11cd)';
const literal = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const MANIFEST = {
  schema: 1,
  release: '2026.11.2-test.1',
  platform: { id: 'dgx', name: 'Test edition', os: 'linux', edition: 'Test Edition', channel: 'DGX' },
  brand: { installerName: 'Test Setup', lead: 'Lead <b data-pwn>bold</b> & more', readyTitle: null },
  remote: { base: 'http://127.0.0.1:9/feed/' },
  locations: { models: '/var/lib/veltrane/models' },
  components: [
    { id: 'core', name: 'Core', kind: 'app', required: true, priority: 10,
      artifacts: [{ file: 'core.deb', size: 200 * MB, method: 'deb' }] },
    { id: 'chat', name: CHAT, tagline: '<i data-pwn>talks</i>', kind: 'models',
      priority: 20, ui: { lane: 'swift' }, artifacts: [{ file: 'chat.gguf', size: 1 * MB, method: 'store' }] },
    { id: 'media', name: 'Media runtime', kind: 'runtime', background: true, default: false, ui: { lane: 'vision' },
      artifacts: [{ file: 'media.deb', size: 900 * MB, method: 'deb' }] },
    { id: 'paint', name: 'Paint', kind: 'models', background: true, default: false, requires: ['media'],
      ui: { lane: 'deep' }, artifacts: [{ file: 'paint.bin', size: 400 * MB, method: 'store' }] },
    { id: 'brain-s', name: 'Brain S', kind: 'models', group: 'brain', ui: { lane: 'reasoner' },
      artifacts: [{ file: 'bs.gguf', size: 300 * MB, method: 'store' }] },
    { id: 'brain-l', name: 'Brain L', kind: 'models', group: 'brain', minRamGb: 512, ui: { lane: 'reasoner' },
      artifacts: [{ file: 'bl.gguf', size: 3000 * MB, method: 'store' }] },
    { id: 'extra', name: 'Extra', kind: 'tool', background: true, ui: { lane: 'flash' },
      artifacts: [{ file: 'extra.zip', size: 50 * MB, method: 'zip' }] },
  ],
  launch: { label: 'Open Orvalis' },
  keys: { providers: [{ id: 'openai', label: 'OpenAI', hint: 'sk-…', color: '#10A37F' }], stores: [] },
  mission: { api: 'http://127.0.0.1:8088/v1/jobs', window: 'quiet', file: '{data}/first-mission.json' },
  engage: { missions: ['Rank the models', 'Brief me'], facts: ['Fact one.', 'Fact two.'] },
};

// The engine's own answers for a manifest (installer_page_fixtures): the boot
// reply on the fixed test machine, and the snapshot before a commit, whose
// form the ticks below keep. The phases, counters and milestones of a run are
// scripted by the tests on top of that form.
// `fail` maps component ids to the reason their downloads fail with: the
// writer then also gives the snapshot of the failed prefetch, the one of the
// finished install and its milestones; `causes` gives those failures the
// engine's cause ({kind, path, pid, owner}); `stopped` lists the failures
// that are the cancel of their download. `terminal` is then also the last
// line terminal mode prints for that install. `stall` names a component whose
// download's bytes come and then stop: `stalled` is then the engine's
// snapshots through that, one every 200 ms of its clock.
function engineFixtures(manifest, fail = {}, { stall, causes = {}, stopped = [] } = {}) {
  const args = Object.entries(fail).flatMap(([id, reason]) => ['--fail', `${id}=${reason}`]);
  for (const [id, cause] of Object.entries(causes)) args.push('--cause', `${id}=${JSON.stringify(cause)}`);
  for (const id of stopped) args.push('--stopped', id);
  if (stall) args.push('--stall', stall);
  const out = execFileSync(FIXTURES, args, { input: JSON.stringify(manifest), encoding: 'utf8', maxBuffer: 256 << 20 });
  return JSON.parse(out);
}
let engineForms;
const bootFixture = () => structuredClone(engineForms.boot);

// One component's entry of a tick: the engine's idle entry with the given
// phase and values.
const entry = (id, phase, extra = {}) => ({ ...engineForms.snapshot.comps.find((c) => c.id === id), phase, ...extra });

// ------------------------------------------------------------ the fake window bridge

// Runs before the page's scripts: the global object of the framework's page
// bridge with a recording invoke and listen, then brisel's core.js and
// dialog.js as the framework injects them.
function fakeBridge({ boot, reject }) {
  const fake = { calls: [], listeners: {}, reject, boot, commitFailures: reject.commitOnce ? 1 : 0 };
  window.__fake = fake;
  fake.emit = (name, payload) => { for (const h of fake.listeners[`engine:${name}`] || []) h({ payload }); };
  window.__BRISEL__ = {
    core: Object.freeze({
      invoke: (cmd, args) => {
        fake.calls.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
        if (cmd === 'boot') return fake.reject.boot ? Promise.reject(fake.reject.boot) : Promise.resolve(fake.boot);
        if (cmd === 'commit' && fake.commitFailures > 0) {
          fake.commitFailures -= 1;
          return Promise.reject('commit refused: disk full');
        }
        if (cmd === 'plugin:event|listen') return Promise.resolve(fake.calls.length);
        if (cmd === 'save_mission') return Promise.resolve({ willQueue: true });
        if (cmd === 'disk_for') return Promise.resolve({ freeGb: 12.4, totalGb: 100 });
        if (cmd === 'plugin:dialog|open') return 'pick' in fake ? Promise.resolve(fake.pick) : Promise.reject('portal gone');
        if (cmd === 'import_skills' || cmd === 'import_agents') {
          if (fake.importHeld) return new Promise((resolve) => { fake.release = resolve; });
          return fake.importError ? Promise.reject(fake.importError) : Promise.resolve(fake.importLines ?? null);
        }
        return Promise.resolve(null);
      },
    }),
    event: Object.freeze({
      listen: (name, handler) => {
        (fake.listeners[name] ||= []).push(handler);
        return Promise.resolve(() => {});
      },
    }),
  };
}

// Runs before the page's scripts: records every element that carries an
// event-handler attribute, a javascript: address or the data-pwn mark of the
// outside texts, whenever and however it enters the document (markup set on
// any element, a fragment, an attribute set later). The policy would stop
// such a handler from running; this sees the markup itself.
function watchInjection() {
  window.__injected = [];
  const suspect = (el) => el.hasAttribute('data-pwn') ||
    [...el.attributes].some((a) => /^on/i.test(a.name) || /^\s*javascript:/i.test(a.value));
  const check = (node) => {
    if (node.nodeType !== 1) return;
    for (const el of [node, ...node.querySelectorAll('*')]) {
      if (suspect(el)) window.__injected.push(el.outerHTML.slice(0, 160));
    }
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') check(r.target);
      for (const n of r.addedNodes) check(n);
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
}

let browser;
let served;
before(async () => {
  mkdirSync(artifacts, { recursive: true });
  if (skip) return;
  const out = execFileSync(PROBE, { encoding: 'utf8' });
  const cut = out.indexOf('\n');
  served = { policy: out.slice(0, cut), body: out.slice(cut + 1) };
  engineForms = engineFixtures(MANIFEST);
  browser = await launchChromium(['--disable-gpu']);
});
after(async () => {
  if (browser) await browser.close();
});

const SCRIPTS = ['core', 'dialog'].map((n) => readFileSync(path.join(REPO_ROOT, 'brisel', 'scripts', `${n}.js`), 'utf8'));
const FONTS = ['ArchivoExpanded-600-latin.woff2', 'InterTight-400-latin.woff2', 'JetBrainsMono-400-latin.woff2'];

async function servePolicyPage(context) {
  const files = {};
  for (const f of [...INSTALLER_SCRIPTS, 'styles.css']) files[`/${f}`] = path.join(UI, f);
  for (const f of FONTS) files[`/fonts/${f}`] = { body: readFileSync(path.join(UI, 'fonts', f)), contentType: 'font/woff2' };
  files['/fonts/InterTight-500-latin.woff2'] = files['/fonts/InterTight-400-latin.woff2'];
  await servePage(context, files, { origin: ORIGIN });
  // The page itself under the program's header (the later route wins).
  await context.route(`${ORIGIN}/index.html`, (route) => route.fulfill({
    status: 200, contentType: 'text/html; charset=utf-8', body: served.body,
    headers: { 'Content-Security-Policy': served.policy },
  }));
}

// A page on its way to the loadout: `reject` makes commands fail; `timeout`
// bounds each of Playwright's waits (the tests' shared patience unless given).
async function openPage({ boot = bootFixture(), reject = {}, viewport, timeout = PATIENCE_MS } = {}) {
  const context = await newDesktopContext(browser, viewport ? { viewport } : {});
  await servePolicyPage(context);
  const p = await context.newPage();
  p.setDefaultTimeout(timeout);
  const errors = watchConsole(p);
  await p.addInitScript(watchInjection);
  await p.addInitScript(fakeBridge, { boot, reject });
  for (const text of SCRIPTS) await p.addInitScript({ content: text });
  await p.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  // Time moves only when the test moves it.
  // Installed a minute before the pause, so a slow start-up never runs the
  // clock past it.
  await p.clock.install({ time: -60_000 });
  await p.clock.pauseAt(1000);
  await p.goto(`${ORIGIN}/index.html`);
  return { context, page: p, errors };
}

// The test manifest's core and `n - 1` models m0, m1, …: the first three
// recommended, or every one with `everyDefault`.
const many = (n, { everyDefault = false } = {}) => ({
  ...MANIFEST,
  components: [MANIFEST.components[0], ...Array.from({ length: n - 1 }, (_, i) => ({
    id: `m${i}`, name: `Model ${i}`, kind: 'models', default: everyDefault || i < 3,
    artifacts: [{ file: `m${i}.gguf`, size: MB, method: 'store' }] }))],
});

const text = (p, sel) => p.locator(sel).evaluate((el) => el.textContent);
const calls = (p) => p.evaluate(() => window.__fake.calls.filter(([c]) => !c.startsWith('plugin:event')));
const emit = (p, name, payload) => p.evaluate(([n, v]) => window.__fake.emit(n, v), [name, payload]);
const shot = (p, name) => p.screenshot({ path: path.join(artifacts, `${name}.png`), animations: 'disabled' });
// Whether an element's text stays within its box.
const keepsInside = (p, sel) => p.locator(sel).evaluate((el) => el.scrollWidth <= el.clientWidth);
// The heights of the done act's reason lines that Tab reaches first (the
// list scrolls; each line keeps its own height).
const reasonHeights = (p) => p.locator('#done-failed .reason').evaluateAll((els) => els.slice(0, 20).map((el) => el.getBoundingClientRect().height));

async function finish(p, errors, context) {
  assert.deepEqual(await p.evaluate(() => window.__violations), []);
  assert.deepEqual(await p.evaluate(() => window.__injected), []);
  errors.check();
  await context.close();
}

// To the loadout; `ignite` keeps a screenshot of the first act (at the
// window's own size only).
async function toLoadout(p, { ignite = false } = {}) {
  await p.clock.runFor(1200);
  if (ignite) await shot(p, 'ignite');
  await p.clock.runFor(2000);
  assert.equal(await p.evaluate(() => window.__installer.S.act), 'loadout');
}

// To the loadout in a few jumps of the clock, without the frames between
// them, for tests that look only at what follows.
async function jumpToLoadout(p) {
  for (let i = 0; i < 4; i += 1) await p.clock.fastForward(900);
  assert.equal(await p.evaluate(() => window.__installer.S.act), 'loadout');
}

// A tick with the given entries (the rest idle) and a total rate.
async function tick(p, entries, rate = 0, core = {}) {
  const byId = new Map(entries.map((e) => [e.id, e]));
  const comps = MANIFEST.components.map((c) => byId.get(c.id) || entry(c.id, 'idle'));
  const { snapshot } = engineForms;
  await emit(p, 'tick', { ...snapshot, committed: true, comps, totals: { ...snapshot.totals, rate },
                          core: { ...snapshot.core, rate, ...core } });
  await p.clock.runFor(40);
}

describe('the committed fonts', () => {
  test('the committed fonts equal the files of the locked font packages', { skip: existsSync(path.join(REPO_ROOT, 'node_modules', '@fontsource-variable')) ? false : 'no node_modules' }, () => {
    execFileSync(process.execPath, [path.join(REPO_ROOT, 'scripts', 'copy-installer-fonts'), '--check'], { stdio: 'pipe' });
  });
});

describe('installer page', { skip }, () => {
  test('start-up, loadout, toggling, commit, install, ready card, corner pill and the close after launch', async () => {
    const { context, page: p, errors } = await openPage();
    await toLoadout(p, { ignite: true });
    const first = await p.evaluate(() => window.__fake.calls.map(([c]) => c));
    // Events first, then boot, then the initial prefetch.
    assert.deepEqual(first.slice(0, 4), ['plugin:event|listen', 'plugin:event|listen', 'plugin:event|listen', 'boot']);
    assert.deepEqual((await calls(p)).slice(0, 2), [['boot', {}], ['prefetch', { ids: ['core', 'chat', 'brain-s', 'extra'] }]]);

    // Brand, fallback headline, escaping of outside texts.
    assert.equal(await p.title(), 'Test Setup');
    assert.equal(await text(p, '#pill'), 'DGX');
    assert.equal(await text(p, '#lo-eyebrow'), 'Test Edition · 2026.11.2');
    assert.equal(await text(p, '#lo-headline'), 'Your machine has a day job. Give it the night shift.');
    assert.equal(await text(p, '#lo-lead'), 'Lead <b data-pwn>bold</b> & more');
    assert.equal(await p.locator('#lanes img, #drawer img, #machine b b').count(), 0);
    assert.match(await text(p, '#machine'), /Your machine · box<1>/);
    assert.match(await text(p, '#machine'), /61.6|62 GB RAM · 1.8 TB free/);
    assert.match(await text(p, '#machine'), /✓ Runs Brain S locally/);
    assert.equal(await text(p, '#fine'), '501 MB now · 50 MB streams in after launch');
    assert.deepEqual(await p.locator('#fleet span').allTextContents(),
      ['4 components', '2 model lanes', '551 MB total', 'models → /var/lib/veltrane/models']);

    // Toggling. A required lane only toasts.
    const lane = (name) => p.locator('#lanes .lane', { hasText: name });
    await lane('CORE').click();
    assert.equal(await text(p, '#toast'), 'Core is the heart of the install — it always comes along.');
    const sel = () => p.evaluate(() => [...window.__installer.S.sel].sort());
    // An ungrouped component comes with its direct requires and is prefetched with them.
    await p.evaluate(() => { window.__fake.calls.length = 0; });
    await lane('PAINT').click();
    assert.deepEqual(await sel(), ['brain-s', 'chat', 'core', 'extra', 'media', 'paint']);
    assert.deepEqual(await calls(p), [['prefetch', { ids: ['paint', 'media'] }]]);
    // Unselecting the required one also unselects its dependent.
    await p.evaluate(() => { window.__fake.calls.length = 0; });
    await lane('MEDIA').click();
    assert.deepEqual(await sel(), ['brain-s', 'chat', 'core', 'extra']);
    assert.deepEqual(await calls(p), [['deselect', { id: 'media' }], ['deselect', { id: 'paint' }]]);
    // A group from its lane: off, then back to its best member.
    await lane('BRAIN S').click();
    assert.deepEqual(await sel(), ['chat', 'core', 'extra']);
    await lane('BRAIN S').click();
    assert.deepEqual(await sel(), ['brain-s', 'chat', 'core', 'extra']);
    // From the drawer another member replaces the selected one.
    await p.locator('#customize').click();
    await p.clock.runFor(600);
    // A few components are all in the document, in the drawer's order.
    assert.deepEqual(await p.locator('#drawer .item').evaluateAll((els) => els.map((el) => el.dataset.id)),
      ['core', 'media', 'chat', 'paint', 'brain-s', 'brain-l', 'extra']);
    await p.evaluate(() => { window.__fake.calls.length = 0; });
    await p.locator('#drawer .item[data-id="brain-l"]').click();
    assert.deepEqual(await sel(), ['brain-l', 'chat', 'core', 'extra']);
    assert.deepEqual(await calls(p), [['deselect', { id: 'brain-s' }], ['prefetch', { ids: ['brain-l'] }]]);
    assert.match(await text(p, '#drawer .item[data-id="brain-l"]'), /Needs more memory than this machine has \(512 GB\)/);
    assert.match(await lane('BRAIN L').innerText(), /may not fit/);
    assert.match(await text(p, '#drawer .item[data-id="chat"]'), new RegExp(literal(CHAT)));
    await p.locator('#drawer .item[data-id="brain-s"]').click();
    await p.clock.runFor(600);
    await shot(p, 'loadout-drawer');
    // Enter in the models folder field never commits; Escape closes the drawer.
    await p.locator('#models-dir').focus();
    await p.keyboard.press('Enter');
    assert.equal((await calls(p)).filter(([c]) => c === 'commit').length, 0);
    await p.keyboard.press('Escape');
    assert.equal(await p.evaluate(() => window.__installer.S.drawerOpen), false);

    // A downloaded prefetch shows on its lane.
    await tick(p, [entry('chat', 'idle', { done: MB, total: MB })]);
    assert.match(await lane('CHAT').innerText(), /downloaded ✓/);

    // Commit by Enter: the ids as chosen, no models folder.
    await p.locator('#go').focus();
    await p.keyboard.press('Enter');
    await p.clock.runFor(50);
    const commit = (await calls(p)).find(([c]) => c === 'commit');
    assert.deepEqual(commit[1], { ids: ['core', 'chat', 'extra', 'brain-s'], modelsDir: null });
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    assert.deepEqual(await p.locator('#rows .row-name').allTextContents(),
      ['Core', CHAT, 'Brain S', 'Extrabackground']);
    assert.deepEqual(await p.locator('#tabs .tab').allTextContents(), ['First night', 'Keys', 'Library']);

    // Row status by phase.
    const rowCases = [
      [entry('core', 'fetching', { done: 50 * MB, total: 200 * MB, rate: 25e6, eta: 6 }), '25% · 25.0 MB/s · 6s'],
      // While a request is being tried again, or the server sends nothing
      // (the engine's `note` says which), its message takes the place of
      // the rate and the time (as on the lane); another message beside
      // "fetching" (the component's own from before), even in the same
      // words, does not show.
      [entry('core', 'fetching', { done: 60 * MB, total: 200 * MB, rate: 0, eta: null, msg: 'retrying (2 of 5)', note: 'retrying' }),
        '30% · retrying (2 of 5)'],
      [entry('core', 'fetching', { done: 60 * MB, total: 200 * MB, rate: 1e6, eta: null, msg: 'retrying', note: 'retrying' }),
        '30% · retrying'],
      [entry('core', 'fetching', { done: 60 * MB, total: 200 * MB, rate: 1e6, eta: null, msg: 'retrying (2 of 5)' }),
        '30% · 1.0 MB/s'],
      [entry('core', 'fetching', { done: 0, total: 200 * MB, rate: 0, eta: null, msg: 'waiting for the server', note: 'waiting' }),
        '0% · waiting for the server'],
      [entry('core', 'fetching', { done: 0, total: 200 * MB, rate: 0, eta: null, msg: 'waiting for the server' }),
        '0% · 0.0 MB/s'],
      [entry('core', 'fetching', { done: 0, total: 200 * MB, rate: 0, eta: null, msg: 'waiting for the server!' }),
        '0% · 0.0 MB/s'],
      [entry('core', 'fetching', { done: 70 * MB, total: 200 * MB, rate: 25e6, eta: 6, msg: 'Queued' }), '35% · 25.0 MB/s · 6s'],
      [entry('core', 'unpacking', { done: 100 * MB, total: 200 * MB }), 'unpacking · 50%'],
      [entry('core', 'verifying', { done: 200 * MB, total: 200 * MB }), 'verifying checksum'],
      [entry('core', 'queued', { done: 200 * MB, total: 200 * MB }), 'downloaded · up next'],
      [entry('core', 'waiting', { done: 20 * MB, total: 200 * MB }), '10% · waiting'],
      [entry('extra', 'waiting', { done: 5 * MB, total: 50 * MB }), '10% · after the core'],
      [entry('extra', 'queued'), 'after the core'],
      [entry('core', 'queued'), 'queued'],
      [entry('core', 'installing', { msg: 'Unpacking Debs' }), 'unpacking debs'],
      [entry('core', 'configuring'), 'configuring'],
      [entry('core', 'done', { msg: 'Installed' }), 'online ✓'],
      [entry('core', 'done', { msg: 'Ready' }), 'ready ✓'],
      [entry('core', 'error', { msg: 'apt-get failed' }), 'apt-get failed'],
      // A download the engine says was cancelled (`stopped`) reads
      // "stopped"; the same text without it is the failure it says.
      [entry('core', 'error', { msg: 'core.deb: cancelled', stopped: true }), 'stopped · core.deb'],
      [entry('core', 'error', { msg: 'core.deb: cancelled' }), 'cancelled · core.deb'],
      [entry('core', 'error', { msg: 'core.deb: GET http://127.0.0.1:9/x: cancelled' }),
        'cancelled · core.deb: GET http://127.0.0.1:9/x'],
      [entry('core', 'error'), 'failed'],
      [entry('core', 'skipped'), 'skipped'],
    ];
    const rowStatus = (id) => p.locator(`#rows .row:nth-child(${id === 'core' ? 1 : 4}) .row-status`).innerText();
    for (const [e, want] of rowCases) {
      await tick(p, [e]);
      assert.equal(await rowStatus(e.id), want, `${e.phase} ${e.msg}`);
      if (e.stopped) await shot(p, 'install-row-stopped');
    }
    // While packages are being installed the close button says that a close
    // leaves them to finish; a model file being placed is no package.
    const closeWords = async () => [await p.locator('#win-close').getAttribute('title'),
      await p.locator('#win-close').getAttribute('aria-label')];
    const during = 'Close — the package installation under way finishes in the background';
    await tick(p, [entry('core', 'installing', { msg: 'Installing package', packagesUnderWay: true })]);
    assert.deepEqual(await closeWords(), [during, during]);
    await tick(p, [entry('core', 'configuring'), entry('chat', 'installing', { msg: 'Placing model files' })]);
    assert.deepEqual(await closeWords(), ['', 'Close']);
    await tick(p, [entry('core', 'installing', { msg: 'Installing package', packagesUnderWay: true })]);
    assert.deepEqual(await closeWords(), [during, during]);
    await tick(p, [entry('core', 'done', { msg: 'Installed' })]);
    assert.deepEqual(await closeWords(), ['', 'Close']);
    // Header, chip and core label before core-ready.
    await p.clock.fastForward(65000);
    await tick(p, [entry('core', 'fetching', { done: 100 * MB, total: 200 * MB, rate: 30e6, eta: 3 }),
      entry('chat', 'done', { done: MB, total: MB }), entry('brain-s', 'fetching', { done: 0, total: 300 * MB })],
    30e6, { done: 101 * MB, total: 501 * MB, eta: 13 });
    assert.equal(await text(p, '#in-title'), 'Ready in ~17s');
    assert.match(await text(p, '#in-sub'), /^30\.0 MB\/s · 101 MB of 501 MB · 1:0\d elapsed$/);
    // Weights: core 200 MB at 41 %, chat (1 MB) weighs 60 MB and is done, brain 300 MB at 0 → 25 %.
    assert.equal(await text(p, '#status-text'), '25% · 30.0 MB/s');
    assert.equal(await p.evaluate(() => document.getElementById('core-pct').textContent), '25%');
    assert.equal(await p.evaluate(() => document.getElementById('core-sub').textContent), 'to ready');
    await shot(p, 'install-engage');

    // Mission saved before core-ready: a chip fills the box; Enter in it never launches.
    await p.locator('#mission-chips .chip').first().click();
    await p.keyboard.press('Enter');
    await p.locator('#mission-save').click();
    await p.clock.runFor(20);
    assert.equal(await text(p, '#mission-note'), '✓ Saved — it will be queued the moment the runtime wakes.');
    assert.deepEqual((await calls(p)).find(([c]) => c === 'save_mission')[1], { text: 'Rank the models', window: 'quiet' });
    // A picker that fails shows its error in the pane (more in the library test).
    await p.locator('#tabs .tab', { hasText: 'Library' }).click();
    await p.locator('#add-agents').click();
    await p.clock.runFor(20);
    assert.equal(await text(p, '#agents-note'), '✗ portal gone');

    // Core ready with the background extra pending: the ready card.
    await tick(p, [entry('core', 'done', { done: 200 * MB, total: 200 * MB }), entry('chat', 'done', { done: MB, total: MB }),
      entry('brain-s', 'done', { done: 300 * MB, total: 300 * MB }),
      entry('extra', 'fetching', { done: 10 * MB, total: 50 * MB, rate: 4e6, eta: 10 })], 4e6);
    await emit(p, 'milestone', { kind: 'core-ready', ok: true, failed: [] });
    await emit(p, 'milestone', { kind: 'mission-queued', window: 'quiet', jobId: 'job-7', estimatedStart: '02:00' });
    await p.clock.runFor(900);
    assert.equal(await text(p, '#ready-title'), 'Orvalis is ready.');
    assert.match(await text(p, '#ready-text'), new RegExp(`^Core installed in 1:0\\d — ${literal(CHAT)} is loaded and answering\\.$`));
    assert.equal(await text(p, '#ready-mission'), '✓ First night queued · job-7 — starts 02:00');
    assert.equal(await text(p, '#mission-note'), '✓ First night queued · job-7 — starts 02:00');
    assert.equal(await text(p, '#ready-bg'), 'Extra keeps streaming — 40 MB left · ~10s');
    assert.equal(await text(p, '#in-title'), 'Orvalis is ready');
    assert.equal(await text(p, '#in-sub'), 'background · Extra 16% · ~10s · 4.0 MB/s');
    assert.equal(await p.evaluate(() => document.getElementById('core-sub').textContent), 'everything');
    assert.equal(await text(p, '#ready-launch'), 'Open Orvalis');
    await shot(p, 'ready-card');

    // Launch by Enter on the ready card: the pill.
    await p.locator('body').focus();
    await p.evaluate(() => document.activeElement && document.activeElement.blur());
    await p.keyboard.press('Enter');
    await p.clock.runFor(50);
    assert.equal(await text(p, '#toast'), 'Opening Orvalis…');
    const tail = (await calls(p)).slice(-2);
    assert.deepEqual(tail, [['launch', {}], ['set_mini', { on: true }]]);
    assert.equal(await p.evaluate(() => document.body.classList.contains('mini')), true);
    await p.setViewportSize({ width: 400, height: 104 });
    await p.clock.runFor(600);
    assert.equal(await text(p, '#mini-title'), 'Finishing Extra');
    await shot(p, 'corner-pill');
    // A second launch before all-done is ignored.
    await p.evaluate(() => document.getElementById('ready-launch').click());
    assert.equal((await calls(p)).filter(([c]) => c === 'launch').length, 1);

    // all-done after a launch: close 4.5 s later, never the done act.
    await emit(p, 'milestone', { kind: 'all-done', ok: true, failed: [] });
    await p.clock.fastForward(4400);
    assert.equal((await calls(p)).filter(([c]) => c === 'plugin:window|close').length, 0);
    await p.clock.fastForward(200);
    assert.equal((await calls(p)).filter(([c]) => c === 'plugin:window|close').length, 1);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    await finish(p, errors, context);
  });

  test('a failed commit re-enables the button; without pending background no ready card, then the done act', async () => {
    // The background extra is no default here: the engine does not recommend it.
    const boot = engineFixtures({ ...MANIFEST, components: MANIFEST.components.map((c) => (c.id === 'extra' ? { ...c, default: false } : c)) }).boot;
    assert.equal(boot.components.find((c) => c.id === 'extra').recommended, false);
    const { context, page: p, errors } = await openPage({ boot, reject: { commitOnce: true } });
    await toLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.equal(await p.locator('#go').isDisabled(), false);
    assert.equal(await text(p, '#toast'), 'commit refused: disk full');
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'loadout');
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    const done = ['core', 'chat', 'brain-s'].map((id) => {
      const size = MANIFEST.components.find((c) => c.id === id).artifacts[0].size;
      return entry(id, id === 'chat' ? 'error' : 'done', { done: size, total: size, msg: id === 'chat' ? 'bad checksum' : '' });
    });
    await emit(p, 'phase', { id: 'chat', phase: 'error', msg: 'bad checksum' });
    await p.clock.runFor(30);
    assert.equal(await text(p, '#toast'), `${CHAT}: bad checksum`);
    await tick(p, done);
    await emit(p, 'milestone', { kind: 'core-ready', ok: false, failed: ['chat'] });
    await p.clock.runFor(50);
    assert.equal(await p.locator('#ready').isVisible(), false);
    await emit(p, 'milestone', { kind: 'all-done', ok: false, failed: ['chat'] });
    await p.clock.runFor(850);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    await p.clock.runFor(1000);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'done');
    // One of three failed: the done act says so, not that all lanes are online.
    assert.equal(await text(p, '#done-eyebrow'), '2 of 3 components online');
    assert.equal(await text(p, '#done-headline'), "1 of 3 components didn't install.");
    assert.deepEqual(await p.locator('#stats span').allTextContents(), ['total time', 'components online', 'in place', 'failed']);
    assert.equal(await p.locator('#stats b').nth(1).innerText(), '2');
    assert.equal(await p.locator('#stats b').nth(3).innerText(), '1');
    assert.equal(await text(p, '#done-fine'),
      `${CHAT} failed — run setup again to retry; everything else is kept.`);
    assert.equal(await p.locator('#done-models').isVisible(), true);
    assert.equal(await text(p, '#in-title'), '1 component failed');
    assert.equal(await text(p, '#status-text'), '1 failed');
    // The required core is in place: launching is still the main action.
    assert.equal(await p.locator('#done-launch.primary').isVisible(), true);
    await p.clock.runFor(700);
    assert.equal(await p.evaluate(() => document.activeElement.id), 'done-launch');
    await shot(p, 'done');
    // Launch from the done act: close 1.6 s later.
    await p.locator('#done-launch').click();
    await p.clock.fastForward(1650);
    assert.equal((await calls(p)).filter(([c]) => c === 'plugin:window|close').length, 1);
    await finish(p, errors, context);
  });

  test('the injection watch sees markup that reaches the document by any route', async () => {
    const { context, page: p } = await openPage();
    await jumpToLoadout(p);
    const seen = await p.evaluate(async () => {
      const routes = {
        innerHTML: (el) => { el.innerHTML = '<img src=x onerror="window.__pwned=1">'; },
        insertAdjacentHTML: (el) => el.insertAdjacentHTML('beforeend', '<b data-pwn>x</b>'),
        outerHTML: (el) => { el.firstElementChild.outerHTML = '<i data-pwn></i>'; },
        fragment: (el) => el.append(document.createRange().createContextualFragment('<a href="javascript:void 0">x</a>')),
        detached: (el) => { const d = document.createElement('div'); d.innerHTML = '<span onclick="1">x</span>'; el.append(d); },
        attribute: (el) => el.setAttribute('onmouseover', 'window.__pwned=1'),
      };
      const out = {};
      for (const [name, inject] of Object.entries(routes)) {
        window.__injected.length = 0;
        const el = document.createElement('p');
        el.append(document.createElement('u'));
        document.body.append(el);
        inject(el);
        // The watch's records come in a microtask queued before this one.
        await Promise.resolve();
        out[name] = window.__injected.length;
        el.remove();
      }
      return out;
    });
    for (const [route, count] of Object.entries(seen)) assert.ok(count > 0, `${route} went unseen`);
    await context.close();
  });

});

describe('failed and partly failed installs', { skip }, () => {
  test('a prefetch that failed shows as failed on its lane and in the scene, with its reason', async () => {
    const forms = engineFixtures(MANIFEST, { chat: LONG_REASON });
    const reason = forms.prefetchFailed.comps.find((c) => c.id === 'chat').msg;
    assert.equal(reason, `chat.gguf: ${LONG_REASON}`);
    const { context, page: p, errors } = await openPage({ boot: forms.boot });
    await jumpToLoadout(p);
    await p.evaluate(() => {
      const scene = window.__installer.S.scene;
      const update = scene.update.bind(scene);
      window.__sceneUpdates = [];
      scene.update = (id, patch) => { window.__sceneUpdates.push([id, { ...patch }]); update(id, patch); };
    });
    await emit(p, 'tick', forms.prefetchFailed);
    await p.clock.runFor(40);
    const lane = p.locator('#lanes .lane', { hasText: 'CHAT' });
    // Before it failed, its download was being tried again: the lane said so.
    const retrying = forms.prefetchFailed.comps.map((c) => (c.id === 'chat'
      ? { ...c, phase: 'fetching', msg: 'retrying (3 of 5)', note: 'retrying', done: 0, rate: 0, eta: null } : c));
    await emit(p, 'tick', { ...forms.prefetchFailed, comps: retrying });
    await p.clock.runFor(40);
    assert.equal(await lane.locator('.lane-meta').innerText(), '0% · retry 3 of 5');
    await emit(p, 'tick', forms.prefetchFailed);
    await p.clock.runFor(40);
    // The reason first, then the file it is about.
    assert.match(await lane.locator('.lane-meta').innerText(), /^failed · checksum mismatch for chat\.gguf \(expected .+\) · chat\.gguf$/);
    assert.equal(await lane.getAttribute('title'), reason);
    const phases = (await p.evaluate(() => window.__sceneUpdates)).filter(([id, u]) => id === 'c:chat' && u.phase);
    assert.equal(phases.at(-1)[1].phase, 'error');
    // The label keeps its one line and its width.
    const box = await lane.boundingBox();
    assert.ok(box.height < 34 && box.width < 200, JSON.stringify(box));
    await p.clock.runFor(600);
    await shot(p, 'loadout-prefetch-failed');
    await finish(p, errors, context);
  });

  test('a lane that waits on its download says why in words that fit its label', async () => {
    const forms = engineFixtures(MANIFEST);
    const { context, page: p, errors } = await openPage({ boot: forms.boot });
    await jumpToLoadout(p);
    const lane = p.locator('#lanes .lane', { hasText: 'CHAT' });
    const meta = lane.locator('.lane-meta');
    const fetching = (msg, note, done) => forms.prefetchFailed.comps.map((c) => (c.id === 'chat'
      ? { ...c, phase: 'fetching', msg, ...(note ? { note } : {}), done, total: 1000, rate: 0, eta: null } : c));
    const rows = [
      ['the fourth retry', 'retrying (4 of 5)', 'retrying', 0, '0% · retry 4 of 5'],
      ['the last retry, nearly done', 'retrying (5 of 5)', 'retrying', 999, '99% · retry 5 of 5'],
      ['a retry not counted yet', 'retrying', 'retrying', 250, '25% · retrying'],
      ['a silent server', 'waiting for the server', 'waiting', 250, '25% · server silent'],
      ['a silent server, nearly done', 'waiting for the server', 'waiting', 999, '99% · server silent'],
      // The note, not its words, says which it is.
      ['a silent server in other words', 'no byte for a while', 'waiting', 250, '25% · server silent'],
      // The words without the engine's note are no note.
      ['the words of a silent server alone', 'waiting for the server', null, 250, '25% · 0.0 MB/s'],
      ['the words of a retry alone', 'retrying (4 of 5)', null, 250, '25% · 0.0 MB/s'],
    ];
    for (const [name, msg, note, done, shown] of rows) {
      await emit(p, 'tick', { ...forms.prefetchFailed, comps: fetching(msg, note, done) });
      await p.clock.runFor(40);
      assert.equal(await meta.innerText(), shown, name);
      // Whole: the text stays inside the label's fixed width.
      assert.equal(await meta.evaluate((el) => el.scrollWidth <= el.clientWidth), true, name);
      if (msg !== 'retrying' && note) await shot(p, `loadout-lane-${msg.replace(/\W+/g, '-')}-${done}`);
    }
    // A download the engine says was cancelled (`stopped`) reads "stopped";
    // the same text without it is the failure it says.
    const failed = (extra) => forms.prefetchFailed.comps.map((c) => (c.id === 'chat'
      ? { ...c, phase: 'error', msg: 'chat.gguf: cancelled', ...extra } : c));
    for (const [name, extra, shown] of [['a cancel', { stopped: true }, 'stopped · chat.gguf'],
      ['a failure in the same words', {}, 'failed · cancelled · chat.gguf'],
      ['a failure in the same words, not quite a cancel', { stopped: 'true' }, 'failed · cancelled · chat.gguf']]) {
      await emit(p, 'tick', { ...forms.prefetchFailed, comps: failed(extra) });
      await p.clock.runFor(40);
      assert.equal(await meta.innerText(), shown, name);
      assert.equal(await lane.getAttribute('title'), extra.stopped === true ? 'chat.gguf: stopped' : 'chat.gguf: cancelled', name);
      if (extra.stopped === true) await shot(p, 'loadout-lane-stopped');
    }
    await finish(p, errors, context);
  });

  test('a partly failed install: rows keep their layout with the reason cut and readable in full; the done act counts the failure', async () => {
    const forms = engineFixtures(MANIFEST, { chat: LONG_REASON });
    const reason = forms.finished.comps.find((c) => c.id === 'chat').msg;
    const { context, page: p, errors } = await openPage({ boot: forms.boot });
    await jumpToLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    await emit(p, 'phase', { id: 'chat', phase: 'error', msg: reason });
    await emit(p, 'tick', forms.finished);
    await p.clock.runFor(40);

    // Every row one line high, inside the column; the reason ends in an
    // ellipsis and is the row's title.
    const rows = await p.locator('#rows .row').evaluateAll((els) => els.map((row) => {
      const name = row.querySelector('.row-name');
      const status = row.querySelector('.row-status');
      const r = row.getBoundingClientRect();
      return { h: r.height, right: r.right, nameH: name.getBoundingClientRect().height,
               statusRight: status.getBoundingClientRect().right, cut: status.scrollWidth > status.clientWidth,
               title: status.title, text: status.textContent };
    }));
    const chatRow = rows[1];
    assert.equal(chatRow.title, reason);
    assert.equal(chatRow.text, `${LONG_REASON} · chat.gguf`);
    assert.equal(chatRow.cut, true);
    for (const r of rows) {
      assert.ok(Math.abs(r.h - rows[0].h) < 1, `row heights ${rows.map((x) => x.h)}`);
      assert.ok(r.nameH < 20, `a name wraps: ${r.nameH}`);
      assert.ok(r.statusRight <= r.right + 0.5, 'a status runs out of its row');
    }
    await p.clock.runFor(400);
    await shot(p, 'install-long-reasons');
    // The row opens to show the whole reason, and closes again.
    const row = p.locator('#rows .row').nth(1);
    await row.click();
    assert.equal(await row.locator('.row-why').isVisible(), true);
    assert.equal(await row.locator('.row-why').innerText(), `${LONG_REASON} · chat.gguf`);
    assert.equal(await row.getAttribute('aria-expanded'), 'true');
    await shot(p, 'install-long-reasons-open');
    await row.focus();
    await p.keyboard.press('Enter');
    assert.equal(await row.locator('.row-why').isVisible(), false);
    assert.equal((await calls(p)).filter(([c]) => c === 'launch').length, 0);

    for (const m of forms.milestones) await emit(p, 'milestone', m);
    await p.clock.runFor(1000);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'done');
    assert.equal(await text(p, '#done-eyebrow'), '3 of 4 components online');
    assert.equal(await text(p, '#done-headline'), "1 of 4 components didn't install.");
    assert.deepEqual((await p.locator('#stats b').allTextContents()).slice(1), ['3', '550 MB', '1']);
    assert.deepEqual(await p.locator('#done-failed .reason').allTextContents(), [`${CHAT} — ${LONG_REASON} · chat.gguf`]);
    assert.equal(await p.locator('#done-failed .reason').getAttribute('title'), `${CHAT} — ${reason}`);
    // The words of a mismatch without the engine's cause (and its digest is
    // not one): no file is said to be deleted.
    assert.equal(await text(p, '#done-fine'), `${CHAT} failed — run setup again to retry; everything else is kept.`);
    assert.equal(await text(p, '#in-title'), '1 component failed');
    assert.equal(await text(p, '#status-text'), '1 failed');
    assert.equal(await text(p, '#core-sub'), '1 failed');
    assert.notEqual(await text(p, '#core-pct'), '100%');
    assert.equal(await p.locator('#done-launch.primary').isVisible(), true);
    await p.clock.runFor(700);
    await shot(p, 'done-partly-failed');
    await finish(p, errors, context);
  });

  test('a failed component and one skipped because it needs it: every place counts both', async () => {
    // Extra (background) needs Chat (core); Chat fails, so Extra is skipped.
    const manifest = { ...MANIFEST, components: MANIFEST.components.map((c) => (c.id === 'extra' ? { ...c, requires: ['chat'] } : c)) };
    const forms = engineFixtures(manifest, { chat: 'HTTP 404' });
    const phases = Object.fromEntries(forms.finished.comps.map((c) => [c.id, [c.phase, c.msg]]));
    assert.deepEqual(phases.extra, ['skipped', `Needs ${CHAT}`]);
    assert.equal(phases.chat[0], 'error');
    const { context, page: p, errors } = await openPage({ boot: forms.boot });
    await jumpToLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    await emit(p, 'tick', forms.finished);
    await p.clock.runFor(40);
    await emit(p, 'milestone', forms.milestones[0]);
    await p.clock.runFor(40);
    await emit(p, 'milestone', forms.milestones[1]);
    await p.clock.runFor(40);

    // The install screen's header, chip, core label and corner pill.
    assert.equal(await text(p, '#in-title'), '2 components failed');
    assert.equal(await text(p, '#status-text'), '2 failed');
    assert.equal(await text(p, '#core-sub'), '2 failed');
    assert.notEqual(await text(p, '#core-pct'), '100%');
    assert.equal(await text(p, '#mini-title'), "2 components didn't install");
    assert.equal(await p.locator('#status-chip.bad').count(), 1);
    await shot(p, 'install-failed-and-skipped');

    // The done act: the same two, each with its reason.
    await p.clock.runFor(1000);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'done');
    assert.equal(await text(p, '#done-eyebrow'), '2 of 4 components online');
    assert.equal(await text(p, '#done-headline'), "2 of 4 components didn't install.");
    assert.equal(await p.locator('#stats b').nth(1).innerText(), '2');
    assert.equal(await p.locator('#stats b').nth(3).innerText(), '2');
    assert.deepEqual(await p.locator('#done-failed .reason').allTextContents(),
      [`${CHAT} — HTTP 404 · chat.gguf`, `Extra — Needs ${CHAT}`]);
    assert.equal(await text(p, '#done-fine'), `${CHAT}, Extra failed — run setup again to retry; everything else is kept.`);
    await p.clock.runFor(700);
    await shot(p, 'done-failed-and-skipped');
    await finish(p, errors, context);
  });

  test('the ready card and the header say alike how the core came out', async () => {
    const gone = 'GET http://127.0.0.1:9/feed/DGX/x: Could not connect to server';
    const rows = [
      { what: 'all ok', fail: [], card: 'Orvalis is ready.', header: 'Orvalis is ready' },
      { what: 'some failed', fail: ['chat'], card: 'Ready, with a hiccup.', header: 'Ready, with a hiccup' },
      { what: 'core failed', fail: ['core', 'chat', 'brain-s'], card: "The core didn't install.", header: "The core didn't install" },
      { what: 'nothing installed', fail: ['core', 'chat', 'brain-s', 'extra'], card: "The core didn't install.",
        header: "The core didn't install", done: 'Nothing was installed' },
    ];
    for (const row of rows) {
      const forms = engineFixtures(MANIFEST, Object.fromEntries(row.fail.map((id) => [id, gone])));
      const { context, page: p, errors } = await openPage({ boot: forms.boot });
      await jumpToLoadout(p);
      await p.locator('#go').click();
      await p.clock.runFor(50);
      // The core settled, the background extra still coming: the ready card.
      const comps = forms.finished.comps.map((c) => (c.id === 'extra' ? { ...c, phase: 'fetching', msg: '' } : c));
      await emit(p, 'tick', { ...forms.finished, comps });
      await p.clock.runFor(40);
      await emit(p, 'milestone', forms.milestones[0]);
      await p.clock.runFor(900);
      assert.equal(await p.locator('#ready').isVisible(), true, row.what);
      assert.equal(await text(p, '#ready-title'), row.card, row.what);
      assert.equal(await text(p, '#in-title'), row.header, row.what);
      await shot(p, `ready-card-${row.what.replace(/ /g, '-')}`);
      if (row.done) {
        await emit(p, 'tick', forms.finished);
        await emit(p, 'milestone', forms.milestones[1]);
        await p.clock.runFor(1000);
        assert.equal(await text(p, '#in-title'), row.done, row.what);
        assert.equal(await text(p, '#done-eyebrow'), row.done, row.what);
      }
      await finish(p, errors, context);
    }
  });

  test('a wholly failed install: nothing claims success and the main button closes', async () => {
    const fail = Object.fromEntries(['core', 'chat', 'brain-s', 'extra'].map((id) => [id, 'GET http://127.0.0.1:9/feed/DGX/x: Could not connect to server']));
    const forms = engineFixtures(MANIFEST, fail);
    assert.deepEqual(forms.milestones.map((m) => [m.kind, m.ok, m.failed.length]), [['core-ready', false, 4], ['all-done', false, 4]]);
    const { context, page: p, errors } = await openPage({ boot: forms.boot });
    await jumpToLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    await emit(p, 'tick', forms.finished);
    await p.clock.runFor(40);
    await emit(p, 'milestone', forms.milestones[0]);
    await p.clock.runFor(40);
    assert.notEqual(await text(p, '#in-title'), 'Orvalis is ready');
    assert.equal(await text(p, '#in-title'), "The core didn't install");
    await emit(p, 'milestone', forms.milestones[1]);
    await p.clock.runFor(1000);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'done');
    assert.equal(await text(p, '#done-eyebrow'), 'Nothing was installed');
    assert.equal(await text(p, '#done-headline'), "4 of 4 components didn't install.");
    assert.equal(await p.locator('#stats b').nth(1).innerText(), '0');
    assert.equal(await p.locator('#done-failed .reason').count(), 4);
    assert.equal(await text(p, '#in-title'), 'Nothing was installed');
    assert.equal(await text(p, '#core-pct'), '0%');
    assert.equal(await text(p, '#core-sub'), '4 failed');
    assert.equal(await p.locator('#done-launch').isVisible(), false);
    assert.equal(await p.locator('#done-close.primary').isVisible(), true);
    await p.clock.runFor(700);
    assert.equal(await p.evaluate(() => document.activeElement.id), 'done-close');
    await shot(p, 'done-wholly-failed');
    await p.keyboard.press('Enter');
    await p.clock.runFor(50);
    assert.equal((await calls(p)).filter(([c]) => c === 'launch').length, 0);
    assert.equal((await calls(p)).filter(([c]) => c === 'plugin:window|close').length, 1);
    await finish(p, errors, context);
  });

});

describe('limits, a failing boot and the library pane', { skip }, () => {
  test('beyond 4,096 components the page stops with a clear message; at 4,096 the ring shows 64 lanes', async () => {
    const atTheCap = engineFixtures(many(4096)).boot;
    {
      // The engine reads no longer manifest (it keeps its built-in one in
      // place of a longer live one), but the page's other backends read the
      // manifest themselves: the page holds every backend to the cap. One
      // component more than the engine's answer at the cap:
      const beyond = structuredClone(atTheCap);
      beyond.manifest.components.push({ ...beyond.manifest.components.at(-1), id: 'one-more' });
      beyond.components.push({ ...beyond.components.at(-1), id: 'one-more' });
      const { context, page: p, errors } = await openPage({ boot: beyond });
      await p.clock.runFor(300);
      assert.equal(await text(p, '#toast'),
        "Setup couldn't start: this manifest lists 4097 components; this installer takes at most 4096.");
      assert.deepEqual((await calls(p)).map(([c]) => c), ['boot']);
      await finish(p, errors, context);
    }
    const { context, page: p, errors } = await openPage({ boot: atTheCap });
    await jumpToLoadout(p);
    assert.equal(await p.locator('#lanes .lane').count(), 64);
    assert.deepEqual(await p.locator('#fleet span').allTextContents(),
      ['4 components', '3 model lanes', '203 MB total', 'models → /var/lib/veltrane/models', '+4032 more lanes in Customize']);
    await p.locator('#customize').click();
    await p.clock.runFor(600);
    // Every one of them is in the drawer's list (more in the suite below).
    assert.equal(await p.locator('#drawer [role="listitem"]').first().getAttribute('aria-setsize'), '4096');
    await finish(p, errors, context);
  });

  test('a failing boot stops the page with its message', async () => {
    const { context, page: p, errors } = await openPage({ reject: { boot: 'no engine <here>' } });
    await p.clock.runFor(300);
    assert.equal(await text(p, '#toast'), "Setup couldn't start: no engine <here>");
    await p.clock.fastForward(5200);
    assert.equal(await p.locator('#toast.show').count(), 1);
    await finish(p, errors, context);
  });

  test('the library pane shows every import failure, where the operator is looking', async () => {
    const { context, page: p, errors } = await openPage();
    await toLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    await p.locator('#tabs .tab', { hasText: 'Library' }).click();
    const note = (id) => p.locator(`#${id}-note`);
    const state = async (id) => ({
      text: await note(id).evaluate((el) => el.textContent),
      title: await note(id).evaluate((el) => el.title),
      failed: await note(id).evaluate((el) => el.classList.contains('fail')),
      color: await note(id).evaluate((el) => getComputedStyle(el).color),
    });
    const RED = 'rgb(212, 87, 107)';

    // The picker fails: its error in the pane and as a toast.
    await p.locator('#add-skills').click();
    await p.clock.runFor(20);
    assert.deepEqual(await state('skills'), { text: '✗ portal gone', title: 'portal gone', failed: true, color: RED });
    assert.equal(await text(p, '#toast'), 'portal gone');

    // The import is refused: a long text is cut in the pane and whole in its
    // title; the toast carries it too.
    const home = `/home/${'a'.repeat(150)}`;
    const refusal = `import refused: ${home} contains the destination ${home}/.claude/skills/${'a'.repeat(150)}`;
    await p.evaluate((t) => { window.__fake.pick = ['/home/x']; window.__fake.importError = t; }, refusal);
    await p.locator('#add-skills').click();
    await p.clock.runFor(20);
    const cut = await state('skills');
    assert.equal(cut.failed, true);
    assert.equal(cut.title, refusal);
    assert.ok(cut.text.startsWith(`✗ import refused: ${home.slice(0, 100)}`), cut.text);
    assert.ok(cut.text.endsWith('…') && cut.text.length <= 242, cut.text);
    assert.equal(await text(p, '#toast'), cut.text.slice(2));
    assert.deepEqual((await calls(p)).filter(([c]) => c === 'import_skills').at(-1), ['import_skills', { sources: ['/home/x'] }]);
    // The long text wraps inside its box: the agents box stays in the card.
    const card = await p.locator('#engage').boundingBox();
    const agents = await p.locator('#add-agents').boundingBox();
    assert.ok(agents.x + agents.width <= card.x + card.width, `${JSON.stringify(agents)} ${JSON.stringify(card)}`);
    await p.locator('#engage').screenshot({ path: path.join(artifacts, 'library-import-failed.png'), animations: 'disabled' });
    assert.equal(await text(p, '#tabs .tab[data-tab="library"]'), 'Library');

    // While an import runs the pane says so; its answer replaces the failure.
    await p.evaluate(() => { window.__fake.importError = null; window.__fake.importHeld = true; });
    await p.locator('#add-skills').click();
    await p.clock.runFor(20);
    assert.deepEqual(await state('skills'), { text: 'importing…', title: '', failed: false, color: 'rgb(159, 224, 179)' });
    await p.evaluate(() => { window.__fake.importHeld = false; window.__fake.release(['a (2 file(s))', 'b (1 file(s))']); });
    await p.clock.runFor(20);
    assert.deepEqual(await state('skills'), { text: '✓ 2 imported', title: '', failed: false, color: 'rgb(159, 224, 179)' });
    assert.equal(await text(p, '#tabs .tab[data-tab="library"]'), 'Library ✓');

    // A failure after a success shows again; a cancelled picker changes nothing.
    await p.evaluate(() => { window.__fake.importError = 'walk: /gone: No such file or directory (os error 2); imported before it: a (2 file(s))'; });
    await p.locator('#add-agents').click();
    await p.clock.runFor(20);
    assert.equal((await state('agents')).text, '✗ walk: /gone: No such file or directory (os error 2); imported before it: a (2 file(s))');
    assert.equal((await state('skills')).text, '✓ 2 imported');
    await p.evaluate(() => { window.__fake.pick = null; });
    await p.locator('#add-agents').click();
    await p.clock.runFor(20);
    assert.equal((await state('agents')).failed, true);
    assert.equal((await calls(p)).filter(([c]) => c === 'import_agents').length, 1);
    await finish(p, errors, context);
  });

});

describe('the narrow window and the mock flow', { skip }, () => {
  test('below 1060 px the free area starts at 444 px and the column is 380 px wide; the formats', async () => {
    const { context, page: p, errors } = await openPage({ viewport: { width: 1000, height: 640 } });
    await toLoadout(p);
    assert.equal(await p.evaluate(() => window.__installer.colLeft()), 444);
    assert.equal(await p.locator('#loadout .column').evaluate((el) => el.getBoundingClientRect().width), 380);
    const table = [
      ['size', 0, '0 MB'], ['size', 1, '1 KB'], ['size', 999499, '999 KB'], ['size', 1e6, '1 MB'],
      ['size', 999e6, '999 MB'], ['size', 1.25e9, '1.3 GB'], ['size', 9.94e9, '9.9 GB'], ['size', 12.6e9, '13 GB'],
      ['rate', 0, '0.0 MB/s'], ['rate', 2.45e6, '2.5 MB/s'], ['rate', 99.9e6, '99.9 MB/s'], ['rate', 123.4e6, '123 MB/s'],
      ['eta', null, ''], ['eta', Infinity, ''], ['eta', 0.2, '1s'], ['eta', 42.4, '42s'], ['eta', 62, '1m 00s'],
      ['eta', 64, '1m 05s'], ['eta', 3599, '60m 00s'], ['eta', 3660, '1h 1m'], ['eta', 7170, '2h 0m'],
      ['clock', 0, '0:00'], ['clock', 65999, '1:05'], ['clock', 3600000, '60:00'],
      ['free', null, '—'], ['free', 999.4, '999 GB'], ['free', 1834.2, '1.8 TB'],
    ];
    const got = await p.evaluate((rows) => rows.map(([f, v]) => window.__installer.formats[f](v)), table);
    assert.deepEqual(got, table.map((r) => r[2]));
    await finish(p, errors, context);
  });

  test('the mock flow reaches the done act', async () => {
    const context = await newDesktopContext(browser, { reducedMotion: 'reduce', viewport: { width: 940, height: 620 } });
    const files = {};
    for (const f of ['index.html', ...INSTALLER_SCRIPTS, 'styles.css']) files[`/installer/ui/${f}`] = path.join(UI, f);
    for (const f of FONTS) files[`/installer/ui/fonts/${f}`] = { body: readFileSync(path.join(UI, 'fonts', f)), contentType: 'font/woff2' };
    files['/installer/ui/fonts/InterTight-500-latin.woff2'] = files['/installer/ui/fonts/InterTight-400-latin.woff2'];
    files['/platforms/dgx/manifest.json'] = path.join(REPO_ROOT, 'platforms', 'dgx', 'manifest.json');
    await servePage(context, files, { origin: ORIGIN });
    const p = await context.newPage();
    const errors = watchConsole(p);
    await p.clock.install({ time: 0 });
    await p.goto(`${ORIGIN}/installer/ui/index.html?platform=dgx&autoplay&speed=4000`);
    let act = '';
    for (let i = 0; i < 80 && act !== 'done'; i += 1) {
      await p.clock.runFor(2000);
      act = await p.evaluate(() => window.__installer && window.__installer.S.act);
    }
    assert.equal(act, 'done');
    assert.equal(await text(p, '#done-headline'), 'The fleet is awake.');
    errors.check();
    await context.close();
  });
});

// The done act's fine line says what is on disk after each outcome: a file
// that fails its checksum is deleted; a failed or cancelled transfer keeps
// what it received for a later run to resume, and a component that failed
// after its download keeps its file. What it says comes from the engine's
// cause of each failure, never from its words.
const FILES = { core: 'core.deb', chat: 'chat.gguf', 'brain-s': 'bs.gguf', extra: 'extra.zip' };
// The downloader's reasons (its own texts) with the engine's cause: a
// checksum mismatch, a file longer than it should be (deleted) or shorter
// (kept), a server out of reach, a cancel, and what needs mending first.
const MODELS_AT = '/srv/models/.installer';
const LONG_MODELS = '/home/operator/Documents/a-rather-long-folder-for-the-models/on-the-second-disk/Veltrane/installer-models';
const LONG_CACHE = '/home/operator/.cache/Veltrane/installer/downloadsofthismachine/DGX';
const LOCK = `${MODELS_AT}/.veltrane-installer.lock`;
const REASONS = {
  checksum: (file) => [`checksum mismatch for ${file} (expected ${'7'.repeat(64)}, got ${'1'.repeat(64)})`, { kind: 'checksum' }],
  longer: () => ['size mismatch: got 1000001 bytes, expected 1000000', { kind: 'too-long' }],
  shorter: () => ['size mismatch: got 999999 bytes, expected 1000000'],
  unreachable: () => ['GET http://127.0.0.1:9/feed/DGX/x: Could not connect to server'],
  cancelled: () => ['cancelled'],
  full: () => ['write: No space left on device (os error 28)', { kind: 'disk-full', path: MODELS_AT }],
  quota: (file) => [`preallocate /q/${file}.part: Disk quota exceeded (os error 122)`, { kind: 'disk-full', path: '/q' }],
  readOnly: () => ['mkdir /ro/DGX: Read-only file system (os error 30)', { kind: 'not-writable', path: '/ro' }],
  denied: (file) => [`create /d/x: y/${file}.part: Permission denied (os error 13)`,
    { kind: 'not-writable', path: `/d/x: y/${file}.part` }],
  noResume: () => ['the server does not resume and the link drops: 6 attempts in a row started again from byte 0 ' +
    'and none got past byte 4095; the last: read http://127.0.0.1:9/feed/DGX/x: Connection reset by peer', { kind: 'no-resume' }],
  loop: () => ['GET http://127.0.0.1:9/feed/DGX/x: Maximum (10) redirects followed', { kind: 'redirects' }],
  sizes: (file) => [`checksum mismatch for ${file} (expected ${'7'.repeat(64)}, got ${'1'.repeat(64)}); ` +
    "the server's file is 40000 bytes, the manifest says 30000", { kind: 'sizes-disagree' }],
  otherError: () => ['write: Input/output error (os error 5)'],
  saidByServer: () => ['GET http://127.0.0.1:9/feed/DGX/x: HTTP 507 (os error 28)'],
  notADownloadStep: () => ['copy to /opt/x: No space left on device (os error 28)'],
  // The same words as `full`, without the engine's cause.
  fullWordsOnly: () => ['write: No space left on device (os error 28)'],
  // A model placed into a read-only models folder: the install step's
  // failure (see the row's change).
  storeReadOnly: () => ['create /srv/models/chat.gguf.part: Read-only file system (os error 30)',
    { kind: 'not-writable', path: '/srv/models' }],
  taken: () => [`another installer is downloading into ${MODELS_AT} (pid 4242)`,
    { kind: 'folder-taken', path: MODELS_AT, pid: 4242 }],
  takenUnnamed: () => [`another installer is downloading into ${MODELS_AT}`, { kind: 'folder-taken', path: MODELS_AT }],
  takenByAnother: () => [`another installer is downloading into ${MODELS_AT} (pid 4243)`,
    { kind: 'folder-taken', path: MODELS_AT, pid: 4243 }],
  // The pid's bound: the largest process id, and one past it (no process).
  takenPidMax: () => [`another installer is downloading into ${MODELS_AT} (pid 2147483647)`,
    { kind: 'folder-taken', path: MODELS_AT, pid: 2147483647 }],
  takenPastPidMax: () => [`another installer is downloading into ${MODELS_AT} (pid 2147483648)`,
    { kind: 'folder-taken', path: MODELS_AT, pid: 2147483648 }],
  takenPidZero: () => [`another installer is downloading into ${MODELS_AT} (pid 0)`,
    { kind: 'folder-taken', path: MODELS_AT, pid: 0 }],
  // A full disk whose cause names no folder.
  fullNoFolder: () => ['write: No space left on device (os error 28)', { kind: 'disk-full' }],
  inTheWay: () => [`open ${LOCK}: not a regular file`, { kind: 'in-the-way', path: LOCK }],
  lockOfAnother: () => [`open ${LOCK}: Permission denied (os error 13)`, { kind: 'lock-unreadable', path: LOCK, owner: 'root' }],
  // The same faults in folders with long names.
  longReadOnly: (file) => [`create ${LONG_MODELS}/${file}.part: Read-only file system (os error 30)`,
    { kind: 'not-writable', path: LONG_MODELS }],
  longFull: (file) => [`preallocate ${LONG_CACHE}/${file}.part: No space left on device (os error 28)`,
    { kind: 'disk-full', path: LONG_CACHE }],
};
const all = (why) => Object.fromEntries(Object.keys(FILES).map((id) => [id, why]));

// The mends a face's last words name, each without the face's own "then …":
// what to mend first (`tail` ends each) and what only a server can mend
// (": try later"), in the order said. What the face says another run does,
// and what stays on disk, are its own words.
function mendsSaid(line, tail) {
  const body = line.slice(line.indexOf(' — ') + 3);
  return body.split('; ').flatMap((clause) => {
    if (clause.endsWith(tail)) return [clause.slice(0, -tail.length)];
    return /: try later/.test(clause) ? [clause] : [];
  });
}

// The done act of an install whose components failed as `row.fail` says:
// its fine line, checked against `row.fine`; a screenshot as `done-kept-…`.
// The terminal, fed the same failures, names the same mends as the page.
async function doneOfFailures(row, { viewport } = {}) {
  const fail = {};
  const causes = {};
  for (const [id, why] of Object.entries(row.fail)) {
    const [reason, cause] = REASONS[why](FILES[id]);
    fail[id] = reason;
    if (cause) causes[id] = cause;
  }
  const forms = engineFixtures(MANIFEST, fail, { causes, stopped: row.stopped });
  // What the writer cannot make: a failure of the install step (its text
  // names no file first), mends of a form the engine does not write.
  for (const [id, change] of Object.entries(row.change || {})) {
    Object.assign(forms.finished.comps.find((c) => c.id === id), change);
  }
  if (row.mends !== undefined) forms.finished.mends = row.mends;
  const { context, page: p, errors } = await openPage({ boot: forms.boot, viewport });
  await jumpToLoadout(p);
  await p.locator('#go').click();
  await p.clock.runFor(50);
  await emit(p, 'tick', forms.finished);
  await p.clock.runFor(40);
  for (const m of forms.milestones) await emit(p, 'milestone', m);
  await p.clock.runFor(1000);
  assert.equal(await p.evaluate(() => window.__installer.S.act), 'done');
  const fine = await text(p, '#done-fine');
  if (row.fine !== undefined) {
    assert.equal(fine, typeof row.fine === 'function' ? row.fine(forms.boot.dirs.cache) : row.fine);
  }
  if (row.mends === undefined) {
    assert.deepEqual(mendsSaid(fine, ' then run setup again'), mendsSaid(forms.terminal, ' then rerun'),
      `the page: ${fine}\nthe terminal: ${forms.terminal}`);
  }
  await p.clock.runFor(700);
  await shot(p, `done-kept-${row.what.replace(/[ ,']+/g, '-')}${viewport ? `-${viewport.width}` : ''}`);
  return { context, page: p, errors, forms };
}

describe('the done act says what was kept', { skip }, () => {
  const outcomes = [
    { what: 'every component failed its checksum', fail: all('checksum'),
      fine: 'Nothing was installed — every download failed its checksum and was deleted; run setup again to download them again.' },
    { what: 'one failed its checksum', fail: { chat: 'checksum' },
      fine: `${CHAT} failed — its download failed its checksum and was deleted; run setup again to download it again; everything else is kept.` },
    { what: 'two failed their checksums', fail: { chat: 'checksum', extra: 'checksum' },
      fine: `${CHAT}, Extra failed — their downloads failed their checksums and were deleted; run setup again to download them again; everything else is kept.` },
    { what: 'one failed its checksum, one its transfer', fail: { chat: 'checksum', extra: 'unreachable' },
      fine: `${CHAT}, Extra failed — run setup again to retry; the download of ${CHAT} failed its checksum and was deleted, everything else is kept.` },
    { what: 'nothing installed, one failed its checksum', fail: { ...all('unreachable'), core: 'checksum' },
      fine: 'Nothing was installed — run setup again to retry; the download of Core failed its checksum and was deleted, the rest of what was downloaded is kept.' },
    { what: 'one came out longer than the file', fail: { chat: 'longer' },
      fine: `${CHAT} failed — its download failed its check and was deleted; run setup again to download it again; everything else is kept.` },
    { what: 'one failed its checksum, one came out longer', fail: { chat: 'checksum', extra: 'longer' },
      fine: `${CHAT}, Extra failed — their downloads failed their checks and were deleted; run setup again to download them again; everything else is kept.` },
    { what: 'one came out shorter than the file', fail: { chat: 'shorter' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'every transfer failed', fail: all('unreachable'),
      fine: 'Nothing was installed — run setup again to retry; what was downloaded is kept.' },
    { what: 'one transfer failed', fail: { chat: 'unreachable' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'every download cancelled', fail: all('cancelled'),
      fine: 'Nothing was installed — run setup again to retry; what was downloaded is kept.' },
    { what: 'one download cancelled', fail: { chat: 'cancelled' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
  ];
  for (const row of outcomes) {
    test(`${row.what}: the fine line says what was kept`, async () => {
      const { context, page: p, errors } = await doneOfFailures(row);
      await finish(p, errors, context);
    });
  }
});

// Where another run alone cannot help, the fine line says what to mend, and
// where: the folder or file the engine's cause names (for a model, the
// models folder's, never the download cache), another installer by the pid
// the kernel gave, the lock file and who must remove it. The downloader's
// words alone name nothing.
describe("the done act names what to mend from the engine's cause", { skip }, () => {
  const outcomes = [
    { what: 'a full disk', fail: { chat: 'full', extra: 'full' },
      fine: `${CHAT}, Extra failed — free space on ${MODELS_AT} then run setup again; everything else is kept.` },
    { what: 'a quota where the downloader says', fail: { chat: 'quota' },
      fine: `${CHAT} failed — free space on /q then run setup again; everything else is kept.` },
    { what: 'a read-only folder and a part file it may not create', fail: { chat: 'readOnly', extra: 'denied' },
      fine: `${CHAT}, Extra failed — make /ro and /d/x: y/extra.zip.part writable then run setup again; everything else is kept.` },
    { what: 'a full disk beside a failed transfer and a checksum', fail: { chat: 'full', extra: 'unreachable', core: 'checksum' },
      fine: `Core, ${CHAT}, Extra failed — free space on ${MODELS_AT} then run setup again; ` +
        'the download of Core failed its checksum and was deleted; everything else is kept.' },
    { what: 'a server that does not resume', fail: { chat: 'noResume' },
      fine: `${CHAT} failed — the server of ${CHAT} does not resume and its link keeps dropping: try later or over a steadier connection; everything else is kept.` },
    { what: 'a redirect loop beside a failed transfer', fail: { chat: 'loop', extra: 'unreachable' },
      fine: `${CHAT}, Extra failed — run setup again to retry the rest; the server of ${CHAT} answers with redirects that cannot be followed: try later; everything else is kept.` },
    { what: 'a server whose file is another size than the manifest says', fail: { chat: 'sizes' },
      fine: `${CHAT} failed — the server of ${CHAT} sends a file of another size than the manifest says: try later; everything else is kept.` },
    { what: 'two such servers beside a failed transfer', fail: { chat: 'sizes', extra: 'sizes', core: 'unreachable' },
      fine: `Core, ${CHAT}, Extra failed — run setup again to retry the rest; the servers of ${CHAT}, Extra send files of other sizes than the manifest says: try later; everything else is kept.` },
    { what: 'a read-only models folder', fail: { chat: 'storeReadOnly' },
      change: { chat: { msg: 'create /srv/models/chat.gguf.part: Read-only file system (os error 30)' } },
      fine: `${CHAT} failed — make /srv/models writable then run setup again; everything else is kept.` },
    { what: 'another installer in the folder', fail: { chat: 'taken' },
      fine: `${CHAT} failed — let the installer with pid 4242 finish, or bring it back with fg if it is stopped, then run setup again; everything else is kept.` },
    { what: 'another installer not named', fail: { chat: 'takenUnnamed' },
      fine: `${CHAT} failed — let the other installer downloading into ${MODELS_AT} finish, or bring it back with fg if it is stopped, then run setup again; everything else is kept.` },
    { what: 'something at the lock file name', fail: { chat: 'inTheWay' },
      fine: `${CHAT} failed — remove ${LOCK} then run setup again; everything else is kept.` },
    { what: 'a lock file of another user', fail: { chat: 'lockOfAnother' },
      fine: `${CHAT} failed — have root remove ${LOCK} or make it readable then run setup again; everything else is kept.` },
  ];
  for (const row of outcomes) {
    test(`${row.what}: the fine line says what to mend`, async () => {
      const { context, page: p, errors } = await doneOfFailures(row);
      await finish(p, errors, context);
    });
  }

  // Long folders, at the window's smallest width and narrower: the fine line
  // wraps after a blank, or inside a path after a slash, never inside a name
  // (as "in|staller", or at a hyphen of "installer-|models"); each failure's
  // line shows its reason before where it happened, so the reason is in view
  // however long the path.
  test('long folders break between their parts and each reason comes first', async () => {
    const row = { what: 'long folders', fail: { 'brain-s': 'longReadOnly', extra: 'longFull' },
      change: { 'brain-s': { msg: REASONS.longReadOnly('bs.gguf')[0] } },
      fine: 'Brain S, Extra failed — free space on ' + LONG_CACHE + ' then run setup again; ' +
        `make ${LONG_MODELS} writable then run setup again; everything else is kept.` };
    for (const width of [940, 760]) {
      const { context, page: p, errors } = await doneOfFailures(row, { viewport: { width, height: 620 } });
      // Where each line of the fine line ends: after a blank or a slash.
      const breaksOf = (locator) => locator.evaluate((el) => {
        const out = [];
        let last = null;
        let prev = '';
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          for (let i = 0; i < node.data.length; i += 1) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const rect = range.getClientRects()[0];
            // A blank at the end of a line takes no room.
            if (!rect) {
              prev = node.data[i];
              continue;
            }
            if (last !== null && rect.top > last + 2) out.push(prev + node.data[i]);
            last = rect.top;
            prev = node.data[i];
          }
        }
        return out;
      });
      const wrapsBetweenNames = (breaks, what) => {
        assert.ok(breaks.length >= 1, `${width} px, ${what}: ${JSON.stringify(breaks)}`);
        for (const pair of breaks) assert.ok(' /'.includes(pair[0]) || pair[1] === ' ', `${width} px, ${what}: broke inside "${pair}"`);
      };
      const fineBreaks = await breaksOf(p.locator('#done-fine'));
      assert.ok(fineBreaks.length >= 2, `${width} px: ${JSON.stringify(fineBreaks)}`);
      wrapsBetweenNames(fineBreaks, 'the fine line');
      // The fine line reads as it did: the breaks add no character.
      assert.equal(await text(p, '#done-fine'), row.fine);
      // The reason first, and in view.
      const reasons = p.locator('#done-failed .reason');
      const lines = await reasons.allTextContents();
      assert.ok(lines[0].startsWith('Brain S — Read-only file system (os error 30) · create /home/operator/'), lines[0]);
      assert.ok(lines[1].startsWith('Extra — No space left on device (os error 28) · extra.zip: preallocate '), lines[1]);
      for (const [n, words] of [[0, 'Read-only file system'], [1, 'No space left on device']]) {
        const shown = await reasons.nth(n).evaluate((el, w) => {
          const node = el.firstChild;
          const at = node.data.indexOf(w);
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + w.length);
          return range.getBoundingClientRect().right <= el.getBoundingClientRect().right;
        }, words);
        assert.equal(shown, true, `${width} px: "${words}" cut off`);
      }
      // Closed, each is one line; opened, it wraps, its path between its
      // parts, and reads the same.
      for (const h of await reasonHeights(p)) assert.ok(h < 20, `${width} px: a closed reason of ${h} px`);
      const before = lines[0];
      await reasons.first().click();
      assert.ok((await reasons.first().boundingBox()).height > 20);
      assert.equal(await reasons.first().evaluate((el) => el.textContent), before);
      assert.ok((await reasons.first().evaluate((el) => el.querySelectorAll('wbr').length)) > 3);
      wrapsBetweenNames(await breaksOf(reasons.first()), 'the opened reason');
      await shot(p, `done-long-folders-open-${width}`);
      await finish(p, errors, context);
    }
  });
});

// The usual case of a second run in one models folder: one holder refused
// every component it downloads there, and both faces name it once; two
// holders are named each once; the largest process id is a pid to name.
describe('the done act names each holder once', { skip }, () => {
  const outcomes = [
    { what: 'one installer that refused two components', fail: { chat: 'taken', 'brain-s': 'taken' },
      fine: `${CHAT}, Brain S failed — let the installer with pid 4242 finish, or bring it back with fg if it is stopped, then run setup again; everything else is kept.` },
    { what: 'two installers', fail: { chat: 'taken', 'brain-s': 'takenByAnother', extra: 'taken' },
      fine: `${CHAT}, Brain S, Extra failed — let the installers with pids 4242 and 4243 finish, or bring them back with fg if they are stopped, then run setup again; everything else is kept.` },
    { what: 'another installer with the largest pid', fail: { chat: 'takenPidMax' },
      fine: `${CHAT} failed — let the installer with pid 2147483647 finish, or bring it back with fg if it is stopped, then run setup again; everything else is kept.` },
  ];
  for (const row of outcomes) {
    test(`${row.what}: the fine line names each holder once`, async () => {
      const { context, page: p, errors } = await doneOfFailures(row);
      await finish(p, errors, context);
    });
  }
});

// Near misses of the mends: the words without the cause, a stop whatever it
// met, a cause that names no folder, a pid out of a process id's range, and
// mends of a form the engine does not write. Another run is what each
// needs.
describe("the done act's near misses of a mend", { skip }, () => {
  const outcomes = [
    { what: 'the words of a full disk without its cause', fail: { chat: 'fullWordsOnly' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'a stopped download whatever it met', fail: { chat: 'full' }, stopped: ['chat'],
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'a full disk that names no folder', fail: { chat: 'fullNoFolder' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'another installer with a pid past the largest', fail: { chat: 'takenPastPidMax' },
      fine: `${CHAT} failed — let the other installer downloading into ${MODELS_AT} finish, or bring it back with fg if it is stopped, then run setup again; everything else is kept.` },
    { what: 'another installer with pid 0', fail: { chat: 'takenPidZero' },
      fine: `${CHAT} failed — let the other installer downloading into ${MODELS_AT} finish, or bring it back with fg if it is stopped, then run setup again; everything else is kept.` },
    { what: 'mends of another form', fail: { chat: 'full' },
      mends: { first: [1, null, ''], servers: 'the server', deleted: { count: 'one', words: 7, check: 'checksum' }, resume: -1 },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'mends that are no object', fail: { chat: 'checksum' }, mends: ['free space on /'],
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'another error of the disk', fail: { chat: 'otherError' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'a server that names an error number', fail: { chat: 'saidByServer' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
    { what: 'a full disk outside the download steps', fail: { chat: 'notADownloadStep' },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
  ];
  for (const row of outcomes) {
    test(`${row.what}: the fine line says to run setup again`, async () => {
      const { context, page: p, errors } = await doneOfFailures(row);
      await finish(p, errors, context);
    });
  }
});

// What the fine line says another run does beside what only a server can
// mend: nothing for a component skipped for want of the failed one (it
// comes when that one does), as the terminal says; a deletion counted 0 is
// none.
describe("the done act's words for another run", { skip }, () => {
  const outcomes = [
    { what: 'a server that does not resume and a component that needs its one', fail: { chat: 'noResume' },
      change: { extra: { phase: 'skipped', msg: `Needs ${CHAT}` } },
      fine: `${CHAT}, Extra failed — the server of ${CHAT} does not resume and its link keeps dropping: try later or over a steadier connection; everything else is kept.` },
    { what: 'a deletion counted 0', fail: { chat: 'checksum' },
      mends: { first: [], servers: [], resume: 0,
        deleted: { count: 0, check: 'checksum', words: `the download of ${CHAT} failed its checksum and was deleted` } },
      fine: `${CHAT} failed — run setup again to retry; everything else is kept.` },
  ];
  for (const row of outcomes) {
    test(`${row.what}: the fine line says what another run does`, async () => {
      const { context, page: p, errors } = await doneOfFailures(row);
      await finish(p, errors, context);
    });
  }
});

// Where the page shows a failure the user reads its reason there, bounded
// however long the feed made it; no time left shows while no bytes come; a
// sentence that names failed components names a few and counts the rest.
describe('failures and stalls read true where the user looks', { skip }, () => {
  // The downloader's texts are "{file}: GET {url}: {reason}"; a feed can
  // make the address as long as it likes, and a server's words reach the
  // reason.
  const LONG_URL = `http://127.0.0.1:9/feed/DGX/${'a'.repeat(6000)}/chat.gguf`;
  const REFUSED = 'refused a redirect to a file: address (only http and https addresses are followed)';
  const MARKED = 'Content-Range <b data-pwn>bytes 9-</b> does not start at byte 0';
  const TEXT_MAX = 600;

  test('a failed download shows its reason first on its row, its lane and the done act, and all of it, bounded, when opened', async () => {
    const forms = engineFixtures(MANIFEST, { chat: `GET ${LONG_URL}: ${REFUSED}`,
                                             extra: `GET http://127.0.0.1:9/feed/DGX/extra.zip: ${MARKED}` });
    const msg = (id) => forms.finished.comps.find((c) => c.id === id).msg;
    assert.equal(msg('chat'), `chat.gguf: GET ${LONG_URL}: ${REFUSED}`);
    const { context, page: p, errors } = await openPage({ boot: forms.boot });
    await jumpToLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    await emit(p, 'phase', { id: 'chat', phase: 'error', msg: msg('chat') });
    await emit(p, 'tick', forms.finished);
    await p.clock.runFor(400);
    await shot(p, 'install-failure-reason');

    // The row: the reason, then where it happened, the address cut in its
    // middle; the engine's whole text, bounded, is its title.
    const status = (n) => p.locator('#rows .row').nth(n).locator('.row-status')
      .evaluate((el) => ({ text: el.textContent, title: el.title }));
    const chat = await status(1);
    const cutUrl = /^http:\/\/127\.0\.0\.1:9\/feed\/DGX\/a+…a+\/chat\.gguf$/;
    assert.ok(chat.text.startsWith(`${REFUSED} · chat.gguf: GET `), chat.text.slice(0, 200));
    assert.match(chat.text.slice(`${REFUSED} · chat.gguf: GET `.length), cutUrl);
    assert.ok(chat.title.startsWith('chat.gguf: GET ') && chat.title.endsWith(`: ${REFUSED}`), chat.title.slice(0, 200));
    assert.match(chat.title.slice('chat.gguf: GET '.length, -`: ${REFUSED}`.length), cutUrl);
    assert.ok(chat.text.length <= TEXT_MAX && chat.title.length <= TEXT_MAX, `${chat.text.length} ${chat.title.length}`);
    // A server's words are text, shown first.
    assert.deepEqual(await status(3), { text: `${MARKED} · extra.zip: GET http://127.0.0.1:9/feed/DGX/extra.zip`, title: msg('extra') });
    // The reason's first words are in view, not cut off by the ellipsis.
    const shown = await p.locator('#rows .row').nth(1).locator('.row-status').evaluate((el) => {
      const range = document.createRange();
      range.setStart(el.firstChild, 0);
      range.setEnd(el.firstChild, 'refused a redirect'.length);
      return range.getBoundingClientRect().right <= el.getBoundingClientRect().right;
    });
    assert.equal(shown, true);
    // The lane says it too.
    const lane = p.locator('#lanes .lane', { hasText: 'CHAT' });
    assert.ok((await lane.locator('.lane-meta').innerText()).startsWith(`failed · ${REFUSED} · chat.gguf: GET http://`));
    assert.equal(await lane.getAttribute('title'), chat.title);
    // The toast: the name and the whole text, bounded.
    const toastText = await text(p, '#toast');
    assert.equal(toastText, `${CHAT}: ${chat.title}`);
    const inside = () => p.locator('#toast').evaluate((el) => el.scrollWidth <= el.clientWidth);
    assert.equal(await inside(), true);
    // A text without a place to break is cut and wraps inside the toast.
    await emit(p, 'phase', { id: 'brain-s', phase: 'error', msg: 'x'.repeat(5000) });
    await p.clock.runFor(20);
    assert.equal(await text(p, '#toast'), `Brain S: ${'x'.repeat(300)}…${'x'.repeat(299)}`);
    assert.equal(await inside(), true);

    // Opened, the row shows all of it, wrapped, in a bounded height.
    const row = p.locator('#rows .row').nth(1);
    await row.click();
    assert.equal(await row.locator('.row-why').innerText(), chat.text);
    const box = await row.boundingBox();
    assert.ok(box.height < 200, JSON.stringify(box));
    await shot(p, 'install-failure-reason-open');

    // The done act: each failure with its reason first.
    for (const m of forms.milestones) await emit(p, 'milestone', m);
    await p.clock.runFor(1700);
    await shot(p, 'done-failure-reason');
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'done');
    const reasons = p.locator('#done-failed .reason');
    assert.deepEqual(await reasons.allTextContents(),
      [`${CHAT} — ${chat.text}`, `Extra — ${MARKED} · extra.zip: GET http://127.0.0.1:9/feed/DGX/extra.zip`]);
    assert.equal(await reasons.first().getAttribute('title'), `${CHAT} — ${chat.title}`);
    await reasons.first().click();
    const opened = await reasons.first().boundingBox();
    assert.ok(opened.height > 20 && opened.height < 200, JSON.stringify(opened));
    await shot(p, 'done-failure-reason-open');
    await finish(p, errors, context);
  });

  test('a download whose bytes stopped shows no time left while none come', async () => {
    // The engine's own snapshots: core's bytes come for 2 s, then stop for 6 s
    // while the engine's rate fades and its remaining time grows.
    const forms = engineFixtures(MANIFEST, {}, { stall: 'core' });
    const series = forms.stalled;
    const core = (s) => s.comps.find((c) => c.id === 'core');
    assert.ok(core(series.at(-1)).eta > 0, 'the engine still gives a remaining time');
    const STALL = 2000;
    const { context, page: p, errors } = await openPage({ boot: forms.boot });
    await jumpToLoadout(p);
    // Feeds the series at the engine's pace and notes, after each snapshot,
    // what `look` reads, how long core's bytes have not moved and whether
    // they are still to come.
    const replay = async (committed, look) => {
      const seen = [];
      let lastT = series[0].t;
      let lastDone = -1;
      let grewAt = series[0].t;
      for (const s of series) {
        await p.clock.runFor(Math.max(0, s.t - lastT - 20));
        lastT = s.t;
        const e = core(s);
        if (e.done !== lastDone) { grewAt = s.t; lastDone = e.done; }
        await emit(p, 'tick', { ...s, committed });
        await p.clock.runFor(20);
        seen.push({ t: s.t, still: s.t - grewAt, coming: e.done > 0 && e.done < e.total, ...(await look(s.t)) });
      }
      return seen;
    };
    const stalled = (seen) => seen.filter((x) => x.still >= STALL);
    const flowing = (seen) => seen.filter((x) => x.still < STALL && x.coming);

    // The loadout's fine line while the prefetch stalls.
    const fine = await replay(false, async () => ({ fine: await text(p, '#fine') }));
    await shot(p, 'loadout-stalled');
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    // The row and the header.
    const install = await replay(true, async (t) => {
      if (t === 1000) await shot(p, 'install-flowing');
      return { row: await p.locator('#rows .row').first().locator('.row-status').innerText(), title: await text(p, '#in-title') };
    });
    await p.clock.runFor(400);
    await shot(p, 'install-stalled');

    assert.ok(flowing(install).length >= 5 && stalled(install).length >= 10, JSON.stringify(install));
    for (const x of flowing(fine)) assert.match(x.fine, /ready in ~\d/, JSON.stringify(x));
    for (const x of stalled(fine)) assert.doesNotMatch(x.fine, /ready in/, JSON.stringify(x));
    for (const x of flowing(install)) {
      assert.match(x.row, /^\d+% · \d+\.\d MB\/s · (\d+m )?\d+s$/, JSON.stringify(x));
      assert.match(x.title, /^Ready in ~(\d+m )?\d+s$/, JSON.stringify(x));
    }
    // From 3 s without a byte the engine says that it waits for the server,
    // in place of the rate.
    assert.ok(stalled(install).some((x) => x.still < 3000) && stalled(install).some((x) => x.still >= 3000));
    for (const x of stalled(install)) {
      if (x.still < 3000) assert.match(x.row, /^50% · \d+\.\d MB\/s$/, JSON.stringify(x));
      else assert.equal(x.row, '50% · waiting for the server', JSON.stringify(x));
      assert.equal(x.title, 'Bringing it online', JSON.stringify(x));
    }
    await finish(p, errors, context);
  });

  test('a row being retried or waiting for its server shows its note whole, at the window\'s width and at its narrowest', async () => {
    for (const viewport of [{ width: 1180, height: 720 }, { width: 940, height: 620 }]) {
      const { context, page: p, errors } = await openPage({ viewport });
      await jumpToLoadout(p);
      await p.locator('#go').click();
      await p.clock.runFor(50);
      assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
      // The longest notes beside the longest percentages and rates.
      await tick(p, [
        entry('core', 'fetching', { done: 199 * MB, total: 200 * MB, rate: 88.8e6, eta: null, msg: 'retrying (5 of 5)', note: 'retrying' }),
        entry('chat', 'fetching', { done: 0, total: MB, rate: 0, eta: null, msg: 'waiting for the server', note: 'waiting' }),
        entry('brain-s', 'fetching', { done: 75 * MB, total: 300 * MB, rate: 0, eta: null, msg: 'retrying (4 of 5)', note: 'retrying' }),
      ]);
      await p.clock.runFor(700);
      const status = (n) => `#rows .row:nth-child(${n}) .row-status`;
      assert.equal(await p.locator(status(1)).innerText(), '99% · retrying (5 of 5)');
      assert.equal(await p.locator(status(2)).innerText(), '0% · waiting for the server');
      assert.equal(await p.locator(status(3)).innerText(), '25% · retrying (4 of 5)');
      for (const n of [1, 2, 3]) assert.ok(await keepsInside(p, status(n)), `row ${n} cut at ${viewport.width} px`);
      // The names keep their room too.
      assert.ok(await keepsInside(p, '#rows .row:nth-child(3) .row-name'), `name cut at ${viewport.width} px`);
      await shot(p, `install-retrying-${viewport.width}`);
      await finish(p, errors, context);
    }
  });

  test('where many components failed, each sentence names a few and counts the rest', async () => {
    // The core, 13 models and a background pack; every one selected.
    const base = many(14, { everyDefault: true });
    const manifest = { ...base, components: [...base.components.map((c) => (c.id === 'm0' ? { ...c, name: `Model zero ${'z'.repeat(300)}` } : c)),
      { id: 'bg', name: 'Pack', kind: 'models', background: true, artifacts: [{ file: 'bg.gguf', size: MB, method: 'store' }] }] };
    const ZERO = `Model zero ${'z'.repeat(68)}…`;  // a name in a sentence keeps 80 characters
    const file = (id) => manifest.components.find((c) => c.id === id).artifacts[0].file;
    // Each reason with the engine's cause, if any.
    const checksum = (id) => [`checksum mismatch for ${file(id)} (expected ${'7'.repeat(64)}, got ${'1'.repeat(64)})`,
      { kind: 'checksum' }];
    const gone = () => ['GET http://127.0.0.1:9/feed/DGX/x: Could not connect to server'];
    const models = (n) => Array.from({ length: n }, (_, i) => `m${i}`);
    const fails = (ids, why) => Object.fromEntries(ids.map((id, i) => [id, why(id, i)]));
    const rows = [
      { what: 'four failed', fail: fails(models(4), gone),
        fine: `${ZERO}, Model 1, Model 2, Model 3 failed — run setup again to retry; everything else is kept.` },
      { what: 'five failed', fail: fails(models(5), gone),
        fine: `${ZERO}, Model 1, Model 2 and 2 more failed — run setup again to retry; everything else is kept.` },
      { what: 'thirteen failed their checksums', fail: fails(models(13), checksum),
        fine: `${ZERO}, Model 1, Model 2 and 10 more failed — their downloads failed their checksums and were deleted; ` +
          'run setup again to download them again; everything else is kept.' },
      { what: 'thirteen failed, seven their checksums', fail: fails(models(13), (id, i) => (i % 2 ? gone() : checksum(id))),
        ready: `${ZERO}, Model 1, Model 2 and 10 more didn't install. You can still launch; rerun setup to retry.`,
        fine: `${ZERO}, Model 1, Model 2 and 10 more failed — run setup again to retry; the downloads of ${ZERO}, Model 2, ` +
          'Model 4 and 4 more failed their checksums and were deleted, everything else is kept.' },
      { what: 'nothing installed, seven failed their checksums', fail: fails(['core', ...models(13), 'bg'], (id, i) => (i < 7 ? checksum(id) : gone())),
        fine: `Nothing was installed — run setup again to retry; the downloads of Core, ${ZERO}, Model 1 and 4 more ` +
          'failed their checksums and were deleted, the rest of what was downloaded is kept.' },
    ];
    for (const row of rows) {
      const fail = Object.fromEntries(Object.entries(row.fail).map(([id, [reason]]) => [id, reason]));
      const causes = Object.fromEntries(Object.entries(row.fail).filter(([, [, cause]]) => cause).map(([id, [, cause]]) => [id, cause]));
      const forms = engineFixtures(manifest, fail, { causes });
      const { context, page: p, errors } = await openPage({ boot: forms.boot });
      await jumpToLoadout(p);
      await p.locator('#go').click();
      await p.clock.runFor(50);
      if (row.ready) {
        // The core settled, the background pack still coming: the ready card.
        const comps = forms.finished.comps.map((c) => (c.id === 'bg' ? { ...c, phase: 'fetching', msg: '' } : c));
        await emit(p, 'tick', { ...forms.finished, comps });
        await p.clock.runFor(40);
        await emit(p, 'milestone', forms.milestones[0]);
        await p.clock.runFor(900);
        await shot(p, 'ready-card-many-failed');
        assert.equal(await text(p, '#ready-text'), row.ready, row.what);
        assert.equal(await keepsInside(p, '#ready-text'), true, row.what);
      }
      await emit(p, 'tick', forms.finished);
      await p.clock.runFor(40);
      for (const m of forms.milestones.slice(row.ready ? 1 : 0)) await emit(p, 'milestone', m);
      await p.clock.runFor(1700);
      await shot(p, `done-many-failed-${row.what.replace(/[ ,]+/g, '-')}`);
      assert.equal(await p.evaluate(() => window.__installer.S.act), 'done', row.what);
      assert.equal(await text(p, '#done-fine'), row.fine, row.what);
      assert.equal(await keepsInside(p, '#done-fine'), true, row.what);
      for (const h of await reasonHeights(p)) assert.ok(h >= 15, `${row.what}: a reason line ${h} px high`);
      await finish(p, errors, context);
    }
  });
});

// 4,096 components, the most the engine takes: the drawer and the install
// act's rows draw the rows in view, and keep what the page does with a few.
describe('the page at the component cap', { skip }, () => {
  const CAP = 4096;
  const LAST = `m${CAP - 2}`;
  const DRAWN = 200;  // far fewer than the components, far more than fit in view
  let someDefault;
  let everyDefault;
  before(() => {
    if (skip) return;
    someDefault = engineFixtures(many(CAP));
    everyDefault = engineFixtures(many(CAP, { everyDefault: true }));
  });

  const focused = (p) => p.evaluate(() => {
    const a = document.activeElement;
    return a ? a.dataset.id || a.id || a.className : null;
  });
  const inView = async (p, host) => {
    const [a, box] = await p.evaluate((sel) => [document.activeElement, document.querySelector(sel)]
      .map((el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; }), host);
    assert.ok(a.top >= box.top - 1 && a.bottom <= box.bottom + 1, `the focused element ${JSON.stringify(a)} in ${JSON.stringify(box)}`);
    return true;
  };
  const scrollTo = (p, host, where) => p.locator(host).evaluate((el, w) => {
    el.scrollTop = w === 'end' ? el.scrollHeight : w * (el.scrollHeight - el.clientHeight);
  }, where);
  const drawerItems = (p) => p.locator('#drawer .item').count();

  async function openDrawer(forms) {
    const opened = await openPage({ boot: structuredClone(forms.boot) });
    await jumpToLoadout(opened.page);
    await opened.page.locator('#customize').click();
    await opened.page.clock.runFor(600);
    return opened;
  }

  test('the drawer draws the rows in view, tells the list\'s size and positions, and reaches and selects the last one', async () => {
    const { context, page: p, errors } = await openDrawer(someDefault);
    const drawn = await drawerItems(p);
    assert.ok(drawn > 5 && drawn < DRAWN, `${drawn} items in the document`);
    assert.equal(await p.locator('#drawer [role="list"]').count(), 1);
    const item = (n) => p.locator('#drawer [role="listitem"]').nth(n);
    assert.deepEqual([await item(0).getAttribute('aria-setsize'), await item(0).getAttribute('aria-posinset')], ['4096', '1']);
    assert.equal(await item(0).locator('.item').getAttribute('data-id'), 'core');
    assert.deepEqual([await item(5).getAttribute('aria-posinset'), await item(5).locator('.item').getAttribute('data-id')],
      ['6', 'm4']);
    assert.deepEqual(await p.locator('#drawer-list h3').allTextContents(), ['Core', 'Models']);
    await shot(p, 'drawer-at-the-cap');

    // Scrolled to its end: the last component at its position, with its
    // texts, and selectable.
    await scrollTo(p, '#drawer-list', 'end');
    const last = p.locator(`#drawer .item[data-id="${LAST}"]`);
    await last.waitFor();
    assert.equal(await last.evaluate((el) => el.closest('[role="listitem"]').getAttribute('aria-posinset')), '4096');
    assert.equal(await last.evaluate((el) => el.textContent), 'Model 40941 MB · download');
    assert.ok(await drawerItems(p) < DRAWN);
    await p.evaluate(() => { window.__fake.calls.length = 0; });
    await last.click();
    assert.equal(await last.evaluate((el) => el.classList.contains('on')), true);
    assert.deepEqual(await calls(p), [['prefetch', { ids: [LAST] }]]);
    await p.clock.runFor(600);
    await shot(p, 'drawer-at-the-cap-end');
    // Back at the top the first ones are drawn again, as they were.
    await scrollTo(p, '#drawer-list', 0);
    await p.locator('#drawer .item[data-id="m0"].on').waitFor();
    assert.equal(await p.locator('#drawer .item[data-id="core"]').getAttribute('class'), 'item on locked');

    // It is in the commit.
    await p.keyboard.press('Escape');
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.deepEqual((await calls(p)).find(([c]) => c === 'commit')[1], { ids: ['core', 'm0', 'm1', 'm2', LAST], modelsDir: null });
    await finish(p, errors, context);
  });

  test('in the drawer focus moves row by row, into it and out of it, wherever it is scrolled', async () => {
    const { context, page: p, errors } = await openDrawer(someDefault);
    await p.locator('#drawer-done').focus();
    const forward = [];
    for (let i = 0; i < 70; i += 1) {
      await p.keyboard.press('Tab');
      forward.push(await focused(p));
    }
    assert.deepEqual(forward, ['core', ...Array.from({ length: 69 }, (_, i) => `m${i}`)]);
    assert.equal(await inView(p, '#drawer-list'), true);
    assert.ok(await drawerItems(p) < DRAWN);
    const back = [];
    for (let i = 0; i < 70; i += 1) {
      await p.keyboard.press('Shift+Tab');
      back.push(await focused(p));
    }
    assert.deepEqual(back, [...Array.from({ length: 68 }, (_, i) => `m${67 - i}`), 'core', 'drawer-done']);

    // Into the list from before it: its first item, though it is scrolled
    // half way; from after it: its last item.
    await scrollTo(p, '#drawer-list', 0.5);
    await p.locator('#drawer-done').focus();
    await p.keyboard.press('Tab');
    assert.equal(await focused(p), 'core');
    assert.equal(await inView(p, '#drawer-list'), true);
    await scrollTo(p, '#drawer-list', 0.5);
    await p.locator('#models-dir').focus();
    await p.keyboard.press('Shift+Tab');
    assert.equal(await focused(p), LAST);
    assert.equal(await inView(p, '#drawer-list'), true);
    await p.keyboard.press('Tab');
    assert.equal(await focused(p), 'models-dir');
    await p.keyboard.press('Shift+Tab');
    // Space selects the focused one, which keeps the focus.
    await p.keyboard.press('Space');
    assert.equal(await focused(p), LAST);
    assert.equal(await p.locator(`#drawer .item[data-id="${LAST}"].on`).count(), 1);
    assert.ok((await p.evaluate(() => [...window.__installer.S.sel])).includes(LAST));
    // A focused item scrolled far out of view keeps the focus, and Tab goes
    // on from it.
    await scrollTo(p, '#drawer-list', 0);
    assert.equal(await focused(p), LAST);
    await p.keyboard.press('Shift+Tab');
    assert.equal(await focused(p), `m${CAP - 3}`);
    assert.equal(await inView(p, '#drawer-list'), true);
    assert.ok(await drawerItems(p) < DRAWN);
    await finish(p, errors, context);
  });

  test('the install act draws the rows in view; a tick shows in the rows it changed', async () => {
    const forms = everyDefault;
    const { context, page: p, errors } = await openPage({ boot: structuredClone(forms.boot) });
    await jumpToLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'install');
    const rows = () => p.locator('#rows .row').count();
    assert.ok(await rows() > 3 && await rows() < DRAWN, `${await rows()} rows in the document`);
    const row = (name) => p.locator('#rows .row', { has: p.locator('.row-name', { hasText: new RegExp(`^${name}$`) }) });
    const capTick = async (changes) => {
      const comps = forms.snapshot.comps.map((c) => (changes[c.id] ? { ...c, ...changes[c.id] } : c));
      await emit(p, 'tick', { ...forms.snapshot, committed: true, comps });
      await p.clock.runFor(40);
    };
    const failed = (id) => ({ phase: 'error', msg: `${id}.gguf: GET http://127.0.0.1:9/feed/DGX/${id}.gguf: HTTP 404`, done: 0, total: MB });
    await capTick({
      m1: { phase: 'fetching', done: MB / 2, total: MB, rate: 25e6, eta: 1 },
      m2: failed('m2'),
      m4000: failed('m4000'),
      m4001: { phase: 'done', msg: 'Installed', done: MB, total: MB, verified: MB },
    });
    assert.equal(await row('Model 1').locator('.row-status').innerText(), '50% · 25.0 MB/s · 1s');
    assert.equal(await row('Model 2').locator('.row-status').innerText(), 'HTTP 404 · m2.gguf: GET http://127.0.0.1:9/feed/DGX/m2.gguf');
    await shot(p, 'install-at-the-cap');

    // A tick touches only the rows it changed.
    await p.evaluate(() => {
      window.__touched = new Set();
      new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          const changed = el && el.closest('.row');
          window.__touched.add(changed ? changed.querySelector('.row-name').textContent : el.id || el.className);
        }
      }).observe(document.getElementById('rows'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await capTick({
      m1: { phase: 'fetching', done: MB * 0.75, total: MB, rate: 25e6, eta: 1 },
      m2: failed('m2'), m4000: failed('m4000'), m4001: { phase: 'done', msg: 'Installed', done: MB, total: MB, verified: MB },
    });
    assert.deepEqual(await p.evaluate(() => [...window.__touched]), ['Model 1']);
    assert.equal(await row('Model 1').locator('.row-status').innerText(), '75% · 25.0 MB/s · 1s');

    // Rows out of view show the tick's state when scrolled to; Tab goes
    // from one failed row to the next, wherever it is.
    await row('Model 2').focus();
    await p.keyboard.press('Tab');
    assert.equal(await p.evaluate(() => document.activeElement.querySelector('.row-name').textContent), 'Model 4000');
    assert.equal(await inView(p, '#rows'), true);
    assert.equal(await row('Model 4000').locator('.row-status').innerText(), 'HTTP 404 · m4000.gguf: GET http://127.0.0.1:9/feed/DGX/m4000.gguf');
    assert.equal(await row('Model 4001').locator('.row-status').innerText(), 'online ✓');
    // Its reason opens, and the rows below make room for it.
    await p.keyboard.press('Enter');
    assert.equal(await row('Model 4000').locator('.row-why').isVisible(), true);
    const [open, next] = await Promise.all([row('Model 4000').boundingBox(), row('Model 4001').boundingBox()]);
    assert.ok(next.y >= open.y + open.height, `${JSON.stringify(open)} ${JSON.stringify(next)}`);
    await shot(p, 'install-at-the-cap-open-reason');
    await p.keyboard.press('Shift+Tab');
    assert.equal(await p.evaluate(() => document.activeElement.querySelector('.row-name').textContent), 'Model 2');
    // The last row is reached too.
    await scrollTo(p, '#rows', 'end');
    await row('Model 4094').waitFor();
    assert.ok(await rows() < DRAWN);
    await finish(p, errors, context);
  });

  test('the done act after thousands of failures names a few of them and counts the rest', async () => {
    const models = Array.from({ length: CAP - 1 }, (_, i) => `m${i}`);
    const forms = engineFixtures(many(CAP, { everyDefault: true }),
      Object.fromEntries(models.map((id) => [id, `GET http://127.0.0.1:9/feed/DGX/${id}.gguf: HTTP 404`])));
    const { context, page: p, errors } = await openPage({ boot: structuredClone(forms.boot), timeout: 20_000 });
    await jumpToLoadout(p);
    await p.locator('#go').click();
    await p.clock.runFor(50);
    await emit(p, 'tick', forms.finished);
    await p.clock.runFor(40);
    for (const m of forms.milestones) await emit(p, 'milestone', m);
    await p.clock.runFor(1700);
    await shot(p, 'done-at-the-cap');
    assert.equal(await p.evaluate(() => window.__installer.S.act), 'done');
    assert.equal(await text(p, '#done-fine'),
      `Model 0, Model 1, Model 2 and ${CAP - 4} more failed — run setup again to retry; everything else is kept.`);
    assert.equal(await text(p, '#done-headline'), `${CAP - 1} of ${CAP} components didn't install.`);
    const heights = await reasonHeights(p);
    assert.equal(heights.length, 20);
    for (const h of heights) assert.ok(h >= 15, `a reason line ${h} px high`);
    await finish(p, errors, context);
  });
});
