// The phone companion: the handler of a paired phone's commands
// (`RT.mobile.handleMobileCmd`, installed as the listener of "rt://mobile-cmd"
// by `RT.initMobileReflex`, with the listener of "rt://mobile-gone"): each
// kind's gate and answer, a night queued once per request id, the ungated
// kinds that act on the desk, and the end of a phone's work when it goes.
// Uses: every file before it.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var REASON_MAX = C.REASON_MAX, SCOPE_OF = C.SCOPE_OF, AMBIENT_LANES = C.AMBIENT_LANES, lacks = C.lacks;
  var state = C.state, bridge = C.bridge, shell = C.shell, warn = C.warn, errorText = C.errorText, push = C.push;
  var requestId = C.requestId, readShell = C.readShell, admit = C.admit;
  var where = C.where, daemon = C.daemon, wasSent = C.wasSent, isObject = C.isObject, isId = C.isId;
  var JOBS = C.JOBS, refuse = C.refuse, sendJobs = C.sendJobs, lanesOf = C.lanesOf, sendStatus = C.sendStatus;
  var closeStream = C.closeStream, timeline = C.timeline, subscribe = C.subscribe, CONTENT = C.CONTENT;
  var tooSlow = C.tooSlow;

  // What the desk keeps of what phones send.
  var APPROVALS_MAX = 100;
  var APPROVAL_ID_MAX = 128;
  var VERDICT_MAX = 32;
  var MODE_MAX = 64;
  // The longest device id the desk keeps state for.
  var DEVICE_ID_MAX = 256;

  M.LIMITS.approvals = APPROVALS_MAX;
  M.LIMITS.deviceId = DEVICE_ID_MAX;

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
        return shell('rt_lane_colors', { colors: colors });
      });
    }
    return shell('rt_lane_colors', { colors: payload.colors });
  }

  var HANDLERS = {
    'status.read': function (deviceId) { return sendStatus(deviceId); },
    // (The phone's payload is no `fresh`: a read under way serves it.)
    'jobs.read': function (deviceId) { return sendJobs(deviceId); },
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
        // If the answer cannot reach the phone in time, the bridge writes
        // this in its place.
        var standIn = { type: 'content.result', request_id: rid, kind: kind, error: tooSlow(kind, result) };
        return push(deviceId, { type: 'content.result', request_id: rid, kind: kind, result: result }, standIn);
      }, function (e) {
        return push(deviceId, { type: 'content.result', request_id: rid, kind: kind, error: errorText(e) });
      });
    };
  });

  function laneAction(deviceId, payload, action) {
    return shell('rt_lane_action', { id: payload.id, action: action }).then(null, function (e) {
      warn('lane.' + action, e);
    }).then(function () { return sendStatus(deviceId, undefined, true); });
  }

  // Answers one command of a paired phone; `address`, the address its
  // session came from as the bridge names it, decides the party its work
  // counts against (see shares.js). Resolves when its work has ended (every
  // answer pushed) or it was refused; never rejects for the daemon's or the
  // phone's faults.
  M.handleMobileCmd = function (deviceId, kind, payload, address) {
    deviceId = String(deviceId);
    // The desk keeps state per phone: an id past any phone's is not kept.
    if (deviceId.length > DEVICE_ID_MAX) {
      warn(String(kind).slice(0, 32), 'a device id of ' + deviceId.length + ' characters: left out');
      return Promise.resolve();
    }
    if (payload == null || typeof payload !== 'object' || Array.isArray(payload)) payload = {};
    C.arrive(deviceId, address);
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

  // The bridge says that a paired phone's session has ended ("closed",
  // "timed_out", "revoked", "evicted"): its work on the desk ends at once,
  // and the desk forgets it until it comes back.
  M.phoneGone = function (deviceId) {
    deviceId = String(deviceId);
    if (deviceId.length <= DEVICE_ID_MAX) C.leave(deviceId);
  };

  var installed = false;
  function listen(b, name, fn) {
    try {
      Promise.resolve(b.event.listen(name, fn)).then(null, function (err) { warn('listen', err); });
    } catch (err) {
      warn('listen', err);
    }
  }
  // The listeners of "rt://mobile-cmd" and "rt://mobile-gone", installed
  // once, inside the desktop shell only. The bridge sends a phone's end
  // after its last command.
  RT.initMobileReflex = function () {
    var b = bridge();
    if (installed || !b || !b.event) return false;
    installed = true;
    M.loadSwitches();
    listen(b, 'rt://mobile-cmd', function (e) {
      var p = e && e.payload;
      if (!p || typeof p !== 'object' || typeof p.kind !== 'string' || !p.kind) return;
      var payload = p.payload && typeof p.payload === 'object' ? p.payload : {};
      M.handleMobileCmd(p.device_id, p.kind, payload, p.address).then(null, function (err) { warn(p.kind, err); });
    });
    listen(b, 'rt://mobile-gone', function (e) {
      var p = e && e.payload;
      if (!p || typeof p !== 'object' || typeof p.device_id !== 'string') return;
      M.phoneGone(p.device_id);
    });
    return true;
  };
})();
