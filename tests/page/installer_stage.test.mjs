// The installer page's modules in headless Chromium: the scene on a test
// page (layouts, reduced motion, adaptive quality, the compact corner), the
// mock flow to all-done, and the web backend filling the WebLLM caches from
// a loopback server. Test pages sit beside the modules under /installer/ui/
// so that the mock's ../../platforms/ resolves. Screenshots go to
// <build>/page-artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  INSTALLER_SCENE_SCRIPTS, REPO_ROOT, chromiumMissing, launchChromium, newDesktopContext, servePage, watchConsole,
} from '../support/chromium.mjs';
import { until } from '../support/mock_desk.mjs';

const skip = chromiumMissing() || false;
const UI = path.join(REPO_ROOT, 'installer', 'ui');
const ORIGIN = 'http://127.0.0.1:8090';
const artifacts = process.env.VELTRANE_PAGE_ARTIFACTS || path.join(REPO_ROOT, 'build', 'page-artifacts');

let browser;
before(async () => {
  // Canvas drawn by the CPU: the emulated GPU makes every full-window
  // composite of the two canvases many times slower.
  if (!skip) browser = await launchChromium(['--disable-gpu']);
  mkdirSync(artifacts, { recursive: true });
});
after(async () => {
  if (browser) await browser.close();
});

