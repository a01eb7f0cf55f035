// One mounted field: the WebGL canvas, the camera, the roster of anchors, the
// timeline with its replay cursor, and the callbacks the page gave.
import { THREE } from './three.js';
import { demoRoster, rosterOf } from './roster.js';
import { Fold, attemptKey, cleanEvent, cleanEvents, demoTimeline, MAX_EVENTS } from './timeline.js';

export const LIVE_CAP = 200;
const RING = 5; // radius of the anchors' circle
const CAM_DISTANCE = 14;
const CAM_ELEVATION = 0.62; // radians above the plane
const FOV_MIN = 56; // degrees
const ROTATE_RATE = 0.12; // radians per second
const AMBIENT_SECONDS = 30;
const PICK_RADIUS = 24; // CSS px
const LAND_MS = 450;
const UNANCHORED = '#8E9DBE';
// The fold keeps snapshots of itself as it goes forward, so that a scrub back
// starts from the nearest one rather than from the start of the night: one
// whenever as many events have passed since the last as the fold holds
// entries (at least SNAP_EVERY). Together they copy no more entries than the
// timeline has events, and a scrub folds at most that many events again.
const SNAP_EVERY = 1024;

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
function safeCall(fn, arg) {
  if (typeof fn !== 'function') return;
  try { fn(arg); } catch (e) { console.warn(`[ovfield] callback failed: ${e && e.message}`); }
}

