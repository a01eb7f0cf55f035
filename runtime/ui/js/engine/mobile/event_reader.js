// The phone companion: the reader of a live night's event stream from the
// daemon (text/event-stream), within its bounds: the size of an event, what
// waits unread, what comes in a second; and the place in the log that an
// event's id gives.
// Uses: core.js, daemon.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var quietly = C.quietly, parseJson = C.parseJson;

  // The live field's event stream: one event's data at most EVENT_LIMIT
  // bytes. A stream is ended (and opened again later from its place, as
  // after any failure: streams.js) when more waits for the desk than it
  // takes: more
  // than BACKLOG_BYTES found waiting without once catching up, or data that
  // waits over WAIT_MS for the page's thread (the web engine holds what
  // waits, without bound, and spends the page's thread on taking it in);
  // or when the desk reads more than FLOOD_BYTES in a second.
  // The reader takes at most SLICE_BYTES at a time, so the page's other
  // work goes on between.
  var EVENT_LIMIT = 1048576;
  // (More than the largest event with its fields: a stream opened again
  // always takes its first event whole before it can be ended so.)
  var BACKLOG_BYTES = 2 * 1048576;
  var WAIT_MS = 500;
  var FLOOD_BYTES = 4 * 1048576;
  var SLICE_BYTES = 65536;
  // The reader's two times: FLOOD_BYTES are counted over a second, and data
  // may wait WAIT_MS for the page's thread, unless `M.config.floodWindowMs`
  // and `M.config.behindMs` say otherwise (tests of the byte bounds, which a
  // loaded machine's slower reading must not turn into a flood or a reader
  // that is behind).
  function setting(name, otherwise) {
    var v = M.config[name];
    return typeof v === 'number' && v > 0 ? v : otherwise;
  }
  function floodWindow() { return setting('floodWindowMs', 1000); }
  function behindLimit() { return setting('behindMs', WAIT_MS); }
  // An id of the event stream is the event's place in the log: a whole
  // number, in decimal, of at most 15 digits (exact as a double).
  var PLACE = /^[0-9]{1,15}$/;

  M.LIMITS.eventBytes = EVENT_LIMIT;
  M.LIMITS.floodBytes = FLOOD_BYTES;
  M.LIMITS.backlogBytes = BACKLOG_BYTES;
  M.LIMITS.waitMs = WAIT_MS;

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
        if (Date.now() - readyAt > behindLimit()) behind = true;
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
          if (now - windowAt >= floodWindow()) {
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

  C.EVENT_LIMIT = EVENT_LIMIT;
  C.FLOOD_BYTES = FLOOD_BYTES;
  C.readEvents = readEvents;
  C.placeAfterId = placeAfterId;
})();
