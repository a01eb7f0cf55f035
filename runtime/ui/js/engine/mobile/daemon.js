// The phone companion: the client of the daemon's HTTP API. The routes it
// assumes, the paths made of a phone's values, one request under its
// deadlines and within its slot, an answer read up to its size bound and
// parsed within its depth bound, and the texts that say what went wrong.
// Nothing is sent for a phone that has gone.
// Uses: core.js, shares.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var REASON_MAX = C.REASON_MAX;
  var errorText = C.errorText, quietly = C.quietly, deadline = C.deadline, seconds = C.seconds, here = C.here;
  var goneError = C.goneError, sharedRead = C.sharedRead, readShellUnbounded = C.readShellUnbounded, slot = C.slot;

  // A path segment from the phone: an id (the daemon's own: a job, an
  // attempt, a lane, a library entry) of at most ID_MAX characters, or a
  // file's name as the daemon listed it, of at most FILE_NAME_MAX, the most
  // the phone page asks for a file by (so up to 589,824 bytes once encoded:
  // nine for a character of three UTF-8 bytes).
  var ID_MAX = 256;
  var FILE_NAME_MAX = 65536;
  // The most of one JSON answer of the daemon that is read, and how deep
  // its arrays and objects may nest.
  var ANSWER_LIMIT = 8 * 1048576;
  var DEPTH_LIMIT = 64;
  // A deadline whose timer runs this late passed while the page's thread
  // was held by its own work: the desk was busy, whatever the daemon did.
  var LATE_MS = 1000;

  M.LIMITS.answerBytes = ANSWER_LIMIT;
  M.LIMITS.depth = DEPTH_LIMIT;
  M.LIMITS.id = ID_MAX;
  M.LIMITS.fileName = FILE_NAME_MAX;

  var ANSWER_TOO_LARGE = 'The daemon\'s answer is over 8 MB.';
  var NOT_JSON = 'The daemon\'s answer is not JSON.';
  var EMPTY_ANSWER = 'The daemon\'s answer is empty.';
  var TOO_DEEP = 'The daemon\'s answer is nested too deeply.';
  var CUT_SHORT = 'The daemon\'s answer was cut short.';
  function noHead(ms) { return 'The daemon did not answer within ' + seconds(ms) + ' s.'; }
  function stalled(ms) { return 'The daemon\'s answer stalled for ' + seconds(ms) + ' s.'; }
  function tooLong(ms) { return 'The daemon\'s answer took longer than ' + seconds(ms) + ' s.'; }
  function refusedUnread(status, e) {
    return 'The daemon refused this (HTTP ' + status + '), and its reason could not be read: ' + errorText(e);
  }
  function deskBusy(ms) { return 'The desk was too busy to get the daemon\'s answer within ' + seconds(ms) + ' s. Try again.'; }
  // The web engine's own text for a request that got no answer ("Load
  // failed", "Failed to fetch") names no one: this names the daemon's address.
  function notAnswering() {
    var at = M.config.daemonBase;
    try { at = new URL(at).host; } catch (e) { /* the setting as it is */ }
    var err = new Error('The daemon does not answer at ' + at + '.');
    err.unanswered = true;
    return err;
  }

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

  // The daemon's token, from the shell; its reader's own deadlines bound
  // the wait (see `request`).
  function token() {
    return readShellUnbounded('rt_proxy_auth_token').then(function (t) { return String(t == null ? '' : t); });
  }

  // ----- Connections to the daemon -----

  // When the desk last ended an event stream for sending more than it
  // takes. The web engine goes on reading such a stream for seconds after
  // it is ended, and holds the page's other requests to the daemon
  // meanwhile: a request without an answer then waited in the desk.
  var floodedAt = -Infinity;
  var FLOOD_AFTERMATH_MS = 15000;
  // The desk has just ended an event stream for sending more than it takes
  // (streams.js).
  function flooded() { floodedAt = Date.now(); }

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
  // acted on it. A failure after a head whose status is not 2xx has
  // `refused` set to that status: the daemon refused, whatever became of
  // the body. Nothing is sent once `device` has gone; a shared read (`read`,
  // see sharedRead) may be given up by its `cancel`.
  function request(method, at, body, limit, tooBig, device, read) {
    var total = deadline('total'), head = deadline('head'), progress = deadline('progress');
    var ctl = new AbortController(), failure = null, gotHead = false, release = null, step = null, sent = false, sentAt = 0;
    var answered = null, fail = null;
    var wait = slot(method + ' ' + at.route, device, read);
    // Rejects as soon as the request fails, whatever it waits for (the
    // shell's token included).
    var failed = new Promise(function (resolve, reject) {
      fail = function (err) {
        if (failure) return;
        failure = err;
        wait.cancel(err);
        ctl.abort();
        reject(err);
      };
    });
    quietly(failed);
    if (read) read.cancel = fail;
    // Someone still waits for it: a shared read's phones (or the desk), else
    // the phone it is for.
    function stillThere() {
      var wanted = read ? read.desk || Object.keys(read.devices).some(here) : device == null || here(device);
      if (!wanted) fail(goneError());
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
      stillThere();
      if (failure) throw failure;
      arm(head, noHead);
      return Promise.race([token(), failed]);
    }).then(function (t) {
      stillThere();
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
      answered = res;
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
      var err = sent ? wasSent(failure || e) : failure || e;
      if (answered && !answered.ok && err instanceof Error) err.refused = answered.status;
      throw err;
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
  // "http {status}", with `status` set; a refusal whose body could not be
  // read says so, with `status` set too), a deadline's text or the fetch
  // failure (`sent` as request() sets it).
  // A GET is shared with every phone reading the same path (`fresh` as
  // sharedRead takes it), waits for its slot in the line of each of them and
  // counts against the party of the first that may take one; it is given up
  // when every phone that waits for it has gone.
  function daemon(method, at, body, device, fresh) {
    if (method === 'GET') {
      return sharedRead('GET ' + at.path, function (read) { return daemonOnce(method, at, body, device, read); }, fresh, device);
    }
    return daemonOnce(method, at, body, device);
  }
  function daemonOnce(method, at, body, device, read) {
    var tooBig = function () { return new Error(ANSWER_TOO_LARGE); };
    return request(method, at, body, ANSWER_LIMIT, tooBig, device, read).then(null, function (e) {
      if (!e || e.refused == null) throw e;
      var err = new Error(refusedUnread(e.refused, e));
      err.status = e.refused;
      err.sent = true;
      throw err;
    }).then(function (r) {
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

  C.FILE_NAME_MAX = FILE_NAME_MAX;
  C.where = where;
  C.token = token;
  C.flooded = flooded;
  C.request = request;
  C.wasSent = wasSent;
  C.parseJson = parseJson;
  C.isObject = isObject;
  C.isId = isId;
  C.daemon = daemon;
})();
