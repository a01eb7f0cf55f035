// The phone companion's desk side: the phone's address and pairing payload,
// and the handler that answers a paired phone's commands ("rt://mobile-cmd")
// through `rt_mobile_push`, from the shell's commands and the daemon's HTTP
// API.
(function () {
  'use strict';
  var RT = window.RT = window.RT || {};
  var M = RT.mobile = RT.mobile || {};

  // ----- Addresses -----

  function lanHost(pairing) {
    return new URL(pairing.lan_endpoint).hostname;
  }
  // The phone page's address: the host of the LAN endpoint, the phone
  // bridge's port 8089, path /m, the pairing code in the query.
  M.companionUrl = function (pairing) {
    return 'http://' + lanHost(pairing) + ':8089/m?code=' + encodeURIComponent(pairing.code);
  };
  // The bridge's WebSocket address: the same host and port.
  M.wsUrl = function (pairing) {
    return 'ws://' + lanHost(pairing) + ':8089/';
  };
  // What the pairing card could encode as data; the card's QR code carries
  // the companion URL, which a phone camera opens.
  M.payload = function (pairing) {
    return { v: 2, code: pairing.code, url: M.companionUrl(pairing), ws: M.wsUrl(pairing) };
  };

  // Draws `text` as a QR code (error correction M, a quiet zone of four
  // modules) on a canvas, `scale` pixels per module; answers the module
  // count, or 0 when the encoder is missing.
  M.drawQr = function (canvas, text, scale) {
    if (typeof window.qrcode !== 'function') return 0;
    var qr = window.qrcode(0, 'M');
    qr.addData(String(text), 'Byte');
    qr.make();
    var n = qr.getModuleCount(), quiet = 4, s = scale || 4, size = (n + 2 * quiet) * s;
    canvas.width = size;
    canvas.height = size;
    var g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, size, size);
    g.fillStyle = '#000000';
    for (var r = 0; r < n; r++) {
      for (var c = 0; c < n; c++) if (qr.isDark(r, c)) g.fillRect((c + quiet) * s, (r + quiet) * s, s, s);
    }
    return n;
  };

  // ----- Tables -----

  // Files larger than this are not sent to a phone (MB as the phone page
  // counts it: 1,048,576 bytes).
  var FILE_LIMIT = 16 * 1048576;
  var REQUEST_ID_MAX = 100;
  // A path segment from the phone: an id (the daemon's own: a job, an
  // attempt, a lane, a library entry) of at most ID_MAX characters, or a
  // file's name as the daemon listed it, of at most FILE_NAME_MAX, the most
  // the phone page asks for a file by (so up to 589,824 bytes once encoded:
  // nine for a character of three UTF-8 bytes).
  var ID_MAX = 256;
  var FILE_NAME_MAX = 65536;
  // A request for a file longer than this (the request line's limit of
  // many servers) that the daemon drops unanswered may have been too long
  // for it.
  var LONG_REQUEST = 8192;
  // The most of one JSON answer of the daemon that is read, and how deep
  // its arrays and objects may nest.
  var ANSWER_LIMIT = 8 * 1048576;
  var DEPTH_LIMIT = 64;
  // Every daemon request (ms): its head within `head` of being sent, no
  // pause in its body longer than `progress`, and all of it, the wait for a
  // connection included, within `total` (a phone gives up after 20 s).
  var DEADLINES = { head: 10000, progress: 10000, total: 15000 };
  // The web view keeps six connections to one host. Requests take at most
  // four of them, one per method and route, so a route that stalls holds one
  // and the others go on (a night's POST never waits behind the reads of the
  // jobs); event streams take at most two. The rest wait, up to a point.
  var REQUEST_SLOTS = 4;
  var ROUTE_SLOTS = 1;
  var STREAM_SLOTS = 2;
  var WAITING_MAX = 64;
  // Of the waiting requests, at most this many of one phone, so that one
  // phone cannot take every place.
  var WAITING_PER_DEVICE = 16;
  // The live field's event stream: one event's data at most EVENT_LIMIT
  // bytes; a phone is sent EVENT_RATE events a second (EVENT_BURST at once)
  // with at most PUSHES_IN_FLIGHT unanswered pushes, the rest are dropped
  // and counted. A stream is ended (and opened again later from its place,
  // as after any failure) when more waits for the desk than it takes: more
  // than BACKLOG_BYTES found waiting without once catching up, or data that
  // waits over WAIT_MS for the page's thread (the web engine holds what
  // waits, without bound, and spends the page's thread on taking it in);
  // or when the desk reads more than FLOOD_BYTES in a second.
  // The reader takes at most SLICE_BYTES at a time, so the page's other
  // work goes on between.
  var EVENT_LIMIT = 1048576;
  var EVENT_RATE = 100;
  var EVENT_BURST = 200;
  var PUSHES_IN_FLIGHT = 32;
  // (More than the largest event with its fields: a stream opened again
  // always takes its first event whole before it can be ended so.)
  var BACKLOG_BYTES = 2 * 1048576;
  var WAIT_MS = 500;
  var FLOOD_BYTES = 4 * 1048576;
  var SLICE_BYTES = 65536;
  var REOPEN_MAX_MS = 10000;
  // An id of the event stream is the event's place in the log: a whole
  // number, in decimal, of at most 15 digits (exact as a double).
  var PLACE = /^[0-9]{1,15}$/;
  // A deadline whose timer runs this late passed while the page's thread
  // was held by its own work: the desk was busy, whatever the daemon did.
  var LATE_MS = 1000;
  // What the desk keeps of what phones send.
  var APPROVALS_MAX = 100;
  var APPROVAL_ID_MAX = 128;
  var VERDICT_MAX = 32;
  var MODE_MAX = 64;
  var DEVICES_MAX = 64;
  var DEVICE_ID_MAX = 256;
  // The work of phones' commands (see `admit`): at most RUN_PER_DEVICE
  // commands of one phone under way and RUN_ALL of all phones; at most
  // WAIT_PER_DEVICE of one phone waiting for a place, and WAIT_ALL of all.
  var RUN_PER_DEVICE = 4;
  var RUN_ALL = 16;
  var WAIT_PER_DEVICE = 16;
  var WAIT_ALL = 128;
  M.LIMITS = {
    answerBytes: ANSWER_LIMIT, depth: DEPTH_LIMIT, fileBytes: FILE_LIMIT, eventBytes: EVENT_LIMIT,
    eventRate: EVENT_RATE, eventBurst: EVENT_BURST, floodBytes: FLOOD_BYTES, backlogBytes: BACKLOG_BYTES, waitMs: WAIT_MS,
    requests: REQUEST_SLOTS,
    waiting: WAITING_MAX, waitingPerDevice: WAITING_PER_DEVICE, streams: STREAM_SLOTS, approvals: APPROVALS_MAX, devices: DEVICES_MAX, deviceId: DEVICE_ID_MAX,
    id: ID_MAX, fileName: FILE_NAME_MAX,
    commandsPerDevice: RUN_PER_DEVICE, commands: RUN_ALL, commandsWaitingPerDevice: WAIT_PER_DEVICE, commandsWaiting: WAIT_ALL
  };

  // The texts a phone is told (one place for each).
  var FILE_TOO_LARGE = 'This file is over 16 MB. Open it on the desk.';
  var FILE_GONE = 'This file is no longer available.';
  var NAME_TOO_LONG = 'This file\u2019s name is too long for the desk to ask the daemon for it (over 65,536 characters).';
  var BAD_NAME = 'invalid file name';
  // A request for a file by its name that the daemon refused as too long,
  // or dropped unanswered when it was long.
  function nameRefused(name, status) {
    return 'The daemon refused to be asked for this file: its name, of ' + count(name.length) +
      ' characters, is too long for it (HTTP ' + status + ').';
  }
  function nameDropped(name) {
    return 'The daemon closed the connection when asked for this file: its name, of ' + count(name.length) +
      ' characters, may be too long for it.';
  }
  function count(n) { return n.toLocaleString('en-US'); }
  var ANSWER_TOO_LARGE = 'The daemon\'s answer is over 8 MB.';
  var NOT_JSON = 'The daemon\'s answer is not JSON.';
  var EMPTY_ANSWER = 'The daemon\'s answer is empty.';
  var TOO_DEEP = 'The daemon\'s answer is nested too deeply.';
  var CUT_SHORT = 'The daemon\'s answer was cut short.';
  var BUSY = 'The desk has too many requests waiting for the daemon. Try again.';
  function lacks(what) { return 'The daemon\'s answer lacks ' + what + '.'; }
  function noHead(ms) { return 'The daemon did not answer within ' + seconds(ms) + ' s.'; }
  function stalled(ms) { return 'The daemon\'s answer stalled for ' + seconds(ms) + ' s.'; }
  function tooLong(ms) { return 'The daemon\'s answer took longer than ' + seconds(ms) + ' s.'; }
  function deskBusy(ms) { return 'The desk was too busy to get the daemon\'s answer within ' + seconds(ms) + ' s. Try again.'; }
  function seconds(ms) { return String(Math.round(ms / 100) / 10); }
  // The web engine's own text for a request that got no answer ("Load
  // failed", "Failed to fetch") names no one: this names the daemon's address.
  function notAnswering() {
    var at = M.config.daemonBase;
    try { at = new URL(at).host; } catch (e) { /* the setting as it is */ }
    var err = new Error('The daemon does not answer at ' + at + '.');
    err.unanswered = true;
    return err;
  }
  // A daemon's error text, as far as a phone is shown it.
  var REASON_MAX = 500;

  // The permission scope of each kind. The switches are the scopes.
  var SCOPE_OF = {
    'content.list': 'jobs.read', 'content.attempt': 'jobs.read', 'content.file': 'jobs.read',
    'content.lane': 'jobs.read', 'jobs.read': 'jobs.read',
    'status.read': 'status.read', 'field.subscribe': 'status.read', 'field.unsubscribe': 'status.read',
    'field.open': 'status.read',
    'queue.submit': 'queue.submit', 'queue.preview': 'queue.submit',
    'job.pause': 'job.write', 'job.resume': 'job.write', 'job.cancel': 'job.write',
    'job.enrich': 'job.write', 'job.continue': 'job.write',
    'lane.restart': 'lane.write', 'lane.enable': 'lane.write', 'lane.disable': 'lane.write',
    'lane.colors': 'lane.write'
  };
  var SWITCHES = ['jobs.read', 'status.read', 'queue.submit', 'job.write', 'lane.write'];
  var SWITCH_LABELS = {
    'jobs.read': 'Jobs read', 'status.read': 'Status read', 'queue.submit': 'Queue nights',
    'job.write': 'Job controls', 'lane.write': 'Lane controls'
  };
  var STORE_FILE = 'veltrane.json';
  var STORE_KEY = 'mobile.scopes';

  var LIVE = ['running', 'paused', 'queued', 'open'];
  var FINISHED = ['completed', 'cancelled', 'errored', 'failed', 'done'];
  var JOB_FIELDS = ['title', 'app', 'app_name', 'makes', 'favorite', 'origin', 'created_at', 'started_at',
    'finished_at', 'last_turn_at'];

  var AMBIENT_LANES = [
    { id: 'workhorse', hex: '#F2A65A' }, { id: 'anchor', hex: '#E9C46A' },
    { id: 'reasoner', hex: '#B57EDC' }, { id: 'generalist', hex: '#5FBFA8' },
    { id: 'swift', hex: '#6FA8DC' }, { id: 'verifier', hex: '#D4576B' }
  ];

  // Assumptions about the daemon's HTTP API beyond what is documented
  // (routes and shapes; the README repeats this table). Every request carries
  // the bearer token; the event stream takes it as the query parameter
  // `token`. The page's origin is brisel://localhost, so the daemon must
  // answer CORS preflights from that origin (methods GET, POST; headers
  // authorization, content-type) and name it in access-control-allow-origin.
  var ASSUMPTIONS = [
    ['GET', '/v1/jobs', '{jobs: [row]}', 'jobs.read, activeJobs, field.subscribe'],
    ['POST', '/v1/jobs', '{id, status, estimated_start}; a failure {error}', 'queue.submit'],
    ['GET', '/v1/jobs/{id}/timeline', '{job: row, events: [frame], next}', 'field.open, field.subscribe'],
    ['GET', '/v1/jobs/{id}/events?from=&token=', 'event stream, one data: frame per event, from place from of the log on; an event of the log has its place as its id: (0 first)', 'field.event'],
    ['POST', '/v1/jobs/{id}/pause|resume|cancel', '{ok, id, status}', 'job.pause, job.resume, job.cancel'],
    ['POST', '/v1/jobs/{id}/enrich', 'body {force}; {ok}', 'job.enrich'],
    ['POST', '/v1/jobs/{id}/continue', '{id, child_id, plan_line}; a refusal {error}', 'job.continue'],
    ['GET', '/v1/jobs/{id}/attempts', '{attempts: [{seq, lane, model, tokens, artifacts: [index row]}]}', 'content.list'],
    ['GET', '/v1/jobs/{id}/attempts/{seq}', '{seq, lane, model, tokens, text, artifacts}', 'content.attempt, content.file'],
    ['GET', '/v1/jobs/{id}/attempts/{seq}/artifacts/{name}', 'the file', 'content.file'],
    ['GET', '/v1/jobs/{id}/lanes/{lane}/output', '{generating, wedged, chars, truncated, text}', 'content.lane'],
    ['GET', '/v1/library', '{items: [index row + id, job_id, seq, lane]}', 'content.list'],
    ['GET', '/v1/library/{id}', 'index row + id, job_id, seq, lane', 'content.file'],
    ['GET', '/v1/library/{id}/file', 'the file', 'content.file']
  ];
  M.ASSUMPTIONS = ASSUMPTIONS;
  M.SCOPE_OF = SCOPE_OF;
  M.SWITCHES = SWITCHES;
  M.SWITCH_LABELS = SWITCH_LABELS;
  M.AMBIENT_LANES = AMBIENT_LANES;

  // ----- State -----

  // `daemonBase` is a setting for tests; the desk's policy admits only 8088.
  M.config = M.config || { daemonBase: 'http://127.0.0.1:8088' };
  var state = M.state = {
    switches: {},
    mode: null,          // the desk's mode, as "mode.write" set it
    paused: null,        // the store's paused flag, as "runtime.pause" set it
    approvals: [],       // cross-check verdicts of "approval.write": {id, verdict}, newest last
    streams: {},         // device id -> its live field's stream (see `follow`)
    epochs: {}           // device id -> the number of its latest timeline (unique across devices)
  };
  var epochCounter = 0;
  SWITCHES.forEach(function (s) { state.switches[s] = true; });

  function bridge() { return window.__BRISEL__; }
  function invoke(name, args) {
    var b = bridge();
    if (!b || !b.core) return Promise.reject('the native bridge is not available');
    try {
      return Promise.resolve(b.core.invoke(name, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  function warn(what, err) {
    try { console.warn('[mobile] ' + what + ': ' + (err && err.message ? err.message : String(err))); } catch (e) { /* no console */ }
  }
  // A promise whose failure is of no interest (cancelling a stream that
  // already failed).
  function quietly(p) {
    if (p && typeof p.then === 'function') p.then(null, function () {});
  }
  // Outside text in a log line: cut short.
  function short(text) {
    text = String(text);
    return text.length > 64 ? text.slice(0, 64) + '…' : text;
  }
  function errorText(err) {
    if (err == null) return 'error';
    if (typeof err === 'string') return err;
    if (err.message) return String(err.message);
    return String(err);
  }

  // Every answer goes through the shell; a push that fails (the phone went
  // away: "not_paired") is dropped.
  function push(deviceId, msg) {
    return invoke('rt_mobile_push', { deviceId: deviceId, msg: msg }).then(function () { return true; },
      function () { return false; });
  }

  // ----- The switches, kept in the store file -----

  var storeRid = null;
  function store() {
    if (storeRid != null) return Promise.resolve(storeRid);
    return invoke('plugin:store|load', { path: STORE_FILE, options: { autoSave: true } }).then(function (rid) {
      storeRid = rid;
      return rid;
    });
  }
  M.loadSwitches = function () {
    return store().then(function (rid) {
      return invoke('plugin:store|get', { rid: rid, key: STORE_KEY });
    }).then(function (r) {
      var saved = Array.isArray(r) && r[1] ? r[0] : null;
      if (saved && typeof saved === 'object') {
        SWITCHES.forEach(function (s) { if (typeof saved[s] === 'boolean') state.switches[s] = saved[s]; });
      }
      return M.switches();
    }, function (e) {
      warn('switches', e);
      return M.switches();
    });
  };
  M.switches = function () {
    var out = {};
    SWITCHES.forEach(function (s) { out[s] = state.switches[s]; });
    return out;
  };
  M.setSwitch = function (scope, on) {
    if (SWITCHES.indexOf(scope) === -1) return Promise.reject('unknown scope: ' + scope);
    state.switches[scope] = !!on;
    var value = M.switches();
    return store().then(function (rid) {
      return invoke('plugin:store|set', { rid: rid, key: STORE_KEY, value: value });
    }).then(function () { return value; });
  };

  // ----- Pairing -----

  // The user's choice to switch pairing off outlives the program (the shell
  // starts every run with pairing on): it is kept in the store file and
  // applied again after a start. A failure to read the saved setting
  // rejects with an error whose `unread` is set (nothing is known of it);
  // else it is the failure to switch pairing off.
  var PAIRING_KEY = 'mobile.pairing_enabled';
  M.restorePairing = function () {
    return store().then(function (rid) {
      return invoke('plugin:store|get', { rid: rid, key: PAIRING_KEY });
    }).then(null, function (e) {
      var err = new Error(errorText(e));
      err.unread = true;
      throw err;
    }).then(function (r) {
      var saved = Array.isArray(r) && r[1] ? r[0] : null;
      return saved === false ? invoke('rt_pairing_set_enabled', { enabled: false }) : null;
    });
  };
  M.setPairingEnabled = function (on) {
    return invoke('rt_pairing_set_enabled', { enabled: !!on }).then(function (pairing) {
      return store().then(function (rid) {
        return invoke('plugin:store|set', { rid: rid, key: PAIRING_KEY, value: !!on });
      }).then(function () { return pairing; });
    });
  };
  M.rotatePairing = function () { return invoke('rt_pairing_rotate'); };
  // Revoking a phone also rotates the code, first, so that the code the
  // revoked phone holds no longer pairs it; phones already paired stay.
  M.revokeDevice = function (deviceId) {
    return invoke('rt_pairing_rotate').then(function () {
      return invoke('rt_revoke_device', { deviceId: String(deviceId) });
    });
  };
  // The paired phones of a pairing state, each once, in the order they
  // first paired, with how often they paired: [{id, count}].
  M.pairedPhones = function (pairing) {
    var list = pairing && Array.isArray(pairing.paired_devices) ? pairing.paired_devices : [];
    var seen = Object.create(null), out = [];
    list.forEach(function (id) {
      if (typeof id !== 'string') return;
      if (seen[id]) seen[id].count += 1;
      else out.push(seen[id] = { id: id, count: 1 });
    });
    return out;
  };

  // ----- The daemon's HTTP API -----

  // A path segment from the phone: a non-empty text of at most `max`
  // characters that stays one segment ("." and ".." would move the request
  // to another route), encoded; null when it cannot be one.
  function segment(value, max) {
    if (typeof value === 'number' && isFinite(value)) value = String(value);
    if (typeof value !== 'string' || !value || value === '.' || value === '..' || value.length > max) return null;
    try {
      return encodeURIComponent(value);
    } catch (e) {
      return null;  // not whole UTF-16 (a lone surrogate): no address holds it
    }
  }

  // A daemon path from a route ("/v1/jobs/{id}/timeline") and the phone's
  // values, each put in as one encoded segment ({name} a file's name, every
  // other an id): {route, path}, or null when a value cannot be one.
  function where(route, values) {
    var ok = true;
    var path = route.replace(/\{(\w+)\}/g, function (m, key) {
      var seg = segment(values[key], key === 'name' ? FILE_NAME_MAX : ID_MAX);
      if (seg == null) ok = false;
      return seg;
    });
    return ok ? { route: route, path: path } : null;
  }

  function token() {
    return readShell('rt_proxy_auth_token').then(function (t) { return String(t == null ? '' : t); });
  }

  function deadline(name) {
    var d = M.config.deadlines;
    return d && typeof d[name] === 'number' && d[name] > 0 ? d[name] : DEADLINES[name];
  }

  // ----- Reads shared by phones -----

  // Reads that ask the same thing (a shell command without arguments, a GET
  // of one daemon path) share one request: a read asked while one is under
  // way takes its answer, and a read that must see what a write has just
  // done (`fresh`) takes the next one, which starts when the one under way
  // has ended and serves every such read asked meanwhile. So at most one
  // request of each is under way, however many phones ask; answers are
  // shared as they are, and nobody changes them.
  var sharing = Object.create(null);  // key -> {running, next: {start, promise, resolve}}
  function sharedRead(key, start, fresh) {
    var s = sharing[key] || (sharing[key] = { running: null, next: null });
    if (!s.running) return launch(key, s, start);
    if (!fresh) return s.running;
    if (!s.next) {
      var n = s.next = { start: start };
      n.promise = new Promise(function (resolve) { n.resolve = resolve; });
    }
    return s.next.promise;
  }
  function launch(key, s, start) {
    var p;
    try {
      p = Promise.resolve(start());
    } catch (e) {
      p = Promise.reject(e);
    }
    s.running = p;
    var done = function () {
      s.running = null;
      var n = s.next;
      s.next = null;
      if (n) n.resolve(launch(key, s, n.start));
      else if (sharing[key] === s) delete sharing[key];
    };
    p.then(done, done);
    return p;
  }
  // A shell command that reads, shared.
  function readShell(name, fresh) {
    return sharedRead('shell ' + name, function () { return invoke(name); }, fresh);
  }

  // ----- Connections to the daemon -----

  // Request slots: at most REQUEST_SLOTS at once, ROUTE_SLOTS per method and
  // route (the key "GET /v1/jobs"); waiting requests are served in order as
  // slots free up.
  var slots = { busy: 0, keys: {}, waiting: [] };
  // When the desk last ended an event stream for sending more than it
  // takes. The web engine goes on reading such a stream for seconds after
  // it is ended, and holds the page's other requests to the daemon
  // meanwhile: a request without an answer then waited in the desk.
  var floodedAt = -Infinity;
  var FLOOD_AFTERMATH_MS = 15000;

  function takeSlot(key) {
    if (slots.busy >= REQUEST_SLOTS || (slots.keys[key] || 0) >= ROUTE_SLOTS) return null;
    slots.busy += 1;
    slots.keys[key] = (slots.keys[key] || 0) + 1;
    var released = false;
    return function release() {
      if (released) return;
      released = true;
      slots.busy -= 1;
      if (--slots.keys[key] <= 0) delete slots.keys[key];
      for (var i = 0; i < slots.waiting.length; i++) {
        var next = takeSlot(slots.waiting[i].key);
        if (next) slots.waiting.splice(i--, 1)[0].resolve(next);
      }
    };
  }

  function waitingOf(device) {
    var n = 0;
    for (var i = 0; i < slots.waiting.length; i++) if (slots.waiting[i].device === device) n++;
    return n;
  }

  // A slot for one request of `device` (the phone it is for; null: none):
  // {promise (of its release), cancel(err)}.
  function slot(key, device) {
    var release = takeSlot(key);
    if (release) return { promise: Promise.resolve(release), cancel: function () {} };
    if (slots.waiting.length >= WAITING_MAX || (device != null && waitingOf(device) >= WAITING_PER_DEVICE)) {
      return { promise: Promise.reject(new Error(BUSY)), cancel: function () {} };
    }
    var entry = { key: key, device: device == null ? null : device };
    entry.promise = new Promise(function (resolve, reject) {
      entry.resolve = resolve;
      entry.reject = reject;
    });
    slots.waiting.push(entry);
    return {
      promise: entry.promise,
      cancel: function (err) {
        var i = slots.waiting.indexOf(entry);
        if (i !== -1) {
          slots.waiting.splice(i, 1);
          entry.reject(err);
        }
      }
    };
  }

  // Reads a reply's body, at most `limit` bytes: a longer one (by its
  // content-length, or as it arrives, counted chunk by chunk) is cancelled
  // and rejects with tooBig(). `onChunk` is called as each piece arrives.
  function readLimited(res, limit, tooBig, onChunk) {
    var length = Number(res.headers.get('content-length'));
    if (res.headers.get('content-length') !== null && isFinite(length) && length > limit) {
      if (res.body) quietly(res.body.cancel());
      return Promise.reject(tooBig());
    }
    if (!res.body || !res.body.getReader) {
      return res.arrayBuffer().then(function (buf) {
        if (buf.byteLength > limit) throw tooBig();
        return new Uint8Array(buf);
      });
    }
    var reader = res.body.getReader(), parts = [], total = 0;
    function next() {
      return reader.read().then(function (r) {
        if (r.done) {
          var out = new Uint8Array(total), at = 0;
          parts.forEach(function (p) { out.set(p, at); at += p.length; });
          return out;
        }
        total += r.value.length;
        if (total > limit) {
          quietly(reader.cancel());
          throw tooBig();
        }
        parts.push(r.value);
        if (onChunk) onChunk();
        return next();
      });
    }
    return next();
  }

  // One request to the daemon for `device` under the deadlines and the
  // slots; resolves
  // {res, bytes} with the body read up to `limit`, or rejects with the
  // reason (a deadline's text, tooBig(), the fetch failure). A failure once
  // the request was handed to fetch has `sent` set: the daemon may have
  // acted on it.
  function request(method, at, body, limit, tooBig, device) {
    var total = deadline('total'), head = deadline('head'), progress = deadline('progress');
    var ctl = new AbortController(), failure = null, gotHead = false, release = null, step = null, sent = false, sentAt = 0;
    var wait = slot(method + ' ' + at.route, device);
    function fail(err) {
      if (failure) return;
      failure = err;
      wait.cancel(err);
      ctl.abort();
    }
    // A deadline that passes says whose it was: the desk's when its timer
    // ran late (the page's thread was held), when the request held its
    // slot and still waited on the desk itself, or when it had no answer
    // while the web engine was still taken by a stream the desk ended for
    // flooding it; else the daemon's.
    function timeout(due, ms, text) {
      if (Date.now() - due > LATE_MS || (release && !sent) ||
          (sent && !gotHead && floodedAt > sentAt - FLOOD_AFTERMATH_MS)) {
        return new Error(deskBusy(ms));
      }
      return new Error(text(ms));
    }
    function arm(ms, text) {
      clearTimeout(step);
      var due = Date.now() + ms;
      step = setTimeout(function () { fail(timeout(due, ms, text)); }, ms);
    }
    var wholeDue = Date.now() + total;
    var whole = setTimeout(function () { fail(timeout(wholeDue, total, gotHead ? tooLong : noHead)); }, total);
    function done() {
      clearTimeout(whole);
      clearTimeout(step);
      if (release) release();
    }
    return wait.promise.then(function (r) {
      release = r;
      if (failure) throw failure;
      arm(head, noHead);
      return token();
    }).then(function (t) {
      if (failure) throw failure;
      var init = { method: method, headers: { authorization: 'Bearer ' + t }, signal: ctl.signal };
      if (body !== undefined) {
        init.headers['content-type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
      sent = true;
      sentAt = Date.now();
      // A failure of our own (a deadline) is said as such below.
      return fetch(M.config.daemonBase + at.path, init).then(null, function (e) { throw failure ? e : notAnswering(); });
    }).then(function (res) {
      gotHead = true;
      arm(progress, stalled);
      var big = null;
      var over = function () { return (big = tooBig()); };
      return readLimited(res, limit, over, function () { arm(progress, stalled); }).then(function (bytes) {
        // A body that ends before its length was cut short (one web engine
        // reads a connection closed after the head as an empty body).
        if (bytes.length < declaredLength(res)) throw new Error(CUT_SHORT);
        return { res: res, bytes: bytes };
      }, function (e) {
        throw (failure || e === big) ? e : new Error(CUT_SHORT);
      });
    }).then(function (v) {
      done();
      if (failure) throw failure;
      return v;
    }, function (e) {
      done();
      throw sent ? wasSent(failure || e) : failure || e;
    });
  }
  // The body's length as its head gives it, when its bytes arrive as sent:
  // a compressed body (one whose encoding the head shows) may decode to
  // fewer bytes. 0 when there is none.
  function declaredLength(res) {
    var length = res.headers.get('content-length');
    var coding = res.headers.get('content-encoding');
    if (length === null || !/^\s*\d+\s*$/.test(length)) return 0;
    if (coding !== null && !/^\s*(identity)?\s*$/i.test(coding)) return 0;
    return Number(length);
  }
  function wasSent(err) {
    var e = err instanceof Error ? err : new Error(errorText(err));
    e.sent = true;
    return e;
  }

  // Whether a JSON text nests arrays and objects deeper than `max`, found
  // without parsing it (a parser may recurse once per level).
  function nestsDeeper(text, max) {
    var depth = 0, inString = false;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (inString) {
        if (c === 92) i++;
        else if (c === 34) inString = false;
      } else if (c === 34) {
        inString = true;
      } else if (c === 91 || c === 123) {
        if (++depth > max) return true;
      } else if (c === 93 || c === 125) {
        depth--;
      }
    }
    return false;
  }

  // A JSON text from outside: {value}, or {error} with the reason it is not
  // one that the desk reads.
  function parseJson(text) {
    if (!/\S/.test(text)) return { error: EMPTY_ANSWER };
    if (nestsDeeper(text, DEPTH_LIMIT)) return { error: TOO_DEEP };
    try {
      return { value: JSON.parse(text) };
    } catch (e) {
      return { error: NOT_JSON };
    }
  }

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function isId(v) { return (typeof v === 'string' && v !== '') || (typeof v === 'number' && isFinite(v)); }

  // One request; resolves with the parsed JSON body of a 2xx reply, rejects
  // with the reason it is not JSON, the reply's `error` text (or
  // "http {status}", with `status` set), a deadline's text or the fetch
  // failure (`sent` as request() sets it).
  // A GET is shared with every phone reading the same path (`fresh` as
  // sharedRead takes it).
  function daemon(method, at, body, device, fresh) {
    if (method === 'GET') {
      return sharedRead('GET ' + at.path, function () { return daemonOnce(method, at, body, null); }, fresh);
    }
    return daemonOnce(method, at, body, device);
  }
  function daemonOnce(method, at, body, device) {
    return request(method, at, body, ANSWER_LIMIT, function () { return new Error(ANSWER_TOO_LARGE); }, device).then(function (r) {
      var parsed = parseJson(new TextDecoder().decode(r.bytes));
      if (r.res.ok) {
        if (parsed.error) throw wasSent(new Error(parsed.error));
        return parsed.value;
      }
      var v = parsed.value;
      var err = new Error(isObject(v) && typeof v.error === 'string' ? v.error.slice(0, REASON_MAX) : 'http ' + r.res.status);
      err.status = r.res.status;
      err.sent = true;
      throw err;
    });
  }

  function jobRow(j) {
    var row = { id: j.id, status: j.status, kind: j.kind };
    JOB_FIELDS.forEach(function (k) { if (j[k] !== undefined && j[k] !== null) row[k] = j[k]; });
    return row;
  }
  var JOBS = { route: '/v1/jobs', path: '/v1/jobs' };
  function readJobs(device, fresh) {
    return daemon('GET', JOBS, undefined, device, fresh).then(function (r) {
      var list = isObject(r) ? (Array.isArray(r.jobs) ? r.jobs : Array.isArray(r.items) ? r.items : null) : null;
      if (!list) throw new Error(lacks('its list of jobs'));
      return list.filter(function (j) { return isObject(j) && j.id != null; }).map(jobRow);
    });
  }
  // A read that failed reaches the phone as a refusal with its reason.
  function refuse(deviceId, kind, err, requestIdValue) {
    return push(deviceId, { type: 'error', kind: kind, reason: errorText(err), request_id: requestIdValue == null ? null : requestIdValue });
  }
  // `fresh`: after a write, jobs read after it.
  function sendJobs(deviceId, fresh) {
    return readJobs(deviceId, fresh).then(function (jobs) {
      return push(deviceId, { type: 'jobs', jobs: jobs });
    }, function (e) {
      warn('jobs', e);
      return refuse(deviceId, 'jobs.read', e);
    });
  }

  function settle(p) {
    return p.then(function (v) { return v; }, function (e) { warn('source', e); return undefined; });
  }
  function num(v) { return typeof v === 'number' && isFinite(v) ? v : null; }
  function lanesOf(daemonStatus) {
    return daemonStatus && Array.isArray(daemonStatus.lanes) ? daemonStatus.lanes.filter(function (l) {
      return l && typeof l === 'object' && l.id != null;
    }) : [];
  }

  // The status of the desk; `jobs`: the jobs already read (null when they
  // could not be), else they are read here; `fresh`: after a write, every
  // part read after it.
  function buildStatus(deviceId, jobs, fresh) {
    return Promise.all([
      settle(readShell('rt_host_snapshot', fresh)), settle(readShell('rt_daemon_status', fresh)),
      settle(readShell('rt_app_version')), settle(readShell('rt_proxy_status', fresh)),
      jobs !== undefined ? Promise.resolve(jobs) : settle(readJobs(deviceId, fresh))
    ]).then(function (r) {
      var host = r[0] || {}, lanes = lanesOf(r[1]), jobs = r[4];
      var racing = lanes.filter(function (l) { return l.disabled !== true; });
      return {
        type: 'status',
        host: { cpu: num(host.cpu_percent), gpu: num(host.gpu_estimated_percent), memory: num(host.memory_percent),
          thermal: host.thermal == null ? null : host.thermal },
        racingReady: racing.filter(function (l) { return l.state === 'ready'; }).length,
        racingTotal: racing.length,
        tokenSpeed: null,
        privacyMin: null,
        activeJobs: Array.isArray(jobs) ? jobs.filter(function (j) { return LIVE.indexOf(j.status) !== -1; }).length : null,
        daemonUp: !!(r[3] && r[3].status === 'ok'),
        version: r[2] == null ? null : r[2]
      };
    });
  }
  function sendStatus(deviceId, jobs, fresh) {
    return buildStatus(deviceId, jobs, fresh).then(function (s) { return push(deviceId, s); });
  }

  // ----- The live field's event stream -----

  function log(text) {
    try { console.warn('[mobile] events: ' + text); } catch (e) { /* no console */ }
  }

  // Stream slots: at most STREAM_SLOTS streams are open at once; the others
  // wait, in order, for one to close. A waiter whose phone has moved on is
  // passed over (answered null).
  var streamSlots = { busy: 0, waiting: [] };
  function streamSlot(isCurrent) {
    streamSlots.waiting = streamSlots.waiting.filter(function (w) {
      if (w.current()) return true;
      w.resolve(null);
      return false;
    });
    return new Promise(function (resolve) {
      streamSlots.waiting.push({ resolve: resolve, current: isCurrent });
      pumpStreams();
    });
  }
  function pumpStreams() {
    while (streamSlots.waiting.length && streamSlots.busy < STREAM_SLOTS) {
      var w = streamSlots.waiting.shift();
      if (!w.current()) {
        w.resolve(null);
        continue;
      }
      streamSlots.busy += 1;
      w.resolve(releaser());
    }
  }
  function releaser() {
    var released = false;
    return function () {
      if (released) return;
      released = true;
      streamSlots.busy -= 1;
      pumpStreams();
    };
  }

  function concat(parts, length) {
    if (parts.length === 1) return parts[0];
    var out = new Uint8Array(length), at = 0;
    parts.forEach(function (p) { out.set(p, at); at += p.length; });
    return out;
  }
  // Whether bytes begin with the field name "data" (then ":" or the end).
  function isDataLine(b) {
    return b.length >= 4 && b[0] === 100 && b[1] === 97 && b[2] === 116 && b[3] === 97 && (b.length === 4 || b[4] === 58);
  }
  // Whether bytes begin with the field name "id" (then ":" or the end).
  function isIdLine(b) {
    return b.length >= 2 && b[0] === 105 && b[1] === 100 && (b.length === 2 || b[2] === 58);
  }

  // Runs `fn` as a task of its own, after the page's work already waiting.
  // (A timer: in the web engine a message channel's tasks wait behind the
  // network's for seconds while a stream floods; its timers come sooner.)
  function later(fn) {
    setTimeout(fn, 0);
  }

  // Reads a text/event-stream body from `reader`, calling onEvent(data, id)
  // for each event that has data or an id: `data` answers the event's bytes
  // (so an event that is dropped is never copied), null for a block with
  // only an id; `id` is the block's own id field as text, or null. Lines end
  // at LF, CR or CR LF. Rejects with an error whose `kind` is "oversize" (a
  // line, or one event's data, over EVENT_LIMIT bytes; `inEvent` says
  // whether it was an event's data, `id` is the event's id when it came
  // before), "behind" (what waits unread: more than BACKLOG_BYTES found
  // already there when asked for, read after read without the reader once
  // waiting for the network, or data that waited more than WAIT_MS for the
  // page's thread; said only once the stream has given an event) or
  // "flood" (over FLOOD_BYTES taken within one second); resolves at the end
  // of the body, and stops (rejecting) once `signal` is aborted. The page's
  // other work runs between the pieces it reads (a chunk is taken
  // SLICE_BYTES at a time, each in a task of its own). Memory stays within
  // EVENT_LIMIT and the chunk being read: what is kept of an event is
  // copied out of it.
  function readEvents(reader, onEvent, signal) {
    var line = [], lineBytes = 0, data = [], dataBytes = 0, hasData = false, id = null, afterCR = false;
    var windowAt = Date.now(), windowBytes = 0, waiting = 0, dispatched = 0;
    function fault(kind, inEvent) {
      var e = new Error(kind);
      e.kind = kind;
      e.inEvent = !!inEvent;
      e.id = id;
      return e;
    }
    function add(piece) {
      if (!piece.length) return;
      lineBytes += piece.length;
      line.push(piece);
      // The field's name and its blank come on top of the value.
      if (lineBytes > EVENT_LIMIT + 16) throw fault('oversize', hasData || isDataLine(concat(line, lineBytes).subarray(0, 5)));
    }
    function endLine() {
      var b = concat(line, lineBytes);
      line = [];
      lineBytes = 0;
      if (!b.length) {
        if (hasData || id !== null) {
          dispatched += 1;
          var parts = data, length = dataBytes;
          onEvent(hasData ? function () { return concat(parts, length); } : null, id);
        }
        data = [];
        dataBytes = 0;
        hasData = false;
        id = null;
      } else if (isDataLine(b)) {
        // A copy: a line in one piece is a view of the network chunk, which
        // must not be held for the few bytes kept of it.
        var value = b.slice(b.length > 5 && b[5] === 32 ? 6 : 5);
        if (hasData) {
          data.push(new Uint8Array([10]));
          dataBytes += 1;
        }
        data.push(value);
        dataBytes += value.length;
        hasData = true;
        if (dataBytes > EVENT_LIMIT) throw fault('oversize', true);
      } else if (isIdLine(b)) {
        // A place is a few digits: what is longer is no place, and is not
        // kept whole.
        var v = b.subarray(b.length > 3 && b[3] === 32 ? 4 : 3);
        if (v.indexOf(0) === -1) id = new TextDecoder().decode(v.subarray(0, 32));
      }
      // Comments (":…") and the fields event and retry are not used.
    }
    function feed(chunk) {
      var n = chunk.length, start = 0, nl = -2, cr = -2;
      while (start < n) {
        if (afterCR) {
          afterCR = false;
          if (chunk[start] === 10) {
            start += 1;
            continue;
          }
        }
        if (nl !== -1 && nl < start) nl = chunk.indexOf(10, start);
        if (cr !== -1 && cr < start) cr = chunk.indexOf(13, start);
        var end = nl === -1 ? cr : cr === -1 ? nl : Math.min(nl, cr);
        if (end === -1) {
          add(chunk.subarray(start));
          return;
        }
        add(chunk.subarray(start, end));
        afterCR = chunk[end] === 13;
        endLine();
        start = end + 1;
      }
    }
    return new Promise(function (resolve, reject) {
      var over = false, behind = false, readyAt = Date.now();
      function stop(e) {
        if (over) return;
        over = true;
        quietly(reader.cancel());
        reject(e);
      }
      function aborted() {
        if (!signal || !signal.aborted) return false;
        stop(new Error('aborted'));
        return true;
      }
      // The reader's next step as a task of its own; the time it takes to
      // come is the time waiting data waits for the page's thread.
      function step(fn) {
        readyAt = Date.now();
        later(fn);
      }
      function waited() {
        if (Date.now() - readyAt > WAIT_MS) behind = true;
      }
      // Behind: said once the stream has given at least one event, so a
      // stream opened again always gets past its first event, and at the
      // end of the line in hand (taken from `chunk` from `at` on, up to the
      // size bound), so a line over the bound is said as such.
      function check(chunk, at) {
        if (behind && dispatched > 0) {
          var rest = chunk.subarray(at, Math.min(chunk.length, at + EVENT_LIMIT + 32));
          var nl = rest.indexOf(10), cr = rest.indexOf(13);
          var end = nl === -1 ? cr : cr === -1 ? nl : Math.min(nl, cr);
          if (lineBytes > 0 || end !== 0) feed(end === -1 ? rest : rest.subarray(0, end + 1));
          throw fault('behind');
        }
        if (windowBytes > FLOOD_BYTES) throw fault('flood');
      }
      function next() {
        if (over || aborted()) return;
        var read;
        try {
          read = Promise.resolve(reader.read());
        } catch (e) {
          stop(e);
          return;
        }
        // Whether the chunk was there before it was asked for: a read that
        // found it waiting is settled at once, so its reaction runs before
        // one queued after it on a promise settled now; a read that waits
        // for the network settles later.
        var first = null;
        read.then(function () { if (first === null) first = 'read'; }, function () {});
        Promise.resolve().then(function () { if (first === null) first = 'now'; });
        read.then(function (r) {
          if (over) return;
          if (r.done) {
            over = true;
            resolve();
            return;
          }
          var chunk = r.value;
          if (first === 'now') {
            // Caught up: the reader waited for the network.
            waiting = 0;
            behind = false;
          } else {
            // It waited unread: for as long as the reader took to come, and
            // all of it until it is taken.
            waited();
            if ((waiting += chunk.length) > BACKLOG_BYTES) behind = true;
          }
          check(chunk, 0);
          slices(chunk, 0);
        }).then(null, stop);
      }
      // Takes a chunk SLICE_BYTES at a time, each in a task of its own.
      function slices(chunk, at) {
        if (over || aborted()) return;
        try {
          if (at > 0) waited();
          var end = Math.min(chunk.length, at + SLICE_BYTES);
          var now = Date.now();
          if (now - windowAt >= 1000) {
            windowAt = now;
            windowBytes = 0;
          }
          windowBytes += end - at;
          feed(at === 0 && end === chunk.length ? chunk : chunk.subarray(at, end));
          check(chunk, end);
          if (end < chunk.length) step(function () { slices(chunk, end); });
          else step(next);
        } catch (e) {
          stop(e);
        }
      }
      next();
    });
  }

  // The place in the log after the event whose id is `id`, or null when
  // the id is no place.
  function placeAfterId(id) {
    return typeof id === 'string' && PLACE.test(id) ? Number(id) + 1 : null;
  }

  // The readers of outside text, for the page tests.
  M.readEventStream = readEvents;
  M.placeAfterId = placeAfterId;
  M.parseJson = parseJson;

  // Follows a live job's events for one phone from the place `from` in its
  // log (the timeline's next): each event as one "field.event", within what
  // one phone can take (the rest dropped and counted, the count logged at
  // most once a second). The place is always the daemon's: after each event
  // with an id, the place after that id. A stream that fails or ends is
  // opened again from its place, after a pause that grows to 10 s; one that
  // sends an event over the size bound (opened again past it), that the
  // desk cannot keep up with, or that floods is ended with a logged reason
  // and opened again the same way. A stream that cannot go on from a place
  // the daemon gave (an event over the bound whose id is not known, an id
  // that is no place, a place the daemon refuses) is opened again from the
  // night's timeline, read anew and sent to the phone. The phone is told
  // when a stream opens ("field.stream" with `live` true) and when none is
  // open (`live` false), each time that changes. It ends for good when the
  // phone unsubscribes, asks for another timeline, has gone, or the night
  // is no longer live.
  function follow(deviceId, epoch, jobId, at, from) {
    var current = function () { return state.epochs[deviceId] === epoch; };
    var delay = 1000, timer = null, ctl = null, release = null;
    var reload = false;  // the place is not known: the timeline is read again first
    var live = null;     // what the phone was last told: null, nothing yet
    var tokens = EVENT_BURST, filled = Date.now(), inFlight = 0, unlogged = 0, loggedAt = 0;
    var stats = { job: jobId, delivered: 0, dropped: 0, skipped: 0, opened: 0, reloaded: 0 };
    var entry = state.streams[deviceId] = { epoch: epoch, stats: stats, close: close };

    function free() {
      if (!release) return;
      var r = release;
      release = null;
      r();
    }
    function logDrops(force) {
      if (!unlogged || (!force && Date.now() - loggedAt < 1000)) return;
      log(unlogged + ' of ' + short(jobId) + ' dropped for ' + short(deviceId) + ' (over ' + EVENT_RATE + ' a second)');
      unlogged = 0;
      loggedAt = Date.now();
    }
    function close() {
      clearTimeout(timer);
      if (ctl) ctl.abort();
      free();
      logDrops(true);
    }
    function tell(on) {
      if (live === on || !current()) return;
      live = on;
      push(deviceId, { type: 'field.stream', id: jobId, live: on });
    }
    // The place after an event with the id `id`; an id that is no place
    // leaves the place unknown.
    function placeAfter(id) {
      var place = placeAfterId(id);
      if (place !== null) {
        from = place;
        reload = false;
      } else {
        reload = true;
      }
    }
    function onEventOf(mine) {
      return function (data, id) {
        if (ctl !== mine || !current()) return;
        if (id !== null) placeAfter(id);
        if (!data) return;
        var now = Date.now();
        tokens = Math.min(EVENT_BURST, tokens + (now - filled) * EVENT_RATE / 1000);
        filled = now;
        if (tokens < 1 || inFlight >= PUSHES_IN_FLIGHT) {
          stats.dropped += 1;
          unlogged += 1;
          logDrops(false);
          return;
        }
        var parsed = parseJson(new TextDecoder().decode(data()));
        if (parsed.error) {
          stats.skipped += 1;
          return;
        }
        tokens -= 1;
        inFlight += 1;
        stats.delivered += 1;
        push(deviceId, { type: 'field.event', event: parsed.value, id: jobId }).then(function (ok) {
          inFlight -= 1;
          // The phone has gone: no more of its stream.
          if (!ok && current()) {
            delete state.epochs[deviceId];
            closeStream(deviceId);
          }
        });
      };
    }
    function again(healthy) {
      free();
      ctl = null;
      if (!current()) return;
      tell(false);
      if (healthy) delay = 1000;
      timer = setTimeout(open, delay);
      delay = Math.min(delay * 2, REOPEN_MAX_MS);
    }
    // Following ends: the night is no longer live.
    function finish() {
      free();
      if (state.streams[deviceId] === entry) delete state.streams[deviceId];
    }
    // The night's timeline read again, and sent to the phone: "follow" with
    // the place at its next, "done" when the night is no longer live (or
    // the phone moved on), "failed".
    function reread() {
      stats.reloaded += 1;
      var read = daemon('GET', at.timeline, undefined, deviceId).then(function (t) {
        if (!isObject(t) || !isObject(t.job) || !isId(t.job.id)) throw new Error(lacks('the night'));
        if (String(t.job.id) !== String(jobId)) throw new Error('The daemon\'s answer is for another night.');
        return t;
      });
      return Promise.all([read, settle(invoke('rt_daemon_status'))]).then(function (r) {
        if (!current()) return 'done';
        var t = r[0], job = jobRow(t.job), mode = modeOf(job), lanes = frameLanes(r[1]);
        var events = Array.isArray(t.events) ? t.events : [];
        from = nextOf(t, events);
        reload = false;
        return push(deviceId, { type: 'field.timeline', job: job, mode: mode, events: events, lanes: lanes }).then(function () {
          return push(deviceId, frame(job, mode, lanes));
        }).then(function () {
          return mode === 'live' && current() ? 'follow' : 'done';
        });
      }, function (e) {
        warn('events', e);
        return 'failed';
      });
    }
    function open() {
      if (!current()) return;
      (reload ? reread() : Promise.resolve('follow')).then(function (what) {
        if (!current()) return undefined;
        if (what === 'done') return finish();
        if (what === 'failed') return again(false);
        return stream();
      }).then(null, function (err) {
        warn('events', err);
        again(false);
      });
    }
    function stream() {
      return streamSlot(current).then(function (r) {
        if (!r) return undefined;
        release = r;
        if (!current()) return free();
        return token().then(function (tok) {
          if (!current()) return free();
          var mine = ctl = new AbortController();
          var before = stats.delivered;
          var headTimer = setTimeout(function () { mine.abort(); }, deadline('head'));
          stats.opened += 1;
          // The token last: the daemon's request log cuts it off there.
          var url = M.config.daemonBase + at.events.path + '?from=' + from + '&token=' + encodeURIComponent(tok);
          return fetch(url, { signal: mine.signal }).then(function (res) {
            clearTimeout(headTimer);
            if (!res.ok || !res.body) {
              if (res.body) quietly(res.body.cancel());
              // A place the daemon does not take: the timeline gives one it does.
              if (res.status >= 400 && res.status < 500) reload = true;
              throw new Error('http ' + res.status);
            }
            tell(true);
            return readEvents(res.body.getReader(), onEventOf(mine), mine.signal);
          }).then(function () {
            again(stats.delivered > before);
          }, function (e) {
            clearTimeout(headTimer);
            mine.abort();
            if (!current()) return free();
            if (e && e.kind === 'oversize') {
              if (e.inEvent) {
                stats.skipped += 1;
                // Past the event when its id came before its data; else
                // where it ends is not known.
                if (e.id !== null) placeAfter(e.id);
                else reload = true;
              }
              log('an event of ' + short(jobId) + ' is over ' + EVENT_LIMIT / 1048576 + ' MB; stream ended');
              return again(false);
            }
            if (e && (e.kind === 'behind' || e.kind === 'flood')) floodedAt = Date.now();
            if (e && e.kind === 'behind') {
              log(short(jobId) + ' sends more than the desk reads; stream ended');
              logDrops(true);
              return again(false);
            }
            if (e && e.kind === 'flood') {
              log(short(jobId) + ' sent over ' + FLOOD_BYTES / 1048576 + ' MB in a second; stream ended');
              logDrops(true);
              return again(false);
            }
            return again(stats.delivered > before);
          });
        });
      });
    }
    open();
  }

  function closeStream(deviceId) {
    var s = state.streams[deviceId];
    if (!s) return;
    delete state.streams[deviceId];
    s.close();
  }
  M.openStreams = function () { return Object.keys(state.streams); };
  // Per phone: the job, events delivered, dropped (over the phone's share)
  // and skipped (not JSON, or over the size bound), how often opened, and
  // how often its timeline was read again.
  M.streamStats = function () {
    var out = {};
    Object.keys(state.streams).forEach(function (d) {
      var st = state.streams[d].stats;
      out[d] = { job: st.job, delivered: st.delivered, dropped: st.dropped, skipped: st.skipped, opened: st.opened,
        reloaded: st.reloaded };
    });
    return out;
  };

  // A new timeline of a phone: its number, unique across phones, makes the
  // answers of any older one harmless. At most DEVICES_MAX phones are
  // followed; the longest unseen one beyond that is let go.
  function newEpoch(deviceId) {
    delete state.epochs[deviceId];
    var epoch = state.epochs[deviceId] = ++epochCounter;
    var ids = Object.keys(state.epochs);
    for (var i = 0; ids.length - i > DEVICES_MAX; i++) {
      delete state.epochs[ids[i]];
      closeStream(ids[i]);
    }
    return epoch;
  }

  // ----- The field -----

  function frameLanes(daemonStatus) {
    return lanesOf(daemonStatus).map(function (l) {
      return {
        id: String(l.id), hex: typeof l.color === 'string' ? l.color : null, state: l.state == null ? null : l.state,
        disabled: l.disabled === true, lastError: typeof l.last_error === 'string' ? l.last_error : null,
        // Nothing in the daemon's status tells an administrator's disabling
        // apart from the operator's, so the phone may always offer Enable.
        admin_disabled: false
      };
    });
  }
  function modeOf(job) {
    return job && LIVE.indexOf(job.status) !== -1 ? 'live' : 'replay';
  }
  // Where a night's stream begins after its timeline: the timeline's next,
  // else the place after its events.
  function nextOf(t, events) {
    return typeof t.next === 'number' && t.next >= 0 && t.next <= Number.MAX_SAFE_INTEGER ? Math.floor(t.next) : events.length;
  }

  // A field frame; it carries the jobs only when they could be read (a list
  // the desk did not get is not an empty one).
  function frame(job, mode, lanes, jobs) {
    var out = { type: 'field.frame', job: job, mode: mode, lanes: lanes };
    if (Array.isArray(jobs)) out.jobs = jobs;
    out.at = Date.now();
    return out;
  }

  function demoField(deviceId, jobs) {
    var lanes = AMBIENT_LANES.map(function (l) {
      return { id: l.id, hex: l.hex, state: 'ready', disabled: false, lastError: null, admin_disabled: false };
    });
    return push(deviceId, { type: 'field.timeline', job: null, mode: 'ambient', events: [], lanes: lanes }).then(function () {
      return push(deviceId, frame(null, 'ambient', lanes, jobs));
    });
  }

  // A phone's new field: the stream of its old one ends, and the number of
  // the new one is taken as the command arrives, so the field a phone asked
  // for last is the one it is sent, whatever the order in which the reads
  // behind each answer finish.
  function beginField(deviceId) {
    closeStream(deviceId);
    return newEpoch(deviceId);
  }

  // A job id as the phone may be told it back: a text of at most 256
  // characters or a finite number; anything else is not echoed.
  function echoId(id) {
    if (typeof id === 'number' && isFinite(id)) return id;
    return typeof id === 'string' && id.length <= 256 ? id : null;
  }

  // The timeline of one job (or the demo field when no job is named), then
  // its live events until the device unsubscribes or asks for another
  // timeline. A night whose timeline cannot be read is never answered with
  // another field: the phone is told it could not be opened, and why, as
  // {"type":"error","kind","reason","id"}. `jobs`: the jobs already read
  // (null when they could not be), else they are read here; `epoch`: the
  // field's number when the command took it on arrival.
  function timeline(deviceId, kind, id, jobs, epoch) {
    if (epoch == null) epoch = beginField(deviceId);
    var current = function () { return state.epochs[deviceId] === epoch; };
    var refuseField = function (err) {
      warn(kind, err);
      return push(deviceId, { type: 'error', kind: kind, reason: errorText(err), id: echoId(id) });
    };
    var readJobsOnce = function () { return jobs !== undefined ? Promise.resolve(jobs) : settle(readJobs(deviceId)); };
    if (id == null || id === '__ambient') {
      return readJobsOnce().then(function (j) { return current() ? demoField(deviceId, j) : undefined; });
    }
    var at = where('/v1/jobs/{id}/timeline', { id: id });
    if (!at) return refuseField(new Error('invalid job id'));
    var read = daemon('GET', at, undefined, deviceId).then(function (t) {
      if (!isObject(t) || !isObject(t.job) || !isId(t.job.id)) throw new Error(lacks('the night'));
      if (String(t.job.id) !== String(id)) throw new Error('The daemon\'s answer is for another night.');
      return { value: t };
    }).then(null, function (e) { return { error: e }; });
    return Promise.all([read, settle(readShell('rt_daemon_status')), readJobsOnce()])
      .then(function (r) {
        if (!current()) return undefined;
        if (r[0].error) return refuseField(r[0].error);
        var t = r[0].value;
        var job = jobRow(t.job), mode = modeOf(job), lanes = frameLanes(r[1]);
        var events = Array.isArray(t.events) ? t.events : [];
        return push(deviceId, { type: 'field.timeline', job: job, mode: mode, events: events, lanes: lanes }).then(function () {
          return push(deviceId, frame(job, mode, lanes, r[2]));
        }).then(function () {
          if (mode !== 'live' || !current()) return;
          follow(deviceId, epoch, job.id, { events: where('/v1/jobs/{id}/events', { id: id }), timeline: at }, nextOf(t, events));
        });
      });
  }

  function subscribe(deviceId, payload) {
    var epoch = beginField(deviceId);
    var current = function () { return state.epochs[deviceId] === epoch; };
    return readJobs(deviceId).then(function (jobs) {
      return push(deviceId, { type: 'jobs', jobs: jobs }).then(function () { return jobs; });
    }, function (e) {
      warn('jobs', e);
      return refuse(deviceId, 'jobs.read', e).then(function () { return null; });
    }).then(function (jobs) {
      return sendStatus(deviceId, jobs).then(function () {
        // The phone asked for another field (or none) meanwhile.
        if (!current()) return undefined;
        var id = payload.id;
        if (id == null) {
          var list = jobs || [];
          var pick = function (statuses) {
            for (var i = 0; i < list.length; i++) if (statuses.indexOf(list[i].status) !== -1) return list[i];
            return null;
          };
          var job = pick(LIVE) || pick(['completed']) || pick(FINISHED);
          id = job ? job.id : null;
        }
        return timeline(deviceId, 'field.subscribe', id, jobs, epoch);
      });
    });
  }

  // ----- Content -----

  function fileRow(f, extra) {
    return {
      name: f.name, bytes: f.bytes, seq: extra.seq != null ? extra.seq : f.seq != null ? f.seq : null,
      lane: extra.lane != null ? extra.lane : f.lane != null ? f.lane : null, kind: f.kind || 'text',
      id: f.id != null ? f.id : null, job_id: extra.job_id != null ? extra.job_id : f.job_id != null ? f.job_id : null
    };
  }
  function objects(list) { return list.filter(isObject); }

  function contentList(payload, deviceId) {
    var id = payload.id;
    if (id == null || id === '') {
      return daemon('GET', { route: '/v1/library', path: '/v1/library' }, undefined, deviceId).then(function (r) {
        if (!isObject(r) || !Array.isArray(r.items)) throw new Error(lacks('its library list'));
        return { files: objects(r.items).map(function (f) { return fileRow(f, {}); }), attempts: [] };
      });
    }
    var at = where('/v1/jobs/{id}/attempts', { id: id });
    if (!at) return Promise.reject(new Error('invalid job id'));
    return daemon('GET', at, undefined, deviceId).then(function (r) {
      if (!isObject(r) || !Array.isArray(r.attempts)) throw new Error(lacks('its list of attempts'));
      var attempts = objects(r.attempts);
      var files = [];
      attempts.forEach(function (a) {
        objects(Array.isArray(a.artifacts) ? a.artifacts : []).forEach(function (f) {
          files.push(fileRow(f, { seq: a.seq, lane: a.lane, job_id: id }));
        });
      });
      return {
        files: files,
        attempts: attempts.map(function (a) { return { seq: a.seq, lane: a.lane, tokens: a.tokens, job_id: id }; })
      };
    });
  }

  function attemptAt(payload) {
    return where('/v1/jobs/{id}/attempts/{seq}', { id: payload.id, seq: payload.seq });
  }
  function readAttempt(at, deviceId) {
    return daemon('GET', at, undefined, deviceId).then(function (a) {
      if (!isObject(a)) throw new Error(lacks('an attempt'));
      return a;
    });
  }

  function contentAttempt(payload, deviceId) {
    var at = attemptAt(payload);
    if (!at) return Promise.reject(new Error('invalid attempt'));
    return readAttempt(at, deviceId).then(function (a) {
      return {
        artifacts: objects(Array.isArray(a.artifacts) ? a.artifacts : []).map(function (f) {
          return fileRow(f, { seq: a.seq, lane: a.lane, job_id: payload.id });
        }),
        lane: a.lane, model: a.model, tokens: a.tokens, text: a.text
      };
    });
  }

  function base64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(out);
  }

  var gone = function () { return new Error(FILE_GONE); };
  var tooLarge = function () { return new Error(FILE_TOO_LARGE); };

  // The file's row first: its size decides before any byte of the body is
  // asked for. The body's own length is checked again as it arrives.
  function contentFile(payload, deviceId) {
    var rowP, fileAt;
    if (payload.library_id != null) {
      var lib = where('/v1/library/{id}', { id: payload.library_id });
      if (!lib) return Promise.reject(gone());
      rowP = daemon('GET', lib, undefined, deviceId).then(function (row) {
        if (!isObject(row)) throw new Error(lacks('a library entry'));
        return row;
      });
      fileAt = where('/v1/library/{id}/file', { id: payload.library_id });
    } else {
      var at = attemptAt(payload);
      if (!at) return Promise.reject(gone());
      // The name goes to the daemon whole, as the daemon listed it.
      if (typeof payload.name === 'string' && payload.name.length > FILE_NAME_MAX) return Promise.reject(new Error(NAME_TOO_LONG));
      fileAt = where('/v1/jobs/{id}/attempts/{seq}/artifacts/{name}', { id: payload.id, seq: payload.seq, name: payload.name });
      if (!fileAt) return Promise.reject(new Error(BAD_NAME));
      rowP = readAttempt(at, deviceId).then(function (a) {
        var list = Array.isArray(a.artifacts) ? a.artifacts : [];
        for (var i = 0; i < list.length; i++) if (isObject(list[i]) && list[i].name === payload.name) return list[i];
        return null;
      });
    }
    return rowP.then(null, function (e) {
      if (e && e.status === 404) throw gone();
      throw e;
    }).then(function (row) {
      if (!row) throw gone();
      if (typeof row.bytes === 'number' && row.bytes > FILE_LIMIT) throw tooLarge();
      var byName = payload.library_id == null;
      return sharedRead('file ' + fileAt.path, function () {
        return request('GET', fileAt, undefined, FILE_LIMIT, tooLarge, null);
      }).then(function (r) {
        if (r.res.status === 404) throw gone();
        if (byName && (r.res.status === 414 || r.res.status === 431)) throw new Error(nameRefused(payload.name, r.res.status));
        if (!r.res.ok) throw new Error('http ' + r.res.status);
        return {
          base64: base64(r.bytes),
          mime: typeof row.mime === 'string' ? row.mime : 'application/octet-stream',
          bytes: r.bytes.length
        };
      }, function (e) {
        // A daemon that takes the row but drops a long request for the
        // file unanswered (a refusal without its CORS headers reads the
        // same) may not take a request line that long.
        if (byName && e && e.unanswered && fileAt.path.length > LONG_REQUEST) throw new Error(nameDropped(payload.name));
        throw e;
      });
    });
  }

  function contentLane(payload, deviceId) {
    var at = where('/v1/jobs/{id}/lanes/{lane}/output', { id: payload.id, lane: payload.lane });
    if (!at) return Promise.reject(new Error('invalid lane'));
    return daemon('GET', at, undefined, deviceId).then(function (o) {
      if (!isObject(o)) throw new Error(lacks('a lane\'s output'));
      return { generating: o.generating, wedged: o.wedged, chars: o.chars, truncated: o.truncated, text: o.text };
    });
  }

  var CONTENT = {
    'content.list': contentList, 'content.attempt': contentAttempt,
    'content.file': contentFile, 'content.lane': contentLane
  };

  function requestId(payload) {
    var id = payload.request_id;
    if (id == null) return null;
    return String(id).slice(0, REQUEST_ID_MAX);
  }

  // ----- One night per request id -----

  // A phone whose socket dropped before the desk's ack sends the same night
  // again, with the same "request_id", once it has paired again: the desk
  // answers it with the outcome of the first (waiting for it while it is
  // still under way) and never queues it twice. The last SUBMITS_KEPT ids
  // of all devices are kept; a submit without an id runs every time.
  // `run` answers {ok, result, kept}: `kept` keeps a failure too.
  var SUBMITS_KEPT = 64;
  var submits = [];  // {key: device id + NUL + request id, outcome: promise}
  function submitOnce(deviceId, payload, run) {
    var rid = requestId(payload);
    if (rid == null || rid === '') return run();
    var key = String(deviceId) + '\u0000' + rid;
    for (var i = 0; i < submits.length; i++) if (submits[i].key === key) return submits[i].outcome;
    var entry = { key: key, outcome: null };
    // A refusal is not kept: the phone shows it, and a tap after it is a new
    // attempt.
    entry.outcome = run().then(function (a) {
      if (!a.ok && !a.kept) {
        var at = submits.indexOf(entry);
        if (at >= 0) submits.splice(at, 1);
      }
      return a;
    });
    submits.push(entry);
    if (submits.length > SUBMITS_KEPT) submits.shift();
    return entry.outcome;
  }

  // A night's POST that failed after it reached the daemon (a deadline, an
  // answer that could not be read or lacks the id) may have been queued all
  // the same: the phone is told so (in words, and by `maybe_queued`, so that
  // it does not send the same night again by itself), and the outcome is
  // kept, so that the same request id is never sent again. Only a refusal
  // the daemon answered (a status that is not 2xx), or a request never sent
  // (no slot, no token), is one the phone may simply try again.
  var MAY_BE_QUEUED = ' The night may already be queued: check Jobs before you queue it again.';
  function submitFailure(e) {
    var reason = errorText(e);
    if (!(e && e.sent === true && e.status == null)) return { ok: false, result: { error: reason } };
    reason = reason.slice(0, REASON_MAX - MAY_BE_QUEUED.length - 1);
    if (!/[.!?]$/.test(reason)) reason += '.';
    return { ok: false, kept: true, result: { error: reason + MAY_BE_QUEUED, maybe_queued: true } };
  }

  // ----- The handler -----

  // A job verb's answer: an object, not one that says it failed.
  function verbResult(r) {
    if (!isObject(r)) throw new Error(lacks('a result'));
    if (r.ok === false) throw new Error(typeof r.error === 'string' ? r.error.slice(0, REASON_MAX) : 'refused');
    return r;
  }

  // A job verb, then the jobs; a verb that failed reaches the phone as a
  // refusal first.
  function jobVerb(deviceId, kind, payload) {
    var at = where('/v1/jobs/{id}/' + kind.slice(4), { id: payload.id });
    var call = at ? daemon('POST', at, undefined, deviceId).then(verbResult) : Promise.reject(new Error('invalid job id'));
    return call.then(null, function (e) {
      warn(kind, e);
      return refuse(deviceId, kind, e);
    }).then(function () { return sendJobs(deviceId, true); });
  }

  function laneColors(payload) {
    if (payload.auto === true) {
      return readShell('rt_daemon_status').then(function (s) {
        var colors = {};
        lanesOf(s).forEach(function (l, i) { colors[String(l.id)] = AMBIENT_LANES[i % AMBIENT_LANES.length].hex; });
        return invoke('rt_lane_colors', { colors: colors });
      });
    }
    return invoke('rt_lane_colors', { colors: payload.colors });
  }

  var HANDLERS = {
    'status.read': function (deviceId) { return sendStatus(deviceId); },
    'jobs.read': sendJobs,
    'field.subscribe': subscribe,
    'field.open': function (deviceId, payload) {
      return timeline(deviceId, 'field.open', payload.id == null ? null : payload.id);
    },
    'field.unsubscribe': function (deviceId) {
      delete state.epochs[deviceId];
      closeStream(deviceId);
      return Promise.resolve();
    },
    'queue.submit': function (deviceId, payload) {
      var body = payload.body !== undefined ? payload.body : payload;
      return submitOnce(deviceId, payload, function () {
        return daemon('POST', JOBS, body, deviceId).then(function (r) {
          if (!isObject(r) || !isId(r.id)) throw wasSent(new Error(lacks('the new night\'s id')));
          return { ok: true, result: { id: r.id, status: r.status, estimated_start: r.estimated_start } };
        }).then(null, submitFailure);
      }).then(function (a) {
        var ack = { type: 'ack', kind: 'queue.submit', ok: a.ok, result: a.result };
        var rid = requestId(payload);
        if (rid != null) ack.request_id = rid;
        return push(deviceId, ack);
      }).then(function () { return sendJobs(deviceId, true); });
    },
    'job.pause': function (d, p) { return jobVerb(d, 'job.pause', p); },
    'job.resume': function (d, p) { return jobVerb(d, 'job.resume', p); },
    'job.cancel': function (d, p) { return jobVerb(d, 'job.cancel', p); },
    // No answer when it worked; a refusal when it did not.
    'job.enrich': function (deviceId, payload) {
      var at = where('/v1/jobs/{id}/enrich', { id: payload.id });
      var call = at ? daemon('POST', at, { force: payload.force === true }, deviceId).then(verbResult) : Promise.reject(new Error('invalid job id'));
      return call.then(function () {}, function (e) {
        warn('job.enrich', e);
        return refuse(deviceId, 'job.enrich', e);
      });
    },
    'job.continue': function (deviceId, payload) {
      var at = where('/v1/jobs/{id}/continue', { id: payload.id });
      var call = at ? daemon('POST', at, undefined, deviceId) : Promise.reject(new Error('invalid job id'));
      return call.then(function (r) {
        if (!isObject(r) || !isId(r.child_id)) throw new Error(lacks('the continued night'));
        return { type: 'job.continued', id: r.id != null ? r.id : payload.id, child_id: r.child_id, plan_line: r.plan_line };
      }).then(null, function (e) {
        return { type: 'error', kind: 'job.continue', reason: errorText(e) };
      }).then(function (msg) { return push(deviceId, msg); }).then(function () { return sendJobs(deviceId, true); });
    },
    'lane.restart': function (d, p) { return laneAction(d, p, 'restart'); },
    'lane.enable': function (d, p) { return laneAction(d, p, 'enable'); },
    'lane.disable': function (d, p) { return laneAction(d, p, 'disable'); },
    'lane.colors': function (deviceId, payload) {
      return laneColors(payload).then(null, function (e) { warn('lane.colors', e); }).then(function () {
        return sendStatus(deviceId, undefined, true);
      });
    },
    // Acted on at the desk, never answered; kept only within bounds (a
    // value out of them is left out, with a line in the log).
    'mode.write': function (deviceId, payload) {
      if (typeof payload.mode === 'string' && payload.mode.length <= MODE_MAX) state.mode = payload.mode;
      else warn('mode.write', 'not a mode: left out');
      return Promise.resolve();
    },
    'runtime.pause': function (deviceId, payload) {
      if (typeof payload.paused === 'boolean') state.paused = payload.paused;
      else warn('runtime.pause', 'not true or false: left out');
      return Promise.resolve();
    },
    // The newest verdict of an id, for the newest APPROVALS_MAX ids.
    'approval.write': function (deviceId, payload) {
      var id = typeof payload.id === 'number' && isFinite(payload.id) ? String(payload.id) : payload.id;
      var verdict = payload.verdict;
      if (typeof id !== 'string' || !id || id.length > APPROVAL_ID_MAX ||
          !((typeof verdict === 'string' && verdict.length <= VERDICT_MAX) || typeof verdict === 'boolean')) {
        warn('approval.write', 'an id or verdict out of bounds: left out');
        return Promise.resolve();
      }
      state.approvals = state.approvals.filter(function (a) { return a.id !== id; });
      state.approvals.push({ id: id, verdict: verdict });
      if (state.approvals.length > APPROVALS_MAX) state.approvals.splice(0, state.approvals.length - APPROVALS_MAX);
      return Promise.resolve();
    }
  };
  Object.keys(CONTENT).forEach(function (kind) {
    HANDLERS[kind] = function (deviceId, payload) {
      var rid = requestId(payload);
      return CONTENT[kind](payload, deviceId).then(function (result) {
        return { type: 'content.result', request_id: rid, kind: kind, result: result };
      }, function (e) {
        return { type: 'content.result', request_id: rid, kind: kind, error: errorText(e) };
      }).then(function (msg) { return push(deviceId, msg); });
    };
  });

  function laneAction(deviceId, payload, action) {
    return invoke('rt_lane_action', { id: payload.id, action: action }).then(null, function (e) {
      warn('lane.' + action, e);
    }).then(function () { return sendStatus(deviceId, undefined, true); });
  }

  // ----- The work of phones' commands -----

  // Each command of a phone is one piece of work, counted from its start
  // until all it started has ended (its reads of the daemon and the shell,
  // its answers), not only until the page has taken the command. At most
  // RUN_PER_DEVICE of one phone are under way at once, and RUN_ALL of all
  // phones; the others wait, in order for each phone, and the phones that
  // wait take turns as places free up, so that one phone's backlog never
  // stands before another phone's command. At most WAIT_PER_DEVICE of one
  // phone wait, and WAIT_ALL of all: a command past that does nothing, and
  // the phone is told that the desk is too busy ("desk_busy", as the bridge
  // says it). When every waiting place is taken, a phone that waits with
  // fewer than the phone holding the most still gets one: that phone gives
  // up its newest command, and is told the same.
  var work = { running: 0, waiting: 0, phones: Object.create(null), turns: [], order: 0 };

  function phoneWork(deviceId) {
    return work.phones[deviceId] || (work.phones[deviceId] = { running: 0, waiting: [] });
  }
  function tooBusy(cmd) {
    cmd.resolve(push(cmd.deviceId, { type: 'error', kind: cmd.kind, reason: 'desk_busy', request_id: requestId(cmd.payload) })
      .then(function () {}));
  }
  // The id of the phone that waits with the most commands (of two alike,
  // the one whose newest came last), or null.
  function mostWaiting() {
    var best = null;
    work.turns.forEach(function (id) {
      var p = work.phones[id], b = best && work.phones[best];
      if (!p || !p.waiting.length) return;
      if (!b || p.waiting.length > b.waiting.length ||
          (p.waiting.length === b.waiting.length && p.waiting[p.waiting.length - 1].order > b.waiting[b.waiting.length - 1].order)) {
        best = id;
      }
    });
    return best;
  }
  function forgetIdle(deviceId) {
    var p = work.phones[deviceId];
    if (p && !p.running && !p.waiting.length) delete work.phones[deviceId];
  }
  // Runs `run` for the command when it gets a place; resolves when its work
  // has ended, or at once when it is refused.
  function admit(deviceId, kind, payload, run) {
    return new Promise(function (resolve) {
      var cmd = { deviceId: deviceId, kind: kind, payload: payload, run: run, resolve: resolve, order: ++work.order };
      var p = phoneWork(deviceId);
      if (!p.waiting.length && p.running < RUN_PER_DEVICE && work.running < RUN_ALL) return start(cmd);
      if (p.waiting.length >= WAIT_PER_DEVICE) return tooBusy(cmd);
      if (work.waiting >= WAIT_ALL) {
        var most = mostWaiting();
        if (most == null || work.phones[most].waiting.length <= p.waiting.length + 1) {
          tooBusy(cmd);
          return forgetIdle(deviceId);
        }
        work.waiting -= 1;
        tooBusy(work.phones[most].waiting.pop());
        forgetIdle(most);
      }
      p.waiting.push(cmd);
      work.waiting += 1;
      if (work.turns.indexOf(deviceId) === -1) work.turns.push(deviceId);
      return undefined;
    });
  }
  function start(cmd) {
    var p = phoneWork(cmd.deviceId);
    p.running += 1;
    work.running += 1;
    var result;
    try {
      result = Promise.resolve(cmd.run());
    } catch (e) {
      result = Promise.reject(e);
    }
    result.then(null, function (e) { warn(cmd.kind, e); }).then(function () {
      p.running -= 1;
      work.running -= 1;
      forgetIdle(cmd.deviceId);
      pump();
      cmd.resolve();
    });
  }
  // Gives the free places to the waiting phones in turn: the first in the
  // turns that may start one more starts its oldest, and goes to the end.
  function pump() {
    for (var i = 0; work.running < RUN_ALL && i < work.turns.length;) {
      var id = work.turns[i], p = work.phones[id];
      if (!p || !p.waiting.length) {
        work.turns.splice(i, 1);
        continue;
      }
      if (p.running >= RUN_PER_DEVICE) {
        i++;
        continue;
      }
      var cmd = p.waiting.shift();
      work.waiting -= 1;
      work.turns.splice(i, 1);
      if (p.waiting.length) work.turns.push(id);
      start(cmd);
      i = 0;
    }
  }
  // Answers one command of a paired phone. Resolves when its work has ended
  // (every answer pushed) or it was refused; never rejects for the daemon's
  // or the phone's faults.
  M.handleMobileCmd = function (deviceId, kind, payload) {
    deviceId = String(deviceId);
    // The desk keeps state per phone: an id past any phone's is not kept.
    if (deviceId.length > DEVICE_ID_MAX) {
      warn(String(kind).slice(0, 32), 'a device id of ' + deviceId.length + ' characters: left out');
      return Promise.resolve();
    }
    if (payload == null || typeof payload !== 'object' || Array.isArray(payload)) payload = {};
    var scope = Object.prototype.hasOwnProperty.call(SCOPE_OF, kind) ? SCOPE_OF[kind] : null;
    var handler = Object.prototype.hasOwnProperty.call(HANDLERS, kind) ? HANDLERS[kind] : null;
    // Every other kind does nothing, and takes no place.
    if (!scope && !handler) return Promise.resolve();
    return admit(deviceId, kind, payload, function () {
      if (scope && state.switches[scope] === false) {
        return push(deviceId, { type: 'error', reason: 'scope_denied', kind: kind, request_id: requestId(payload) });
      }
      return handler ? handler(deviceId, payload) : undefined;
    });
  };

  var installed = false;
  // One listener of "rt://mobile-cmd", installed once, inside the desktop
  // shell only.
  RT.initMobileReflex = function () {
    var b = bridge();
    if (installed || !b || !b.event) return false;
    installed = true;
    M.loadSwitches();
    try {
      Promise.resolve(b.event.listen('rt://mobile-cmd', function (e) {
        var p = e && e.payload;
        if (!p || typeof p !== 'object' || typeof p.kind !== 'string' || !p.kind) return;
        var payload = p.payload && typeof p.payload === 'object' ? p.payload : {};
        M.handleMobileCmd(p.device_id, p.kind, payload).then(null, function (err) { warn(p.kind, err); });
      })).then(null, function (err) { warn('listen', err); });
    } catch (err) {
      warn('listen', err);
    }
    return true;
  };
})();
