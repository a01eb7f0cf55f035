// The desk's phone companion (runtime/ui/js/engine/mobile/) while phones
// multiply themselves, or share a read, to take what the desk keeps for
// others (run by scripts/bench).
//
// The module runs in headless Chromium on a fixture page with a fake native
// bridge (as in tests/page/companion_phones.test.mjs), against the stand-in
// daemon (VELTRANE_STANDIN) on a loopback port with its fault switches; each
// command is given as the bridge relays it, with the address of its phone.
// For each attack, ROUNDS rounds (a fresh desk page each), the time from
// another phone's command to its answer:
//   4 stalled POSTs   four phones of four addresses, one POST each on a route
//                     that stalls (a night, a pause, an enrich, a continue),
//                     then gone: another phone's status;
//   16 ids, 2 addrs   sixteen ids, eight of each of two addresses, two reads
//                     each on stalled routes: another phone's job.pause of an
//                     id that is no id (the desk's own refusal);
//   16 addresses      sixteen phones of sixteen addresses, one read each on a
//                     stalled route: another phone's status;
//   3 reads + field   one phone's three reads on stalled routes, then its
//                     field.open: another phone's status;
//   flood             sixteen ids of two addresses send 500 status reads
//                     each at once; twenty new phones of addresses of their
//                     own ask once each: how many are answered within a
//                     phone's 20 s, and how soon;
//   newcomers         16 and 48 addresses, one phone each, keep two reads
//                     each under way on routes the daemon answers slowly
//                     (KEEP_SLOW_MS, then cut short), sending another as
//                     soon as one ends, under the desk's own deadlines;
//                     then new phones of addresses of their own, one after
//                     another: the time to each one's first answer (a
//                     job.pause of an id that is no id, which needs only a
//                     place), against the daemon's 15 s deadline.
// The tests check that each is answered; how soon is measured here.
import { companionScriptTags, launchChromium, newPhoneContext, serveDeskPage } from '../../tests/support/chromium.mjs';
import { poll } from '../../tests/support/mock_desk.mjs';
import { spawnStandin } from '../../tests/support/standin.mjs';

const STANDIN = process.env.VELTRANE_STANDIN;
const ROUNDS = Number(process.env.SHARES_BENCH_ROUNDS || 3);
const TOKEN = 'companion-shares-bench-token';
const STALL_MS = 600_000;
const PHONE_GIVES_UP_MS = 20_000;
const KEEP_SLOW_MS = 5_000;
const NEWCOMERS = 3;

if (!STANDIN) {
  console.log('companion shares benchmark not run: VELTRANE_STANDIN (the stand-in daemon) is not set');
  process.exit(1);
}

const FIXTURE_PAGE = `<!doctype html><html><body><script>
(function () {
  var f = window.__fx = { at: {} };
  var answers = {
    rt_host_snapshot: function () { return { cpu_percent: 10, gpu_estimated_percent: 5, memory_percent: 40, thermal: 'fair' }; },
    rt_daemon_status: function () { return { running: true, lanes: [{ id: 'chat', state: 'ready' }] }; },
    rt_app_version: function () { return '1.5.1'; },
    rt_proxy_status: function () { return { status: 'ok', port: 8088 }; },
    rt_proxy_auth_token: function () { return '${TOKEN}'; },
    'plugin:store|load': function () { return 1; },
    'plugin:store|get': function () { return [null, false]; },
    'plugin:store|set': function () { return null; }
  };
  // The first answer of each type to each phone, and when.
  window.__BRISEL__ = {
    core: { invoke: function (name, args) {
      if (name === 'rt_mobile_push') {
        var key = args.deviceId + ' ' + args.msg.type;
        if (!(key in f.at)) f.at[key] = performance.now();
        return Promise.resolve(null);
      }
      return answers[name] ? Promise.resolve(answers[name](args || {})) : Promise.reject('Command ' + name + ' not found');
    } },
    event: { listen: function () { return Promise.resolve(function () {}); } }
  };
  // Phones ([address, device, seq]) that keep \`keep\` reads of an attempt
  // each under way, sending another as soon as one ends; answers once each
  // has had one end.
  f.keep = function (phones, keep) {
    var ended = {};
    phones.forEach(function (p) {
      ended[p[1]] = 0;
      var again = function () {
        window.RT.mobile.handleMobileCmd(p[1], 'content.attempt', { id: 'night-aurora', seq: p[2] }, p[0]).then(function () {
          ended[p[1]] += 1;
          setTimeout(again, 0);
        });
      };
      for (var i = 0; i < keep; i++) again();
    });
    return new Promise(function (resolve) {
      (function check() {
        if (phones.every(function (p) { return ended[p[1]] > 0; })) return resolve();
        setTimeout(check, 50);
      })();
    });
  };
  f.send = function (address, device, kind, payload) {
    window.RT.mobile.handleMobileCmd(device, kind, payload || {}, address);
  };
  // Sends a command and answers when its phone has an answer of \`type\`
  // (ms), or null after \`ms\`.
  f.time = function (address, device, kind, payload, type, ms) {
    var t0 = performance.now(), key = device + ' ' + type;
    f.send(address, device, kind, payload);
    return new Promise(function (resolve) {
      (function check() {
        if (key in f.at) return resolve(f.at[key] - t0);
        if (performance.now() - t0 > ms) return resolve(null);
        setTimeout(check, 5);
      })();
    });
  };
})();
</script>${companionScriptTags()}</body></html>`;

