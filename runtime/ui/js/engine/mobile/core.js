// The phone companion's desk side, first of its files: the namespace
// `RT.mobile` and its internals (`RT.mobile.internals`, through which the
// companion's files reach one another), the tables every file shares (the
// scopes and their switches, the job statuses, the demo lanes), the state of
// the phones (which of them are there), the deadlines, and the few helpers
// of every file: the shell's commands, the log, and the push of an answer
// to a phone.
//
// The companion's files, in the order the desk page loads them: core.js,
// pairing.js (addresses, the QR code, pairing, the switches), shares.js
// (reads shared by phones; the places of requests, streams and commands),
// daemon.js (the daemon's HTTP API: limits, deadlines, answers), reads.js
// (jobs, status and lanes as phones are sent them), event_reader.js (the
// reader of an event stream), streams.js (the live nights' streams),
// field.js (a phone's field), content.js (attempts and files) and handler.js
// (the commands of a phone). Each may use what the files before it hold.
// Uses: the native bridge (`window.__BRISEL__`); nothing of the other files.
(function () {
  'use strict';
  var RT = window.RT = window.RT || {};
  var M = RT.mobile = RT.mobile || {};
  var C = M.internals = M.internals || {};

  // ----- Tables -----

  // Each file adds its own bounds.
  M.LIMITS = M.LIMITS || {};

  // A phone's request id, as the desk echoes it, at most this long.
  var REQUEST_ID_MAX = 100;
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

  M.SCOPE_OF = SCOPE_OF;
  M.SWITCHES = SWITCHES;
  M.SWITCH_LABELS = SWITCH_LABELS;
  M.AMBIENT_LANES = AMBIENT_LANES;

  // The texts a phone is told that more than one file says.
  var BUSY = 'The desk has too many requests waiting for the daemon. Try again.';
  function lacks(what) { return 'The daemon\'s answer lacks ' + what + '.'; }

  // ----- State -----

  // `daemonBase` is a setting for tests; the desk's policy admits only 8088.
  M.config = M.config || { daemonBase: 'http://127.0.0.1:8088' };
  var state = M.state = {
    switches: {},
    mode: null,          // the desk's mode, as "mode.write" set it
    paused: null,        // the store's paused flag, as "runtime.pause" set it
    approvals: [],       // cross-check verdicts of "approval.write": {id, verdict}, newest last
    streams: {},         // device id -> the live night it watches (see streams.js)
    epochs: {}           // device id -> the number of its latest timeline (unique across devices)
  };
  SWITCHES.forEach(function (s) { state.switches[s] = true; });

  // Every wait of the desk on another party (ms): a daemon request's head
  // within `head` of being sent, no pause in its body longer than
  // `progress`, and all of it, the wait for a connection included, within
  // `total` (a phone gives up after 20 s); a shell command's answer within
  // `shell`. `M.config.deadlines` may set each (tests).
  var DEADLINES = { head: 10000, progress: 10000, total: 15000, shell: 10000 };
  function deadline(name) {
    var d = M.config.deadlines;
    return d && typeof d[name] === 'number' && d[name] > 0 ? d[name] : DEADLINES[name];
  }

  // ----- The phones that are there -----

  // A phone is there from its first command until the bridge says that its
  // session has ended ("rt://mobile-gone") or the desk revokes it. A phone
  // that has gone takes its work with it at once: each file that holds work
  // of phones lets go of it in its handler of `whenGone`. A phone that
  // comes back is there again from its next command.
  var present = Object.create(null);
  // The address each phone's last command came from, as the bridge named it.
  var addresses = Object.create(null);
  var ADDRESS_MAX = 64;
  var goneHandlers = [];
  function arrive(deviceId, address) {
    present[deviceId] = true;
    if (typeof address === 'string' && address && address.length <= ADDRESS_MAX) addresses[deviceId] = address;
    else delete addresses[deviceId];
  }
  function here(deviceId) { return present[deviceId] === true; }
  // The party a phone's work counts against (see shares.js): the phones of
  // one address are one party, whatever ids they give themselves; a phone
  // whose address the desk was not told is one of its own; '' is the desk.
  function partyOf(deviceId) {
    if (deviceId == null) return '';
    var address = addresses[deviceId];
    return address != null ? 'address ' + address : 'phone ' + deviceId;
  }
  function whenGone(fn) { goneHandlers.push(fn); }
  function leave(deviceId) {
    deviceId = String(deviceId);
    delete present[deviceId];
    delete addresses[deviceId];
    goneHandlers.forEach(function (fn) {
      try {
        fn(deviceId);
      } catch (e) {
        warn('gone', e);
      }
    });
  }
  // What a phone's work that was given up, or never sent, ends with.
  function goneError() {
    var e = new Error('The phone has gone.');
    e.gone = true;
    return e;
  }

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

  // ----- The line of answers to phones -----

  // Every answer goes to its phone through the shell: until the shell has
  // queued it on the phone's session, the web view holds copies of its
  // text, and the program's main thread, which reads every call of this
  // page, reads it. A read shared by many phones ends with one answer for
  // each of them at once (a file's is of tens of MB), so answers go in a
  // line, counted in bytes (UTF-8) of their JSON text: big ones (over
  // SMALL_PUSH bytes) at most PUSH_BYTES of them handed to the shell at
  // once, small ones at most SMALL_PUSH_BYTES; one alone goes whatever its
  // size. A big answer is handed over in parts of at most PART_CHARS
  // characters of its JSON text (`rt_mobile_push_part`), each a call of its
  // own, so that no one call holds the main thread for long and other
  // phones' answers are read between its parts; the program queues it once
  // its last part has come. A phone's answers go in the order they were
  // made: none while an older one of its phone waits, a big one only when
  // none of its phone's is with the shell, and none while a big one of its
  // phone is. Within each of the two budgets, an answer the budget holds
  // back is passed by no later answer; one that waits only for its own
  // phone's earlier answers is passed by other phones' (a phone's small
  // answer waits for its own big ones, never for another phone's). A push
  // ends when the shell answers, fails, or has not answered within the
  // shell's deadline (a big one: each of its parts); its place is then
  // free.
  var PUSH_BYTES = 32 * 1048576;
  var SMALL_PUSH = 256 * 1024;
  var SMALL_PUSH_BYTES = 4 * 1048576;
  var PART_CHARS = 1048576;
  M.LIMITS.pushBytes = PUSH_BYTES;
  M.LIMITS.smallPush = SMALL_PUSH;
  M.LIMITS.smallPushBytes = SMALL_PUSH_BYTES;
  M.LIMITS.partChars = PART_CHARS;

  // Characters that JSON.stringify writes as they are, one byte each in
  // UTF-8; any other calls for a closer look.
  var PLAIN = /^[\x20\x21\x23-\x5b\x5d-\x7f]*$/;
  // The bytes (UTF-8) of a string's JSON text as JSON.stringify writes it:
  // its quotes, two-character escapes, six-character ones (other control
  // characters, a lone half of a surrogate pair), and each other character
  // in one to four bytes.
  function stringBytes(s) {
    var n = s.length + 2;
    if (PLAIN.test(s)) return n;
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c < 0x20) n += c === 8 || c === 9 || c === 10 || c === 12 || c === 13 ? 1 : 5;
      else if (c === 0x22 || c === 0x5c) n += 1;
      else if (c < 0x80) continue;
      else if (c < 0x800) n += 1;
      else if (c >= 0xd800 && c <= 0xdbff && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        n += 2;  // a pair: four bytes for its two characters
        i++;
      } else if (c >= 0xd800 && c <= 0xdfff) n += 5;
      else n += 2;
    }
    return n;
  }

  // The bytes (UTF-8) of a message's JSON text as JSON.stringify writes it,
  // counted only up to `cap`: past it, `cap`. Nothing recurses, and a value
  // met again (a cycle, which JSON.stringify refuses) is only counted again
  // up to the cap.
  function textBytes(msg, cap) {
    var n = 0, stack = [msg];
    while (stack.length && n < cap) {
      var v = stack.pop();
      if (typeof v === 'string') n += stringBytes(v);
      else if (typeof v === 'number') n += isFinite(v) ? String(v).length : 4;
      else if (typeof v === 'boolean') n += v ? 4 : 5;
      else if (v === null || typeof v !== 'object') n += 4;
      else if (Array.isArray(v)) {
        n += 2 + Math.max(v.length - 1, 0);
        for (var i = 0; i < v.length && n < cap; i++) stack.push(v[i] === undefined || typeof v[i] === 'function' ? null : v[i]);
      } else {
        var keys = Object.keys(v), members = 0;
        for (var k = 0; k < keys.length && n < cap; k++) {
          var m = v[keys[k]];
          if (m === undefined || typeof m === 'function') continue;
          n += stringBytes(keys[k]) + 1;
          members += 1;
          stack.push(m);
        }
        n += 2 + Math.max(members - 1, 0);
      }
    }
    return Math.min(n, cap);
  }

  // `waiting`: the pushes not yet handed to the shell, in the order they
  // were made; `big`, `small`: the bytes of those handed over and not yet
  // ended; `phones`: of each phone with pushes handed over, how many, and
  // whether a big one is among them.
  var line = { waiting: [], big: 0, small: 0, phones: Object.create(null) };
  var answersInParts = 0;  // the page's number for each answer handed over in parts
  function lineBudget(p) { return p.small ? SMALL_PUSH_BYTES : PUSH_BYTES; }
  function inLine(p) { return p.small ? line.small : line.big; }
  // Whether the phone's earlier answers let `p` go now.
  function phoneLets(p) {
    var mine = line.phones[p.deviceId];
    return !mine || (p.small && !mine.big);
  }
  // Hands the shell every push that may go now.
  function pumpLine() {
    var held = Object.create(null);  // phones with an older push waiting
    var full = { big: false, small: false };
    for (var i = 0; i < line.waiting.length; i++) {
      var p = line.waiting[i], lane = p.small ? 'small' : 'big';
      if (held[p.deviceId]) continue;
      held[p.deviceId] = true;
      if (!phoneLets(p)) continue;
      if (!full[lane] && (inLine(p) === 0 || inLine(p) + p.bytes <= lineBudget(p))) {
        line.waiting.splice(i--, 1);
        delete held[p.deviceId];
        handOver(p);
        continue;
      }
      full[lane] = true;
      if (full.big && full.small) return;
    }
  }
  function handOver(p) {
    var lane = p.small ? 'small' : 'big';
    var mine = line.phones[p.deviceId] = line.phones[p.deviceId] || { count: 0, big: false };
    line[lane] += p.bytes;
    mine.count += 1;
    if (!p.small) mine.big = true;
    var sent = p.small ? shell('rt_mobile_push', { deviceId: p.deviceId, msg: p.msg }) : inParts(p);
    sent.then(function () { return true; }, function () { return false; }).then(function (ok) {
      line[lane] -= p.bytes;
      mine.count -= 1;
      if (!p.small) mine.big = false;
      if (mine.count === 0) delete line.phones[p.deviceId];
      p.resolve(ok);
      pumpLine();
    });
  }
  // A big answer, part after part, each under the shell's deadline; the
  // last part carries its stand-in, if any. Once its phone has gone no
  // further part is sent (the program has let go of the parts it took).
  function inParts(p) {
    var text;
    try {
      text = JSON.stringify(p.msg);
    } catch (e) {
      return Promise.reject(e);
    }
    if (typeof text !== 'string') return Promise.reject(new Error('The answer is not JSON.'));
    var push = ++answersInParts, index = 0, at = 0;
    function next() {
      if (!here(p.deviceId)) return Promise.reject(goneError());
      var end = Math.min(at + PART_CHARS, text.length);
      // Never between the two halves of a character (JSON.stringify
      // writes a lone half as an escape, so each high half has its pair).
      var c = text.charCodeAt(end - 1);
      if (end < text.length && c >= 0xd800 && c <= 0xdbff) end -= 1;
      var args = { deviceId: p.deviceId, push: push, index: index, part: text.slice(at, end), last: end >= text.length };
      if (args.last && p.standIn !== undefined) args.standIn = p.standIn;
      at = end;
      index += 1;
      return shell('rt_mobile_push_part', args).then(function () { return args.last ? true : next(); });
    }
    return next();
  }
  // A phone that has gone: its waiting pushes end, unsent.
  function dropPushes(deviceId) {
    var dropped = line.waiting.filter(function (p) { return p.deviceId === deviceId; });
    if (!dropped.length) return;
    line.waiting = line.waiting.filter(function (p) { return p.deviceId !== deviceId; });
    dropped.forEach(function (p) { p.resolve(false); });
    pumpLine();
  }

  // Answers a phone; resolves true once the shell has queued the answer on
  // the phone's session, false when it was not sent: the phone has gone
  // (then nothing more is pushed to it), the shell refused it ("not_paired":
  // the phone went away, or the bridge let it go rather than hold more for
  // it), or the shell did not answer in time. `standIn`, for a big answer:
  // the message the bridge writes in its place when it cannot reach the
  // phone in time (a content answer's refusal that says so).
  function push(deviceId, msg, standIn) {
    if (!here(deviceId)) return Promise.resolve(false);
    return new Promise(function (resolve) {
      var bytes = textBytes(msg, PUSH_BYTES + 1);
      line.waiting.push({ deviceId: deviceId, msg: msg, standIn: standIn, bytes: bytes, small: bytes <= SMALL_PUSH,
        resolve: resolve });
      pumpLine();
    });
  }

  // A shell command under the shell's deadline: a command that does not
  // answer in time rejects (what it holds of the desk comes back), though
  // the shell may still answer it later.
  function shell(name, args) {
    return within(invoke(name, args), deadline('shell'), function () {
      return new Error('The desk\'s shell did not answer ' + name + ' within ' + seconds(deadline('shell')) + ' s.');
    });
  }
  // `p`, or a rejection with `late()` once `ms` have passed.
  function within(p, ms, late) {
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () { reject(late()); }, ms);
      p.then(function (v) {
        clearTimeout(timer);
        resolve(v);
      }, function (e) {
        clearTimeout(timer);
        reject(e);
      });
    });
  }
  function seconds(ms) { return String(Math.round(ms / 100) / 10); }

  function requestId(payload) {
    var id = payload.request_id;
    if (id == null) return null;
    return String(id).slice(0, REQUEST_ID_MAX);
  }

  whenGone(dropPushes);

  C.REASON_MAX = REASON_MAX;
  C.SCOPE_OF = SCOPE_OF;
  C.SWITCHES = SWITCHES;
  C.STORE_FILE = STORE_FILE;
  C.STORE_KEY = STORE_KEY;
  C.LIVE = LIVE;
  C.FINISHED = FINISHED;
  C.JOB_FIELDS = JOB_FIELDS;
  C.AMBIENT_LANES = AMBIENT_LANES;
  C.BUSY = BUSY;
  C.lacks = lacks;
  C.state = state;
  C.bridge = bridge;
  C.invoke = invoke;
  C.warn = warn;
  C.quietly = quietly;
  C.short = short;
  C.errorText = errorText;
  C.push = push;
  C.requestId = requestId;
  C.deadline = deadline;
  C.shell = shell;
  C.within = within;
  C.seconds = seconds;
  C.arrive = arrive;
  C.here = here;
  C.partyOf = partyOf;
  C.leave = leave;
  C.whenGone = whenGone;
  C.goneError = goneError;
})();
