// The phone companion: what phones share of the desk, shared by party.
// A party is what a phone cannot multiply for free: its network address, as
// the bridge names it (every phone of one address is one party; a phone
// whose address the desk was not told is a party of its own), or the desk
// itself. Reads that ask the same thing share one request (given up when
// every phone that wanted it has gone); the daemon's request slots, the
// event streams' slots and the places of phones' commands are given out
// here, in turns by party and, within a party, by phone, with room kept for
// a party with nothing under way and for the reads every phone needs. Of
// the parties that may go, the one that has waited longest since it last
// started goes first, so a party that keeps coming back never stands
// before one that waits: a party never started (a newcomer) goes at the
// next free place, behind only the newcomers that came to wait before it.
// A phone that has gone gives back at once what it held or waited for.
// Uses: core.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var BUSY = C.BUSY, warn = C.warn, push = C.push, requestId = C.requestId;
  var goneError = C.goneError, partyOf = C.partyOf;

  // The web view keeps six connections to one host. Requests take at most
  // four of them, one per method and route, so a route that stalls holds one
  // and the others go on (a night's POST never waits behind the reads of the
  // jobs); event streams take at most two. The rest wait, up to a point.
  // Of the four, SLOTS_FOR_COMMON_READS is only for the reads every phone
  // needs (COMMON_ROUTES: the jobs, which a status counts too): whatever
  // other requests stall, however many parties hold one each, those go on.
  // Of the other three, SLOTS_KEPT are for a party with no request under
  // way: a party that has one takes another only while that many stay
  // free, so one party's requests that stall never keep another's out. A
  // party with none under way goes at once while one of the three is free
  // (while fewer than three requests of other parties are under way), and
  // else takes the next that frees, before every party that holds one (see
  // serveSlots).
  var REQUEST_SLOTS = 4;
  var SLOTS_FOR_COMMON_READS = 1;
  var COMMON_ROUTES = { 'GET /v1/jobs': true };
  var SLOTS_KEPT = 1;
  var ROUTE_SLOTS = 1;
  var STREAM_SLOTS = 2;
  var WAITING_MAX = 64;
  // Of the waiting requests, at most this many of one phone, so that one
  // phone cannot take every place.
  var WAITING_PER_DEVICE = 16;
  // The work of phones' commands (see `admit`): at most RUN_PER_DEVICE
  // commands of one phone and RUN_PER_PARTY of one party under way, and
  // RUN_ALL places of all parties, of which PLACES_KEPT are for parties with
  // nothing under way; beyond them READ_PLACES more only for the reads
  // every phone needs (COMMON_KINDS). At most WAIT_PER_DEVICE of one phone
  // waiting for a place, and WAIT_ALL of all.
  var RUN_PER_DEVICE = 4;
  var RUN_PER_PARTY = 8;
  var RUN_ALL = 16;
  var PLACES_KEPT = 4;
  var READ_PLACES = 4;
  var COMMON_KINDS = { 'status.read': true, 'jobs.read': true };
  var WAIT_PER_DEVICE = 16;
  var WAIT_ALL = 128;
  // The last turns kept of parties and of phones (see turnBook), each.
  var TURNS_KEPT = 1024;

  M.LIMITS.requests = REQUEST_SLOTS;
  M.LIMITS.requestsForCommonReads = SLOTS_FOR_COMMON_READS;
  M.LIMITS.requestsKept = SLOTS_KEPT;
  M.LIMITS.waiting = WAITING_MAX;
  M.LIMITS.waitingPerDevice = WAITING_PER_DEVICE;
  M.LIMITS.streams = STREAM_SLOTS;
  M.LIMITS.commandsPerDevice = RUN_PER_DEVICE;
  M.LIMITS.commandsPerParty = RUN_PER_PARTY;
  M.LIMITS.commands = RUN_ALL;
  M.LIMITS.commandsKept = PLACES_KEPT;
  M.LIMITS.commandsForCommonReads = READ_PLACES;
  M.LIMITS.commandsWaitingPerDevice = WAIT_PER_DEVICE;
  M.LIMITS.commandsWaiting = WAIT_ALL;
  M.LIMITS.turnsKept = TURNS_KEPT;

  // ----- Turns -----

  // When each party (or phone) last started something, as a number that
  // grows with every start: of two that wait, the one whose last start came
  // first has waited longest; one never seen has none (0), and goes first.
  // At most TURNS_KEPT are kept, the one whose turn came longest ago
  // forgotten first (it then reads as never seen, which changes nothing:
  // it was the longest waiting already).
  function turnBook() { return { at: new Map(), count: 0 }; }
  function lastTurn(book, key) { return book.at.get(key) || 0; }
  function tookTurn(book, key) {
    book.count += 1;
    book.at.delete(key);
    book.at.set(key, book.count);
    if (book.at.size > TURNS_KEPT) book.at.delete(book.at.keys().next().value);
  }
  // Whether `a` ({party, member, held}) goes before `b`: the party that has
  // waited longest since its last turn; within one party, the member
  // holding the fewest, then the one whose turn came longest ago. Of two
  // alike, neither (the one that came first stays first).
  function goesFirst(book, a, b) {
    var pa = lastTurn(book.party, a.party), pb = lastTurn(book.party, b.party);
    if (pa !== pb) return pa < pb;
    if (a.party !== b.party) return false;
    if (a.held !== b.held) return a.held < b.held;
    return lastTurn(book.member, a.member) < lastTurn(book.member, b.member);
  }

  // ----- Reads shared by phones -----

  // Reads that ask the same thing (a shell command without arguments, a GET
  // of one daemon path) share one request: a read asked while one is under
  // way takes its answer, and a read that must see what a write has just
  // done (`fresh`) takes the next one, which starts when the one under way
  // has ended and serves every such read asked meanwhile. So at most one
  // request of each is under way, however many phones ask; answers are
  // shared as they are, and nobody changes them. Each read knows the phones
  // that wait for it (`device`; null: the desk itself), in the order they
  // came (`order`): a read that waits for a request slot waits in the line
  // of each of them, and goes as soon as any one of them may (see `slot`).
  // Once every one of them has gone, a read that has not started is dropped
  // and one under way is given up (`start` is handed the read, and may set
  // its `cancel`).
  var sharing = Object.create(null);  // key -> {running, next}: reads
  function sharedRead(key, start, fresh, device) {
    var s = sharing[key] || (sharing[key] = { running: null, next: null });
    var r, joined = false;
    if (!s.running) r = newRead(start);
    else if (!fresh) r = s.running;
    else r = s.next || (s.next = newRead(start));
    if (device == null) {
      if (!r.desk) r.order.push(null);
      r.desk = true;
    } else if (!r.devices[device]) {
      r.devices[device] = true;
      r.order.push(device);
      joined = r === s.running;
    }
    if (!s.running) launch(key, s, r);
    // A phone that joins a read waiting for a slot brings its own turn.
    else if (joined) serveSlots();
    return r.promise;
  }
  function newRead(start) {
    var r = { start: start, devices: Object.create(null), desk: false, order: [], cancel: null };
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
        r.order.splice(r.order.indexOf(deviceId), 1);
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
  // route (the key "GET /v1/jobs"), SLOTS_FOR_COMMON_READS of them only for
  // COMMON_ROUTES, and of the rest SLOTS_KEPT for a party that holds none of
  // them. As slots free up they go, of the waiting requests that may take
  // one, to the one whose party has waited longest since it last took a
  // slot (within a party: whose phone holds the fewest, then whose phone's
  // turn came longest ago; then the oldest request): so parties take turns,
  // a phone within its party its own turn, and a party that has never taken
  // a slot takes the next that frees. A read shared by phones waits in the
  // line of each phone that wants it (see sharedRead), and takes its slot in
  // the name of the one of them whose turn it is.
  var slots = { busy: 0, others: 0, keys: {}, held: {}, heldByDevice: {}, waiting: [],
    turns: { party: turnBook(), member: turnBook() } };

  function deviceKey(device) { return device == null ? '' : 'phone ' + device; }
  function heldBy(party) { return slots.held[party] || 0; }
  function heldByDevice(device) { return slots.heldByDevice[deviceKey(device)] || 0; }
  function mayTake(key, party) {
    if (slots.busy >= REQUEST_SLOTS || (slots.keys[key] || 0) >= ROUTE_SLOTS) return false;
    if (COMMON_ROUTES[key]) return true;
    var room = REQUEST_SLOTS - SLOTS_FOR_COMMON_READS;
    if (slots.others >= room) return false;
    return heldBy(party) === 0 || slots.others < room - SLOTS_KEPT;
  }
  // Whose name a waiting request would take a slot in now: {device, party}
  // of the one of its phones whose turn it is, of those that may take one,
  // or null.
  function claimant(w) {
    var list = w.read ? w.read.order : [w.device], best = null;
    for (var i = 0; i < list.length; i++) {
      var party = partyOf(list[i]);
      if (!mayTake(w.key, party)) continue;
      var c = { device: list[i], party: party };
      if (!best || before(c, best)) best = c;
    }
    return best;
  }
  // The slots that count against a party are the others' (the common reads'
  // own slot is no one's share).
  function takeSlot(key, who) {
    var counted = !COMMON_ROUTES[key], dk = deviceKey(who.device), party = who.party;
    slots.busy += 1;
    slots.keys[key] = (slots.keys[key] || 0) + 1;
    if (counted) {
      slots.others += 1;
      slots.held[party] = heldBy(party) + 1;
      slots.heldByDevice[dk] = (slots.heldByDevice[dk] || 0) + 1;
      tookTurn(slots.turns.party, party);
      tookTurn(slots.turns.member, dk);
    }
    var released = false;
    return function release() {
      if (released) return;
      released = true;
      slots.busy -= 1;
      if (--slots.keys[key] <= 0) delete slots.keys[key];
      if (counted) {
        slots.others -= 1;
        if (--slots.held[party] <= 0) delete slots.held[party];
        if (--slots.heldByDevice[dk] <= 0) delete slots.heldByDevice[dk];
      }
      serveSlots();
    };
  }
  function before(a, b) {
    return goesFirst(slots.turns, { party: a.party, member: deviceKey(a.device), held: heldByDevice(a.device) },
      { party: b.party, member: deviceKey(b.device), held: heldByDevice(b.device) });
  }
  function serveSlots() {
    for (;;) {
      var best = -1, who = null;
      for (var i = 0; i < slots.waiting.length; i++) {
        var c = claimant(slots.waiting[i]);
        if (c && (best === -1 || before(c, who))) {
          best = i;
          who = c;
        }
      }
      if (best === -1) return;
      var next = slots.waiting.splice(best, 1)[0];
      next.resolve(takeSlot(next.key, who));
    }
  }

  function waitingOf(device) {
    var n = 0;
    for (var i = 0; i < slots.waiting.length; i++) if (slots.waiting[i].device === device) n++;
    return n;
  }

  // A slot for one request of `device` (the phone it is for; null: the
  // desk's own), or of a shared read (`read`, which `device` started):
  // {promise (of its release), cancel(err)}.
  function slot(key, device, read) {
    var entry = { key: key, device: device == null ? null : device, read: read || null, granted: false };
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
  // A phone has gone: its own requests that wait for a slot are never sent
  // (a shared read waits on for the phones still wanting it: see dropReads).
  function dropWaitingRequests(deviceId) {
    slots.waiting.filter(function (w) { return w.device === deviceId && !w.read; }).forEach(function (w) {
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
  // RUN_PER_DEVICE of one phone and RUN_PER_PARTY of one party are under way
  // at once, in RUN_ALL places of all parties, PLACES_KEPT of them for
  // parties with nothing under way; the reads every phone needs
  // (COMMON_KINDS) also have READ_PLACES of their own, which no other kind
  // takes, so that however many parties hold a place each, a phone still
  // has its status and its jobs. The others wait, in order for each phone,
  // and as places free up they go, of the waiting parties that may start
  // one, to the one that has waited longest since it last started a command
  // (a party never started goes first, of two such the one that came to wait
  // first), and within it to its phone with the fewest under way (of two
  // alike, the one whose turn came longest ago), so
  // that one party's backlog, or its coming back, never stands before
  // another's command, nor one phone's before another's of its party. At
  // most WAIT_PER_DEVICE of one phone wait, and WAIT_ALL of all: a
  // command past that does nothing, and the phone is told that the desk is
  // too busy ("desk_busy", as the bridge says it). When every waiting place
  // is taken, a party that waits with fewer than the party waiting with the
  // most still gets one: that party's phone waiting with the most gives up
  // its newest command, and is told the same. A phone that has gone gives up
  // its work at once: its waiting commands are dropped, and those under way
  // give back their places (what they still do sends nothing for it).
  // `turns`: the phones that wait, in the order they came to wait.
  var work = { running: 0, reads: 0, waiting: 0, phones: Object.create(null), parties: Object.create(null), turns: [], order: 0,
    book: { party: turnBook(), member: turnBook() } };

  function phoneWork(deviceId) {
    return work.phones[deviceId] || (work.phones[deviceId] = { running: [], waiting: [] });
  }
  function inParty(party) { return work.parties[party] || 0; }
  // The place a command would take now ('read' or 'any'), or null.
  function placeFor(cmd) {
    var p = work.phones[cmd.deviceId], n = inParty(cmd.party);
    if ((p ? p.running.length : 0) >= RUN_PER_DEVICE || n >= RUN_PER_PARTY) return null;
    if (COMMON_KINDS[cmd.kind] && work.reads < READ_PLACES) return 'read';
    if (work.running < RUN_ALL && (n === 0 || work.running < RUN_ALL - PLACES_KEPT)) return 'any';
    return null;
  }
  function tooBusy(cmd) {
    cmd.resolve(push(cmd.deviceId, { type: 'error', kind: cmd.kind, reason: 'desk_busy', request_id: requestId(cmd.payload) })
      .then(function () {}));
  }
  // The waiting commands of each party.
  function waitingByParty() {
    var out = Object.create(null);
    Object.keys(work.phones).forEach(function (id) {
      work.phones[id].waiting.forEach(function (cmd) { out[cmd.party] = (out[cmd.party] || 0) + 1; });
    });
    return out;
  }
  // The id of the phone, of the party that waits with the most commands,
  // that waits with the most (of two alike, the one whose newest came
  // last), or null.
  function mostWaiting(byParty) {
    var best = null;
    work.turns.forEach(function (id) {
      var p = work.phones[id], b = best && work.phones[best];
      if (!p || !p.waiting.length) return;
      var party = p.waiting[0].party, bParty = b && b.waiting[0].party;
      if (!b || byParty[party] > byParty[bParty] ||
          (byParty[party] === byParty[bParty] && (p.waiting.length > b.waiting.length ||
          (p.waiting.length === b.waiting.length && p.waiting[p.waiting.length - 1].order > b.waiting[b.waiting.length - 1].order)))) {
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
      var cmd = { deviceId: deviceId, party: partyOf(deviceId), kind: kind, payload: payload, run: run, resolve: resolve,
        order: ++work.order };
      var p = phoneWork(deviceId);
      if (!p.waiting.length) {
        var place = placeFor(cmd);
        if (place) return start(cmd, place);
      }
      if (p.waiting.length >= WAIT_PER_DEVICE) {
        tooBusy(cmd);
        return forgetIdle(deviceId);
      }
      if (work.waiting >= WAIT_ALL) {
        var byParty = waitingByParty();
        var most = mostWaiting(byParty);
        if (most == null || byParty[work.phones[most].waiting[0].party] <= (byParty[cmd.party] || 0) + 1) {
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
  function start(cmd, place) {
    var p = phoneWork(cmd.deviceId);
    p.running.push(cmd);
    cmd.place = place;
    if (place === 'read') work.reads += 1;
    else work.running += 1;
    work.parties[cmd.party] = inParty(cmd.party) + 1;
    tookTurn(work.book.party, cmd.party);
    tookTurn(work.book.member, cmd.deviceId);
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
      givePlace(cmd);
      forgetIdle(cmd.deviceId);
      pump();
      cmd.resolve();
    });
  }
  function givePlace(cmd) {
    if (cmd.place === 'read') work.reads -= 1;
    else work.running -= 1;
    if (--work.parties[cmd.party] <= 0) delete work.parties[cmd.party];
  }
  // Gives the free places to the waiting phones: of those whose oldest
  // command may start, the one of the party that has waited longest since
  // it last started (within a party: the phone with the fewest under way,
  // then the one whose turn came longest ago) starts it.
  function pump() {
    for (;;) {
      var best = -1, bestPlace = null, bestWho = null;
      for (var i = 0; i < work.turns.length; i++) {
        var p = work.phones[work.turns[i]];
        if (!p || !p.waiting.length) {
          work.turns.splice(i--, 1);
          continue;
        }
        var place = placeFor(p.waiting[0]);
        if (!place) continue;
        var who = { party: p.waiting[0].party, member: work.turns[i], held: p.running.length };
        if (best === -1 || goesFirst(work.book, who, bestWho)) {
          best = i;
          bestPlace = place;
          bestWho = who;
        }
      }
      if (best === -1) return;
      var id = work.turns[best], phone = work.phones[id];
      var cmd = phone.waiting.shift();
      work.waiting -= 1;
      work.turns.splice(best, 1);
      if (phone.waiting.length) work.turns.push(id);
      start(cmd, bestPlace);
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
      givePlace(cmd);
      cmd.resolve();
    });
    pump();
  }
  // How many parties and phones the desk keeps the last turn of, for the
  // places of commands and for the request slots.
  M.turnsKept = function () {
    return { places: { parties: work.book.party.at.size, phones: work.book.member.at.size },
      slots: { parties: slots.turns.party.at.size, phones: slots.turns.member.at.size } };
  };
  // What the request slots hold now: {held: slots held per party (the
  // common reads' own aside), waiting: the key of each waiting request, in
  // the order they came}.
  M.requestSlots = function () {
    var held = {};
    Object.keys(slots.held).forEach(function (party) { held[party] = slots.held[party]; });
    return { held: held, waiting: slots.waiting.map(function (w) { return w.key; }) };
  };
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
