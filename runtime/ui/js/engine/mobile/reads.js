// The phone companion: the desk's jobs, status and lanes as phones are sent
// them (a "jobs" message, a "status" message, a field frame), read from the
// daemon and the shell, and a read that failed as a refusal.
// Uses: core.js, shares.js, daemon.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var LIVE = C.LIVE, JOB_FIELDS = C.JOB_FIELDS, lacks = C.lacks;
  var warn = C.warn, errorText = C.errorText, push = C.push, readShell = C.readShell;
  var daemon = C.daemon, isObject = C.isObject;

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
  // Whether a failed read of the daemon's status says that the daemon did
  // not answer in time: a deadline of its control socket passed (the
  // shell's reason then begins "veltraned_io: timed out: "), or the shell
  // did not answer within the desk's own deadline.
  var TIMED_OUT = 'veltraned_io: timed out: ';
  function notAnswering(err) {
    return !!(err && err.late === true) || errorText(err).indexOf(TIMED_OUT) === 0;
  }
  function num(v) { return typeof v === 'number' && isFinite(v) ? v : null; }
  function lanesOf(daemonStatus) {
    return daemonStatus && Array.isArray(daemonStatus.lanes) ? daemonStatus.lanes.filter(function (l) {
      return l && typeof l === 'object' && l.id != null;
    }) : [];
  }

  // The status of the desk; `jobs`: the jobs already read (null when they
  // could not be), else they are read here; `fresh`: after a write, every
  // part read after it. A daemon that did not answer its status in time
  // adds `daemonSilent` true (its lanes are then none of none, as for any
  // status that could not be read).
  function buildStatus(deviceId, jobs, fresh) {
    var silent = false;
    var daemonStatus = readShell('rt_daemon_status', fresh).then(null, function (e) {
      silent = notAnswering(e);
      throw e;
    });
    return Promise.all([
      settle(readShell('rt_host_snapshot', fresh)), settle(daemonStatus),
      settle(readShell('rt_app_version')), settle(readShell('rt_proxy_status', fresh)),
      jobs !== undefined ? Promise.resolve(jobs) : settle(readJobs(deviceId, fresh))
    ]).then(function (r) {
      var host = r[0] || {}, lanes = lanesOf(r[1]), jobs = r[4];
      var racing = lanes.filter(function (l) { return l.disabled !== true; });
      var status = {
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
      if (silent) status.daemonSilent = true;
      return status;
    });
  }
  function sendStatus(deviceId, jobs, fresh) {
    return buildStatus(deviceId, jobs, fresh).then(function (s) { return push(deviceId, s); });
  }

  // ----- A field's frame -----

  // The lanes of a frame, from the daemon's status as `settle` gave it:
  // null when it could not be read (a list the desk did not get is not an
  // empty one, and the phone keeps the lanes it last had).
  function frameLanes(daemonStatus) {
    if (daemonStatus === undefined) return null;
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

  // A field frame; it carries the lanes and the jobs only when they could
  // be read (a list the desk did not get is not an empty one).
  function frame(job, mode, lanes, jobs) {
    var out = { type: 'field.frame', job: job, mode: mode };
    if (Array.isArray(lanes)) out.lanes = lanes;
    if (Array.isArray(jobs)) out.jobs = jobs;
    out.at = Date.now();
    return out;
  }

  // A night's timeline as a phone is sent it, with its lanes as a frame's.
  function timelineMessage(job, mode, events, lanes) {
    var out = { type: 'field.timeline', job: job, mode: mode, events: events };
    if (Array.isArray(lanes)) out.lanes = lanes;
    return out;
  }

  C.JOBS = JOBS;
  C.jobRow = jobRow;
  C.readJobs = readJobs;
  C.refuse = refuse;
  C.sendJobs = sendJobs;
  C.settle = settle;
  C.lanesOf = lanesOf;
  C.sendStatus = sendStatus;
  C.frameLanes = frameLanes;
  C.modeOf = modeOf;
  C.nextOf = nextOf;
  C.frame = frame;
  C.timelineMessage = timelineMessage;
})();
