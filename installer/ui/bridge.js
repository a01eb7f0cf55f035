// The installer page's one interface over three backends: the installer
// window (its commands and engine events through window.__BRISEL__), the web
// onboarding and the design mock (both the page's own LocalEngine, with the
// web or the mock driver). The page uses only createBridge; the other
// exports are there for the tests.
//
// Manifests, WebLLM layouts and query parameters come from outside the page:
// every read is bounded, numbers are checked before arithmetic, and no text
// from them is ever treated as markup.

const MANIFEST_LIMIT = 4 * 1024 * 1024;   // bytes of a manifest or WebLLM index
const LIST_LIMIT = 4096;                  // entries of any list read from outside
// The most components a manifest may list: the page refuses a longer one
// whatever the backend (the window's engine does not read one either, and
// keeps its built-in manifest in place of a longer live one).
export const COMPONENT_LIMIT = LIST_LIMIT;
const DEPTH_LIMIT = 32;                   // links followed below one start of a selection
const SLOTS = 2;                          // concurrent downloads of LocalEngine
const WEB_PARALLEL = 4;                   // file downloads at a time within one WebLLM job

// ---------------------------------------------------------------- helpers

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const num = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const size = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const list = (v) => (Array.isArray(v) ? v.slice(0, LIST_LIMIT) : []);
const str = (v) => (typeof v === 'string' ? v : '');
const errorText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const TERMINAL = new Set(['done', 'error', 'skipped']);
const DOWNLOADING = new Set(['idle', 'fetching', 'verifying']);

function componentsOf(m) {
  return list(m && m.components).filter((c) => isObject(c) && typeof c.id === 'string');
}

function findComponent(m, id) {
  return componentsOf(m).find((c) => c.id === id);
}

// A body as UTF-8 text of at most MANIFEST_LIMIT bytes. A declared length
// over the limit is refused before anything is read; otherwise the body is
// read chunk by chunk with a running byte count and dropped the moment the
// count passes the limit, so that a body without a length is never read
// whole.
async function readLimited(res, url) {
  const tooLarge = `${url}: larger than ${MANIFEST_LIMIT} bytes`;
  const declared = Number(res.headers && res.headers.get ? res.headers.get('content-length') : NaN);
  if (Number.isFinite(declared) && declared > MANIFEST_LIMIT) {
    if (res.body && res.body.cancel) res.body.cancel().catch(() => {});
    throw tooLarge;
  }
  const chunks = [];
  let bytes = 0;
  if (res.body && res.body.getReader) {
    const reader = res.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.byteLength;
      if (bytes > MANIFEST_LIMIT) {
        reader.cancel().catch(() => {});
        throw tooLarge;
      }
      chunks.push(value);
    }
  } else {
    const whole = new Uint8Array(await res.arrayBuffer());
    bytes = whole.byteLength;
    if (bytes > MANIFEST_LIMIT) throw tooLarge;
    chunks.push(whole);
  }
  const all = new Uint8Array(bytes);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.byteLength;
  }
  return new TextDecoder().decode(all);
}

// A body read with the byte limit, then as JSON. A failed request, a body
// over the limit or one that is not JSON rejects.
async function fetchJson(fetchFn, url, init) {
  const res = await fetchFn(url, init);
  if (!res.ok) throw `HTTP ${res.status} for ${url}`;
  return JSON.parse(await readLimited(res, url));
}

function checkManifest(m, url) {
  if (!isObject(m) || !Array.isArray(m.components)) throw `${url}: not an installer manifest`;
  return m;
}

