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
  // The most of one JSON answer of the daemon that is read.
  var ANSWER_LIMIT = 8 * 1048576;
  var FILE_TOO_LARGE = 'This file is over 16 MB. Open it on the desk.';
  var FILE_GONE = 'This file is no longer available.';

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
    ['GET', '/v1/jobs/{id}/events?token=&from=', 'event stream, one data: frame per event', 'field.event'],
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
    approvals: [],       // cross-check verdicts of "approval.write": {id, verdict}
    streams: {},         // device id -> {source, epoch}
    epochs: {}           // device id -> the number of its latest timeline
  };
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

  // ----- The daemon's HTTP API -----

  // A path segment from the phone: a non-empty text that stays one segment
  // ("." and ".." would move the request to another route).
  function segment(value) {
    if (typeof value === 'number' && isFinite(value)) value = String(value);
    if (typeof value !== 'string' || !value || value === '.' || value === '..' || value.length > 256) return null;
    return encodeURIComponent(value);
  }

  function token() {
    return invoke('rt_proxy_auth_token').then(function (t) { return String(t == null ? '' : t); });
  }

  // Reads a reply's body, at most `limit` bytes: a longer one (by its
  // content-length, or as it arrives) is cancelled and rejects with tooBig().
  function readLimited(res, limit, tooBig) {
    var length = Number(res.headers.get('content-length'));
    if (res.headers.get('content-length') !== null && isFinite(length) && length > limit) {
      if (res.body) res.body.cancel();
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
          reader.cancel();
          throw tooBig();
        }
        parts.push(r.value);
        return next();
      });
    }
    return next();
  }

  // One request; resolves with the parsed JSON body of a 2xx reply, rejects
  // with the reply's `error` text (or "http {status}") or the fetch failure.
  function daemon(method, path, body) {
    return token().then(function (t) {
      var init = { method: method, headers: { authorization: 'Bearer ' + t } };
      if (body !== undefined) {
        init.headers['content-type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
      return fetch(M.config.daemonBase + path, init);
    }).then(function (res) {
      return readLimited(res, ANSWER_LIMIT, function () { return new Error('daemon answer too large'); }).then(function (bytes) {
        var text = new TextDecoder().decode(bytes);
        var value = null;
        try { value = text ? JSON.parse(text) : null; } catch (e) { value = null; }
        if (res.ok) return value;
        var err = new Error(value && typeof value.error === 'string' ? value.error : 'http ' + res.status);
        err.status = res.status;
        throw err;
      });
    });
  }

  function jobRow(j) {
    var row = { id: j.id, status: j.status, kind: j.kind };
    JOB_FIELDS.forEach(function (k) { if (j[k] !== undefined && j[k] !== null) row[k] = j[k]; });
    return row;
  }
  function readJobs() {
    return daemon('GET', '/v1/jobs').then(function (r) {
      var list = r && Array.isArray(r.jobs) ? r.jobs : r && Array.isArray(r.items) ? r.items : [];
      return list.filter(function (j) { return j && typeof j === 'object' && j.id != null; }).map(jobRow);
    });
  }
  function sendJobs(deviceId) {
    return readJobs().then(function (jobs) {
      return push(deviceId, { type: 'jobs', jobs: jobs });
    }, function (e) { warn('jobs', e); });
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

  function buildStatus() {
    return Promise.all([
      settle(invoke('rt_host_snapshot')), settle(invoke('rt_daemon_status')), settle(invoke('rt_app_version')),
      settle(invoke('rt_proxy_status')), settle(readJobs())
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
  function sendStatus(deviceId) {
    return buildStatus().then(function (s) { return push(deviceId, s); });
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
  function closeStream(deviceId) {
    var s = state.streams[deviceId];
    if (s) {
      try { s.source.close(); } catch (e) { /* already closed */ }
      delete state.streams[deviceId];
    }
  }
  M.openStreams = function () { return Object.keys(state.streams); };

  function demoField(deviceId, jobs) {
    var lanes = AMBIENT_LANES.map(function (l) {
      return { id: l.id, hex: l.hex, state: 'ready', disabled: false, lastError: null, admin_disabled: false };
    });
    return push(deviceId, { type: 'field.timeline', job: null, mode: 'ambient', events: [], lanes: lanes }).then(function () {
      return push(deviceId, { type: 'field.frame', job: null, mode: 'ambient', lanes: lanes, jobs: jobs || [], at: Date.now() });
    });
  }

  // The timeline of one job (or the demo field), then its live events until
  // the device unsubscribes or asks for another timeline.
  function timeline(deviceId, id, jobs) {
    closeStream(deviceId);
    var epoch = state.epochs[deviceId] = (state.epochs[deviceId] || 0) + 1;
    var current = function () { return state.epochs[deviceId] === epoch; };
    var seg = id == null || id === '__ambient' ? null : segment(id);
    var jobsP = jobs ? Promise.resolve(jobs) : settle(readJobs());
    if (!seg) return jobsP.then(function (j) { return current() ? demoField(deviceId, j) : undefined; });
    return Promise.all([settle(daemon('GET', '/v1/jobs/' + seg + '/timeline')), settle(invoke('rt_daemon_status')), jobsP])
      .then(function (r) {
        if (!current()) return undefined;
        var t = r[0];
        if (!t || !t.job || typeof t.job !== 'object') return demoField(deviceId, r[2]);
        var job = jobRow(t.job), mode = modeOf(job), lanes = frameLanes(r[1]);
        var events = Array.isArray(t.events) ? t.events : [];
        return push(deviceId, { type: 'field.timeline', job: job, mode: mode, events: events, lanes: lanes }).then(function () {
          return push(deviceId, { type: 'field.frame', job: job, mode: mode, lanes: lanes, jobs: r[2] || [], at: Date.now() });
        }).then(function () {
          if (mode !== 'live' || !current()) return undefined;
          var from = typeof t.next === 'number' && t.next >= 0 ? Math.floor(t.next) : events.length;
          // The stream is opened again (from the next unseen event, after a
          // pause that grows to 10 s) when it fails, and closed for good
          // when the phone has gone.
          var delay = 1000;
          var open = function () {
            return token().then(function (tok) {
              if (!current()) return;
              var url = M.config.daemonBase + '/v1/jobs/' + seg + '/events?token=' + encodeURIComponent(tok) + '&from=' + from;
              var source = new EventSource(url);
              state.streams[deviceId] = { source: source, epoch: epoch };
              source.onmessage = function (e) {
                if (!current()) return;
                from += 1;
                delay = 1000;
                var event;
                try { event = JSON.parse(e.data); } catch (err) { return; }
                push(deviceId, { type: 'field.event', event: event, id: job.id }).then(function (ok) {
                  if (!ok && current()) {
                    state.epochs[deviceId] += 1;
                    closeStream(deviceId);
                  }
                });
              };
              source.onerror = function () {
                source.close();
                if (!current()) return;
                setTimeout(function () { if (current()) open().then(null, function (err) { warn('events', err); }); }, delay);
                delay = Math.min(delay * 2, 10000);
              };
            });
          };
          return open();
        });
      });
  }

  function subscribe(deviceId, payload) {
    return readJobs().then(null, function (e) { warn('jobs', e); return []; }).then(function (jobs) {
      return push(deviceId, { type: 'jobs', jobs: jobs }).then(function () {
        return sendStatus(deviceId);
      }).then(function () {
        var id = payload.id;
        if (id == null) {
          var pick = function (statuses) {
            for (var i = 0; i < jobs.length; i++) if (statuses.indexOf(jobs[i].status) !== -1) return jobs[i];
            return null;
          };
          var job = pick(LIVE) || pick(['completed']) || pick(FINISHED);
          id = job ? job.id : null;
        }
        return timeline(deviceId, id, jobs);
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

  function contentList(payload) {
    var id = payload.id;
    if (id == null || id === '') {
      return daemon('GET', '/v1/library').then(function (r) {
        var items = r && Array.isArray(r.items) ? r.items : [];
        return { files: items.map(function (f) { return fileRow(f, {}); }), attempts: [] };
      });
    }
    var seg = segment(id);
    if (!seg) return Promise.reject(new Error('invalid job id'));
    return daemon('GET', '/v1/jobs/' + seg + '/attempts').then(function (r) {
      var attempts = r && Array.isArray(r.attempts) ? r.attempts : [];
      var files = [];
      attempts.forEach(function (a) {
        (Array.isArray(a.artifacts) ? a.artifacts : []).forEach(function (f) {
          files.push(fileRow(f, { seq: a.seq, lane: a.lane, job_id: id }));
        });
      });
      return {
        files: files,
        attempts: attempts.map(function (a) { return { seq: a.seq, lane: a.lane, tokens: a.tokens, job_id: id }; })
      };
    });
  }

  function attemptPath(payload) {
    var job = segment(payload.id), seq = segment(payload.seq);
    return job && seq ? '/v1/jobs/' + job + '/attempts/' + seq : null;
  }

  function contentAttempt(payload) {
    var path = attemptPath(payload);
    if (!path) return Promise.reject(new Error('invalid attempt'));
    return daemon('GET', path).then(function (a) {
      a = a || {};
      return {
        artifacts: (Array.isArray(a.artifacts) ? a.artifacts : []).map(function (f) {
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
  function contentFile(payload) {
    var rowP, filePath;
    if (payload.library_id != null) {
      var lib = segment(payload.library_id);
      if (!lib) return Promise.reject(gone());
      rowP = daemon('GET', '/v1/library/' + lib);
      filePath = '/v1/library/' + lib + '/file';
    } else {
      var path = attemptPath(payload), name = segment(payload.name);
      if (!path || !name) return Promise.reject(gone());
      rowP = daemon('GET', path).then(function (a) {
        var list = a && Array.isArray(a.artifacts) ? a.artifacts : [];
        for (var i = 0; i < list.length; i++) if (list[i] && list[i].name === payload.name) return list[i];
        return null;
      });
      filePath = path + '/artifacts/' + name;
    }
    return rowP.then(null, function (e) {
      if (e && e.status === 404) throw gone();
      throw e;
    }).then(function (row) {
      if (!row) throw gone();
      if (typeof row.bytes === 'number' && row.bytes > FILE_LIMIT) throw tooLarge();
      return token().then(function (t) {
        return fetch(M.config.daemonBase + filePath, { headers: { authorization: 'Bearer ' + t } });
      }).then(function (res) {
        if (res.status === 404) throw gone();
        if (!res.ok) throw new Error('http ' + res.status);
        return readLimited(res, FILE_LIMIT, tooLarge);
      }).then(function (bytes) {
        return {
          base64: base64(bytes),
          mime: typeof row.mime === 'string' ? row.mime : 'application/octet-stream',
          bytes: bytes.length
        };
      });
    });
  }

  function contentLane(payload) {
    var job = segment(payload.id), lane = segment(payload.lane);
    if (!job || !lane) return Promise.reject(new Error('invalid lane'));
    return daemon('GET', '/v1/jobs/' + job + '/lanes/' + lane + '/output').then(function (o) {
      o = o || {};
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
  var SUBMITS_KEPT = 64;
  var submits = [];  // {key: device id + NUL + request id, outcome: promise}
  function submitOnce(deviceId, payload, run) {
    var rid = requestId(payload);
    if (rid == null || rid === '') return run();
    var key = String(deviceId) + '\u0000' + rid;
    for (var i = 0; i < submits.length; i++) if (submits[i].key === key) return submits[i].outcome;
    var outcome = run();
    submits.push({ key: key, outcome: outcome });
    if (submits.length > SUBMITS_KEPT) submits.shift();
    return outcome;
  }

  // ----- The handler -----

  function jobVerb(deviceId, kind, payload) {
    var seg = segment(payload.id);
    var verb = kind.slice(4);
    var call = seg ? daemon('POST', '/v1/jobs/' + seg + '/' + verb) : Promise.reject(new Error('invalid job id'));
    return call.then(null, function (e) { warn(kind, e); }).then(function () { return sendJobs(deviceId); });
  }

  function laneColors(payload) {
    if (payload.auto === true) {
      return invoke('rt_daemon_status').then(function (s) {
        var colors = {};
        lanesOf(s).forEach(function (l, i) { colors[String(l.id)] = AMBIENT_LANES[i % AMBIENT_LANES.length].hex; });
        return invoke('rt_lane_colors', { colors: colors });
      });
    }
    return invoke('rt_lane_colors', { colors: payload.colors });
  }

  var HANDLERS = {
    'status.read': sendStatus,
    'jobs.read': sendJobs,
    'field.subscribe': subscribe,
    'field.open': function (deviceId, payload) {
      return timeline(deviceId, payload.id == null ? null : payload.id);
    },
    'field.unsubscribe': function (deviceId) {
      state.epochs[deviceId] = (state.epochs[deviceId] || 0) + 1;
      closeStream(deviceId);
      return Promise.resolve();
    },
    'queue.submit': function (deviceId, payload) {
      var body = payload.body !== undefined ? payload.body : payload;
      return submitOnce(deviceId, payload, function () {
        return daemon('POST', '/v1/jobs', body).then(function (r) {
          r = r || {};
          return { ok: true, result: { id: r.id, status: r.status, estimated_start: r.estimated_start } };
        }, function (e) {
          return { ok: false, result: { error: errorText(e) } };
        });
      }).then(function (a) {
        var ack = { type: 'ack', kind: 'queue.submit', ok: a.ok, result: a.result };
        var rid = requestId(payload);
        if (rid != null) ack.request_id = rid;
        return push(deviceId, ack);
      }).then(function () { return sendJobs(deviceId); });
    },
    'job.pause': function (d, p) { return jobVerb(d, 'job.pause', p); },
    'job.resume': function (d, p) { return jobVerb(d, 'job.resume', p); },
    'job.cancel': function (d, p) { return jobVerb(d, 'job.cancel', p); },
    'job.enrich': function (deviceId, payload) {
      var seg = segment(payload.id);
      if (!seg) return Promise.resolve();
      return daemon('POST', '/v1/jobs/' + seg + '/enrich', { force: payload.force === true }).then(function () {}, function (e) {
        warn('job.enrich', e);
      });
    },
    'job.continue': function (deviceId, payload) {
      var seg = segment(payload.id);
      var call = seg ? daemon('POST', '/v1/jobs/' + seg + '/continue') : Promise.reject(new Error('invalid job id'));
      return call.then(function (r) {
        r = r || {};
        return { type: 'job.continued', id: r.id != null ? r.id : payload.id, child_id: r.child_id, plan_line: r.plan_line };
      }, function (e) {
        return { type: 'error', kind: 'job.continue', reason: errorText(e) };
      }).then(function (msg) { return push(deviceId, msg); }).then(function () { return sendJobs(deviceId); });
    },
    'lane.restart': function (d, p) { return laneAction(d, p, 'restart'); },
    'lane.enable': function (d, p) { return laneAction(d, p, 'enable'); },
    'lane.disable': function (d, p) { return laneAction(d, p, 'disable'); },
    'lane.colors': function (deviceId, payload) {
      return laneColors(payload).then(null, function (e) { warn('lane.colors', e); }).then(function () {
        return sendStatus(deviceId);
      });
    },
    // Acted on at the desk, never answered.
    'mode.write': function (deviceId, payload) {
      state.mode = payload.mode;
      return Promise.resolve();
    },
    'runtime.pause': function (deviceId, payload) {
      state.paused = payload.paused;
      return Promise.resolve();
    },
    'approval.write': function (deviceId, payload) {
      state.approvals.push({ id: payload.id, verdict: payload.verdict });
      return Promise.resolve();
    }
  };
  Object.keys(CONTENT).forEach(function (kind) {
    HANDLERS[kind] = function (deviceId, payload) {
      var rid = requestId(payload);
      return CONTENT[kind](payload).then(function (result) {
        return { type: 'content.result', request_id: rid, kind: kind, result: result };
      }, function (e) {
        return { type: 'content.result', request_id: rid, kind: kind, error: errorText(e) };
      }).then(function (msg) { return push(deviceId, msg); });
    };
  });

  function laneAction(deviceId, payload, action) {
    return invoke('rt_lane_action', { id: payload.id, action: action }).then(null, function (e) {
      warn('lane.' + action, e);
    }).then(function () { return sendStatus(deviceId); });
  }

  // Answers one command of a paired phone. Resolves when every answer has
  // been pushed; never rejects for the daemon's or the phone's faults.
  M.handleMobileCmd = function (deviceId, kind, payload) {
    if (payload == null || typeof payload !== 'object' || Array.isArray(payload)) payload = {};
    var scope = Object.prototype.hasOwnProperty.call(SCOPE_OF, kind) ? SCOPE_OF[kind] : null;
    if (scope && state.switches[scope] === false) {
      return push(deviceId, { type: 'error', reason: 'scope_denied', kind: kind, request_id: requestId(payload) });
    }
    var handler = Object.prototype.hasOwnProperty.call(HANDLERS, kind) ? HANDLERS[kind] : null;
    if (!handler) return Promise.resolve();
    return handler(String(deviceId), payload).then(function () {}, function (e) { warn(kind, e); });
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