const SCENE_PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#05060A;overflow:hidden">
<canvas id="sky" style="position:fixed;left:0;top:0;width:100%;height:100%"></canvas>
<canvas id="field" style="position:fixed;left:0;top:0;width:100%;height:100%"></canvas>
<script type="module">
import { createScene, LANE_COLORS } from './scene.js';
window.stage = { reports: [], createScene, LANE_COLORS };
window.stage.make = (colLeft) => {
  const scene = createScene({
    sky: document.getElementById('sky'), field: document.getElementById('field'), colLeft,
    onFrame: (r) => window.stage.reports.push({
      layout: r.layout, core: { ...r.core },
      lanes: r.lanes.map((l) => ({ id: l.id, x: l.x, y: l.y, ang: l.ang, scale: l.scale })),
    }),
  });
  const roles = Object.keys(LANE_COLORS);
  scene.setLanes(roles.map((role) => ({ id: role, color: LANE_COLORS[role], active: true })));
  window.stage.scene = scene;
  return true;
};
window.stage.last = () => window.stage.reports[window.stage.reports.length - 1];
</script></body></html>`;

const page = (body) => ({ body, contentType: 'text/html; charset=utf-8' });

async function scenePage(options = {}) {
  const context = await newDesktopContext(browser, options);
  const files = { '/installer/ui/scene-test.html': page(SCENE_PAGE) };
  for (const f of INSTALLER_SCENE_SCRIPTS) files[`/installer/ui/${f}`] = path.join(UI, f);
  await servePage(context, files, { origin: ORIGIN });
  const p = await context.newPage();
  const errors = watchConsole(p);
  // The page's time moves only when the test moves it (a slow machine's
  // own time would add frames and steps between two looks). Installed a
  // minute before the pause, so a slow start-up never runs the clock past it.
  await p.clock.install({ time: -60_000 });
  await p.clock.pauseAt(0);
  await p.goto(`${ORIGIN}/installer/ui/scene-test.html`);
  await until(p, () => !!window.stage);
  return { context, page: p, errors };
}

const last = (p) => p.evaluate(() => window.stage.last());
const stats = (p) => p.evaluate(() => ({ ...window.stage.scene.stats }));

describe('installer scene', { skip }, () => {
  test('each layout reports its core centre and ring radius after resize()', async () => {
    const { context, page: p, errors } = await scenePage();
    await p.evaluate(() => window.stage.make(494));
    await p.clock.runFor(100);
    await p.evaluate(() => window.stage.scene.resize());
    await p.clock.runFor(50);
    assert.deepEqual((await last(p)).core, { x: 590, y: 288, r: 34 });
    assert.equal((await last(p)).layout, 'ignite');
    await p.evaluate(() => { window.stage.scene.setLayout('side'); window.stage.scene.resize(); });
    await p.clock.runFor(50);
    const side = await last(p);
    assert.equal(side.layout, 'side');
    assert.equal(side.core.x, 827);
    assert.equal(side.core.y, 720 * 0.47);
    // Lanes at work, then a picture of the side layout.
    await p.evaluate(() => {
      const s = window.stage.scene;
      const phases = ['fetching', 'fetching', 'unpacking', 'verifying', 'installing', 'configuring', 'done', 'error',
                      'queued', 'waiting', 'idle', 'fetching'];
      Object.keys(window.stage.LANE_COLORS).forEach((id, i) =>
        s.update(id, { phase: phases[i], progress: (i + 1) / 13, rate: 40e6 }));
      s.setCore({ progress: 0.6 });
    });
    await p.clock.runFor(3000);
    await p.screenshot({ path: path.join(artifacts, 'installer-scene-side.png') });
    await p.setViewportSize({ width: 400, height: 104 });
    await p.evaluate(() => { window.stage.scene.setLayout('mini'); window.stage.scene.resize(); });
    await p.clock.runFor(50);
    const mini = await last(p);
    assert.deepEqual([mini.layout, mini.core.x, mini.core.y], ['mini', 48, 52]);
    assert.ok(Math.abs(mini.core.r - (30 * 0.42 + 4)) < 1e-9);
    await p.screenshot({ path: path.join(artifacts, 'installer-scene-mini.png') });
    errors.check();
    await context.close();
  });

  test('with reduced motion nothing turns or emits, and the lanes sit on the ring', async () => {
    const { context, page: p, errors } = await scenePage({ reducedMotion: 'reduce' });
    await p.evaluate(() => {
      window.stage.make();
      for (const id of Object.keys(window.stage.LANE_COLORS)) window.stage.scene.update(id, { phase: 'fetching', rate: 80e6 });
    });
    await p.clock.runFor(500);
    const a = await last(p);
    await p.clock.runFor(1000);
    const b = await last(p);
    assert.deepEqual(a.lanes.map((l) => l.ang), b.lanes.map((l) => l.ang));
    const rx = Math.min(230, Math.max(140, 1180 * 0.17));
    const ry = rx * 0.62;
    for (const lane of b.lanes) {
      const on = ((lane.x - b.core.x) / rx) ** 2 + ((lane.y - b.core.y) / ry) ** 2;
      assert.ok(Math.abs(on - 1) < 1e-9, `${lane.id} off the ring: ${on}`);
    }
    assert.equal((await stats(p)).comets, 0);
    await p.screenshot({ path: path.join(artifacts, 'installer-scene-reduced.png') });
    errors.check();
    await context.close();
  });

  test('a slow canvas steps quality 1, 0.8, 0.64, 0.512 and the comet cap down, then stops', async () => {
    const { context, page: p, errors } = await scenePage();
    // Every fading fill of the field costs 12 ms of the page's clock.
    await p.evaluate(() => {
      let extra = 0;
      const perf = window.performance;
      const now = perf.now.bind(perf);
      perf.now = () => now() + extra;
      const ctx = document.getElementById('field').getContext('2d');
      const fill = ctx.fillRect;
      ctx.fillRect = function slowed(...args) {
        extra += 12;
        return fill.apply(this, args);
      };
      window.stage.make();
    });
    const seen = [];
    for (let i = 0; i < 48; i += 1) {
      await p.clock.runFor(250);
      const s = await stats(p);
      const row = [Math.round(s.quality * 1000) / 1000, s.cap];
      if (!seen.length || seen[seen.length - 1][0] !== row[0]) seen.push(row);
    }
    assert.deepEqual(seen, [[1, 700], [0.8, 490], [0.64, 343], [0.512, 240]]);
    errors.check();
    await context.close();
  });

  test("mini drops every comet and idle lanes emit none there", async () => {
    const { context, page: p, errors } = await scenePage();
    await p.evaluate(() => window.stage.make());
    await p.clock.runFor(2500);
    assert.ok((await stats(p)).comets > 0, 'idle lanes trickle outside mini');
    await p.evaluate(() => {
      for (const id of Object.keys(window.stage.LANE_COLORS)) window.stage.scene.update(id, { phase: 'fetching', rate: 90e6 });
    });
    await p.clock.runFor(1500);
    const busy = await stats(p);
    assert.ok(busy.comets > 100, `comets while fetching: ${busy.comets}`);
    await p.screenshot({ path: path.join(artifacts, 'installer-scene-ignite.png') });
    await p.evaluate(() => {
      window.stage.scene.setLayout('mini');
      for (const id of Object.keys(window.stage.LANE_COLORS)) window.stage.scene.update(id, { phase: 'idle' });
    });
    assert.equal((await stats(p)).comets, 0);
    await p.clock.runFor(3000);
    assert.equal((await stats(p)).comets, 0);
    errors.check();
    await context.close();
  });
});

// ------------------------------------------------------------ mock flow

const FLOW_PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body>
<script type="module">
import { createBridge } from './bridge.js';
window.flow = { milestones: [], phases: {}, error: null };
createBridge(window).then(async (bridge) => {
  window.flow.kind = bridge.kind;
  bridge.on('milestone', (m) => window.flow.milestones.push(m));
  bridge.on('phase', (p) => { window.flow.phases[p.id] = p.phase; });
  const info = await bridge.boot();
  const ids = info.components.filter((c) => c.recommended).map((c) => c.id);
  window.flow.platform = info.platformId;
  window.flow.ids = ids;
  await bridge.prefetch(ids);
  await bridge.commit(ids, null);
}).catch((e) => { window.flow.error = String(e); });
</script></body></html>`;