function httpUrl(text, base) {
  try {
    const u = base === undefined ? new URL(text) : new URL(text, base);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- Bus

export class Bus {
  constructor() {
    this.map = new Map();
  }
  on(evt, cb) {
    if (typeof cb !== 'function') return;
    if (!this.map.has(evt)) this.map.set(evt, []);
    this.map.get(evt).push(cb);
  }
  emit(evt, payload) {
    for (const cb of this.map.get(evt) || []) {
      try {
        cb(payload);
      } catch (e) {
        // One subscriber's fault never stops the others.
        if (typeof console !== 'undefined') console.warn(`${evt} subscriber: ${errorText(e)}`);
      }
    }
  }
}

// ---------------------------------------------------------------- profiles

const profile = (fields) => ({
  os: '', osVersion: '', arch: '', hostname: '', cpu: '', cores: 0, ramGb: 0, gpus: [],
  appleGen: null, appleChip: null, isDgx: false, diskFreeGb: null, diskTotalGb: null, ...fields,
});

export const MOCK_PROFILES = Object.freeze({
  win: profile({
    os: 'windows', osVersion: 'Windows 11 Pro 24H2', arch: 'x86_64', hostname: 'NIGHT-RIG',
    cpu: 'AMD Ryzen 9 7950X 16-Core', cores: 32, ramGb: 63.9,
    gpus: [{ name: 'NVIDIA GeForce RTX 4090', vramGb: 24 }], diskFreeGb: 812, diskTotalGb: 1863,
  }),
  dgx: profile({
    os: 'linux', osVersion: 'DGX OS 7 (Ubuntu 24.04)', arch: 'aarch64', hostname: 'spark-7f2a',
    cpu: 'NVIDIA Grace · 10× X925 + 10× A725', cores: 20, ramGb: 121.7,
    gpus: [{ name: 'NVIDIA GB10', vramGb: 121.7 }], isDgx: true, diskFreeGb: 3480, diskTotalGb: 3726,
  }),
  'mac-m5': profile({
    os: 'macos', osVersion: 'macOS 26.4', arch: 'aarch64', hostname: 'Studio', cpu: 'Apple M5 Max',
    cores: 16, ramGb: 64, gpus: [{ name: 'Apple M5 Max GPU', vramGb: 64 }], appleGen: 5,
    appleChip: 'Apple M5 Max', diskFreeGb: 1420, diskTotalGb: 2000,
  }),
  'mac-m1': profile({
    os: 'macos', osVersion: 'macOS 15.6', arch: 'aarch64', hostname: 'MacBook-Air', cpu: 'Apple M2',
    cores: 8, ramGb: 16, gpus: [{ name: 'Apple M2 GPU', vramGb: 16 }], appleGen: 2, appleChip: 'Apple M2',
    diskFreeGb: 214, diskTotalGb: 494,
  }),
  web: profile({
    os: 'web', osVersion: 'Chrome 141', arch: '', hostname: 'this browser', cpu: '12 threads', cores: 12,
    ramGb: 8, gpus: [{ name: 'Apple GPU · WebGPU', vramGb: null }], diskFreeGb: 120,
  }),
});

// ---------------------------------------------------------------- selection rules

const hasNumber = (v) => typeof v === 'number' && Number.isFinite(v);

export function fits(c, p) {
  const ram = num(p && p.ramGb);
  const memory = !hasNumber(c.minRamGb) || ram + 0.5 >= c.minRamGb;
  let video = true;
  if (hasNumber(c.minVramGb)) {
    const unified = (p && p.appleGen !== null && p.appleGen !== undefined) || (p && p.isDgx === true);
    if (unified) video = ram * 0.7 >= c.minVramGb;
    else {
      const largest = list(p && p.gpus).reduce((best, g) => Math.max(best, num(g && g.vramGb)), 0);
      video = largest + 0.3 >= c.minVramGb;
    }
  }
  return memory && video;
}

export function eligibility(m, p) {
  const req = isObject(m && m.requirements) ? m.requirements : {};
  const issues = [];
  let suggest = null;
  const gen = p && p.appleGen;
  if (hasNumber(gen) &&
      ((hasNumber(req.appleGenMin) && gen < req.appleGenMin) || (hasNumber(req.appleGenMax) && gen > req.appleGenMax))) {
    issues.push(`This edition is tuned for a different Apple chip than your ${str(p.appleChip)}`);
    suggest = typeof req.otherwiseSuggest === 'string' ? req.otherwiseSuggest : null;
  }
  if (req.gpu === 'nvidia' && !list(p && p.gpus).some((g) => /nvidia|gb10/i.test(str(g && g.name)))) {
    issues.push('No NVIDIA GPU detected');
  }
  const ram = num(p && p.ramGb);
  if (hasNumber(req.minRamGb) && ram + 0.5 < req.minRamGb) {
    issues.push(`${Math.round(ram)} GB memory detected; ${req.minRamGb} GB is the minimum`);
  }
  return { ok: issues.length === 0, issues, suggest };
}

export function resolveSelection(m, wanted) {
  const comps = componentsOf(m);
  const byId = new Map();
  comps.forEach((c, i) => { if (!byId.has(c.id)) byId.set(c.id, { c, i }); });
  const needed = new Set();
  const visit = (id, depth) => {
    if (typeof id !== 'string' || needed.has(id) || !byId.has(id)) return;
    needed.add(id);
    if (depth >= DEPTH_LIMIT) return;
    for (const r of list(byId.get(id).c.requires)) visit(r, depth + 1);
  };
  for (const c of comps) if (c.required === true) visit(c.id, 0);
  for (const id of list(wanted)) visit(id, 0);
  const priority = (c) => (hasNumber(c.priority) ? c.priority : 50);
  const remaining = [...needed].map((id) => byId.get(id))
    .sort((a, b) => a.i - b.i)
    .sort((a, b) => priority(a.c) - priority(b.c) || a.i - b.i);
  const out = [];
  const placed = new Set();
  while (remaining.length) {
    let k = remaining.findIndex(({ c }) => list(c.requires).every((r) => placed.has(r) || !needed.has(r)));
    if (k < 0) k = 0;
    const [{ c }] = remaining.splice(k, 1);
    out.push(c.id);
    placed.add(c.id);
  }
  return out;
}

// ---------------------------------------------------------------- LocalEngine

const HOMES = { windows: 'C:\\Users\\you', macos: '/Users/you', linux: '/home/you' };
const INSTALLING = { store: 'Placing model files', dmg: 'Copying to Applications', deb: 'Installing package' };

export class LocalEngine {
  constructor(manifest, profileIn, driver, kind, options = {}) {
    this.m = manifest;
    this.profile = profileIn;
    this.driver = driver;
    this.kind = kind;
    this.options = options;
    this.bus = new Bus();
    this.t0 = Date.now();
    this.jobs = new Map();
    this.runs = new Map();
    this.rates = new Map();
    this.slots = SLOTS;
    this.order = [];
    this.core = new Set();
    this.committed = false;
    this.coreReady = false;
    this.allDone = false;
    this.mission = null;
    this.missionRunning = false;
    this.timer = setInterval(() => this.bus.emit('tick', this.snapshotSync()), 100);
  }

  now() {
    return Date.now() - this.t0;
  }

  log(level, comp, text) {
    this.bus.emit('log', { t: this.now(), level, comp, text });
  }

  setPhase(id, phase, msg) {
    let run = this.runs.get(id);
    if (!run) {
      run = { phase: 'idle', msg: '', started: null, finished: null };
      this.runs.set(id, run);
    }
    const at = Date.now();
    if (run.started === null && !['idle', 'queued', 'skipped'].includes(phase)) run.started = at;
    if (TERMINAL.has(phase)) run.finished = at;
    run.phase = phase;
    run.msg = msg;
    this.bus.emit('phase', { id, phase, msg, t: this.now() });
  }

  phaseOf(id) {
    const run = this.runs.get(id);
    return run ? run.phase : 'idle';
  }

  async boot() {
    if (this.kind === 'mock') await sleep(650);
    if (this.driver.probe) Object.assign(this.profile, await this.driver.probe());
    const p = this.profile;
    const groups = new Set();
    const components = componentsOf(this.m).map((c) => {
      let download = 0;
      let bundled = 0;
      const sources = list(c.artifacts).filter(isObject).map((a) => {
        const isBundled = this.isBundled(c, a);
        const bytes = size(a.size);
        if (isBundled) bundled += bytes;
        else download += bytes;
        const cached = !isBundled && this.driver.cachedSource ? this.driver.cachedSource(c, a) : null;
        return { file: str(a.file), label: str(a.label), source: isBundled ? 'bundled' : cached || 'remote',
                 size: hasNumber(a.size) ? a.size : null };
      });
      const fit = this.driver.fits ? this.driver.fits(c, p) : fits(c, p);
      let recommended;
      if (typeof c.group === 'string') {
        recommended = c.default !== false && fit && !groups.has(c.group);
        if (recommended) groups.add(c.group);
      } else {
        recommended = c.required === true || (c.default !== false && fit);
      }
      return { id: c.id, download, bundled, sources, fits: fit, recommended, installed: false };
    });
    const home = HOMES[p.os] || '~';
    const locations = isObject(this.m.locations) ? this.m.locations : {};
    const location = str(locations[`models.${p.os}`]) || str(locations.models) || '{data}/models';
    const models = location
      .split('{localAppData}').join('C:\\Users\\you\\AppData\\Local')
      .split('{data}').join(`${home}/.local/share/Veltrane`)
      .split('{home}').join(home);
    return {
      manifest: this.m,
      profile: p,
      components,
      dirs: { home, models, data: home, claude: `${home}/.claude` },
      eligibility: eligibility(this.m, p),
      platformId: isObject(this.m.platform) ? this.m.platform.id : null,
      version: '1.0.0',
      payload: this.kind,
    };
  }

  isBundled(c, a) {
    return this.driver.bundled ? this.driver.bundled(c, a) === true : false;
  }

  ensureJobs(id, bg) {
    const c = findComponent(this.m, id);
    if (!c) return [];
    let arts = list(c.artifacts).filter(isObject);
    if (c.pick === 'first') arts = arts.slice(0, 1);
    return arts.map((a) => {
      const key = `${id}/${str(a.file)}`;
      let job = this.jobs.get(key);
      if (!job) {
        let resolve;
        const ready = new Promise((r) => { resolve = r; });
        const bundled = this.isBundled(c, a);
        job = {
          key, comp: id, art: a, c, bg: !!bg, bundled,
          source: bundled ? 'bundled' : (this.driver.cachedSource && this.driver.cachedSource(c, a)) || 'remote',
          total: size(a.size) || size(a.approxSize), done: 0, verified: 0, phase: 'idle',
          started: false, cancel: false, ready, resolve,
        };
        this.jobs.set(key, job);
      }
      return job;
    });
  }

  // A core download runs from its start until its file is ready or it
  // failed; a job that the worker has moved on to installing is past it.
  coreDownloadsRunning() {
    for (const j of this.jobs.values()) {
      if (j.started && j.source !== 'bundled' && !j.bg && DOWNLOADING.has(j.phase)) return true;
    }
    return false;
  }

  startJob(job) {
    if (job.started) return;
    job.started = true;
    this.runJob(job);
  }

  async runJob(job) {
    try {
      if (job.source === 'bundled') {
        job.phase = 'unpacking';
        await this.driver.unpack(job, this);
      } else {
        if (job.bg) while (this.coreDownloadsRunning() && !job.cancel) await sleep(200);
        while (this.slots <= 0) {
          if (job.cancel) throw 'cancelled';
          await sleep(60);
        }
        if (job.cancel) throw 'cancelled';
        this.slots -= 1;
        try {
          job.phase = 'fetching';
          await this.driver.fetch(job, this);
        } finally {
          this.slots += 1;
        }
      }
      if (job.cancel) throw 'cancelled';
      if (job.total > 0) job.done = job.total;
      else job.total = job.done;
      job.phase = 'ready';
      job.resolve({ ok: true });
    } catch (e) {
      const text = errorText(e);
      job.phase = 'error';
      job.error = text;
      if (text !== 'cancelled') this.log('error', job.comp, `${str(job.art.file)}: ${text}`);
      job.resolve({ ok: false, error: text });
    }
  }

  prefetch(ids) {
    for (const id of resolveSelection(this.m, ids)) {
      const c = findComponent(this.m, id);
      if (!c || c.prefetch !== true) continue;
      for (const job of this.ensureJobs(id, c.background === true)) {
        if (job.source !== 'bundled') this.startJob(job);
      }
    }
  }

  deselect(id) {
    for (const [key, job] of [...this.jobs]) {
      if (job.comp === id && job.started) {
        job.cancel = true;
        this.jobs.delete(key);
      }
    }
  }

  commit(ids) {
    if (this.committed) throw 'Install already started';
    this.committed = true;
    const resolved = resolveSelection(this.m, ids);
    const chosen = new Set(resolved);
    for (const comp of new Set([...this.jobs.values()].map((j) => j.comp))) {
      if (!chosen.has(comp)) this.deselect(comp);
    }
    const core = new Set();
    const close = (id, depth) => {
      if (core.has(id) || depth > DEPTH_LIMIT) return;
      const c = findComponent(this.m, id);
      if (!c) return;
      core.add(id);
      for (const r of list(c.requires)) close(r, depth + 1);
    };
    for (const id of resolved) {
      const c = findComponent(this.m, id);
      if (c && c.background !== true) close(id, 0);
    }
    this.core = core;
    this.order = [...resolved.filter((id) => core.has(id)), ...resolved.filter((id) => !core.has(id))];
    const ordered = new Set(this.order);
    for (const c of componentsOf(this.m)) {
      if (ordered.has(c.id)) this.setPhase(c.id, 'queued', 'Queued');
      else this.setPhase(c.id, 'skipped', 'Not selected');
    }
    for (const id of this.order) {
      // A download that failed before the commit (a prefetch) is tried again.
      for (const [key, job] of [...this.jobs]) if (job.comp === id && job.phase === 'error') this.jobs.delete(key);
      for (const job of this.ensureJobs(id, !core.has(id))) this.startJob(job);
    }
    this.worker = this.runWorker();
  }

  async runWorker() {
    for (const id of this.order) {
      const c = findComponent(this.m, id);
      const missing = list(c.requires).find((r) => this.phaseOf(r) !== 'done');
      if (missing !== undefined) {
        this.setPhase(id, 'skipped', `Needs ${missing}`);
        continue;
      }
      try {
        this.setPhase(id, 'waiting', 'Waiting for download');
        const jobs = this.ensureJobs(id, !this.core.has(id));
        for (const job of jobs) {
          this.startJob(job);
          const r = await job.ready;
          if (!r.ok) throw r.error;
        }
        for (const job of jobs) {
          job.phase = 'installing';
          this.setPhase(id, 'installing', INSTALLING[job.art.method] || 'Installing');
          await this.driver.install(job, this);
          job.verified = job.total;
          this.log('ok', id, `${str(job.art.label) || str(job.art.file)} — installed`);
        }
        for (const step of list(c.post)) {
          this.setPhase(id, 'configuring', str(step && step.label));
          if (this.kind === 'mock') await sleep(1400);
        }
        this.setPhase(id, 'done', c.kind === 'models' ? 'Ready' : 'Installed');
      } catch (e) {
        this.setPhase(id, 'error', errorText(e));
      }
      this.checkMilestones();
    }
    this.checkMilestones();
  }

  checkMilestones() {
    const coreIds = this.order.filter((id) => this.core.has(id));
    const failed = this.order.filter((id) => this.phaseOf(id) === 'error');
    if (!this.coreReady && coreIds.every((id) => TERMINAL.has(this.phaseOf(id)))) {
      this.coreReady = true;
      const ok = coreIds.every((id) => this.phaseOf(id) !== 'error');
      this.bus.emit('milestone', { kind: 'core-ready', ok, failed, t: this.now() });
      if (this.mission) this.queueMission();
    }
    if (!this.allDone && this.order.every((id) => TERMINAL.has(this.phaseOf(id)))) {
      this.allDone = true;
      this.bus.emit('milestone', { kind: 'all-done', ok: failed.length === 0, failed, t: this.now() });
    }
  }

  async queueMission() {
    if (!this.driver.queueMission || this.missionRunning || !this.mission) return;
    this.missionRunning = true;
    try {
      const mission = this.mission;
      const answer = await this.driver.queueMission(mission, this);
      if (isObject(answer) && Object.keys(answer).length) {
        this.bus.emit('milestone', { kind: 'mission-queued', ...answer, t: this.now() });
        if (this.mission === mission) this.mission = null;
      }
    } catch (e) {
      this.log('error', 'mission', errorText(e));
    } finally {
      this.missionRunning = false;
    }
  }

  saveMission(text, window) {
    const cfg = isObject(this.m.mission) ? this.m.mission : null;
    this.mission = { mission: text, window: window || (cfg && str(cfg.window)) || 'quiet' };
    if (this.coreReady) this.queueMission();
    return { willQueue: !!(cfg && typeof cfg.api === 'string' && cfg.api) };
  }

  snapshotSync() {
    const at = Date.now();
    const agg = new Map();
    for (const job of this.jobs.values()) {
      const d = job.done;
      const T = job.total;
      let s = this.rates.get(job.key);
      if (!s) {
        s = { last: 0, ema: 0, at: null };
        this.rates.set(job.key, s);
      }
      if (s.at === null) {
        s.last = d;
        s.at = at;
      } else {
        const dt = Math.max(0, (at - s.at) / 1000);
        if (dt >= 0.2) {
          const instant = Math.max(0, d - s.last) / dt;
          s.ema = s.ema === 0 ? instant : 0.75 * s.ema + 0.25 * instant;
          s.last = d;
          s.at = at;
        }
      }
      if (T > 0 && d >= T) s.ema /= 2;
      let a = agg.get(job.comp);
      if (!a) {
        a = { done: 0, total: 0, verified: 0, rate: 0, fetching: false, unpacking: false, failure: null };
        agg.set(job.comp, a);
      }
      a.done += d;
      a.total += Math.max(T, d);
      a.verified += job.verified;
      a.rate += s.ema;
      if (job.phase === 'fetching' && d < T) a.fetching = true;
      if (job.phase === 'unpacking') a.unpacking = true;
      if (job.phase === 'error' && a.failure === null && job.error !== 'cancelled') {
        a.failure = `${str(job.art.file)}: ${str(job.error)}`;
      }
    }
    const eta = (total, done, rate) => {
      const v = rate > 1 && total > done ? Math.round((total - done) / rate) : null;
      return v === null || Number.isFinite(v) ? v : null;
    };
    const totals = { done: 0, total: 0, rate: 0 };
    const coreSum = { done: 0, total: 0, rate: 0 };
    const comps = componentsOf(this.m).map((c) => {
      const a = agg.get(c.id) || { done: 0, total: 0, verified: 0, rate: 0, fetching: false, unpacking: false, failure: null };
      agg.delete(c.id);
      const run = this.runs.get(c.id);
      let phase = run ? run.phase : 'idle';
      let msg = run ? run.msg : '';
      if (phase === 'idle' || phase === 'queued' || phase === 'waiting') {
        // As the engine does: a failed download shows as the failure it is.
        if (a.failure !== null) {
          phase = 'error';
          msg = a.failure;
        } else if (a.fetching) phase = 'fetching';
        else if (a.unpacking) phase = 'unpacking';
      }
      if (phase !== 'skipped') {
        for (const sum of [totals, ...((this.core.size ? this.core.has(c.id) : c.background !== true) ? [coreSum] : [])]) {
          sum.done += a.done;
          sum.total += a.total;
          sum.rate += a.rate;
        }
      }
      return {
        id: c.id, phase, msg, done: a.done, total: a.total, verified: a.verified,
        rate: Math.round(a.rate), eta: eta(a.total, a.done, a.rate),
        elapsedMs: run && run.started !== null ? Math.max(0, (run.finished ?? at) - run.started) : null,
        packagesUnderWay: phase === 'installing' && list(c.artifacts).some((x) => isObject(x) && x.method === 'deb'),
      };
    });
    const block = (s) => ({ done: s.done, total: s.total, rate: Math.round(s.rate), eta: eta(s.total, s.done, s.rate) });
    return {
      t: at - this.t0, comps, totals: block(totals), core: block(coreSum),
      committed: this.committed, coreReady: this.coreReady, allDone: this.allDone,
    };
  }

  api() {
    const scope = this.options.scope || globalThis;
    const mock = this.kind === 'mock';
    const wrap = (fn) => (...args) => {
      try {
        return Promise.resolve(fn(...args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
    return {
      kind: this.kind,
      boot: () => this.boot(),
      prefetch: wrap((ids) => { this.prefetch(ids); return null; }),
      deselect: wrap((id) => { this.deselect(id); return null; }),
      commit: wrap((ids) => { this.commit(ids); return null; }),
      snapshot: wrap(() => this.snapshotSync()),
      diskFor: wrap(() => ({ freeGb: this.profile.diskFreeGb ?? null, totalGb: this.profile.diskTotalGb ?? null })),
      saveKeys: wrap(() => ({ deferred: !this.coreReady, log: [] })),
      saveMission: wrap((text, window) => this.saveMission(text, window)),
      importSkills: wrap((s) => list(s).slice()),
      importAgents: wrap((s) => list(s).slice()),
      launch: wrap(() => this.driver.launch(this)),
      // A page can open web addresses only: anything else (a folder, a
      // javascript: or data: address) is left alone.
      openPath: wrap((p) => {
        const url = typeof p === 'string' ? httpUrl(p) : null;
        if (url && scope.open) scope.open(url, '_blank', 'noopener');
        return null;
      }),
      setMini: wrap((on) => {
        const root = scope.document && scope.document.documentElement;
        if (root) root.classList.toggle('mini-sim', !!on);
        return null;
      }),
      pickDir: wrap(() => null),
      pickFiles: wrap(() => null),
      minimize: wrap(() => null),
      close: wrap(() => { if (mock && scope.location) scope.location.reload(); return null; }),
      on: (evt, cb) => this.bus.on(evt, cb),
      supports: { library: false, keys: mock, window: false },
    };
  }
}

// ---------------------------------------------------------------- drivers

const INSTALL_MS = { nsis: 4200, msi: 4500, dmg: 2600, store: 350, webllm: 300, persist: 400, none: 200 };

export function mockDriver(params = new URLSearchParams(), random = Math.random) {
  const speedRaw = Number(params.get('speed'));
  const mbpsRaw = Number(params.get('mbps'));
  const speed = params.has('speed') && Number.isFinite(speedRaw) && speedRaw > 0 ? speedRaw : 1;
  const mbps = params.has('mbps') && Number.isFinite(mbpsRaw) && mbpsRaw > 0 ? mbpsRaw : 95;
  const noBundle = params.get('bundled') === '0';
  return {
    bundled: (c, a) => !noBundle && (c.kind || 'app') === 'app' && (a.method || 'none') !== 'none',
    async unpack(job) {
      for (let i = 1; i <= 14; i += 1) {
        await sleep(90);
        if (job.cancel) throw 'cancelled';
        job.done = Math.round((job.total * i) / 14);
      }
    },
    async fetch(job, eng) {
      while (job.done < job.total) {
        await sleep(100);
        if (job.cancel) throw 'cancelled';
        const active = Math.max(1, [...eng.jobs.values()].filter((j) => j.phase === 'fetching').length);
        const step = ((mbps * 1e6) / active) * 0.1 * speed * (0.82 + random() * 0.36);
        job.done = Math.min(job.total, job.done + step);
      }
      job.done = job.total;
      if (job.art.sha256) {
        job.phase = 'verifying';
        await sleep(500);
      }
    },
    async install(job) {
      const method = job.art.method;
      const ms = method === 'deb' ? (job.total > 1e9 ? 7000 : 4200) : INSTALL_MS[method] ?? 1500;
      const start = Date.now();
      for (;;) {
        const f = Math.min(1, (Date.now() - start) / ms);
        job.verified = Math.round(job.total * f);
        if (f >= 1) break;
        await sleep(Math.min(80, ms - (Date.now() - start)));
      }
    },
    async queueMission(mission) {
      await sleep(1800);
      let id = '';
      for (let i = 0; i < 8; i += 1) id += Math.floor(random() * 36).toString(36);
      return { jobId: `job_${id}`, status: 'queued', window: mission.window,
               estimatedStart: mission.window === 'now' ? null : 'tonight 22:00' };
    },
    launch: async () => 'Orvalis (preview)',
  };
}

// Reads a response body in chunks into a list; each chunk's length is added
// to `done` when `counting`. A cancelled job throws "cancelled".
async function readBody(res, job, counting) {
  const chunks = [];
  if (!res.body || !res.body.getReader) {
    const buf = await res.arrayBuffer();
    if (counting) job.done += buf.byteLength;
    return [buf];
  }
  const reader = res.body.getReader();
  for (;;) {
    if (job.cancel) {
      reader.cancel().catch(() => {});
      throw 'cancelled';
    }
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    if (counting) job.done += value.byteLength;
  }
  return chunks;
}

// One file into one cache: taken from the cache when there, else fetched
// and stored with its content type. Answers the stored response.
async function cacheFile(scope, cache, url, job, counting) {
  const hit = await cache.match(url);
  if (hit) return hit;
  if (job.cancel) throw 'cancelled';
  const res = await scope.fetch(url);
  if (!res.ok) throw `HTTP ${res.status} for ${url}`;
  const type = res.headers.get('content-type') || 'application/octet-stream';
  const chunks = await readBody(res, job, counting);
  const blob = new Blob(chunks, { type });
  await cache.put(url, new Response(blob, { headers: { 'content-type': type } }));
  return cache.match(url);
}

async function jsonOf(res, url) {
  const v = JSON.parse(await readLimited(res, url));
  if (!isObject(v)) throw `${url}: not a JSON object`;
  return v;
}

export function webDriver(manifest, scope = globalThis) {
  const nav = scope.navigator || {};
  let webgpu = false;
  return {
    async probe() {
      const cores = num(nav.hardwareConcurrency);
      const out = { cores, ramGb: num(nav.deviceMemory, 8), cpu: `${cores} threads` };
      try {
        const adapter = nav.gpu ? await nav.gpu.requestAdapter() : null;
        if (adapter) {
          webgpu = true;
          const info = adapter.info || {};
          const name = [str(info.vendor), str(info.architecture) || str(info.description)].filter(Boolean).join(' · ');
          out.webgpu = true;
          out.gpus = [{ name: name || 'WebGPU adapter', vramGb: null }];
        }
      } catch { /* no adapter */ }
      try {
        const est = nav.storage && nav.storage.estimate ? await nav.storage.estimate() : null;
        if (est && hasNumber(est.quota)) out.diskFreeGb = Math.round((est.quota - num(est.usage)) / 1e8) / 10;
      } catch { /* no estimate */ }
      const brands = list(nav.userAgentData && nav.userAgentData.brands);
      const brand = brands.find((b) => isObject(b) && !str(b.brand).includes('Not'));
      out.osVersion = brand ? `${str(brand.brand)} ${str(brand.version)}` : 'Web browser';
      return out;
    },
    fits: (c) => !(isObject(c.ui) && c.ui.needs === 'webgpu') || webgpu,
    async fetch(job) {
      const method = job.art.method;
      if (method === 'persist') {
        if (nav.storage && nav.storage.persist) await nav.storage.persist();
        return;
      }
      if (method !== 'webllm') return;
      const root = httpUrl(str(job.art.url), scope.location && scope.location.href);
      if (!root) throw `bad model address: ${str(job.art.url)}`;
      const base = `${root.replace(/\/+$/, '')}/resolve/main/`;
      const [config, model, wasm] = await Promise.all(
        ['webllm/config', 'webllm/model', 'webllm/wasm'].map((n) => scope.caches.open(n)));
      const configUrl = new URL('mlc-chat-config.json', base).href;
      const indexUrl = new URL('tensor-cache.json', base).href;
      const cfg = await jsonOf(await cacheFile(scope, config, configUrl, job, true), configUrl);
      const index = await jsonOf(await cacheFile(scope, model, indexUrl, job, true), indexUrl);
      const records = list(index.records).filter(isObject);
      const sum = records.reduce((s, r) => s + size(r.nbytes), 0);
      if (sum > 0) job.total = sum;
      const files = [];
      for (const name of [...records.map((r) => r.dataPath), ...list(cfg.tokenizer_files)]) {
        const u = typeof name === 'string' ? httpUrl(name, base) : null;
        if (u && !files.includes(u)) files.push(u);
      }
      let next = 0;
      const worker = async () => {
        while (next < files.length) {
          const u = files[next];
          next += 1;
          await cacheFile(scope, model, u, job, true);
        }
      };
      await Promise.all(Array.from({ length: Math.min(WEB_PARALLEL, files.length) }, worker));
      const lib = list(job.art.args)[0];
      const libUrl = typeof lib === 'string' ? httpUrl(lib, base) : null;
      if (libUrl) await cacheFile(scope, wasm, libUrl, job, false);
    },
    unpack: async () => {},
    install: async () => {},
    async launch() {
      const url = httpUrl(str(isObject(manifest.launch) ? manifest.launch.url : ''), scope.location && scope.location.href);
      if (url && scope.location) scope.location.assign(url);
      return url;
    },
  };
}

// ---------------------------------------------------------------- window backend

function briselBackend(B) {
  const invoke = (cmd, args = {}) => B.core.invoke(cmd, args);
  const win = () => B.window.getCurrentWindow();
  return {
    kind: 'brisel',
    boot: () => invoke('boot'),
    prefetch: (ids) => invoke('prefetch', { ids }),
    deselect: (id) => invoke('deselect', { id }),
    commit: (ids, modelsDir) => invoke('commit', { ids, modelsDir: modelsDir ?? null }),
    snapshot: () => invoke('snapshot'),
    diskFor: (path) => invoke('disk_for', { path }),
    saveKeys: (keys, share) => invoke('save_keys', { keys, share }),
    saveMission: (text, window) => invoke('save_mission', { text, window: window ?? null }),
    importSkills: (sources) => invoke('import_skills', { sources }),
    importAgents: (sources) => invoke('import_agents', { sources }),
    launch: () => invoke('launch'),
    openPath: (path) => invoke('open_path', { path }),
    setMini: (on) => invoke('set_mini', { on }),
    pickDir: async (title, defaultPath) =>
      (await B.dialog.open({ directory: true, multiple: false, title, defaultPath })) ?? null,
    pickFiles: async (title, directory, filters) =>
      (await B.dialog.open({ directory: !!directory, multiple: true, title, filters })) ?? null,
    minimize: () => win().minimize(),
    close: () => win().close(),
    on: (evt, cb) => B.event.listen(`engine:${evt}`, (e) => cb(e && e.payload)),
    supports: { library: true, keys: true, window: true },
  };
}

// ---------------------------------------------------------------- choice

// `scope` is the page's global object (window); the tests give their own.
export async function createBridge(scope = globalThis) {
  const B = scope.__BRISEL__;
  if (B && B.core && typeof B.core.invoke === 'function') return briselBackend(B);
  const loc = scope.location;
  const query = new URLSearchParams(loc.search);
  const platform = query.get('platform');
  const host = String(loc.hostname);
  const local = host.startsWith('localhost') || host.startsWith('127.') || host.startsWith('[::1]') ||
    loc.protocol === 'file:';
  const fetchFn = (url, init) => scope.fetch(url, init);
  if (platform !== null || (local && !query.has('live'))) {
    const id = platform || 'win';
    const url = new URL(`../../platforms/${encodeURIComponent(id)}/manifest.json`, loc.href).href;
    const manifest = checkManifest(await fetchJson(fetchFn, url), url);
    const known = Object.hasOwn(MOCK_PROFILES, id) ? MOCK_PROFILES[id] : MOCK_PROFILES.win;
    const engine = new LocalEngine(manifest, structuredClone(known), mockDriver(query), 'mock', { scope });
    return engine.api();
  }
  const url = new URL('manifest.json', loc.href).href;
  const manifest = checkManifest(await fetchJson(fetchFn, url, { cache: 'no-cache' }), url);
  const start = {
    os: 'web', osVersion: '', arch: '', hostname: 'this browser', cpu: '', cores: 0, ramGb: 8, gpus: [],
  };
  const engine = new LocalEngine(manifest, start, webDriver(manifest, scope), 'web', { scope });
  return engine.api();
}