export class Field {
  constructor(host, callbacks) {
    if (!THREE || typeof THREE.WebGLRenderer !== 'function') throw new Error('three.js is not loaded');
    if (!host || typeof host.appendChild !== 'function') throw new Error('no host element');
    const cb = callbacks && typeof callbacks === 'object' ? callbacks : {};
    this.cb = { onSelect: cb.onSelect, onDegraded: cb.onDegraded, onScribes: cb.onScribes, onClock: cb.onClock };
    this.host = host;

    const canvas = document.createElement('canvas');
    canvas.className = 'ovf-canvas';
    // Throws (and leaves no canvas behind: it is not yet in the document)
    // when no WebGL context can be made.
    // Multisampling only where pixels are large: at a pixel ratio of 2 or more
    // it costs much and shows little.
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: (window.devicePixelRatio || 1) < 2, alpha: false, powerPreference: 'low-power' });
    this.renderer.setClearColor(0x020202, 1);
    this.canvas = canvas;
    this.lost = false;
    this.onLost = (ev) => { ev.preventDefault(); this.lost = true; };
    this.onRestored = () => { this.lost = false; };
    canvas.addEventListener('webglcontextlost', this.onLost);
    canvas.addEventListener('webglcontextrestored', this.onRestored);
    try {
      this.build();
    } catch (e) {
      this.renderer.dispose();
      throw e;
    }
    // Only a field that could be built joins the page.
    host.appendChild(canvas);
    this.last = performance.now();
    this.frames = 0;
    this.raf = requestAnimationFrame((t) => this.frame(t));
  }

  build() {
    const canvas = this.canvas;
    this.scene = new THREE.Scene();
    this.scene.fog = new THREE.Fog(0x020202, 16, 40);
    this.camera = new THREE.PerspectiveCamera(45, 1, 0.1, 200);
    this.scene.add(new THREE.AmbientLight(0xffffff, 0.55));
    const sun = new THREE.DirectionalLight(0xffffff, 1.4);
    sun.position.set(4, 10, 6);
    this.scene.add(sun);
    const grid = new THREE.PolarGridHelper(RING + 2, 12, 6, 48, 0x1c2338, 0x121728);
    grid.position.y = -0.01;
    this.scene.add(grid);

    this.anchorGroup = new THREE.Group();
    this.scene.add(this.anchorGroup);
    this.anchorGeo = new THREE.SphereGeometry(0.32, 20, 14);
    this.haloGeo = new THREE.RingGeometry(0.5, 0.58, 40);
    this.attemptGeo = new THREE.IcosahedronGeometry(0.16, 1);
    this.attemptMat = new THREE.MeshStandardMaterial({ roughness: 0.45, metalness: 0.1, emissive: 0x111111 });
    this.attemptMesh = null;
    this.capacity = 0;
    this.markGeo = new THREE.OctahedronGeometry(0.16, 0);
    this.markMat = new THREE.MeshBasicMaterial({ color: 0xe8e4da });
    this.marks = new THREE.Group();
    this.scene.add(this.marks);
    this.selGeo = new THREE.RingGeometry(0.24, 0.3, 32);
    this.selMesh = new THREE.Mesh(this.selGeo, new THREE.MeshBasicMaterial({ color: 0xe8e4da, side: THREE.DoubleSide }));
    this.selMesh.visible = false;
    this.scene.add(this.selMesh);

    this.tmpM = new THREE.Matrix4();
    this.tmpV = new THREE.Vector3();
    this.tmpQ = new THREE.Quaternion();
    this.tmpS = new THREE.Vector3();
    this.tmpC = new THREE.Color();

    this.mode = 'ambient';
    this.rotating = true;
    this.distance = CAM_DISTANCE;
    this.azimuth = 0;
    this.replaySeconds = 60;
    this.realtime = false;
    this.playing = false;
    this.degraded = false;
    this.scribesKey = JSON.stringify({ active: 0, pending: 0, cap: null });
    this.selection = null;
    // The attempts drawn, in drawing order: the fold's records, their keys,
    // colours and places (x, y, z each).
    this.shown = [];
    this.shownKeys = [];
    this.shownHex = [];
    this.shownPos = new Float64Array(0);
    this.setRosterList(null);
    this.loadDemo();

    // A tap: a pointer that goes down and up again without travelling.
    this.onDown = (ev) => { this.down = { x: ev.clientX, y: ev.clientY, id: ev.pointerId }; };
    this.onUp = (ev) => {
      const d = this.down;
      this.down = null;
      if (d && d.id === ev.pointerId && Math.hypot(ev.clientX - d.x, ev.clientY - d.y) < 10) this.pick(ev);
    };
    canvas.addEventListener('pointerdown', this.onDown);
    canvas.addEventListener('pointerup', this.onUp);
  }

  // ---- roster ----
  setRosterList(list) {
    this.roster = list == null ? demoRoster() : rosterOf(list);
    this.laneIndex = new Map();
    this.roster.forEach((l, i) => {
      const a = -Math.PI / 2 + (i / this.roster.length) * Math.PI * 2;
      l.pos = new THREE.Vector3(Math.cos(a) * RING, 0.6, Math.sin(a) * RING);
      this.laneIndex.set(l.id, i);
    });
    // Anchors are kept by their place in the list and take the new lane's
    // colour: a material stays alive, so the renderer keeps the programs it
    // compiled for it (disposing the last user of one would compile it again
    // on the next frame). Only anchors beyond the new list's length go.
    const nodes = this.anchorGroup.children;
    while (nodes.length > this.roster.length) {
      const g = nodes[nodes.length - 1];
      this.anchorGroup.remove(g);
      g.traverse((o) => { if (o.material) o.material.dispose(); });
    }
    this.roster.forEach((l, i) => {
      let g = nodes[i];
      if (!g) {
        g = new THREE.Group();
        const core = new THREE.Mesh(this.anchorGeo, new THREE.MeshStandardMaterial({ emissiveIntensity: 0.55, roughness: 0.35 }));
        const halo = new THREE.Mesh(this.haloGeo, new THREE.MeshBasicMaterial({ transparent: true, opacity: 0.5, side: THREE.DoubleSide }));
        halo.rotation.x = -Math.PI / 2;
        g.add(core, halo);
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
    this.loadEvents(demoTimeline(), '__ambient');
    this.setCursor(0);
    this.playing = true;
  }

  loadEvents(events, jobId) {
    this.events = events;
    this.jobId = jobId;
    this.keys = new Set();
    for (const e of events) if (e.t === 'attempt') this.keys.add(attemptKey(e.job, e.seq));
    this.fold = new Fold();
    this.snaps = [];
    this.cursor = 0;
    this.dirty = true;
    this.selection = null;
  }

  get total() { return this.events.length; }
  get upto() { return Math.min(this.total, Math.floor(this.cursor + 1e-9)); }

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
      if (this.snaps[i].upto <= upto) { snap = this.snaps[i]; break; }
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
    if (mode !== 'ambient' && mode !== 'live' && mode !== 'replay') return;
    const wasDemo = this.jobId === '__ambient';
    this.mode = mode;
    if (mode === 'ambient') { this.loadDemo(); return; }
    if (wasDemo) this.loadEvents([], null);
    this.playing = false;
    if (mode === 'live') this.setCursor(this.total);
  }

  setEvents(list, options) {
    const o = options && typeof options === 'object' ? options : {};
    const jobId = typeof o.jobId === 'string' || typeof o.jobId === 'number' ? String(o.jobId).slice(0, 128) : null;
    this.loadEvents(cleanEvents(list, jobId), jobId);
    if (this.mode === 'ambient') this.mode = 'replay';
    const atEnd = o.atEnd === undefined ? true : !!o.atEnd;
    this.playing = false;
    this.setCursor(atEnd || o.follow ? this.total : 0);
  }

  pushEvent(ev) {
    if (this.mode === 'ambient') return;
    const e = cleanEvent(ev, this.jobId);
    if (!e) return;
    if (e.t === 'attempt') {
      const key = attemptKey(e.job, e.seq);
      if (this.keys.has(key)) return;
      this.keys.add(key);
    }
    const atEnd = this.upto >= this.total;
    if (this.events.length >= MAX_EVENTS) {
      // The oldest tenth falls off at once (so a long live night does not
      // copy the timeline on every push); the fold starts again.
      const drop = Math.ceil(MAX_EVENTS / 10);
      this.events = this.events.slice(drop);
      this.keys = new Set();
      for (const x of this.events) if (x.t === 'attempt') this.keys.add(attemptKey(x.job, x.seq));
      if (e.t === 'attempt') this.keys.add(attemptKey(e.job, e.seq));
      this.fold.reset();
      this.snaps = [];
      this.cursor = Math.max(0, this.cursor - drop);
    }
    this.events.push(e);
    if (this.mode === 'live' || (this.mode === 'replay' && atEnd && !this.playing)) this.setCursor(this.total);
  }

  setReplaySeconds(s) {
    if (typeof s === 'number' && !Number.isNaN(s)) {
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
    if (this.mode === 'live') return;
    if (this.upto >= this.total) this.setCursor(0);
    this.playing = true;
  }

  stop() {
    this.playing = false;
  }

  setScrub(f) {
    if (this.mode === 'live') return;
    if (typeof f !== 'number' || Number.isNaN(f)) return;
    this.playing = false;
    this.setCursor(Math.round(clamp(f, 0, 1) * this.total));
  }

  zoomIn() { this.distance = clamp(this.distance * 0.7, 1.5, 120); }
  zoomOut() { this.distance = clamp(this.distance * 1.35, 1.5, 120); }
  toggleRotate() { this.rotating = !this.rotating; return this.rotating; }
  resetCamera() { this.distance = CAM_DISTANCE; this.azimuth = 0; this.rotating = true; }

  isLaneOn(id) {
    const lane = typeof id === 'number' ? String(id) : id;
    if (typeof lane !== 'string' || !this.laneIndex.has(lane)) return false;
    this.syncFold();
    return !this.fold.off.has(lane) && !this.fold.silent.has(lane);
  }

  getRoster() { return this.roster.map((l) => ({ id: l.id, model: l.model })); }

  emitters() {
    return this.roster.map((l) => ({ lane: l.id, hex: l.hex, position: { x: l.pos.x, y: l.pos.y, z: l.pos.z }, model: l.model }));
  }

  // ---- per frame ----
  advance(dt) {
    if (!this.playing || this.total === 0) return;
    if (this.mode === 'ambient') {
      let pos = this.cursor + (this.total * dt) / AMBIENT_SECONDS;
      if (pos >= this.total + this.total * 0.15) pos = 0; // a short rest at the end, then again
      this.cursor = pos;
      return;
    }
    if (this.mode !== 'replay') return;
    if (this.realtime) {
      this.realTs += dt;
      let i = this.upto;
      while (i < this.total && (this.events[i].ts === null || this.events[i].ts <= this.realTs)) i++;
      this.cursor = i;
    } else {
      this.cursor = Math.min(this.total, this.cursor + (this.total * dt) / this.replaySeconds);
    }
    if (this.cursor >= this.total) { this.cursor = this.total; this.playing = false; }
  }

  frame(now) {
    this.raf = requestAnimationFrame((t) => this.frame(t));
    const dt = clamp((now - this.last) / 1000, 0, 0.25);
    this.last = now;
    this.advance(dt);
    this.syncFold();
    if (this.rotating) this.azimuth = (this.azimuth + ROTATE_RATE * dt) % (Math.PI * 2);
    this.placeCamera();
    if (this.dirty) this.rebuild();
    this.animate(now);
    this.notify();
    if (!this.lost) {
      try { this.renderer.render(this.scene, this.camera); } catch (e) { this.lost = true; }
    }
    this.frames++;
  }

  placeCamera() {
    const w = Math.max(1, this.host.clientWidth || 1);
    const h = Math.max(1, this.host.clientHeight || 1);
    if (w !== this.w || h !== this.h) {
      this.w = w; this.h = h;
      this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
      this.renderer.setSize(w, h, false);
      // The ring fits across a portrait screen: the narrower side keeps at
      // least FOV_MIN degrees.
      const aspect = w / h;
      const half = (FOV_MIN / 2) * (Math.PI / 180);
      this.camera.fov = aspect < 1 ? (2 * Math.atan(Math.tan(half) / aspect) * 180) / Math.PI : FOV_MIN;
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
    const skip = this.mode === 'live' && all > LIVE_CAP ? all - LIVE_CAP : 0;
    // Per lane: its anchor, the unit vector from the centre to it, its colour,
    // and how many of its attempts are placed so far.
    const lanes = new Map();
    const laneOf = (id) => {
      let l = lanes.get(id);
      if (l) return l;
      const idx = this.laneIndex.get(id);
      const anchor = idx === undefined ? null : this.roster[idx];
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
    const shown = (this.shown = []);
    const keys = (this.shownKeys = []);
    const hexes = (this.shownHex = []);
    const count = all - skip;
    const pos = (this.shownPos = new Float64Array(count * 3));
    if (count > this.capacity) {
      if (this.attemptMesh) { this.scene.remove(this.attemptMesh); this.attemptMesh.dispose(); }
      this.capacity = Math.max(64, 1 << Math.ceil(Math.log2(count)));
      this.attemptMesh = new THREE.InstancedMesh(this.attemptGeo, this.attemptMat, this.capacity);
      this.attemptMesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
      this.attemptMesh.setColorAt(0, this.tmpC.set(UNANCHORED));
      this.attemptMesh.frustumCulled = false;
      // The whole field, given: the renderer would otherwise walk every
      // instance for a sphere it only sorts by.
      this.attemptMesh.boundingSphere = new THREE.Sphere(new THREE.Vector3(0, 0.6, 0), RING + 3);
      this.scene.add(this.attemptMesh);
    }
    // Each instance is a translation, written straight into the buffers.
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
      // A phyllotaxis spiral around the anchor, drawn inward.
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
      matrices[m] = 1; matrices[m + 1] = 0; matrices[m + 2] = 0; matrices[m + 3] = 0;
      matrices[m + 4] = 0; matrices[m + 5] = 1; matrices[m + 6] = 0; matrices[m + 7] = 0;
      matrices[m + 8] = 0; matrices[m + 9] = 0; matrices[m + 10] = 1; matrices[m + 11] = 0;
      matrices[m + 12] = x; matrices[m + 13] = y; matrices[m + 14] = z; matrices[m + 15] = 1;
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
      for (let i = 0; i < n; i++) if (this.shown[i].order >= order) this.landing.push({ i, at });
      this.landedFrom = null;
    }
    // Make marks above their attempts (or over the centre).
    for (const m of [...this.marks.children]) this.marks.remove(m);
    let marks = 0;
    let bySeq = null; // seq → the first attempt drawn with it
    for (const mk of this.fold.makes.values()) {
      if (marks >= 64) break;
      if (mk.seq !== null && bySeq === null) {
        bySeq = new Map();
        this.shown.forEach((a, i) => { if (!bySeq.has(a.seq)) bySeq.set(a.seq, i); });
      }
      const at = mk.seq === null ? undefined : bySeq.get(mk.seq);
      const mesh = new THREE.Mesh(this.markGeo, this.markMat);
      if (at !== undefined) mesh.position.copy(this.shownAt(at)).setY(this.shownPos[at * 3 + 1] + 0.45);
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
      jobId: this.mode === 'ambient' ? null : this.jobId,
      degraded: this.degraded,
    };
  }

  // ---- picking ----
  screenOf(pos) {
    const rect = this.canvas.getBoundingClientRect();
    this.tmpV.copy(pos).project(this.camera);
    if (this.tmpV.z > 1 || this.tmpV.z < -1) return null;
    return { x: rect.left + ((this.tmpV.x + 1) / 2) * rect.width, y: rect.top + ((1 - this.tmpV.y) / 2) * rect.height };
  }

  // The place of the i-th attempt drawn (a new vector).
  shownAt(i) {
    const p = this.shownPos;
    return new THREE.Vector3(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
  }

  // Where the attempt with this seq (and job, when given) is drawn, or -1.
  shownIndex(seq, job) {
    return this.shown.findIndex((a) => a.seq === seq && (job === undefined || a.job === job));
  }

  // The nearest anchor or attempt within reach of the tap; an attempt wins a
  // tie. A tap on empty space clears the selection.
  pick(ev) {
    let best = null;
    let bestD = PICK_RADIUS;
    const consider = (pos, sel, slack) => {
      const p = this.screenOf(pos);
      if (!p) return false;
      const d = Math.hypot(p.x - ev.clientX, p.y - ev.clientY) - slack;
      if (d < bestD) { bestD = d; best = sel; return true; }
      return false;
    };
    const at = new THREE.Vector3();
    let nearest = -1;
    const p = this.shownPos;
    for (let i = 0; i < this.shown.length; i++) {
      if (consider(at.set(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]), 'attempt', 0.5)) nearest = i;
    }
    if (best === 'attempt') {
      const a = this.shown[nearest];
      best = { type: 'attempt', seq: a.seq, job: a.job, lane: a.lane };
    }
    for (const l of this.roster) consider(l.pos, { type: 'lane', lane: l.id }, 0);
    this.selection = best;
    this.placeSelection();
    if (!best) safeCall(this.cb.onSelect, null);
    else if (best.type === 'attempt') safeCall(this.cb.onSelect, { type: 'attempt', seq: best.seq, lane: best.lane });
    else safeCall(this.cb.onSelect, { type: 'lane', lane: best.lane });
  }

  placeSelection() {
    const sel = this.selection;
    let pos = null;
    if (sel && sel.type === 'attempt') {
      const i = this.shownIndex(sel.seq, sel.job);
      pos = i < 0 ? null : this.shownAt(i);
    } else if (sel && sel.type === 'lane') pos = this.roster.find((l) => l.id === sel.lane)?.pos ?? null;
    this.selMesh.visible = !!pos;
    if (pos) {
      this.selMesh.position.copy(pos);
      this.selMesh.lookAt(this.camera.position);
      this.selMesh.scale.setScalar(sel.type === 'lane' ? 2.4 : 1);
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
          fold: { attempts: c.attempts, clusters: c.clusters, makeMarks: c.makeMarks, verdict: c.verdict, silentLanes: c.silentLanes, generatingLanes: c.generatingLanes, scribes: { ...this.fold.scribes } },
        };
      },
      frames: () => this.frames,
      lost: () => this.lost,
      renderer: () => this.renderer,
    };
  }
}