const WIN_FIXTURE = JSON.stringify({
  schema: 1,
  platform: { id: 'win', name: 'Fixture for Windows', os: 'windows', channel: 'WIN' },
  requirements: { gpu: 'nvidia', minRamGb: 16 },
  components: [
    { id: 'app', name: 'App', kind: 'app', required: true, artifacts: [{ file: 'Setup.exe', size: 9000000, method: 'nsis' }],
      post: [{ label: 'Starting the service' }] },
    { id: 'brain', name: 'Brain', kind: 'models', prefetch: true, artifacts: [{ file: 'b.gguf', size: 800000000, method: 'store' }] },
    { id: 'lane', name: 'Lane', kind: 'models', background: true, prefetch: true, minVramGb: 20,
      artifacts: [{ file: 'l.gguf', approxSize: 4000000000, method: 'store' }] },
  ],
});

describe('mock flow', { skip }, () => {
  for (const [platform, expected] of [['dgx', 'dgx'], ['win', 'win']]) {
    test(`?platform=${platform} reaches all-done with a fast speed`, async () => {
      const context = await newDesktopContext(browser);
      await servePage(context, {
        '/installer/ui/flow.html': page(FLOW_PAGE),
        '/installer/ui/bridge.js': path.join(UI, 'bridge.js'),
        '/platforms/dgx/manifest.json': path.join(REPO_ROOT, 'platforms', 'dgx', 'manifest.json'),
        '/platforms/win/manifest.json': { body: WIN_FIXTURE, contentType: 'application/json' },
      }, { origin: ORIGIN });
      const p = await context.newPage();
      const errors = watchConsole(p);
      await p.clock.install({ time: 0 });
      await p.goto(`${ORIGIN}/installer/ui/flow.html?platform=${platform}&speed=400`);
      let flow = null;
      for (let i = 0; i < 60; i += 1) {
        await p.clock.runFor(2000);
        flow = await p.evaluate(() => window.flow);
        if (flow.error || flow.milestones.some((m) => m.kind === 'all-done')) break;
      }
      assert.equal(flow.error, null);
      assert.equal(flow.kind, 'mock');
      assert.equal(flow.platform, expected);
      const kinds = flow.milestones.map((m) => [m.kind, m.ok]);
      assert.deepEqual(kinds, [['core-ready', true], ['all-done', true]]);
      for (const id of flow.ids) assert.equal(flow.phases[id], 'done', id);
      errors.check();
      await context.close();
    });
  }
});

// ------------------------------------------------------------ web backend

