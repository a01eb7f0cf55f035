/* The field engine (window.OVField), built from orvalis-ui/field3d/ by scripts/build-field; needs three-bundle.js first. */
(() => {
  // orvalis-ui/field3d/roster.js
  var MAX_LANES = 64;
  var MAX_ID = 64;
  var MAX_MODEL = 128;
  var HEX = /^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})$/;
  var EMITTERS = Object.freeze([
    Object.freeze({ lane: "workhorse", hex: "#F2A65A" }),
    Object.freeze({ lane: "anchor", hex: "#E9C46A" }),
    Object.freeze({ lane: "reasoner", hex: "#B57EDC" }),
    Object.freeze({ lane: "generalist", hex: "#5FBFA8" }),
    Object.freeze({ lane: "swift", hex: "#6FA8DC" }),
    Object.freeze({ lane: "verifier", hex: "#D4576B" })
  ]);
  function laneId(v) {
    if (typeof v === "number" && Number.isFinite(v)) v = String(v);
    if (typeof v !== "string") return null;
    const id = v.trim().slice(0, MAX_ID);
    return id ? id : null;
  }
  function safeHex(v) {
    return typeof v === "string" && HEX.test(v) ? v.toUpperCase() : null;
  }
  function colourOf(id) {
    for (const e of EMITTERS) if (e.lane === id) return e.hex;
    let h = 2166136261;
    for (let i = 0; i < id.length; i++) {
      h ^= id.charCodeAt(i);
      h = Math.imul(h, 16777619) >>> 0;
    }
    return hslHex(h % 360 / 360, 0.55, 0.64);
  }
  function hslHex(h, s, l) {
    const f = (n) => {
      const k = (n + h * 12) % 12;
      const c = l - s * Math.min(l, 1 - l) * Math.max(-1, Math.min(k - 3, 9 - k, 1));
      return Math.round(c * 255).toString(16).padStart(2, "0");
    };
    return `#${f(0)}${f(8)}${f(4)}`.toUpperCase();
  }
  function demoRoster() {
    return EMITTERS.map((e) => ({ id: e.lane, hex: e.hex, model: null }));
  }
  function rosterOf(list) {
    if (!Array.isArray(list) || list.length === 0) return demoRoster();
    const out = [];
    const seen = /* @__PURE__ */ new Set();
    for (const item of list) {
      if (out.length >= MAX_LANES) break;
      const rec = item !== null && typeof item === "object" && !Array.isArray(item);
      const id = laneId(rec ? item.id : item);
      if (id === null || seen.has(id)) continue;
      seen.add(id);
      const hex = rec && (safeHex(item.color) || safeHex(item.hex)) || colourOf(id);
      const model = rec && typeof item.model === "string" && item.model ? item.model.slice(0, MAX_MODEL) : null;
      out.push({ id, hex, model });
    }
    return out.length ? out : demoRoster();
  }

  // orvalis-ui/field3d/three.js
  var THREE = globalThis.THREE;

  // orvalis-ui/field3d/timeline.js
  var MAX_EVENTS = 5e4;
  var MAX_TEXT = 64;
  var MAX_GROUPS = 1e3;
  var MAX_MEMBERS = 5e3;
  function text(v, max = MAX_TEXT) {
    if (typeof v === "number" && Number.isFinite(v)) return String(v);
    return typeof v === "string" && v ? v.slice(0, max) : null;
  }
  function num(v) {
    return typeof v === "number" && Number.isFinite(v) ? v : null;
  }
  function count(v) {
    const n = num(v);
    return n === null ? 0 : Math.max(0, Math.min(1e9, Math.floor(n)));
  }
  function cleanEvent(ev, jobId) {
    if (ev === null || typeof ev !== "object" || Array.isArray(ev)) return null;
    const t = typeof ev.t === "string" ? ev.t : null;
    if (!t || t.length > MAX_TEXT) return null;
    const out = { t, ts: num(ev.ts) };
    const lane = laneId(ev.lane);
    if (lane !== null) out.lane = lane;
    const seq = num(ev.seq);
    if (seq !== null) out.seq = seq;
    const job = text(ev.job_id) ?? (jobId ?? null);
    if (job !== null) out.job = job;
    switch (t) {
      case "attempt":
        if (seq === null || lane === null) return null;
        break;
      case "attempt_deleted":
        if (seq === null) return null;
        break;
      case "groups":
      case "recluster":
        out.groups = groupsOf(ev.groups ?? ev.clusters);
        if (!out.groups) return null;
        break;
      case "transform":
      case "media":
      case "refine_head":
      case "make_deleted":
        out.make = text(ev.make_id) ?? text(ev.id);
        if (t === "make_deleted" && out.make === null) return null;
        break;
      case "lane":
        if (lane === null) return null;
        out.state = text(ev.state);
        if (ev.enabled === false) out.state = "off";
        break;
      case "outcome":
      case "done":
        out.verdict = text(ev.verdict);
        break;
      case "enrich_progress":
        out.scribes = { active: count(ev.active), pending: count(ev.pending), cap: num(ev.cap) === null ? null : count(ev.cap) };
        break;
      default:
        break;
    }
    return out;
  }
  function groupsOf(v) {
    if (!Array.isArray(v)) return null;
    const out = [];
    let members = 0;
    for (const g of v.slice(0, MAX_GROUPS)) {
      const list = Array.isArray(g) ? g : g && typeof g === "object" ? Array.isArray(g.seqs) ? g.seqs : g.members : null;
      if (!Array.isArray(list)) continue;
      const seqs = [];
      for (const s of list) {
        if (members >= MAX_MEMBERS) break;
        const n = num(s);
        if (n !== null) {
          seqs.push(n);
          members++;
        }
      }
      if (seqs.length) out.push(seqs);
    }
    return out;
  }
  function cleanEvents(list, jobId) {
    if (!Array.isArray(list)) return [];
    const out = [];
    const from = Math.max(0, list.length - MAX_EVENTS * 2);
    for (let i = from; i < list.length; i++) {
      const e = cleanEvent(list[i], jobId);
      if (e) out.push(e);
    }
    return out.length > MAX_EVENTS ? out.slice(out.length - MAX_EVENTS) : out;
  }
  var SILENT_STATES = /* @__PURE__ */ new Set(["silent", "error", "failed", "unconfigured", "down"]);
  var OFF_STATES = /* @__PURE__ */ new Set(["off", "disabled", "hidden"]);
  var attemptKey = (job, seq) => `${job ?? ""}
${seq}`;
  var Fold = class {
    constructor() {
      this.reset();
    }
    reset() {
      this.upto = 0;
      this.attempts = /* @__PURE__ */ new Map();
      this.order = 0;
      this.groups = [];
      this.index = null;
      this.makes = /* @__PURE__ */ new Map();
      this.makeSeq = 0;
      this.verdict = null;
      this.silent = /* @__PURE__ */ new Set();
      this.off = /* @__PURE__ */ new Set();
      this.generating = /* @__PURE__ */ new Set();
      this.scribes = { active: 0, pending: 0, cap: null };
    }
    apply(e) {
      this.upto++;
      switch (e.t) {
        case "attempt": {
          const key = attemptKey(e.job, e.seq);
          if (!this.attempts.has(key)) this.attempts.set(key, { seq: e.seq, job: e.job ?? null, lane: e.lane, order: this.order++ });
          this.generating.delete(e.lane);
          break;
        }
        case "attempt_deleted":
          this.attempts.delete(attemptKey(e.job, e.seq));
          break;
        case "turn":
        case "progress":
          if (e.lane !== void 0 && !this.off.has(e.lane)) this.generating.add(e.lane);
          break;
        case "groups":
        case "recluster":
          this.groups = e.groups;
          this.index = null;
          break;
        case "transform":
        case "media":
        case "refine_head":
          this.makes.set(e.make ?? `#${this.makeSeq}`, { seq: e.seq ?? null });
          this.makeSeq++;
          break;
        case "make_deleted":
          this.makes.delete(e.make);
          break;
        case "lane":
          this.silent.delete(e.lane);
          this.off.delete(e.lane);
          if (SILENT_STATES.has(e.state)) this.silent.add(e.lane);
          else if (OFF_STATES.has(e.state)) this.off.add(e.lane);
          if (SILENT_STATES.has(e.state) || OFF_STATES.has(e.state)) this.generating.delete(e.lane);
          break;
        case "error":
          if (e.lane !== void 0) {
            this.silent.add(e.lane);
            this.generating.delete(e.lane);
          }
          break;
        case "outcome":
          if (e.verdict !== null) this.verdict = e.verdict;
          break;
        case "done":
          if (e.verdict !== null) this.verdict = e.verdict;
          this.generating.clear();
          break;
        case "enrich_progress":
          this.scribes = e.scribes;
          break;
        default:
          break;
      }
    }
    // The cluster of an attempt's seq: the first group that lists it, or -1.
    clusterOf(seq) {
      if (this.index === null) {
        this.index = /* @__PURE__ */ new Map();
        this.groups.forEach((g, i2) => {
          for (const s of g) if (!this.index.has(s)) this.index.set(s, i2);
        });
      }
      const i = this.index.get(seq);
      return i === void 0 ? -1 : i;
    }
    clusterCount() {
      return this.groups.length;
    }
    // How many entries a snapshot copies.
    size() {
      return this.attempts.size + this.makes.size + this.silent.size + this.off.size + this.generating.size;
    }
    snapshot() {
      return {
        upto: this.upto,
        attempts: new Map(this.attempts),
        order: this.order,
        groups: this.groups,
        index: this.index,
        makes: new Map(this.makes),
        makeSeq: this.makeSeq,
        verdict: this.verdict,
        silent: new Set(this.silent),
        off: new Set(this.off),
        generating: new Set(this.generating),
        scribes: this.scribes,
        size: this.size()
      };
    }
    // Back (or forward) to a snapshot, which stays as it was.
    restore(s) {
      this.upto = s.upto;
      this.attempts = new Map(s.attempts);
      this.order = s.order;
      this.groups = s.groups;
      this.index = s.index;
      this.makes = new Map(s.makes);
      this.makeSeq = s.makeSeq;
      this.verdict = s.verdict;
      this.silent = new Set(s.silent);
      this.off = new Set(s.off);
      this.generating = new Set(s.generating);
      this.scribes = s.scribes;
    }
  };
  function demoTimeline() {
    let s = 990749;
    const rand = () => {
      s = s + 1831565813 >>> 0;
      let t = s;
      t = Math.imul(t ^ t >>> 15, t | 1);
      t ^= t + Math.imul(t ^ t >>> 7, t | 61);
      return ((t ^ t >>> 14) >>> 0) / 4294967296;
    };
    const lanes = EMITTERS.map((e) => e.lane);
    const events = [];
    let ts = 17e8;
    let seq = 0;
    events.push({ t: "stage", ts, stage: "race" });
    for (let round = 0; round < 6; round++) {
      for (const lane of lanes) {
        ts += 1 + Math.floor(rand() * 3);
        events.push({ t: "turn", ts, lane });
        if (rand() < 0.85) {
          ts += 1 + Math.floor(rand() * 2);
          events.push({ t: "attempt", ts, lane, seq: ++seq, job_id: "__ambient" });
        }
      }
      if (round === 3) {
        const groups = [[], [], []];
        for (let i = 1; i <= seq; i++) groups[Math.floor(rand() * 3)].push(i);
        events.push({ t: "groups", ts: ++ts, groups });
      }
    }
    events.push({ t: "transform", ts: ++ts, make_id: "demo-make", seq: 1 });
    events.push({ t: "outcome", ts: ++ts, verdict: "converging" });
    return cleanEvents(events, "__ambient");
  }

  // orvalis-ui/field3d/engine.js
  var LIVE_CAP = 200;
  var RING = 5;
  var CAM_DISTANCE = 14;
  var CAM_ELEVATION = 0.62;
  var FOV_MIN = 56;
  var ROTATE_RATE = 0.12;
  var AMBIENT_SECONDS = 30;
  var PICK_RADIUS = 24;
  var LAND_MS = 450;
  var UNANCHORED = "#8E9DBE";
  var SNAP_EVERY = 1024;
  var clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
  function safeCall(fn, arg) {
    if (typeof fn !== "function") return;
    try {
      fn(arg);
    } catch (e) {
      console.warn(`[ovfield] callback failed: ${e && e.message}`);
    }
  }
  var Field = class {
    constructor(host, callbacks) {
      if (!THREE || typeof THREE.WebGLRenderer !== "function") throw new Error("three.js is not loaded");
      if (!host || typeof host.appendChild !== "function") throw new Error("no host element");
      const cb = callbacks && typeof callbacks === "object" ? callbacks : {};
      this.cb = { onSelect: cb.onSelect, onDegraded: cb.onDegraded, onScribes: cb.onScribes, onClock: cb.onClock };
      this.host = host;
      const canvas = document.createElement("canvas");
      canvas.className = "ovf-canvas";
      this.renderer = new THREE.WebGLRenderer({ canvas, antialias: (window.devicePixelRatio || 1) < 2, alpha: false, powerPreference: "low-power" });
      this.renderer.setClearColor(131586, 1);
      this.canvas = canvas;
      this.lost = false;
      this.onLost = (ev) => {
        ev.preventDefault();
        this.lost = true;
      };
      this.onRestored = () => {
        this.lost = false;
      };
      canvas.addEventListener("webglcontextlost", this.onLost);
      canvas.addEventListener("webglcontextrestored", this.onRestored);
      try {
        this.build();
      } catch (e) {
        this.renderer.dispose();
        throw e;
      }
      host.appendChild(canvas);
      this.last = performance.now();
      this.frames = 0;
      this.raf = requestAnimationFrame((t) => this.frame(t));
    }
    build() {
      const canvas = this.canvas;
      this.scene = new THREE.Scene();
      this.scene.fog = new THREE.Fog(131586, 16, 40);
      this.camera = new THREE.PerspectiveCamera(45, 1, 0.1, 200);
      this.scene.add(new THREE.AmbientLight(16777215, 0.55));
      const sun = new THREE.DirectionalLight(16777215, 1.4);
      sun.position.set(4, 10, 6);
      this.scene.add(sun);
      const grid = new THREE.PolarGridHelper(RING + 2, 12, 6, 48, 1844024, 1185576);
      grid.position.y = -0.01;
      this.scene.add(grid);
      this.anchorGroup = new THREE.Group();
      this.scene.add(this.anchorGroup);
      this.anchorGeo = new THREE.SphereGeometry(0.32, 20, 14);
      this.haloGeo = new THREE.RingGeometry(0.5, 0.58, 40);
      this.attemptGeo = new THREE.IcosahedronGeometry(0.16, 1);
      this.attemptMat = new THREE.MeshStandardMaterial({ roughness: 0.45, metalness: 0.1, emissive: 1118481 });
      this.attemptMesh = null;
      this.capacity = 0;
      this.markGeo = new THREE.OctahedronGeometry(0.16, 0);
      this.markMat = new THREE.MeshBasicMaterial({ color: 15262938 });
      this.marks = new THREE.Group();
      this.scene.add(this.marks);
      this.selGeo = new THREE.RingGeometry(0.24, 0.3, 32);
      this.selMesh = new THREE.Mesh(this.selGeo, new THREE.MeshBasicMaterial({ color: 15262938, side: THREE.DoubleSide }));
      this.selMesh.visible = false;
      this.scene.add(this.selMesh);
      this.tmpM = new THREE.Matrix4();
      this.tmpV = new THREE.Vector3();
      this.tmpQ = new THREE.Quaternion();
      this.tmpS = new THREE.Vector3();
      this.tmpC = new THREE.Color();
      this.mode = "ambient";
      this.rotating = true;
      this.distance = CAM_DISTANCE;
      this.azimuth = 0;
      this.replaySeconds = 60;
      this.realtime = false;
      this.playing = false;
      this.degraded = false;
      this.scribesKey = JSON.stringify({ active: 0, pending: 0, cap: null });
      this.selection = null;
      this.shown = [];
      this.shownKeys = [];
      this.shownHex = [];
      this.shownPos = new Float64Array(0);
      this.setRosterList(null);
      this.loadDemo();
      this.onDown = (ev) => {
        this.down = { x: ev.clientX, y: ev.clientY, id: ev.pointerId };
      };
      this.onUp = (ev) => {
        const d = this.down;
        this.down = null;
        if (d && d.id === ev.pointerId && Math.hypot(ev.clientX - d.x, ev.clientY - d.y) < 10) this.pick(ev);
      };
      canvas.addEventListener("pointerdown", this.onDown);
      canvas.addEventListener("pointerup", this.onUp);
    }
    // ---- roster ----
    setRosterList(list) {
      this.roster = list == null ? demoRoster() : rosterOf(list);
      this.laneIndex = /* @__PURE__ */ new Map();
      this.roster.forEach((l, i) => {
        const a = -Math.PI / 2 + i / this.roster.length * Math.PI * 2;
        l.pos = new THREE.Vector3(Math.cos(a) * RING, 0.6, Math.sin(a) * RING);
        this.laneIndex.set(l.id, i);
      });
      const nodes = this.anchorGroup.children;
      while (nodes.length > this.roster.length) {
        const g = nodes[nodes.length - 1];
        this.anchorGroup.remove(g);
        g.traverse((o) => {
          if (o.material) o.material.dispose();
        });
      }
      this.roster.forEach((l, i) => {
        let g = nodes[i];
        if (!g) {
          g = new THREE.Group();
          const core2 = new THREE.Mesh(this.anchorGeo, new THREE.MeshStandardMaterial({ emissiveIntensity: 0.55, roughness: 0.35 }));
          const halo2 = new THREE.Mesh(this.haloGeo, new THREE.MeshBasicMaterial({ transparent: true, opacity: 0.5, side: THREE.DoubleSide }));
          halo2.rotation.x = -Math.PI / 2;
          g.add(core2, halo2);
          this.anchorGroup.add(g);
        }
        g.position.copy(l.pos);
        const [core, halo] = g.children;
        core.material.color.set(l.hex);
        core.material.emissive.set(l.hex);
        halo.material.color.set(l.hex);
        l.node = g;
      });
      this.dirty = true;
    }
    // ---- timeline ----
    loadDemo() {
      this.loadEvents(demoTimeline(), "__ambient");
      this.setCursor(0);
      this.playing = true;
    }
    loadEvents(events, jobId) {
      this.events = events;
      this.jobId = jobId;
      this.keys = /* @__PURE__ */ new Set();
      for (const e of events) if (e.t === "attempt") this.keys.add(attemptKey(e.job, e.seq));
      this.fold = new Fold();
      this.snaps = [];
      this.cursor = 0;
      this.dirty = true;
      this.selection = null;
    }
    get total() {
      return this.events.length;
    }
    get upto() {
      return Math.min(this.total, Math.floor(this.cursor + 1e-9));
    }
    setCursor(pos) {
      this.cursor = clamp(pos, 0, this.total);
      this.realTs = this.tsAt(this.upto);
    }
    tsAt(i) {
      for (let k = Math.min(i, this.total) - 1; k >= 0; k--) if (this.events[k].ts !== null) return this.events[k].ts;
      for (const e of this.events) if (e.ts !== null) return e.ts;
      return 0;
    }
    // Brings the fold to the cursor: forward by the new events, backward from
    // the nearest snapshot at or before it (or from the start). A jump forward
    // starts from a snapshot too when that folds fewer events than it copies.
    // Only a short step forward lets its new attempts land.
    syncFold() {
      const upto = this.upto;
      const fold = this.fold;
      if (upto === fold.upto) return false;
      const landed = performance.now();
      const before = fold.upto;
      const order = fold.order;
      let snap = null;
      for (let i = this.snaps.length - 1; i >= 0; i--) {
        if (this.snaps[i].upto <= upto) {
          snap = this.snaps[i];
          break;
        }
      }
      const back = upto < fold.upto;
      if (back && !snap) fold.reset();
      else if (snap && (back || snap.upto - fold.upto > snap.size)) fold.restore(snap);
      const stepped = fold.upto === before;
      while (fold.upto < upto) {
        fold.apply(this.events[fold.upto]);
        const last = this.snaps.length ? this.snaps[this.snaps.length - 1].upto : 0;
        if (fold.upto - last >= Math.max(SNAP_EVERY, fold.size())) this.snaps.push(fold.snapshot());
      }
      this.landedFrom = stepped && upto - before <= 24 ? { at: landed, order } : null;
      this.dirty = true;
      return true;
    }
    // ---- operations ----
    setMode(mode) {
      if (mode !== "ambient" && mode !== "live" && mode !== "replay") return;
      const wasDemo = this.jobId === "__ambient";
      this.mode = mode;
      if (mode === "ambient") {
        this.loadDemo();
        return;
      }
      if (wasDemo) this.loadEvents([], null);
      this.playing = false;
      if (mode === "live") this.setCursor(this.total);
    }
    setEvents(list, options) {
      const o = options && typeof options === "object" ? options : {};
      const jobId = typeof o.jobId === "string" || typeof o.jobId === "number" ? String(o.jobId).slice(0, 128) : null;
      this.loadEvents(cleanEvents(list, jobId), jobId);
      if (this.mode === "ambient") this.mode = "replay";
      const atEnd = o.atEnd === void 0 ? true : !!o.atEnd;
      this.playing = false;
      this.setCursor(atEnd || o.follow ? this.total : 0);
    }
    pushEvent(ev) {
      if (this.mode === "ambient") return;
      const e = cleanEvent(ev, this.jobId);
      if (!e) return;
      if (e.t === "attempt") {
        const key = attemptKey(e.job, e.seq);
        if (this.keys.has(key)) return;
        this.keys.add(key);
      }
      const atEnd = this.upto >= this.total;
      if (this.events.length >= MAX_EVENTS) {
        const drop = Math.ceil(MAX_EVENTS / 10);
        this.events = this.events.slice(drop);
        this.keys = /* @__PURE__ */ new Set();
        for (const x of this.events) if (x.t === "attempt") this.keys.add(attemptKey(x.job, x.seq));
        if (e.t === "attempt") this.keys.add(attemptKey(e.job, e.seq));
        this.fold.reset();
        this.snaps = [];
        this.cursor = Math.max(0, this.cursor - drop);
      }
      this.events.push(e);
      if (this.mode === "live" || this.mode === "replay" && atEnd && !this.playing) this.setCursor(this.total);
    }
    setReplaySeconds(s) {
      if (typeof s === "number" && !Number.isNaN(s)) {
        this.replaySeconds = clamp(s, 4, 600);
        this.realtime = false;
      }
      return this.replaySeconds;
    }
    setReplayRealtime(on) {
      this.realtime = !!on;
      if (this.realtime) this.realTs = this.tsAt(this.upto);
      return this.realtime;
    }
    play() {
      if (this.mode === "live") return;
      if (this.upto >= this.total) this.setCursor(0);
      this.playing = true;
    }
    stop() {
      this.playing = false;
    }
    setScrub(f) {
      if (this.mode === "live") return;
      if (typeof f !== "number" || Number.isNaN(f)) return;
      this.playing = false;
      this.setCursor(Math.round(clamp(f, 0, 1) * this.total));
    }
    zoomIn() {
      this.distance = clamp(this.distance * 0.7, 1.5, 120);
    }
    zoomOut() {
      this.distance = clamp(this.distance * 1.35, 1.5, 120);
    }
    toggleRotate() {
      this.rotating = !this.rotating;
      return this.rotating;
    }
    resetCamera() {
      this.distance = CAM_DISTANCE;
      this.azimuth = 0;
      this.rotating = true;
    }
    isLaneOn(id) {
      const lane = typeof id === "number" ? String(id) : id;
      if (typeof lane !== "string" || !this.laneIndex.has(lane)) return false;
      this.syncFold();
      return !this.fold.off.has(lane) && !this.fold.silent.has(lane);
    }
    getRoster() {
      return this.roster.map((l) => ({ id: l.id, model: l.model }));
    }
    emitters() {
      return this.roster.map((l) => ({ lane: l.id, hex: l.hex, position: { x: l.pos.x, y: l.pos.y, z: l.pos.z }, model: l.model }));
    }
    // ---- per frame ----
    advance(dt) {
      if (!this.playing || this.total === 0) return;
      if (this.mode === "ambient") {
        let pos = this.cursor + this.total * dt / AMBIENT_SECONDS;
        if (pos >= this.total + this.total * 0.15) pos = 0;
        this.cursor = pos;
        return;
      }
      if (this.mode !== "replay") return;
      if (this.realtime) {
        this.realTs += dt;
        let i = this.upto;
        while (i < this.total && (this.events[i].ts === null || this.events[i].ts <= this.realTs)) i++;
        this.cursor = i;
      } else {
        this.cursor = Math.min(this.total, this.cursor + this.total * dt / this.replaySeconds);
      }
      if (this.cursor >= this.total) {
        this.cursor = this.total;
        this.playing = false;
      }
    }
    frame(now) {
      this.raf = requestAnimationFrame((t) => this.frame(t));
      const dt = clamp((now - this.last) / 1e3, 0, 0.25);
      this.last = now;
      this.advance(dt);
      this.syncFold();
      if (this.rotating) this.azimuth = (this.azimuth + ROTATE_RATE * dt) % (Math.PI * 2);
      this.placeCamera();
      if (this.dirty) this.rebuild();
      this.animate(now);
      this.notify();
      if (!this.lost) {
        try {
          this.renderer.render(this.scene, this.camera);
        } catch (e) {
          this.lost = true;
        }
      }
      this.frames++;
    }
    placeCamera() {
      const w = Math.max(1, this.host.clientWidth || 1);
      const h = Math.max(1, this.host.clientHeight || 1);
      if (w !== this.w || h !== this.h) {
        this.w = w;
        this.h = h;
        this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
        this.renderer.setSize(w, h, false);
        const aspect = w / h;
        const half = FOV_MIN / 2 * (Math.PI / 180);
        this.camera.fov = aspect < 1 ? 2 * Math.atan(Math.tan(half) / aspect) * 180 / Math.PI : FOV_MIN;
        this.camera.aspect = aspect;
        this.camera.updateProjectionMatrix();
      }
      const d = this.distance;
      this.camera.position.set(Math.sin(this.azimuth) * Math.cos(CAM_ELEVATION) * d, Math.sin(CAM_ELEVATION) * d, Math.cos(this.azimuth) * Math.cos(CAM_ELEVATION) * d);
      this.camera.lookAt(0, 0.4, 0);
      this.camera.updateMatrixWorld();
    }
    // The attempts on the field: all of them, or the newest LIVE_CAP in live
    // mode, each beside its lane's anchor.
    rebuild() {
      this.dirty = false;
      const fold = this.fold;
      const all = fold.attempts.size;
      const skip = this.mode === "live" && all > LIVE_CAP ? all - LIVE_CAP : 0;
      const lanes = /* @__PURE__ */ new Map();
      const laneOf = (id) => {
        let l = lanes.get(id);
        if (l) return l;
        const idx = this.laneIndex.get(id);
        const anchor = idx === void 0 ? null : this.roster[idx];
        l = { idx: idx || 0, anchor, ux: 0, uz: 0, hex: anchor ? anchor.hex : UNANCHORED, colour: new THREE.Color(anchor ? anchor.hex : UNANCHORED), k: 0 };
        if (anchor) {
          const p = anchor.pos;
          const inv = 1 / (Math.sqrt(p.x * p.x + p.z * p.z) || 1);
          l.ux = p.x * inv;
          l.uz = p.z * inv;
        }
        lanes.set(id, l);
        return l;
      };
      const shown = this.shown = [];
      const keys = this.shownKeys = [];
      const hexes = this.shownHex = [];
      const count2 = all - skip;
      const pos = this.shownPos = new Float64Array(count2 * 3);
      if (count2 > this.capacity) {
        if (this.attemptMesh) {
          this.scene.remove(this.attemptMesh);
          this.attemptMesh.dispose();
        }
        this.capacity = Math.max(64, 1 << Math.ceil(Math.log2(count2)));
        this.attemptMesh = new THREE.InstancedMesh(this.attemptGeo, this.attemptMat, this.capacity);
        this.attemptMesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
        this.attemptMesh.setColorAt(0, this.tmpC.set(UNANCHORED));
        this.attemptMesh.frustumCulled = false;
        this.attemptMesh.boundingSphere = new THREE.Sphere(new THREE.Vector3(0, 0.6, 0), RING + 3);
        this.scene.add(this.attemptMesh);
      }
      const matrices = this.attemptMesh ? this.attemptMesh.instanceMatrix.array : null;
      const colours = this.attemptMesh ? this.attemptMesh.instanceColor.array : null;
      let i = 0;
      let j = 0;
      for (const [key, a] of fold.attempts) {
        if (i++ < skip) continue;
        const l = laneOf(a.lane);
        const k = l.k++;
        const bx = l.anchor ? l.anchor.pos.x : 0;
        const bz = l.anchor ? l.anchor.pos.z : 0;
        const ang = k * 2.39996 + l.idx;
        const r = 0.7 + 0.16 * Math.sqrt(k);
        const pull = -0.35 * Math.min(1, k / 30);
        const cluster = fold.clusterOf(a.seq);
        const x = bx + Math.cos(ang) * r + l.ux * pull;
        const y = 0.25 + (cluster >= 0 ? 0.35 + 0.25 * cluster : 0);
        const z = bz + Math.sin(ang) * r + l.uz * pull;
        shown.push(a);
        keys.push(key);
        hexes.push(l.hex);
        pos[j * 3] = x;
        pos[j * 3 + 1] = y;
        pos[j * 3 + 2] = z;
        const m = j * 16;
        matrices[m] = 1;
        matrices[m + 1] = 0;
        matrices[m + 2] = 0;
        matrices[m + 3] = 0;
        matrices[m + 4] = 0;
        matrices[m + 5] = 1;
        matrices[m + 6] = 0;
        matrices[m + 7] = 0;
        matrices[m + 8] = 0;
        matrices[m + 9] = 0;
        matrices[m + 10] = 1;
        matrices[m + 11] = 0;
        matrices[m + 12] = x;
        matrices[m + 13] = y;
        matrices[m + 14] = z;
        matrices[m + 15] = 1;
        colours[j * 3] = l.colour.r;
        colours[j * 3 + 1] = l.colour.g;
        colours[j * 3 + 2] = l.colour.b;
        j++;
      }
      const n = j;
      if (this.attemptMesh) {
        this.attemptMesh.count = n;
        this.attemptMesh.instanceMatrix.needsUpdate = true;
        this.attemptMesh.instanceColor.needsUpdate = true;
      }
      this.landing = [];
      if (this.landedFrom) {
        const { at, order } = this.landedFrom;
        for (let i2 = 0; i2 < n; i2++) if (this.shown[i2].order >= order) this.landing.push({ i: i2, at });
        this.landedFrom = null;
      }
      for (const m of [...this.marks.children]) this.marks.remove(m);
      let marks = 0;
      let bySeq = null;
      for (const mk of this.fold.makes.values()) {
        if (marks >= 64) break;
        if (mk.seq !== null && bySeq === null) {
          bySeq = /* @__PURE__ */ new Map();
          this.shown.forEach((a, i2) => {
            if (!bySeq.has(a.seq)) bySeq.set(a.seq, i2);
          });
        }
        const at = mk.seq === null ? void 0 : bySeq.get(mk.seq);
        const mesh = new THREE.Mesh(this.markGeo, this.markMat);
        if (at !== void 0) mesh.position.copy(this.shownAt(at)).setY(this.shownPos[at * 3 + 1] + 0.45);
        else mesh.position.set(Math.cos(marks) * 0.8, 1.2, Math.sin(marks) * 0.8);
        this.marks.add(mesh);
        marks++;
      }
      for (const l of this.roster) {
        const on = !this.fold.off.has(l.id) && !this.fold.silent.has(l.id);
        l.node.children[0].material.emissiveIntensity = on ? 0.55 : 0.05;
        l.node.children[1].material.opacity = on ? 0.5 : 0.12;
      }
      this.placeSelection();
      this.degradedNow(skip > 0);
    }
    animate(now) {
      for (const l of this.roster) {
        const gen = this.fold.generating.has(l.id);
        const s = gen ? 1 + 0.25 * Math.sin(now / 180) : 1;
        l.node.children[1].scale.setScalar(s);
      }
      if (!this.landing || !this.landing.length || !this.attemptMesh) return;
      const still = [];
      for (const { i, at } of this.landing) {
        const k = clamp((now - at) / LAND_MS, 0, 1);
        const p = this.shownPos;
        this.tmpV.set(p[i * 3], p[i * 3 + 1] + (1 - k) * 2.2, p[i * 3 + 2]);
        this.tmpS.setScalar(0.3 + 0.7 * k);
        this.tmpM.compose(this.tmpV, this.tmpQ.identity(), this.tmpS);
        this.attemptMesh.setMatrixAt(i, this.tmpM);
        if (k < 1) still.push({ i, at });
      }
      this.attemptMesh.instanceMatrix.needsUpdate = true;
      this.landing = still;
    }
    degradedNow(on) {
      if (on === this.degraded) return;
      this.degraded = on;
      safeCall(this.cb.onDegraded, on);
    }
    notify() {
      const s = this.fold.scribes;
      const key = JSON.stringify(s);
      if (key !== this.scribesKey) {
        this.scribesKey = key;
        safeCall(this.cb.onScribes, { active: s.active, pending: s.pending, cap: s.cap });
      }
      safeCall(this.cb.onClock, this.clock());
    }
    clock() {
      const total = this.total;
      const upto = this.upto;
      return {
        mode: this.mode,
        total,
        upto,
        fraction: total ? upto / total : 0,
        attempts: this.fold.attempts.size,
        shown: this.shown.length,
        clusters: this.fold.clusterCount(),
        lanes: this.roster.length,
        makeMarks: this.fold.makes.size,
        verdict: this.fold.verdict,
        silentLanes: [...this.fold.silent],
        generatingLanes: [...this.fold.generating],
        playing: this.playing,
        realtime: this.realtime,
        replaySeconds: this.replaySeconds,
        jobId: this.mode === "ambient" ? null : this.jobId,
        degraded: this.degraded
      };
    }
    // ---- picking ----
    screenOf(pos) {
      const rect = this.canvas.getBoundingClientRect();
      this.tmpV.copy(pos).project(this.camera);
      if (this.tmpV.z > 1 || this.tmpV.z < -1) return null;
      return { x: rect.left + (this.tmpV.x + 1) / 2 * rect.width, y: rect.top + (1 - this.tmpV.y) / 2 * rect.height };
    }
    // The place of the i-th attempt drawn (a new vector).
    shownAt(i) {
      const p = this.shownPos;
      return new THREE.Vector3(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
    }
    // Where the attempt with this seq (and job, when given) is drawn, or -1.
    shownIndex(seq, job) {
      return this.shown.findIndex((a) => a.seq === seq && (job === void 0 || a.job === job));
    }
    // The nearest anchor or attempt within reach of the tap; an attempt wins a
    // tie. A tap on empty space clears the selection.
    pick(ev) {
      let best = null;
      let bestD = PICK_RADIUS;
      const consider = (pos, sel, slack) => {
        const p2 = this.screenOf(pos);
        if (!p2) return false;
        const d = Math.hypot(p2.x - ev.clientX, p2.y - ev.clientY) - slack;
        if (d < bestD) {
          bestD = d;
          best = sel;
          return true;
        }
        return false;
      };
      const at = new THREE.Vector3();
      let nearest = -1;
      const p = this.shownPos;
      for (let i = 0; i < this.shown.length; i++) {
        if (consider(at.set(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]), "attempt", 0.5)) nearest = i;
      }
      if (best === "attempt") {
        const a = this.shown[nearest];
        best = { type: "attempt", seq: a.seq, job: a.job, lane: a.lane };
      }
      for (const l of this.roster) consider(l.pos, { type: "lane", lane: l.id }, 0);
      this.selection = best;
      this.placeSelection();
      if (!best) safeCall(this.cb.onSelect, null);
      else if (best.type === "attempt") safeCall(this.cb.onSelect, { type: "attempt", seq: best.seq, lane: best.lane });
      else safeCall(this.cb.onSelect, { type: "lane", lane: best.lane });
    }
    placeSelection() {
      const sel = this.selection;
      let pos = null;
      if (sel && sel.type === "attempt") {
        const i = this.shownIndex(sel.seq, sel.job);
        pos = i < 0 ? null : this.shownAt(i);
      } else if (sel && sel.type === "lane") pos = this.roster.find((l) => l.id === sel.lane)?.pos ?? null;
      this.selMesh.visible = !!pos;
      if (pos) {
        this.selMesh.position.copy(pos);
        this.selMesh.lookAt(this.camera.position);
        this.selMesh.scale.setScalar(sel.type === "lane" ? 2.4 : 1);
      }
    }
    // ---- test-only view (not part of the engine's contract) ----
    testView() {
      return {
        camera: () => ({ distance: this.distance, rotating: this.rotating, azimuth: this.azimuth }),
        anchorAt: (id) => {
          const l = this.roster.find((r) => r.id === id);
          this.placeCamera();
          return l ? this.screenOf(l.pos) : null;
        },
        attemptAt: (seq) => {
          const i = this.shownIndex(seq);
          this.placeCamera();
          return i < 0 ? null : this.screenOf(this.shownAt(i));
        },
        peekUpto: () => this.upto,
        // What the field shows at the fold's position: the attempts drawn with
        // their colours and places, the make marks, the lanes shown, and the
        // clock's reading of the fold.
        scene: () => {
          const c = this.clock();
          return {
            upto: this.upto,
            attempts: this.shown.map((a, i) => [this.shownKeys[i], a.lane, this.shownHex[i], this.shownPos[i * 3], this.shownPos[i * 3 + 1], this.shownPos[i * 3 + 2]]),
            marks: this.marks.children.map((m) => [m.position.x, m.position.y, m.position.z]),
            lanesOn: this.roster.map((l) => [l.id, this.isLaneOn(l.id)]),
            fold: { attempts: c.attempts, clusters: c.clusters, makeMarks: c.makeMarks, verdict: c.verdict, silentLanes: c.silentLanes, generatingLanes: c.generatingLanes, scribes: { ...this.fold.scribes } }
          };
        },
        frames: () => this.frames,
        lost: () => this.lost,
        renderer: () => this.renderer
      };
    }
  };

  // orvalis-ui/field3d/index.js
  var OPERATIONS = [
    "setMode",
    "setRoster",
    "setEvents",
    "pushEvent",
    "setReplaySeconds",
    "setReplayRealtime",
    "play",
    "stop",
    "setScrub",
    "zoomIn",
    "zoomOut",
    "toggleRotate",
    "resetCamera",
    "isLaneOn",
    "getRoster"
  ];
  var current = null;
  function handleOf(field) {
    const impl = {
      setMode: (m) => field.setMode(m),
      setRoster: (list) => {
        field.setRosterList(list);
      },
      setEvents: (list, options) => {
        field.setEvents(list, options);
      },
      pushEvent: (ev) => {
        field.pushEvent(ev);
      },
      setReplaySeconds: (s) => field.setReplaySeconds(s),
      setReplayRealtime: (on) => field.setReplayRealtime(on),
      play: () => {
        field.play();
      },
      stop: () => {
        field.stop();
      },
      setScrub: (f) => {
        field.setScrub(f);
      },
      zoomIn: () => {
        field.zoomIn();
      },
      zoomOut: () => {
        field.zoomOut();
      },
      toggleRotate: () => field.toggleRotate(),
      resetCamera: () => {
        field.resetCamera();
      },
      isLaneOn: (id) => field.isLaneOn(id),
      getRoster: () => field.getRoster()
    };
    const handle = {};
    for (const name of OPERATIONS) {
      handle[name] = function(...args) {
        try {
          const v = impl[name](...args);
          return name === "setMode" ? void 0 : v;
        } catch (e) {
          console.warn(`[ovfield] ${name} failed: ${e && e.message}`);
          return void 0;
        }
      };
    }
    Object.defineProperty(handle, "__test", { value: field.testView(), enumerable: false });
    return Object.freeze(handle);
  }
  function install() {
    if (window.OVField && window.OVField.__field3d) return;
    const OVField = {
      EMITTERS,
      mount(host, callbacks) {
        const field = new Field(host, callbacks);
        current = field;
        return handleOf(field);
      },
      activeEmitters() {
        if (current) return current.emitters();
        return EMITTERS.map((e) => ({ lane: e.lane, hex: e.hex, position: null, model: null }));
      }
    };
    Object.defineProperty(OVField, "__field3d", { value: true });
    window.OVField = OVField;
    window.dispatchEvent(new Event("ovfield-ready"));
  }
  install();
})();
