// The phone companion: a phone's field: the timeline of a night (or the
// demo field) and, for a live night, its stream; what "field.subscribe"
// picks when the phone names no night.
// Uses: core.js, shares.js, daemon.js, reads.js, streams.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var LIVE = C.LIVE, FINISHED = C.FINISHED, AMBIENT_LANES = C.AMBIENT_LANES, lacks = C.lacks;
  var state = C.state, warn = C.warn, errorText = C.errorText, push = C.push, readShell = C.readShell;
  var where = C.where, daemon = C.daemon, isObject = C.isObject, isId = C.isId;
  var jobRow = C.jobRow, readJobs = C.readJobs, refuse = C.refuse, settle = C.settle, sendStatus = C.sendStatus;
  var frameLanes = C.frameLanes, modeOf = C.modeOf, nextOf = C.nextOf, frame = C.frame;
  var follow = C.follow, closeStream = C.closeStream, newEpoch = C.newEpoch, setField = C.setField;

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
  function beginField(deviceId, job) {
    closeStream(deviceId);
    return newEpoch(deviceId, job);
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
    var night = id == null || id === '__ambient' ? null : id;
    if (epoch == null) epoch = beginField(deviceId, night);
    else setField(deviceId, night);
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
        return push(deviceId, C.timelineMessage(job, mode, events, lanes)).then(function () {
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

  C.timeline = timeline;
  C.subscribe = subscribe;
})();
