// The phone companion: what a phone reads of a night's content: its
// attempts and files, the library, a lane's output, and a file's bytes
// within the size bound.
// Uses: core.js, shares.js, daemon.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var lacks = C.lacks, sharedRead = C.sharedRead;
  var FILE_NAME_MAX = C.FILE_NAME_MAX, where = C.where, request = C.request, daemon = C.daemon, isObject = C.isObject;

  // Files larger than this are not sent to a phone (MB as the phone page
  // counts it: 1,048,576 bytes).
  var FILE_LIMIT = 16 * 1048576;
  // A request for a file longer than this (the request line's limit of
  // many servers) that the daemon drops unanswered may have been too long
  // for it.
  var LONG_REQUEST = 8192;

  M.LIMITS.fileBytes = FILE_LIMIT;

  // The texts a phone is told (one place for each).
  var FILE_TOO_LARGE = 'This file is over 16 MB. Open it on the desk.';
  var FILE_GONE = 'This file is no longer available.';
  var NAME_TOO_LONG = 'This file\u2019s name is too long for the desk to ask the daemon for it (over 65,536 characters).';
  var BAD_NAME = 'invalid file name';
  // A request for a file by its name that the daemon refused as too long,
  // or dropped unanswered when it was long.
  function nameRefused(name, status) {
    return 'The daemon refused to be asked for this file: its name, of ' + count(name.length) +
      ' characters, is too long for it (HTTP ' + status + ').';
  }
  function nameDropped(name) {
    return 'The daemon closed the connection when asked for this file: its name, of ' + count(name.length) +
      ' characters, may be too long for it.';
  }
  function count(n) { return n.toLocaleString('en-US'); }
  // What a phone is told in place of an answer that cannot reach it in time
  // (its stand-in, which the bridge writes in its place when the phone takes
  // the answer too slowly): a file's with its size, as the phone page counts
  // MB.
  function tooSlow(kind, result) {
    if (kind === 'content.file' && result && typeof result.bytes === 'number') {
      return 'This file, of ' + (result.bytes / 1048576).toFixed(1) + ' MB, cannot reach this phone in time: ' +
        'its link to the desk is too slow for it. Open it on the desk.';
    }
    return 'This answer cannot reach this phone in time: its link to the desk is too slow for it. Open it on the desk.';
  }

  // ----- Content -----

  function fileRow(f, extra) {
    return {
      name: f.name, bytes: f.bytes, seq: extra.seq != null ? extra.seq : f.seq != null ? f.seq : null,
      lane: extra.lane != null ? extra.lane : f.lane != null ? f.lane : null, kind: f.kind || 'text',
      id: f.id != null ? f.id : null, job_id: extra.job_id != null ? extra.job_id : f.job_id != null ? f.job_id : null
    };
  }
  function objects(list) { return list.filter(isObject); }

  function contentList(payload, deviceId) {
    var id = payload.id;
    if (id == null || id === '') {
      return daemon('GET', { route: '/v1/library', path: '/v1/library' }, undefined, deviceId).then(function (r) {
        if (!isObject(r) || !Array.isArray(r.items)) throw new Error(lacks('its library list'));
        return { files: objects(r.items).map(function (f) { return fileRow(f, {}); }), attempts: [] };
      });
    }
    var at = where('/v1/jobs/{id}/attempts', { id: id });
    if (!at) return Promise.reject(new Error('invalid job id'));
    return daemon('GET', at, undefined, deviceId).then(function (r) {
      if (!isObject(r) || !Array.isArray(r.attempts)) throw new Error(lacks('its list of attempts'));
      var attempts = objects(r.attempts);
      var files = [];
      attempts.forEach(function (a) {
        objects(Array.isArray(a.artifacts) ? a.artifacts : []).forEach(function (f) {
          files.push(fileRow(f, { seq: a.seq, lane: a.lane, job_id: id }));
        });
      });
      return {
        files: files,
        attempts: attempts.map(function (a) { return { seq: a.seq, lane: a.lane, tokens: a.tokens, job_id: id }; })
      };
    });
  }

  function attemptAt(payload) {
    return where('/v1/jobs/{id}/attempts/{seq}', { id: payload.id, seq: payload.seq });
  }
  function readAttempt(at, deviceId) {
    return daemon('GET', at, undefined, deviceId).then(function (a) {
      if (!isObject(a)) throw new Error(lacks('an attempt'));
      return a;
    });
  }

  function contentAttempt(payload, deviceId) {
    var at = attemptAt(payload);
    if (!at) return Promise.reject(new Error('invalid attempt'));
    return readAttempt(at, deviceId).then(function (a) {
      return {
        artifacts: objects(Array.isArray(a.artifacts) ? a.artifacts : []).map(function (f) {
          return fileRow(f, { seq: a.seq, lane: a.lane, job_id: payload.id });
        }),
        lane: a.lane, model: a.model, tokens: a.tokens, text: a.text
      };
    });
  }

  function encode(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(out);
  }
  // One read shared by many phones is encoded once: each of them is sent
  // the same text, which goes with the bytes it was made from.
  var encoded = new WeakMap();
  function base64(bytes) {
    var text = encoded.get(bytes);
    if (text === undefined) {
      text = encode(bytes);
      encoded.set(bytes, text);
    }
    return text;
  }

  var gone = function () { return new Error(FILE_GONE); };
  var tooLarge = function () { return new Error(FILE_TOO_LARGE); };

  // The file's row first: its size decides before any byte of the body is
  // asked for. The body's own length is checked again as it arrives.
  function contentFile(payload, deviceId) {
    var rowP, fileAt;
    if (payload.library_id != null) {
      var lib = where('/v1/library/{id}', { id: payload.library_id });
      if (!lib) return Promise.reject(gone());
      rowP = daemon('GET', lib, undefined, deviceId).then(function (row) {
        if (!isObject(row)) throw new Error(lacks('a library entry'));
        return row;
      });
      fileAt = where('/v1/library/{id}/file', { id: payload.library_id });
    } else {
      var at = attemptAt(payload);
      if (!at) return Promise.reject(gone());
      // The name goes to the daemon whole, as the daemon listed it.
      if (typeof payload.name === 'string' && payload.name.length > FILE_NAME_MAX) return Promise.reject(new Error(NAME_TOO_LONG));
      fileAt = where('/v1/jobs/{id}/attempts/{seq}/artifacts/{name}', { id: payload.id, seq: payload.seq, name: payload.name });
      if (!fileAt) return Promise.reject(new Error(BAD_NAME));
      rowP = readAttempt(at, deviceId).then(function (a) {
        var list = Array.isArray(a.artifacts) ? a.artifacts : [];
        for (var i = 0; i < list.length; i++) if (isObject(list[i]) && list[i].name === payload.name) return list[i];
        return null;
      });
    }
    return rowP.then(null, function (e) {
      if (e && e.status === 404) throw gone();
      throw e;
    }).then(function (row) {
      if (!row) throw gone();
      if (typeof row.bytes === 'number' && row.bytes > FILE_LIMIT) throw tooLarge();
      var byName = payload.library_id == null;
      // The phone's own read, shared with the phones that ask the same file:
      // it counts against their party, and is given up when they have gone.
      return sharedRead('file ' + fileAt.path, function (read) {
        return request('GET', fileAt, undefined, FILE_LIMIT, tooLarge, deviceId, read);
      }, false, deviceId).then(function (r) {
        if (r.res.status === 404) throw gone();
        if (byName && (r.res.status === 414 || r.res.status === 431)) throw new Error(nameRefused(payload.name, r.res.status));
        if (!r.res.ok) throw new Error('http ' + r.res.status);
        return {
          base64: base64(r.bytes),
          mime: typeof row.mime === 'string' ? row.mime : 'application/octet-stream',
          bytes: r.bytes.length
        };
      }, function (e) {
        // A daemon that takes the row but drops a long request for the
        // file unanswered (a refusal without its CORS headers reads the
        // same) may not take a request line that long.
        if (byName && e && e.unanswered && fileAt.path.length > LONG_REQUEST) throw new Error(nameDropped(payload.name));
        throw e;
      });
    });
  }

  function contentLane(payload, deviceId) {
    var at = where('/v1/jobs/{id}/lanes/{lane}/output', { id: payload.id, lane: payload.lane });
    if (!at) return Promise.reject(new Error('invalid lane'));
    return daemon('GET', at, undefined, deviceId).then(function (o) {
      if (!isObject(o)) throw new Error(lacks('a lane\'s output'));
      return { generating: o.generating, wedged: o.wedged, chars: o.chars, truncated: o.truncated, text: o.text };
    });
  }

  var CONTENT = {
    'content.list': contentList, 'content.attempt': contentAttempt,
    'content.file': contentFile, 'content.lane': contentLane
  };

  C.CONTENT = CONTENT;
  C.tooSlow = tooSlow;
})();
