// The installer page's bridge in Node: the rules it shares with the engine
// (one case table for both), the window backend over the framework's own
// page scripts, the choice of backend, and LocalEngine with the mock driver
// on node:test's mock clock.
import { describe, test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

import {
  createBridge, LocalEngine, fits, eligibility, resolveSelection, MOCK_PROFILES, mockDriver, webDriver,
} from '../../installer/ui/bridge.js';

const cases = JSON.parse(readFileSync(new URL('../fixtures/installer/selection-cases.json', import.meta.url), 'utf8'));
const pageExpects = (row, key) => (row.page && key in row.page ? row.page[key] : row[key]);

describe('the rules shared with the engine', () => {
  test('the shared case table: fit, eligibility and selection order', () => {
    for (const row of cases.fits) {
      assert.equal(fits(row.component, { gpus: [], ...row.profile }), pageExpects(row, 'fits'), row.name);
    }
    for (const row of cases.eligibility) {
      const answer = eligibility({ requirements: row.requirements }, { gpus: [], ...row.profile });
      assert.deepEqual(answer, { ok: pageExpects(row, 'ok'), issues: pageExpects(row, 'issues'),
                                 suggest: pageExpects(row, 'suggest') }, row.name);
    }
    for (const row of cases.selection) {
      assert.deepEqual(resolveSelection({ components: row.components }, row.wanted), pageExpects(row, 'order'), row.name);
    }
  });

  test('a chain of requirements is followed 32 links below each start', () => {
    const components = Array.from({ length: 35 }, (_, i) => ({ id: `c${i}`, requires: [`c${i + 1}`] }));
    const order = resolveSelection({ components }, ['c0']);
    assert.equal(order.length, 33);
    assert.equal(order[0], 'c32');
    assert.equal(resolveSelection({ components }, ['c0', 'c33']).length, 35);
  });
});

// ------------------------------------------------------------ window backend

function windowScope({ reject = {} } = {}) {
  const calls = [];
  const listeners = [];
  const window = {
    __BRISEL__: {
      core: Object.freeze({
        invoke: (cmd, args) => {
          calls.push([cmd, args]);
          if (cmd in reject) return Promise.reject(reject[cmd]);
          return Promise.resolve(cmd === 'plugin:event|listen' ? 7 : null);
        },
      }),
      event: Object.freeze({
        listen: (name, handler) => { listeners.push([name, handler]); return Promise.resolve(() => {}); },
      }),
    },
  };
  const document = { addEventListener: () => {} };
  const context = vm.createContext({ window, document, console, Promise, Object, Array, String, JSON, TypeError });
  for (const name of ['core', 'dialog']) {
    vm.runInContext(readFileSync(new URL(`../../brisel/scripts/${name}.js`, import.meta.url), 'utf8'), context);
  }
  return { window, calls, listeners };
}

describe('window backend', () => {
  test('window backend: each operation is one command with exactly its arguments', async () => {
    const { window, calls } = windowScope();
    const bridge = await createBridge(window);
    assert.equal(bridge.kind, 'brisel');
    assert.deepEqual({ ...bridge.supports }, { library: true, keys: true, window: true });
    const filters = [{ name: 'Agents', extensions: ['md', 'json'] }];
    const table = [
      [(b) => b.boot(), 'boot', {}],
      [(b) => b.prefetch(['a', 'b']), 'prefetch', { ids: ['a', 'b'] }],
      [(b) => b.deselect('a'), 'deselect', { id: 'a' }],
      [(b) => b.commit(['a'], null), 'commit', { ids: ['a'], modelsDir: null }],
      [(b) => b.commit(['a']), 'commit', { ids: ['a'], modelsDir: null }],
      [(b) => b.commit(['a'], '/srv/models'), 'commit', { ids: ['a'], modelsDir: '/srv/models' }],
      [(b) => b.snapshot(), 'snapshot', {}],
      [(b) => b.diskFor('/srv'), 'disk_for', { path: '/srv' }],
      [(b) => b.saveKeys({ openai: 'sk-1' }, true), 'save_keys', { keys: { openai: 'sk-1' }, share: true }],
      [(b) => b.saveMission('Sort my inbox', 'now'), 'save_mission', { text: 'Sort my inbox', window: 'now' }],
      [(b) => b.saveMission('Sort my inbox'), 'save_mission', { text: 'Sort my inbox', window: null }],
      [(b) => b.importSkills(['/a']), 'import_skills', { sources: ['/a'] }],
      [(b) => b.importAgents(['/b.md']), 'import_agents', { sources: ['/b.md'] }],
      [(b) => b.launch(), 'launch', {}],
      [(b) => b.openPath('/srv'), 'open_path', { path: '/srv' }],
      [(b) => b.setMini(false), 'set_mini', { on: false }],
      [(b) => b.pickDir('Models folder', '/srv'), 'plugin:dialog|open',
       { options: { directory: true, multiple: false, title: 'Models folder', defaultPath: '/srv' } }],
      [(b) => b.pickFiles('Agents', false, filters), 'plugin:dialog|open',
       { options: { directory: false, multiple: true, title: 'Agents', filters } }],
      [(b) => b.minimize(), 'plugin:window|minimize', {}],
      [(b) => b.close(), 'plugin:window|close', {}],
    ];
    for (const [op, cmd, args] of table) {
      calls.length = 0;
      await op(bridge);
      assert.equal(JSON.stringify(calls), JSON.stringify([[cmd, args]]), cmd);
    }
    calls.length = 0;
    assert.equal(await bridge.pickDir('t', '/'), null, 'a cancelled dialog answers null');
  });

  test('window backend: a rejected command rejects with its text unchanged', async () => {
    const { window } = windowScope({ reject: { commit: 'Install already started', launch: "Couldn't find the installed app to launch" } });
    const bridge = await createBridge(window);
    await assert.rejects(bridge.commit(['a'], null), (e) => e === 'Install already started');
    await assert.rejects(bridge.launch(), (e) => e === "Couldn't find the installed app to launch");
  });

  test("window backend: on('tick') listens to engine:tick and hands over the payload", async () => {
    const { window, calls, listeners } = windowScope();
    const bridge = await createBridge(window);
    const seen = [];
    await bridge.on('tick', (p) => seen.push(p));
    assert.equal(JSON.stringify(calls), JSON.stringify([['plugin:event|listen', { event: 'engine:tick' }]]));
    assert.equal(listeners.length, 1);
    assert.equal(listeners[0][0], 'engine:tick');
    listeners[0][1]({ event: 'engine:tick', payload: { t: 5 } });
    assert.deepEqual(seen, [{ t: 5 }]);
  });
});

// ------------------------------------------------------------ backend choice

const fixtureManifest = {
  schema: 1,
  platform: { id: 'fx', name: 'Fixture', os: 'linux', channel: 'FX' },
  requirements: {},
  mission: { api: 'http://127.0.0.1:9/v1/jobs', window: 'quiet' },
  components: [
    { id: 'app', name: 'App', kind: 'app', required: true, priority: 10,
      artifacts: [{ file: 'app.deb', size: 2000000, method: 'deb', label: 'App 1.0' }] },
    { id: 'brain', name: 'Brain', kind: 'models', prefetch: true,
      artifacts: [{ file: 'brain.gguf', size: 20000000, method: 'store' }] },
    { id: 'index', name: 'Index', kind: 'models', prefetch: true,
      artifacts: [{ file: 'index.gguf', size: 10000000, method: 'store' }] },
    { id: 'lane', name: 'Lane', kind: 'models', background: true, prefetch: true,
      artifacts: [{ file: 'lane.gguf', size: 30000000, method: 'store' }] },
    { id: 'studio', name: 'Studio', kind: 'runtime', background: true,
      artifacts: [{ file: 'studio.deb', size: 5000000, method: 'deb' }] },
    { id: 'extra', name: 'Extra', kind: 'models', default: false,
      artifacts: [{ file: 'extra.gguf', approxSize: 1000, method: 'store' }] },
  ],
};

let clockOn = false;
beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_000_000 });
  clockOn = true;
});
afterEach(() => {
  if (clockOn) mock.timers.reset();
  clockOn = false;
});

