// The phone companion: what phones share of the desk, shared by phone.
// Reads that ask the same thing share one request (given up when every
// phone that wanted it has gone); the daemon's request slots, the event
// streams' slots and the places of phones' commands are given out here, in
// turns by phone, with room kept for a phone with nothing under way. A phone
// that has gone gives back at once what it held or waited for.
// Uses: core.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var BUSY = C.BUSY, warn = C.warn, push = C.push, requestId = C.requestId;
  var goneError = C.goneError;

  // The web view keeps six connections to one host. Requests take at most
  // four of them, one per method and route, so a route that stalls holds one
  // and the others go on (a night's POST never waits behind the reads of the
  // jobs); event streams take at most two. The rest wait, up to a point.
  // Of the four, SLOTS_KEPT are for a phone with no request under way: a
  // phone (or the desk itself) that has one takes another only while that
  // many stay free, so one phone's requests that stall never keep another
  // phone's out.
  var REQUEST_SLOTS = 4;
  var SLOTS_KEPT = 1;
  var ROUTE_SLOTS = 1;
  var STREAM_SLOTS = 2;
  var WAITING_MAX = 64;
  // Of the waiting requests, at most this many of one phone, so that one
  // phone cannot take every place.
  var WAITING_PER_DEVICE = 16;
  // The work of phones' commands (see `admit`): at most RUN_PER_DEVICE
  // commands of one phone under way and RUN_ALL of all phones, of which
  // PLACES_KEPT are for phones with nothing under way; at most
  // WAIT_PER_DEVICE of one phone waiting for a place, and WAIT_ALL of all.
  var RUN_PER_DEVICE = 4;
  var RUN_ALL = 16;
  var PLACES_KEPT = 4;
  var WAIT_PER_DEVICE = 16;
  var WAIT_ALL = 128;

  M.LIMITS.requests = REQUEST_SLOTS;
  M.LIMITS.requestsKept = SLOTS_KEPT;
  M.LIMITS.waiting = WAITING_MAX;
  M.LIMITS.waitingPerDevice = WAITING_PER_DEVICE;
  M.LIMITS.streams = STREAM_SLOTS;
  M.LIMITS.commandsPerDevice = RUN_PER_DEVICE;
  M.LIMITS.commands = RUN_ALL;
  M.LIMITS.commandsKept = PLACES_KEPT;
  M.LIMITS.commandsWaitingPerDevice = WAIT_PER_DEVICE;
  M.LIMITS.commandsWaiting = WAIT_ALL;

  // ----- Reads shared by phones -----

  // Reads that ask the same thing (a shell command without arguments, a GET
  // of one daemon path) share one request: a read asked while one is under
  // way takes its answer, and a read that must see what a write has just
  // done (`fresh`) takes the next one, which starts when the one under way
  // has ended and serves every such read asked meanwhile. So at most one
  // request of each is under way, however many phones ask; answers are
  // shared as they are, and nobody changes them. Each read knows the phones
  // that wait for it (`device`; null: the desk itself): once every one of
  // them has gone, a read that has not started is dropped and one under
  // way is given up (`start` is handed the read, and may set its `cancel`).
  var sharing = Object.create(null);  // key -> {running, next}: reads
  function sharedRead(key, start, fresh, device) {
    var s = sharing[key] || (sharing[key] = { running: null, next: null });
    var r;
    if (!s.running) r = launch(key, s, newRead(start));
    else if (!fresh) r = s.running;
    else r = s.next || (s.next = newRead(start));
    if (device == null) r.desk = true;
    else r.devices[device] = true;
    return r.promise;
  }
  function newRead(start) {
    var r = { start: start, devices: Object.create(null), desk: false, cancel: null };
    r.promise = new Promise(function (resolve, reject) {
      r.resolve = resolve;
      r.reject = reject;
    });
    return r;
  }
  function launch(key, s, r) {
    s.running = r;
    var p;
    try {
      p = Promise.resolve(r.start(r));
    } catch (e) {
      p = Promise.reject(e);
    }
    var done = function () {
      if (s.running === r) s.running = null;
      var n = s.next;
      s.next = null;
      if (n) launch(key, s, n);
      else if (!s.running && sharing[key] === s) delete sharing[key];
    };
    p.then(r.resolve, r.reject);
    p.then(done, done);
    return r;
  }
  // A phone has gone: the reads that only gone phones wanted end.
  function dropReads(deviceId) {
    Object.keys(sharing).forEach(function (key) {
      var s = sharing[key];
      [s.running, s.next].forEach(function (r) {
        if (!r || !r.devices[deviceId]) return;
        delete r.devices[deviceId];
        if (r.desk || Object.keys(r.devices).length) return;
        if (r === s.next) {
          s.next = null;
          r.reject(goneError());
        } else if (r.cancel) {
          r.cancel(goneError());
        }
      });
    });
  }
  // A shell command that reads, shared; each reader waits for it within the
  // shell's deadline, and a command that has not answered is not asked
  // again meanwhile. A read whose deadline passed fails with `late` set.
  function readShell(name, fresh) {
    return C.within(sharedRead('shell ' + name, function () { return C.invoke(name); }, fresh), C.deadline('shell'), function () {
      var e = new Error('The desk\'s shell did not answer ' + name + ' within ' + C.seconds(C.deadline('shell')) + ' s.');
      e.late = true;
      return e;
    });
  }
  // The same without the shell's deadline: for a reader under deadlines of
  // its own (the daemon's token, read for a request).
  function readShellUnbounded(name) {
    return sharedRead('shell ' + name, function () { return C.invoke(name); }, false);
  }

  // ----- Connections to the daemon -----

  // Request slots: at most REQUEST_SLOTS at once, ROUTE_SLOTS per method and
  // route (the key "GET /v1/jobs"), SLOTS_KEPT of them for a party (a phone,
  // or the desk itself) that holds none. As slots free up they go to the
  // waiting request whose party holds the fewest, the oldest of those first:
  // so phones take turns, and a phone with nothing under way comes first.
  var slots = { busy: 0, keys: {}, held: {}, waiting: [] };

  function partyOf(device) { return device == null ? '' : 'phone ' + device; }
  function heldBy(party) { return slots.held[party] || 0; }
  function mayTake(key, party) {
    if (slots.busy >= REQUEST_SLOTS || (slots.keys[key] || 0) >= ROUTE_SLOTS) return false;
    return heldBy(party) === 0 || slots.busy < REQUEST_SLOTS - SLOTS_KEPT;
  }
  function takeSlot(key, party) {
    slots.busy += 1;
    slots.keys[key] = (slots.keys[key] || 0) + 1;
    slots.held[party] = heldBy(party) + 1;
    var released = false;
    return function release() {
      if (released) return;
      released = true;
      slots.busy -= 1;
      if (--slots.keys[key] <= 0) delete slots.keys[key];
      if (--slots.held[party] <= 0) delete slots.held[party];
      serveSlots();
    };
  }
  function serveSlots() {
    for (;;) {
      var best = -1;
      for (var i = 0; i < slots.waiting.length; i++) {
        var w = slots.waiting[i];
        if (!mayTake(w.key, w.party)) continue;
        if (best === -1 || heldBy(w.party) < heldBy(slots.waiting[best].party)) best = i;
      }
      if (best === -1) return;
      var next = slots.waiting.splice(best, 1)[0];
      next.resolve(takeSlot(next.key, next.party));
    }
  }

  function waitingOf(device) {
    var n = 0;
    for (var i = 0; i < slots.waiting.length; i++) if (slots.waiting[i].device === device) n++;
    return n;
  }

  // A slot for one request of `device` (the phone it is for; null: the
  // desk's own): {promise (of its release), cancel(err)}.
  function slot(key, device) {
    var entry = { key: key, device: device == null ? null : device, party: partyOf(device), granted: false };
    entry.promise = new Promise(function (resolve, reject) {
      entry.resolve = function (release) {
        entry.granted = true;
        resolve(release);
      };
      entry.reject = reject;
    });
    slots.waiting.push(entry);
    serveSlots();
    if (!entry.granted &&
        (slots.waiting.length > WAITING_MAX || (device != null && waitingOf(device) > WAITING_PER_DEVICE))) {
      slots.waiting.splice(slots.waiting.indexOf(entry), 1);
      entry.reject(new Error(BUSY));
    }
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
  // A phone has gone: its requests that wait for a slot are never sent.
  function dropWaitingRequests(deviceId) {
    slots.waiting.filter(function (w) { return w.device === deviceId; }).forEach(function (w) {
      slots.waiting.splice(slots.waiting.indexOf(w), 1);
      w.reject(goneError());
    });
  }

  // Stream slots: at most STREAM_SLOTS streams are open at once; the others
  // wait, in order, for one to close. A waiter no longer wanted is passed
  // over (answered null).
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
  // Whether a stream would wait for a slot now.
  function streamsFull() { return streamSlots.busy >= STREAM_SLOTS; }

  // ----- The work of phones' commands -----

  // Each command of a phone is one piece of work, counted from its start
  // until all it started has ended (its reads of the daemon and the shell,
  // its answers), not only until the page has taken the command. At most
  // RUN_PER_DEVICE of one phone are under way at once, and RUN_ALL of all
  // phones, PLACES_KEPT of them for phones with nothing under way; the
  // others wait, in order for each phone, and as places free up they go to
  // the waiting phone with the fewest under way (of two alike, the one whose
  // turn came longest ago), so that one phone's backlog never stands before
  // another phone's command. At most WAIT_PER_DEVICE of one phone wait, and
  // WAIT_ALL of all: a command past that does nothing, and the phone is
  // told that the desk is too busy ("desk_busy", as the bridge says it).
  // When every waiting place is taken, a phone that waits with fewer than
  // the phone holding the most still gets one: that phone gives up its
  // newest command, and is told the same. A phone that has gone gives up
  // its work at once: its waiting commands are dropped, and those under way
  // give back their places (what they still do sends nothing for it).
  var work = { running: 0, waiting: 0, phones: Object.create(null), turns: [], order: 0 };

  function phoneWork(deviceId) {
    return work.phones[deviceId] || (work.phones[deviceId] = { running: [], waiting: [] });
  }
  function mayStart(p) {
    var n = p.running.length;
    return n < RUN_PER_DEVICE && work.running < RUN_ALL && (n === 0 || work.running < RUN_ALL - PLACES_KEPT);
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
    if (p && !p.running.length && !p.waiting.length) delete work.phones[deviceId];
  }
  // Runs `run` for the command when it gets a place; resolves when its work
  // has ended, or at once when it is refused or its phone has gone.
  function admit(deviceId, kind, payload, run) {
    return new Promise(function (resolve) {
      var cmd = { deviceId: deviceId, kind: kind, payload: payload, run: run, resolve: resolve, order: ++work.order };
      var p = phoneWork(deviceId);
      if (!p.waiting.length && mayStart(p)) return start(cmd);
      if (p.waiting.length >= WAIT_PER_DEVICE) {
        tooBusy(cmd);
        return forgetIdle(deviceId);
      }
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
    p.running.push(cmd);
    work.running += 1;
    var result;
    try {
      result = Promise.resolve(cmd.run());
    } catch (e) {
      result = Promise.reject(e);
    }
    result.then(null, function (e) { if (!(e && e.gone)) warn(cmd.kind, e); }).then(function () {
      // A command of a phone that has gone gave its place back then.
      if (cmd.given) return;
      p.running.splice(p.running.indexOf(cmd), 1);
      work.running -= 1;
      forgetIdle(cmd.deviceId);
      pump();
      cmd.resolve();
    });
  }
  // Gives the free places to the waiting phones: the one with the fewest
  // under way that may start one more starts its oldest, and goes to the
  // end of the turns.
  function pump() {
    for (;;) {
      var best = -1;
      for (var i = 0; i < work.turns.length; i++) {
        var p = work.phones[work.turns[i]];
        if (!p || !p.waiting.length) {
          work.turns.splice(i--, 1);
          continue;
        }
        if (!mayStart(p)) continue;
        if (best === -1 || p.running.length < work.phones[work.turns[best]].running.length) best = i;
      }
      if (best === -1) return;
      var id = work.turns[best], phone = work.phones[id];
      var cmd = phone.waiting.shift();
      work.waiting -= 1;
      work.turns.splice(best, 1);
      if (phone.waiting.length) work.turns.push(id);
      start(cmd);
    }
  }
  // A phone has gone: its work ends here.
  function dropWork(deviceId) {
    var p = work.phones[deviceId];
    if (!p) return;
    delete work.phones[deviceId];
    var at = work.turns.indexOf(deviceId);
    if (at !== -1) work.turns.splice(at, 1);
    work.waiting -= p.waiting.length;
    p.waiting.forEach(function (cmd) { cmd.resolve(); });
    p.running.forEach(function (cmd) {
      cmd.given = true;
      work.running -= 1;
      cmd.resolve();
    });
    pump();
  }
  // What the phones' commands hold now: {running, waiting} per phone.
  M.work = function () {
    var out = {};
    Object.keys(work.phones).forEach(function (id) {
      out[id] = { running: work.phones[id].running.length, waiting: work.phones[id].waiting.length };
    });
    return out;
  };

  C.whenGone(function (deviceId) {
    dropWork(deviceId);
    dropWaitingRequests(deviceId);
    dropReads(deviceId);
  });

  C.sharedRead = sharedRead;
  C.readShell = readShell;
  C.readShellUnbounded = readShellUnbounded;
  C.slot = slot;
  C.streamSlot = streamSlot;
  C.streamsFull = streamsFull;
  C.admit = admit;
})();