const stall = (standin, method, path) => standin.fault({ route: { method, path, mode: 'stall', stall_ms: STALL_MS } });
const gone = (page, device) => page.evaluate((d) => window.RT.mobile.phoneGone(d), device);
const sendFrom = (page, address, device, kind, payload) => page.evaluate(([a, d, k, p]) => window.__fx.send(a, d, k, p),
  [address, device, kind, payload]);
// How many of the paths the stand-in has read a request of.
const logged = (standin, method, paths) => paths.filter((p) => standin.log().includes(`${method} ${p} (`)).length;
// Sixteen phones (`phone(i)`: [address, device]), each with `times` reads
// of an attempt of its own (from `first` on) on a stalled route; resolves
// once one of them is at the daemon.
async function stallAttempts(page, standin, first, phone, times) {
  for (let i = 0; i < 16; i++) {
    const seq = first + i;
    await stall(standin, 'GET', `/v1/jobs/night-aurora/attempts/${seq}`);
    for (let n = 0; n < times; n++) await sendFrom(page, ...phone(i), 'content.attempt', { id: 'night-aurora', seq });
  }
  await poll(() => /GET \/v1\/jobs\/night-aurora\/attempts\/\d+ \(/.test(standin.log()), 'a stalled read');
}

const ATTACKS = {
  '4 stalled POSTs': async (page, standin, n) => {
    const posts = [
      ['queue.submit', { body: { kind: 'batch', messages: [{ role: 'user', content: 'stalled' }] } }, '/v1/jobs'],
      ['job.pause', { id: 'night-ledger' }, '/v1/jobs/night-ledger/pause'],
      ['job.enrich', { id: 'night-aurora', force: true }, '/v1/jobs/night-aurora/enrich'],
      ['job.continue', { id: 'night-aurora' }, '/v1/jobs/night-aurora/continue'],
    ];
    for (const [, , path] of posts) await stall(standin, 'POST', path);
    for (let k = 0; k < 4; k++) await sendFrom(page, `192.0.2.${k + 1}`, `post-${n}-${k}`, posts[k][0], posts[k][1]);
    await poll(() => logged(standin, 'POST', posts.map((r) => r[2])) >= 3, 'the stalled POSTs');
    for (let k = 0; k < 4; k++) await gone(page, `post-${n}-${k}`);
    return ['192.0.2.9', 'status.read', {}, 'status'];
  },
  '16 ids, 2 addrs': async (page, standin, n) => {
    await stallAttempts(page, standin, 400 + 16 * n, (i) => [i < 8 ? '198.51.100.1' : '198.51.100.2', `crowd-${n}-${i}`], 2);
    return ['203.0.113.9', 'job.pause', { id: '..' }, 'error'];
  },
  '16 addresses': async (page, standin, n) => {
    await stallAttempts(page, standin, 700 + 16 * n, (i) => [`198.18.0.${i + 1}`, `one-${n}-${i}`], 1);
    return ['198.18.1.1', 'status.read', {}, 'status'];
  },
  '3 reads + field': async (page, standin, n) => {
    const reads = [
      ['content.list', { id: 'night-aurora' }, '/v1/jobs/night-aurora/attempts'],
      ['content.attempt', { id: 'night-aurora', seq: 1 }, '/v1/jobs/night-aurora/attempts/1'],
      ['content.lane', { id: 'night-aurora', lane: 'chat' }, '/v1/jobs/night-aurora/lanes/chat/output'],
    ];
    for (const [, , path] of reads) await stall(standin, 'GET', path);
    for (const [kind, payload] of reads) await sendFrom(page, '192.0.2.20', `staller-${n}`, kind, payload);
    await poll(() => logged(standin, 'GET', reads.map((r) => r[2])) >= 2, 'the stalled reads');
    await sendFrom(page, '192.0.2.20', `staller-${n}`, 'field.open', { id: 'night-ledger' });
    return ['192.0.2.21', 'status.read', {}, 'status'];
  },
};

async function flood(page) {
  return page.evaluate(async (givesUp) => {
    const f = window.__fx;
    for (let i = 0; i < 16; i++) {
      for (let k = 0; k < 500; k++) f.send(i < 8 ? '10.9.0.1' : '10.9.0.2', `flood-${i}`, 'status.read', {});
    }
    const times = await Promise.all(Array.from({ length: 20 }, (_, i) => f.time(`10.9.1.${i + 1}`, `new-${i}`, 'status.read', {}, 'status', givesUp)));
    return times;
  }, PHONE_GIVES_UP_MS);
}

const median = (v) => (v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] : NaN);
const slowest = (v) => (v.length ? Math.max(...v) : NaN);