const flush = () => new Promise((resolve) => setImmediate(resolve));
async function advance(ms, step = 20) {
  for (let t = 0; t < ms; t += step) {
    mock.timers.tick(step);
    for (let i = 0; i < 4; i += 1) await flush();
  }
}

function pageScope(href, answers = {}) {
  const url = new URL(href);
  const fetched = [];
  return {
    fetched,
    scope: {
      location: { href: url.href, hostname: url.hostname, protocol: url.protocol, search: url.search },
      fetch: async (u, init) => {
        fetched.push([String(u), init || null]);
        const a = answers[String(u)];
        if (a === undefined) return new Response(JSON.stringify(fixtureManifest), { status: 200 });
        return new Response(a.body, { status: a.status || 200 });
      },
    },
  };
}

describe('the choice of backend and the web driver', () => {
  test('createBridge chooses the backend, the manifest address and the profile', async () => {
    const page = '/installer/ui/index.html';
    const rows = [
      ['http://localhost:5173' + page, 'mock', 'http://localhost:5173/platforms/win/manifest.json', 'win'],
      ['http://localhost:5173' + page + '?live', 'web', 'http://localhost:5173/installer/ui/manifest.json', null],
      ['https://onboard.example' + page + '?platform=dgx', 'mock', 'https://onboard.example/platforms/dgx/manifest.json', 'dgx'],
      ['http://127.0.0.1:8000' + page + '?platform=mac-m5&live', 'mock', 'http://127.0.0.1:8000/platforms/mac-m5/manifest.json', 'mac-m5'],
      ['http://127.0.0.1:8000' + page, 'mock', 'http://127.0.0.1:8000/platforms/win/manifest.json', 'win'],
      ['http://[::1]:8000' + page, 'mock', 'http://[::1]:8000/platforms/win/manifest.json', 'win'],
      ['file:///home/you/veltrane' + page, 'mock', 'file:///home/you/veltrane/platforms/win/manifest.json', 'win'],
      ['https://onboard.example' + page, 'web', 'https://onboard.example/installer/ui/manifest.json', null],
      ['https://onboard.example' + page + '?platform=sparc', 'mock', 'https://onboard.example/platforms/sparc/manifest.json', 'win'],
      ['https://onboard.example' + page + '?platform=../../etc', 'mock', 'https://onboard.example/platforms/..%2F..%2Fetc/manifest.json', 'win'],
    ];
    for (const [href, kind, manifestUrl, profileId] of rows) {
      const { scope, fetched } = pageScope(href);
      const bridge = await createBridge(scope);
      assert.equal(bridge.kind, kind, href);
      assert.equal(fetched[0][0], manifestUrl, href);
      if (kind === 'web') assert.equal(fetched[0][1].cache, 'no-cache', href);
      const disk = await bridge.diskFor('/anything');
      if (profileId) {
        const p = MOCK_PROFILES[profileId];
        assert.deepEqual(disk, { freeGb: p.diskFreeGb, totalGb: p.diskTotalGb }, href);
        assert.deepEqual({ ...bridge.supports }, { library: false, keys: true, window: false });
      } else {
        assert.deepEqual({ ...bridge.supports }, { library: false, keys: false, window: false });
      }
    }
  });

  test('createBridge rejects a failed manifest fetch and a body that is not JSON', async () => {
    const href = 'http://localhost:5173/installer/ui/index.html';
    const url = 'http://localhost:5173/platforms/win/manifest.json';
    await assert.rejects(createBridge(pageScope(href, { [url]: { status: 404, body: 'gone' } }).scope),
                         (e) => e === `HTTP 404 for ${url}`);
    await assert.rejects(createBridge(pageScope(href, { [url]: { body: '<html>' } }).scope), SyntaxError);
    await assert.rejects(createBridge(pageScope(href, { [url]: { body: '[1,2]' } }).scope), /not an installer manifest/);
    await assert.rejects(createBridge(pageScope(href, { [url]: { body: ' '.repeat(4 * 1024 * 1024 + 1) } }).scope),
                         /larger than/);
  });

  // A body of `chunks` chunks of `size` bytes, without a length; counts what
  // the reader took.
  function streamedBody(chunkSize, chunks, first = '') {
    const taken = { bytes: 0 };
    let sent = 0;
    const stream = new ReadableStream({
      pull(controller) {
        if (sent === chunks) {
          controller.close();
          return;
        }
        const chunk = new Uint8Array(chunkSize).fill(0x20);
        if (sent === 0) chunk.set(new TextEncoder().encode(first));
        sent += 1;
        taken.bytes += chunk.byteLength;
        controller.enqueue(chunk);
      },
    }, { highWaterMark: 0 });
    return { stream, taken };
  }

  test('a manifest is read with a running byte count and refused once it passes 4 MiB', async () => {
    const href = 'http://localhost:5173/installer/ui/index.html';
    const url = 'http://localhost:5173/platforms/win/manifest.json';
    const MiB = 1024 * 1024;
    const serve = (body) => ({
      location: { href, hostname: 'localhost', protocol: 'http:', search: '' },
      fetch: async () => new Response(body, { status: 200 }),
    });
    // 64 MiB without a length: reading stops at the limit, not at the end.
    const big = streamedBody(MiB, 64, '{"components":[');
    await assert.rejects(createBridge(serve(big.stream)), (e) => e === `${url}: larger than ${4 * MiB} bytes`);
    assert.ok(big.taken.bytes <= 6 * MiB, `read ${big.taken.bytes} bytes`);
    // The limit counts bytes: 2.2 million "é" are 4.4 MB, though fewer UTF-16 units than the limit.
    const wide = `{"components":[],"note":"${'é'.repeat(2_200_000)}"}`;
    assert.ok(wide.length < 4 * MiB);
    await assert.rejects(createBridge(serve(wide)), /larger than/);
    // Exactly at the limit is read; one byte more is not.
    const manifest = JSON.stringify(fixtureManifest);
    const exact = manifest + ' '.repeat(4 * MiB - Buffer.byteLength(manifest));
    const bridge = await createBridge(serve(exact));
    assert.equal(bridge.kind, 'mock');
    await assert.rejects(createBridge(serve(`${exact} `)), /larger than/);
    // A declared length over the limit is refused before the body is read.
    const declared = streamedBody(MiB, 8);
    await assert.rejects(createBridge({
      location: { href, hostname: 'localhost', protocol: 'http:', search: '' },
      fetch: async () => new Response(declared.stream, { status: 200, headers: { 'content-length': String(8 * MiB) } }),
    }), /larger than/);
    assert.equal(declared.taken.bytes, 0);
  });

  // Addresses that are not the web's own: the web driver neither opens nor
  // fetches them, and openPath opens nothing but http and https.
  const NOT_WEB = ['javascript:alert(1)', 'JavaScript:alert("https://x")', ' javascript:alert(1)', 'data:text/html,<b>https://x</b>',
    'data:application/json,{}', 'vbscript:x', 'file:///etc/passwd', 'blob:https://x/1'];

  test("the web driver's launch() goes only to an http or https address", async () => {
    for (const [url, expected] of [...NOT_WEB.map((u) => [u, null]),
      ['https://app.example/start', 'https://app.example/start'], ['/app/', 'https://onboard.example/app/']]) {
      const assigned = [];
      const scope = { navigator: {}, location: { href: 'https://onboard.example/installer/ui/index.html', assign: (u) => assigned.push(u) } };
      const driver = webDriver({ launch: { url } }, scope);
      assert.equal(await driver.launch(), expected, url);
      assert.deepEqual(assigned, expected ? [expected] : [], url);
    }
  });

  test('the web driver refuses a model address that is not http or https before it opens a cache', async () => {
    for (const url of NOT_WEB) {
      const opened = [];
      const scope = { navigator: {}, location: { href: 'https://onboard.example/' },
                      caches: { open: async (n) => { opened.push(n); return { match: async () => undefined, put: async () => {} }; } },
                      fetch: async () => { throw new Error('no fetch expected'); } };
      const driver = webDriver({}, scope);
      const job = { art: { method: 'webllm', url }, done: 0, total: 0, cancel: false };
      await assert.rejects(driver.fetch(job), (e) => e === `bad model address: ${url}`, url);
      assert.deepEqual(opened, [], url);
    }
  });

  test('openPath on a local backend opens only http and https addresses', async () => {
    for (const [path, expected] of [...NOT_WEB.map((p) => [p, null]), ['https://feed.example/DGX/', 'https://feed.example/DGX/'],
      ['http://127.0.0.1:9/feed/', 'http://127.0.0.1:9/feed/'], ['/home/you/models', null], ['xhttps://a', null]]) {
      const opened = [];
      const eng = new LocalEngine(structuredClone(fixtureManifest), structuredClone(MOCK_PROFILES.win), mockDriver(), 'mock',
        { scope: { open: (...args) => opened.push(args) } });
      clearInterval(eng.timer);
      assert.equal(await eng.api().openPath(path), null, path);
      assert.deepEqual(opened, expected ? [[expected, '_blank', 'noopener']] : [], path);
    }
  });

  test('the mock profiles are copies: a boot never changes the table', async () => {
    const { scope } = pageScope('http://localhost/installer/ui/index.html?platform=dgx');
    const bridge = await createBridge(scope);
    const booting = bridge.boot();
    await advance(700);
    const info = await booting;
    info.profile.ramGb = 1;
    assert.equal(MOCK_PROFILES.dgx.ramGb, 121.7);
    assert.equal(info.payload, 'mock');
    assert.equal(info.version, '1.0.0');
    assert.deepEqual(info.dirs, { home: '/home/you', models: '/home/you/.local/share/Veltrane/models',
                                  data: '/home/you', claude: '/home/you/.claude' });
    // app artifacts ship with the mock installer; models come from the network.
    assert.deepEqual(info.components.map((c) => [c.id, c.download, c.bundled, c.recommended]), [
      ['app', 0, 2000000, true], ['brain', 20000000, 0, true], ['index', 10000000, 0, true],
      ['lane', 30000000, 0, true], ['studio', 5000000, 0, true], ['extra', 0, 0, false]]);
  });
});

