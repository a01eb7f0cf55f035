// The phone companion: the live nights' event streams (`follow`): one
// stream of the daemon per night, shared by every phone that watches it and
// closed when none does; its events sent on to each phone within what that
// phone can take and never twice; opened again from its place after a
// failure (and after a stream that ended soon after it opened), less and
// less often; each phone told whether its night is live (its events
// arrive). And the table of the phones' timelines (`newEpoch`), which holds
// the phones that are there.
// Uses: core.js, shares.js, daemon.js, reads.js, event_reader.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var state = C.state, warn = C.warn, short = C.short, push = C.push, quietly = C.quietly, lacks = C.lacks;
  var deadline = C.deadline, within = C.within, streamSlot = C.streamSlot, streamsFull = C.streamsFull;
  var daemon = C.daemon, token = C.token, flooded = C.flooded, parseJson = C.parseJson;
  var isObject = C.isObject, isId = C.isId;
  var jobRow = C.jobRow, settle = C.settle, readShell = C.readShell, frameLanes = C.frameLanes, modeOf = C.modeOf;
  var nextOf = C.nextOf, frame = C.frame;
  var EVENT_LIMIT = C.EVENT_LIMIT, FLOOD_BYTES = C.FLOOD_BYTES, readEvents = C.readEvents, placeAfterId = C.placeAfterId;

  // A phone is sent EVENT_RATE events a second (EVENT_BURST at once) with
  // at most PUSHES_IN_FLIGHT unanswered pushes; the rest are dropped and
  // counted. A stream that ended is opened again after a pause that grows
  // to REOPEN_MAX_MS; only one that stayed open that long starts again
  // from the shortest pause.
  var EVENT_RATE = 100;
  var EVENT_BURST = 200;
  var PUSHES_IN_FLIGHT = 32;
  var REOPEN_MAX_MS = 10000;
  // A stream is live (its events arrive) once it has delivered an event to
  // a phone or stayed open LIVE_AFTER_MS: one that the daemon opens and
  // closes at once is never said to be live.
  var LIVE_AFTER_MS = 1000;
  // The phones whose timelines the desk keeps.
  var DEVICES_MAX = 64;
  // Events without a place in the log that were sent, remembered (as a
  // hash) so that the same one is not sent again when a stream gives it
  // again.
  var UNPLACED_KEPT = 64;

  M.LIMITS.eventRate = EVENT_RATE;
  M.LIMITS.eventBurst = EVENT_BURST;
  M.LIMITS.devices = DEVICES_MAX;

  var epochCounter = 0;
  var nights = Object.create(null);  // job id -> the night's stream (see `follow`)
  var fieldOf = Object.create(null); // device id -> the id of the night of its latest timeline (null: the demo field)

  function log(text) {
    try { console.warn('[mobile] events: ' + text); } catch (e) { /* no console */ }
  }

  // A hash of an event's bytes (two 32-bit FNV-1a, with their length).
  function hashOf(bytes) {
    var a = 0x811c9dc5, b = 0x01000193 ^ bytes.length;
    for (var i = 0; i < bytes.length; i++) {
      a = Math.imul(a ^ bytes[i], 0x01000193) >>> 0;
      b = Math.imul(b ^ bytes[i], 0x5bd1e995) >>> 0;
    }
    return bytes.length + ':' + a + ':' + b;
  }

  // Follows a live night's events for one phone from the place `from` in
  // its log (the timeline's next) until the phone unsubscribes, asks for
  // another timeline or has gone, or the night is no longer live. Every
  // phone that watches a night shares its one stream: each event goes to
  // each phone as one "field.event", within what that phone can take (the
  // rest dropped and counted, the count logged at most once a second), and
  // only to a phone that has not been sent it (by its place in the log). The
  // place is always the daemon's: after each event with an id, the place
  // after that id. A stream that fails or ends is opened again from its
  // place, after a pause that grows to 10 s (a stream that stayed open that
  // long starts again from 1 s); one that sends an event over the size
  // bound (opened again past it), that the desk cannot keep up with, or
  // that floods is ended with a logged reason and opened again the same
  // way. A stream that cannot go on from a place the daemon gave (an event
  // over the bound whose id is not known, an id that is no place, a place
  // the daemon refuses) is opened again from the night's timeline, read
  // anew and sent to the phones that have not been sent all of it. Each
  // phone is told whether its night's events come ("field.stream" with
  // `live`): at once when it starts to watch a night whose stream cannot
  // open now, and each time that changes; live once the stream has
  // delivered an event or stayed open LIVE_AFTER_MS. A phone whose timeline
  // is older than where the stream is reads its timeline again before it
  // is told that the night is live.
  function follow(deviceId, epoch, jobId, at, from) {
    var night = nights[jobId], fresh = !night;
    if (fresh) night = nights[jobId] = newNight(jobId, at, from);
    var w = {
      deviceId: deviceId, epoch: epoch, sent: from, told: null, behind: false, catching: false,
      tokens: EVENT_BURST, filled: Date.now(), inFlight: 0, unlogged: 0, loggedAt: 0,
      stats: { delivered: 0, dropped: 0 }
    };
    night.watchers[deviceId] = w;
    state.streams[deviceId] = { night: night, watcher: w };
    // Where the stream is, or will be once the request under way answers;
    // null while it may still open from any place.
    var at0 = night.streaming ? night.from : night.ctl ? night.openedFrom : null;
    if (at0 === null) {
      // Opened from the earliest place any of its phones needs; a phone
      // whose night cannot have its stream now is told so at once.
      if (from < night.from) night.from = from;
      if (night.timer !== null || night.reload || streamsFull()) tell(night, w, false);
    } else if (from < at0) {
      // The stream is (or opens) past the phone's timeline: the timeline is
      // read again for it, then it is live.
      w.behind = true;
      tell(night, w, false);
      if (night.live) catchUp(night, w);
    } else if (night.live) {
      tell(night, w, true);
    }
    if (fresh) open(night);
  }

  function watching(night, w) {
    return nights[night.job] === night && night.watchers[w.deviceId] === w && state.epochs[w.deviceId] === w.epoch;
  }
  function watchers(night) {
    return Object.keys(night.watchers).map(function (d) { return night.watchers[d]; }).filter(function (w) {
      return watching(night, w);
    });
  }
  // Tells one phone whether its night's events come, when that changed.
  function tell(night, w, on) {
    if (w.told === on || !watching(night, w)) return;
    w.told = on;
    push(w.deviceId, { type: 'field.stream', id: night.job, live: on });
  }
  function tellAll(night, on) {
    watchers(night).forEach(function (w) {
      if (on && w.behind) catchUp(night, w);
      else tell(night, w, on);
    });
  }
  function logDrops(night, w, force) {
    if (!w.unlogged || (!force && Date.now() - w.loggedAt < 1000)) return;
    log(w.unlogged + ' of ' + short(night.job) + ' dropped for ' + short(w.deviceId) + ' (over ' + EVENT_RATE + ' a second)');
    w.unlogged = 0;
    w.loggedAt = Date.now();
  }

  // The timeline of the night read again and sent to `w`, whose own
  // timeline is older than where the stream is (the events the stream
  // brought it meanwhile do not stand for those before them); the phone is
  // live after that. One read at a time; a read that fails leaves the phone
  // behind, and the next time the night goes live reads again.
  function catchUp(night, w) {
    if (w.catching) return;
    w.catching = true;
    readTimeline(night, w.deviceId).then(function (t) {
      if (!watching(night, w)) return undefined;
      return sendTimeline(night, w, t, true).then(function () {
        w.behind = false;
        if (night.live) tell(night, w, true);
      });
    }).then(function () { w.catching = false; }, function (e) {
      w.catching = false;
      warn('events', e);
    });
  }
  // The stream has delivered or stayed open long enough: its phones are
  // told that the night is live.
  function goLive(night) {
    if (night.live || !night.streaming) return;
    night.live = true;
    clearTimeout(night.liveTimer);
    night.liveTimer = null;
    tellAll(night, true);
  }
  // The stream is no longer open: not live.
  function notLive(night) {
    night.streaming = false;
    night.live = false;
    clearTimeout(night.liveTimer);
    night.liveTimer = null;
  }

  // A night's timeline: {job, mode, lanes, events, next}, read for the phone
  // `deviceId` (whose caps it counts against).
  function readTimeline(night, deviceId) {
    night.stats.reloaded += 1;
    var read = daemon('GET', night.at.timeline, undefined, deviceId).then(function (t) {
      if (!isObject(t) || !isObject(t.job) || !isId(t.job.id)) throw new Error(lacks('the night'));
      if (String(t.job.id) !== String(night.job)) throw new Error('The daemon\'s answer is for another night.');
      return t;
    });
    return Promise.all([read, settle(readShell('rt_daemon_status'))]).then(function (r) {
      var t = r[0], job = jobRow(t.job), events = Array.isArray(t.events) ? t.events : [];
      return { job: job, mode: modeOf(job), lanes: frameLanes(r[1]), events: events, next: nextOf(t, events) };
    });
  }
  // Sent only when it holds what the phone has not been sent, or (`always`)
  // says that the night is no longer live.
  function sendTimeline(night, w, t, always) {
    if (!always && t.next <= w.sent) return Promise.resolve();
    w.sent = Math.max(w.sent, t.next);
    return push(w.deviceId, C.timelineMessage(t.job, t.mode, t.events, t.lanes)).then(function () {
      return push(w.deviceId, frame(t.job, t.mode, t.lanes));
    });
  }

  function newNight(jobId, at, from) {
    return {
      job: jobId, at: at, from: from, openedFrom: from, watchers: Object.create(null),
      delay: 1000, timer: null, ctl: null, release: null, streaming: false,
      live: false,     // the stream has delivered, or stayed open LIVE_AFTER_MS
      liveTimer: null,
      reload: false,   // the place is not known: the timeline is read again first
      unplaced: [],    // hashes of the last events without a place that were sent
      stats: { skipped: 0, opened: 0, reloaded: 0 }
    };
  }

  function free(night) {
    if (!night.release) return;
    var r = night.release;
    night.release = null;
    r();
  }
  // Nobody watches the night any more: its stream ends.
  function closeNight(night) {
    if (nights[night.job] === night) delete nights[night.job];
    clearTimeout(night.timer);
    night.timer = null;
    if (night.ctl) night.ctl.abort();
    night.ctl = null;
    notLive(night);
    free(night);
  }
  function unwatch(night, deviceId) {
    var w = night.watchers[deviceId];
    if (!w) return;
    delete night.watchers[deviceId];
    logDrops(night, w, true);
    if (!Object.keys(night.watchers).length) closeNight(night);
  }
  // Whether anyone still watches the night (its stream is wanted).
  function wanted(night) {
    if (nights[night.job] !== night) return false;
    if (watchers(night).length) return true;
    closeNight(night);
    return false;
  }

  // The place after an event with the id `id`; an id that is no place
  // leaves the place unknown.
  function placeAfter(night, id) {
    var place = placeAfterId(id);
    if (place !== null) {
      night.from = place;
      night.reload = false;
      night.unplaced = [];
    } else {
      night.reload = true;
    }
    return place;
  }
  function onEventOf(night, mine) {
    return function (data, id) {
      if (night.ctl !== mine || !wanted(night)) return;
      var after = id !== null ? placeAfter(night, id) : null;
      if (!data) return;
      var place = after !== null ? after - 1 : null;
      var now = Date.now(), to = [];
      watchers(night).forEach(function (w) {
        if (place !== null && place < w.sent) return;
        w.tokens = Math.min(EVENT_BURST, w.tokens + (now - w.filled) * EVENT_RATE / 1000);
        w.filled = now;
        if (w.tokens < 1 || w.inFlight >= PUSHES_IN_FLIGHT) {
          w.stats.dropped += 1;
          w.unlogged += 1;
          logDrops(night, w, false);
          return;
        }
        to.push(w);
      });
      if (!to.length) return;
      var bytes = data();
      if (place === null) {
        var hash = hashOf(bytes);
        if (night.unplaced.indexOf(hash) !== -1) return;
        night.unplaced.push(hash);
        if (night.unplaced.length > UNPLACED_KEPT) night.unplaced.shift();
      }
      var parsed = parseJson(new TextDecoder().decode(bytes));
      if (parsed.error) {
        night.stats.skipped += 1;
        return;
      }
      to.forEach(function (w) {
        w.tokens -= 1;
        w.inFlight += 1;
        w.stats.delivered += 1;
        if (place !== null) w.sent = place + 1;
        push(w.deviceId, { type: 'field.event', event: parsed.value, id: night.job }).then(function (ok) {
          w.inFlight -= 1;
          // The phone has gone: no more of its stream.
          if (!ok && watching(night, w)) {
            delete state.epochs[w.deviceId];
            closeStream(w.deviceId);
          }
        });
      });
      // Events arrive: the night is live.
      goLive(night);
    };
  }
  // The stream has ended: opened again after the pause, which starts from
  // the shortest only after a stream that stayed open long enough.
  function again(night, healthy) {
    free(night);
    night.ctl = null;
    notLive(night);
    if (!wanted(night)) return;
    tellAll(night, false);
    if (healthy) night.delay = 1000;
    night.timer = setTimeout(function () {
      night.timer = null;
      open(night);
    }, night.delay);
    night.delay = Math.min(night.delay * 2, REOPEN_MAX_MS);
  }
  // The night's timeline read again and sent to the phones that have not
  // been sent all of it: "follow" with the place at its next, "done" when
  // the night is no longer live (or nobody watches it), "failed".
  function reread(night) {
    var ws = watchers(night);
    if (!ws.length) return Promise.resolve('done');
    return readTimeline(night, ws[0].deviceId).then(function (t) {
      if (!wanted(night)) return 'done';
      night.from = t.next;
      night.reload = false;
      var ended = t.mode !== 'live';
      return Promise.all(watchers(night).map(function (w) {
        // The stream opens where this timeline ends: a phone behind is sent
        // it whatever the stream brought it meanwhile, and is behind no more.
        var behind = w.behind;
        return sendTimeline(night, w, t, ended || behind).then(function () { if (behind) w.behind = false; });
      })).then(function () {
        return t.mode === 'live' && wanted(night) ? 'follow' : 'done';
      });
    }, function (e) {
      warn('events', e);
      return 'failed';
    });
  }
  function open(night) {
    if (!wanted(night)) return;
    (night.reload ? reread(night) : Promise.resolve('follow')).then(function (what) {
      if (!wanted(night)) return undefined;
      if (what === 'done') return finish(night);
      if (what === 'failed') return again(night, false);
      return stream(night);
    }).then(null, function (err) {
      warn('events', err);
      again(night, false);
    });
  }
  // Following ends: the night is no longer live. Its phones have its
  // timeline as it is now.
  function finish(night) {
    watchers(night).forEach(function (w) {
      if (state.streams[w.deviceId] && state.streams[w.deviceId].watcher === w) delete state.streams[w.deviceId];
    });
    closeNight(night);
  }
  function stream(night) {
    var isWanted = function () { return wanted(night); };
    return streamSlot(isWanted).then(function (r) {
      if (!r) return undefined;
      night.release = r;
      if (!wanted(night)) return free(night);
      return within(token(), deadline('head'), function () { return new Error('no token for the event stream in time'); })
        .then(function (tok) {
          if (!wanted(night)) return free(night);
          var mine = night.ctl = new AbortController();
          var delivered = function () {
            return watchers(night).reduce(function (n, w) { return n + w.stats.delivered; }, 0);
          };
          var before = delivered(), openedAt = Date.now();
          // Healthy: it brought events and stayed open long enough.
          var healthy = function () { return delivered() > before && Date.now() - openedAt >= REOPEN_MAX_MS; };
          var headTimer = setTimeout(function () { mine.abort(); }, deadline('head'));
          night.stats.opened += 1;
          night.openedFrom = night.from;
          // The token last: the daemon's request log cuts it off there.
          var url = M.config.daemonBase + night.at.events.path + '?from=' + night.from + '&token=' + encodeURIComponent(tok);
          return fetch(url, { signal: mine.signal }).then(function (res) {
            clearTimeout(headTimer);
            if (!res.ok || !res.body) {
              if (res.body) quietly(res.body.cancel());
              // A place the daemon does not take: the timeline gives one it does.
              if (res.status >= 400 && res.status < 500) night.reload = true;
              throw new Error('http ' + res.status);
            }
            night.streaming = true;
            // Live once it delivers, or once it has stayed open a moment.
            night.liveTimer = setTimeout(function () {
              night.liveTimer = null;
              if (night.ctl === mine) goLive(night);
            }, LIVE_AFTER_MS);
            return readEvents(res.body.getReader(), onEventOf(night, mine), mine.signal);
          }).then(function () {
            if (night.ctl !== mine) return undefined;
            // The daemon ended the stream: whether the night is still live
            // is read from its timeline before it is opened again.
            night.reload = true;
            return again(night, healthy());
          }, function (e) {
            clearTimeout(headTimer);
            mine.abort();
            if (night.ctl !== mine) return undefined;
            if (e && e.kind === 'oversize') {
              if (e.inEvent) {
                night.stats.skipped += 1;
                // Past the event when its id came before its data; else
                // where it ends is not known.
                if (e.id !== null) placeAfter(night, e.id);
                else night.reload = true;
              }
              log('an event of ' + short(night.job) + ' is over ' + EVENT_LIMIT / 1048576 + ' MB; stream ended');
              return again(night, false);
            }
            if (e && (e.kind === 'behind' || e.kind === 'flood')) {
              flooded();
              watchers(night).forEach(function (w) { logDrops(night, w, true); });
            }
            if (e && e.kind === 'behind') {
              log(short(night.job) + ' sends more than the desk reads; stream ended');
              return again(night, false);
            }
            if (e && e.kind === 'flood') {
              log(short(night.job) + ' sent over ' + FLOOD_BYTES / 1048576 + ' MB in a second; stream ended');
              return again(night, false);
            }
            return again(night, healthy());
          });
        });
    });
  }

  // A phone no longer follows its live field.
  function closeStream(deviceId) {
    var s = state.streams[deviceId];
    if (!s) return;
    delete state.streams[deviceId];
    if (s.night.watchers[deviceId] === s.watcher) unwatch(s.night, deviceId);
  }
  // The phones that follow a live field.
  M.openStreams = function () { return Object.keys(state.streams); };
  // The nights with a stream, and the phones that watch each.
  M.nightStreams = function () {
    var out = {};
    Object.keys(nights).forEach(function (job) { out[job] = Object.keys(nights[job].watchers); });
    return out;
  };
  // Per phone: the night, events delivered and dropped (over the phone's
  // share), and of its night's stream: events skipped (not JSON, or over
  // the size bound), how often opened, and how often its timeline was read
  // again.
  M.streamStats = function () {
    var out = {};
    Object.keys(state.streams).forEach(function (d) {
      var s = state.streams[d], n = s.night.stats;
      out[d] = { job: s.night.job, delivered: s.watcher.stats.delivered, dropped: s.watcher.stats.dropped, skipped: n.skipped,
        opened: n.opened, reloaded: n.reloaded };
    });
    return out;
  };

  // A new timeline of a phone: its number, unique across phones, makes the
  // answers of any older one harmless; `job` is the night it shows (null:
  // the demo field). At most DEVICES_MAX phones (those that are there) are
  // followed; beyond that the one longest unseen is let go, and told that
  // the desk no longer follows its field.
  function newEpoch(deviceId, job) {
    delete state.epochs[deviceId];
    var epoch = state.epochs[deviceId] = ++epochCounter;
    fieldOf[deviceId] = job == null ? null : job;
    var ids = Object.keys(state.epochs);
    for (var i = 0; ids.length - i > DEVICES_MAX; i++) {
      var id = ids[i], field = fieldOf[id];
      delete state.epochs[id];
      delete fieldOf[id];
      closeStream(id);
      push(id, { type: 'error', kind: 'field.open', reason: 'desk_busy', id: echoable(field) });
    }
    return epoch;
  }
  // A night's id as a phone may be told it back.
  function echoable(id) {
    if (typeof id === 'number' && isFinite(id)) return id;
    return typeof id === 'string' && id.length <= 256 ? id : null;
  }
  // The night a phone's latest timeline is of.
  function setField(deviceId, job) {
    if (deviceId in state.epochs) fieldOf[deviceId] = job == null ? null : job;
  }

  // A phone that has gone is no longer followed, nor kept in the table.
  C.whenGone(function (deviceId) {
    delete state.epochs[deviceId];
    delete fieldOf[deviceId];
    closeStream(deviceId);
  });

  C.follow = follow;
  C.closeStream = closeStream;
  C.newEpoch = newEpoch;
  C.setField = setField;
})();