let browser;
let standin;
let server;
try {
  let origin;
  ({ server, origin } = await serveDeskPage({ '/desk': { body: () => FIXTURE_PAGE, type: 'text/html; charset=utf-8' } }));
  standin = await spawnStandin({ token: TOKEN, origin, faults: true, prefix: 'companion-shares-bench-' });
  browser = await launchChromium();
  const open = async () => {
    const context = await newPhoneContext(browser);
    const page = await context.newPage();
    await page.goto(`${origin}/desk`);
    await page.evaluate((b) => { window.RT.mobile.config.daemonBase = b; }, standin.base);
    return { page, close: () => context.close() };
  };
  console.log(`another phone's answer during each attack (${ROUNDS} rounds, ms)`);
  for (const [name, attack] of Object.entries(ATTACKS)) {
    const times = [];
    let failed = 0;
    for (let n = 0; n < ROUNDS; n++) {
      const desk = await open();
      const [address, kind, payload, type] = await attack(desk.page, standin, n);
      const ms = await desk.page.evaluate(([a, d, k, p, t, give]) => window.__fx.time(a, d, k, p, t, give),
        [address, `other-${n}`, kind, payload, type, PHONE_GIVES_UP_MS]);
      if (ms == null) failed++;
      else times.push(ms);
      await desk.close();
      await standin.fault({ clear: true });
    }
    console.log(`${name.padEnd(18)} median ${median(times).toFixed(1).padStart(8)}  slowest ${slowest(times).toFixed(1).padStart(8)}  failed ${failed}`);
  }
  const served = [];
  let asked = 0;
  for (let n = 0; n < ROUNDS; n++) {
    const desk = await open();
    const times = await flood(desk.page);
    asked += times.length;
    for (const t of times) if (t != null) served.push(t);
    await desk.close();
  }
  console.log(`new phones during 16 ids' flood of 500 status reads each: ${served.length} of ${asked} answered within 20 s; ` +
    `median ${median(served).toFixed(1)} ms, slowest ${slowest(served).toFixed(1)} ms`);
  console.log(`a newcomer's first answer while addresses keep two slow reads each under way (${ROUNDS} rounds of ${NEWCOMERS}, ms; ` +
    'the daemon\'s deadline is 15,000)');
  for (const addresses of [16, 48]) {
    const times = [];
    let failed = 0;
    for (let n = 0; n < ROUNDS; n++) {
      const desk = await open();
      const phones = Array.from({ length: addresses }, (_, i) => [`198.19.${i >> 8}.${(i & 255) + 1}`, `back-${n}-${i}`, 900 + i]);
      for (const [, , seq] of phones) {
        await standin.fault({ route: { method: 'GET', path: `/v1/jobs/night-aurora/attempts/${seq}`, mode: 'stall', stall_ms: KEEP_SLOW_MS } });
      }
      await desk.page.evaluate(([list, keep]) => window.__fx.keep(list, keep), [phones, 2]);
      for (let k = 0; k < NEWCOMERS; k++) {
        const ms = await desk.page.evaluate(([a, d, give]) => window.__fx.time(a, d, 'job.pause', { id: '..' }, 'error', give),
          [`203.0.113.${k + 1}`, `newcomer-${n}-${k}`, PHONE_GIVES_UP_MS]);
        if (ms == null) failed++;
        else times.push(ms);
      }
      await desk.close();
      await standin.fault({ clear: true });
    }
    console.log(`${`newcomers, ${addresses} addrs`.padEnd(18)} median ${median(times).toFixed(1).padStart(8)}  ` +
      `slowest ${slowest(times).toFixed(1).padStart(8)}  failed ${failed}`);
  }
} finally {
  if (browser) await browser.close();
  if (standin) await standin.stop();
  if (server) server.close();
}