// ------------------------------------------------------------ LocalEngine

function engineFor(manifest = fixtureManifest, { query = 'speed=1&mbps=10', driver = {} } = {}) {
  const base = mockDriver(new URLSearchParams(query), () => 0.5);
  const eng = new LocalEngine(structuredClone(manifest), structuredClone(MOCK_PROFILES.dgx),
                              { ...base, ...driver }, 'mock');
  const events = [];
  for (const evt of ['phase', 'log', 'milestone']) eng.bus.on(evt, (p) => events.push([evt, p]));
  return { eng, events, api: eng.api() };
}

const started = (eng) => [...eng.jobs.values()].filter((j) => j.started).map((j) => j.key).sort();

describe('LocalEngine with the mock driver', () => {
  test('prefetch starts only prefetch components, never bundled ones, once', async () => {
    const { eng } = engineFor();
    eng.prefetch([]);
    assert.deepEqual(started(eng), [], 'nothing wanted, and the required app is no prefetch component');
    eng.prefetch(['brain', 'lane', 'studio', 'extra']);
    assert.deepEqual(started(eng), ['brain/brain.gguf', 'lane/lane.gguf']);
    const first = eng.jobs.get('brain/brain.gguf');
    eng.prefetch(['brain', 'lane', 'app']);
    assert.equal(eng.jobs.get('brain/brain.gguf'), first, 'a repeated call reuses the job');
    assert.equal(eng.jobs.has('app/app.deb'), false, 'the bundled app is not prefetched');
    // The background lane waits while the brain downloads.
    await advance(400);
    assert.equal(first.phase, 'fetching');
    assert.equal(eng.jobs.get('lane/lane.gguf').phase, 'idle');
  });

  test('a deselect during a prefetch cancels it; a later prefetch makes a fresh job', async () => {
    const { eng, events } = engineFor();
    eng.prefetch(['brain']);
    await advance(300);
    const job = eng.jobs.get('brain/brain.gguf');
    assert.ok(job.done > 0);
    eng.deselect('brain');
    assert.equal(eng.jobs.has('brain/brain.gguf'), false);
    assert.equal(job.cancel, true);
    await advance(200);
    assert.deepEqual(await job.ready, { ok: false, error: 'cancelled' });
    assert.equal(events.filter(([e]) => e === 'log').length, 0, 'a cancellation leaves no log line');
    eng.prefetch(['brain']);
    const fresh = eng.jobs.get('brain/brain.gguf');
    assert.notEqual(fresh, job);
    assert.equal(fresh.started, true);
    assert.equal(fresh.done, 0);
  });

  test('a prefetch that failed shows as failed before the commit, and the commit tries it again', async () => {
    let calls = 0;
    const { eng, api } = engineFor(fixtureManifest, {
      query: 'speed=50&mbps=95',
      driver: { fetch: async (job) => { calls += 1; if (calls === 1) throw 'write: No space left on device'; job.done = job.total; } },
    });
    eng.prefetch(['brain']);
    await advance(300);
    const before = eng.snapshotSync().comps.find((c) => c.id === 'brain');
    assert.deepEqual([before.phase, before.msg], ['error', 'brain.gguf: write: No space left on device']);
    await api.commit(['brain']);
    assert.equal(eng.snapshotSync().comps.find((c) => c.id === 'brain').phase, 'queued');
    await advance(20000, 100);
    assert.equal(calls, 2);
    assert.equal(eng.runs.get('brain').phase, 'done');
  });

  test('commit: core first, Queued and Not selected, background held, two slots, one commit', async () => {
    const { eng, events, api } = engineFor();
    await api.commit(['brain', 'index', 'lane', 'studio']);
    await assert.rejects(api.commit(['brain']), (e) => e === 'Install already started');
    assert.deepEqual(eng.order, ['app', 'brain', 'index', 'lane', 'studio']);
    assert.deepEqual([...eng.core].sort(), ['app', 'brain', 'index']);
    const phases = events.filter(([e]) => e === 'phase').map(([, p]) => [p.id, p.phase, p.msg]).slice(0, 6);
    assert.deepEqual(phases, [['app', 'queued', 'Queued'], ['brain', 'queued', 'Queued'], ['index', 'queued', 'Queued'],
                              ['lane', 'queued', 'Queued'], ['studio', 'queued', 'Queued'], ['extra', 'skipped', 'Not selected']]);
    let mostFetching = 0;
    let backgroundEarly = false;
    for (let i = 0; i < 60; i += 1) {
      await advance(100);
      const jobs = [...eng.jobs.values()];
      mostFetching = Math.max(mostFetching, jobs.filter((j) => j.phase === 'fetching').length);
      const coreRunning = jobs.some((j) => !j.bg && j.source !== 'bundled' && ['idle', 'fetching', 'verifying'].includes(j.phase));
      if (coreRunning && jobs.some((j) => j.bg && j.phase === 'fetching')) backgroundEarly = true;
    }
    assert.equal(mostFetching, 2);
    assert.equal(backgroundEarly, false);
  });

  test('a core job that is being installed no longer holds background downloads back', async () => {
    const manifest = { components: [
      { id: 'brain', kind: 'models', artifacts: [{ file: 'b.gguf', size: 2000000, method: 'store' }] },
      { id: 'lane', kind: 'models', background: true, artifacts: [{ file: 'l.gguf', size: 2000000, method: 'store' }] },
    ] };
    const { eng, api } = engineFor(manifest, { query: 'speed=1&mbps=10' });
    await api.commit(['brain', 'lane']);
    await advance(5000, 50);
    assert.equal(eng.allDone, true);
    assert.deepEqual(eng.order.map((id) => eng.runs.get(id).phase), ['done', 'done']);
  });

  test('a failed required component skips its dependant with "Needs {id}" and all-done still comes', async () => {
    const manifest = structuredClone(fixtureManifest);
    manifest.components.find((c) => c.id === 'studio').requires = ['brain'];
    const { eng, events, api } = engineFor(manifest, {
      query: 'speed=50&mbps=95',
      driver: { fetch: async (job) => { if (job.comp === 'brain') throw new Error('disk full'); job.done = job.total; } },
    });
    await api.commit(['brain', 'studio']);
    await advance(30000, 100);
    const phase = (id) => eng.runs.get(id);
    assert.equal(phase('brain').phase, 'error');
    assert.equal(phase('brain').msg, 'disk full');
    assert.deepEqual([phase('studio').phase, phase('studio').msg], ['skipped', 'Needs brain']);
    assert.ok(events.some(([e, p]) => e === 'log' && p.level === 'error' && p.comp === 'brain' && p.text === 'brain.gguf: disk full'));
    const milestones = events.filter(([e]) => e === 'milestone').map(([, p]) => [p.kind, p.ok, p.failed]);
    assert.deepEqual(milestones, [['core-ready', false, ['brain']], ['all-done', false, ['brain']]]);
  });

  test("core-ready is ok when no core component failed, even with one skipped", async () => {
    const manifest = structuredClone(fixtureManifest);
    manifest.components.find((c) => c.id === 'index').requires = ['ghost'];
    const { eng, events, api } = engineFor(manifest, { query: 'speed=50&mbps=95' });
    await api.commit(['brain', 'index']);
    await advance(30000, 100);
    assert.deepEqual([eng.runs.get('index').phase, eng.runs.get('index').msg], ['skipped', 'Needs ghost']);
    assert.equal(eng.runs.get('brain').msg, 'Ready');
    assert.equal(eng.runs.get('app').msg, 'Installed');
    const milestones = events.filter(([e]) => e === 'milestone').map(([, p]) => [p.kind, p.ok]);
    assert.deepEqual(milestones, [['core-ready', true], ['all-done', true]]);
    assert.ok(events.some(([e, p]) => e === 'log' && p.level === 'ok' && p.text === 'App 1.0 — installed'));
  });

  test('a mission saved before core-ready is queued then; one saved after it at once', async () => {
    const { eng, events, api } = engineFor(fixtureManifest, { query: 'speed=50&mbps=95' });
    assert.deepEqual(await api.saveMission('Summarise my notes', 'now'), { willQueue: true });
    assert.deepEqual(await api.saveKeys({ a: 'b' }, false), { deferred: true, log: [] });
    await api.commit(['brain']);
    const queuedAt = () => events.find(([e, p]) => e === 'milestone' && p.kind === 'mission-queued');
    let coreAt = null;
    for (let i = 0; i < 400 && !queuedAt(); i += 1) {
      await advance(100, 50);
      if (coreAt === null && eng.coreReady) coreAt = Date.now();
    }
    const [, queued] = queuedAt();
    assert.ok(coreAt !== null && Date.now() - coreAt >= 1700, 'queued only once the core was ready');
    assert.equal(queued.status, 'queued');
    assert.equal(queued.window, 'now');
    assert.equal(queued.estimatedStart, null);
    assert.match(queued.jobId, /^job_[0-9a-z]{8}$/);
    assert.equal(eng.mission, null);
    assert.deepEqual(await api.saveKeys({}, false), { deferred: false, log: [] });
    events.length = 0;
    await api.saveMission('Tidy the downloads', null);
    await advance(1900, 50);
    const again = events.filter(([e, p]) => e === 'milestone' && p.kind === 'mission-queued');
    assert.equal(again.length, 1);
    assert.equal(again[0][1].window, 'quiet');
    assert.equal(again[0][1].estimatedStart, 'tonight 22:00');
  });

  test('snapshot rates, eta and totals for scripted byte counts', async () => {
    let release;
    const { eng } = engineFor(fixtureManifest, {
      driver: { fetch: () => new Promise((resolve) => { release = resolve; }) },
    });
    clearInterval(eng.timer);  // only the scripted snapshots sample the rates
    eng.prefetch(['index', 'lane']);
    const job = eng.jobs.get('index/index.gguf');
    const lane = eng.jobs.get('lane/lane.gguf');
    const comp = (s, id) => s.comps.find((c) => c.id === id);
    const script = [
      // [ms later, done, rate, eta]
      [0, 0, 0, null],
      [1000, 2000000, 2000000, 4],
      [100, 3000000, 2000000, 4],            // under 0.2 s: no new sample
      [400, 4000000, 2500000, 2],            // 0.75 × 2 MB/s + 0.25 × 4 MB/s
      [1000, 10000000, 1687500, null],       // 3.375 MB/s, halved once the job is complete
      [100, 10000000, 843750, null],         // and halved again on every snapshot
    ];
    for (const [later, done, rate, eta] of script) {
      mock.timers.tick(later);
      job.done = done;
      const s = eng.snapshotSync();
      const c = comp(s, 'index');
      assert.deepEqual([c.phase, c.done, c.total, c.rate, c.eta], [done < 10000000 ? 'fetching' : 'idle', done, 10000000, rate, eta], `at ${done}`);
      // Before a commit the core covers every non-background component; the
      // totals every component that is not skipped.
      assert.deepEqual(s.core, { done, total: 10000000, rate, eta }, `core at ${done}`);
      assert.equal(s.totals.total, 10000000 + lane.total);
      assert.equal(s.committed, false);
    }
    release();
  });
});