const WEB_PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body>
<script type="module">
import { createBridge } from './bridge.js';
window.run = async () => {
  const bridge = await createBridge(window);
  const out = { kind: bridge.kind, ticks: [], logs: [], milestones: [] };
  bridge.on('log', (l) => out.logs.push(l));
  bridge.on('tick', (s) => out.ticks.push(s.comps.map((c) => [c.id, c.done, c.total])));
  const done = new Promise((resolve) => bridge.on('milestone', (m) => { out.milestones.push(m); if (m.kind === 'all-done') resolve(); }));
  await bridge.boot();
  await bridge.commit(['webllm', 'missing'], null);
  await done;
  out.snapshot = await bridge.snapshot();
  out.caches = {};
  for (const name of ['webllm/config', 'webllm/model', 'webllm/wasm']) {
    const cache = await caches.open(name);
    out.caches[name] = (await cache.keys()).map((r) => new URL(r.url).pathname).sort();
  }
  return out;
};
</script></body></html>`;

function webServer() {
  const requests = [];
  const files = {
    '/installer/ui/web.html': [WEB_PAGE, 'text/html; charset=utf-8'],
    '/installer/ui/bridge.js': [readFileSync(path.join(UI, 'bridge.js')), 'text/javascript'],
    '/hf/tiny/resolve/main/mlc-chat-config.json': [JSON.stringify({ tokenizer_files: ['tokenizer.json'] }), 'application/json'],
    '/hf/tiny/resolve/main/tensor-cache.json': [JSON.stringify({ records: [
      { dataPath: 'params_shard_0.bin', nbytes: 3000 }, { dataPath: 'params_shard_1.bin', nbytes: 1500 }] }), 'application/json'],
    '/hf/tiny/resolve/main/params_shard_0.bin': [Buffer.alloc(3000, 1), null],
    '/hf/tiny/resolve/main/params_shard_1.bin': [Buffer.alloc(1500, 2), null],
    '/hf/tiny/resolve/main/tokenizer.json': ['{"model":{}}', 'application/json'],
    '/lib/tiny-webgpu.wasm': [Buffer.alloc(64, 0), 'application/wasm'],
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    if (url.pathname === '/installer/ui/manifest.json') {
      const base = `http://127.0.0.1:${server.address().port}`;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({
        schema: 1, platform: { id: 'web', name: 'Web', os: 'web', channel: 'WEB' },
        components: [
          { id: 'webllm', name: 'Starter', kind: 'models', required: true,
            artifacts: [{ file: 'tiny', url: `${base}/hf/tiny/`, method: 'webllm', args: [`${base}/lib/tiny-webgpu.wasm`] }] },
          { id: 'missing', name: 'Missing', kind: 'models',
            artifacts: [{ file: 'gone', url: `${base}/hf/gone`, method: 'webllm' }] },
        ],
      }));
      return;
    }
    const file = files[url.pathname];
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, file[1] ? { 'content-type': file[1] } : {});
    res.end(file[0]);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests })));
}

describe('web backend', { skip }, () => {
  test('fills the three WebLLM caches once, totals the tensor bytes and fails a 404 by its address', async () => {
    const { server, requests } = await webServer();
    const port = server.address().port;
    const context = await newDesktopContext(browser);
    const p = await context.newPage();
    const errors = watchConsole(p);
    try {
      await p.goto(`http://127.0.0.1:${port}/installer/ui/web.html?live`);
      const first = await p.evaluate(() => window.run());
      assert.equal(first.kind, 'web');
      assert.deepEqual(first.caches, {
        'webllm/config': ['/hf/tiny/resolve/main/mlc-chat-config.json'],
        'webllm/model': ['/hf/tiny/resolve/main/params_shard_0.bin', '/hf/tiny/resolve/main/params_shard_1.bin',
                         '/hf/tiny/resolve/main/tensor-cache.json', '/hf/tiny/resolve/main/tokenizer.json'],
        'webllm/wasm': ['/lib/tiny-webgpu.wasm'],
      });
      const comp = (s, id) => s.comps.find((c) => c.id === id);
      assert.equal(comp(first.snapshot, 'webllm').total, 4500);
      assert.equal(comp(first.snapshot, 'webllm').phase, 'done');
      assert.equal(comp(first.snapshot, 'missing').phase, 'error');
      const missingUrl = `http://127.0.0.1:${port}/hf/gone/resolve/main/mlc-chat-config.json`;
      assert.equal(comp(first.snapshot, 'missing').msg, `HTTP 404 for ${missingUrl}`);
      assert.deepEqual(first.logs.filter((l) => l.level === 'error').map((l) => l.text), [`gone: HTTP 404 for ${missingUrl}`]);

      // A second run in the same browser downloads nothing and adds no bytes.
      const before = requests.filter((r) => r.startsWith('/hf/tiny') || r.startsWith('/lib/')).length;
      assert.equal(before, 6);
      await p.reload();
      const second = await p.evaluate(() => window.run());
      assert.equal(requests.filter((r) => r.startsWith('/hf/tiny') || r.startsWith('/lib/')).length, before);
      for (const tick of second.ticks) {
        const [, done] = tick.find(([id]) => id === 'webllm');
        assert.ok(done === 0 || done === 4500, `bytes counted on a cached run: ${done}`);
      }
      assert.equal(comp(second.snapshot, 'webllm').phase, 'done');
      errors.check([/Failed to load resource.*404/]);
    } finally {
      await context.close();
      server.close();
    }
  });
});
