// Checks run by the window probe. Each result is one console line
// "PROBE <name> ok" or "PROBE <name> FAIL <detail>"; the test reads them.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  // Flows, one per start of the probe: every check in one page load
  // ("main", which ends by closing the window), the page loads of
  // "?flow=reload" (about:blank, then a reload), which end the application,
  // and "?flow=navigations", the foreign navigations alone.
  var flow = new URLSearchParams(location.search).get('flow') || 'main';
  var phase = sessionStorage.getItem('probe-phase') || flow;

  // A hostile script of the page bends the built-ins before the first call:
  // whatever the bridge hands them is recorded here.
  var captured = [];
  var real = {
    stringify: JSON.stringify,
    dispatch: EventTarget.prototype.dispatchEvent,
    CustomEvent: window.CustomEvent
  };
  var pageHandler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brisel;
  function tamper() {
    JSON.stringify = function (v) {
      captured.push(v);
      return real.stringify.apply(JSON, arguments);
    };
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true, writable: true,
      value: function () { captured.push(this); return this; }
    });
    if (pageHandler) {
      var realPost = pageHandler.postMessage;
      pageHandler.postMessage = function (m) { captured.push(m); return realPost.apply(pageHandler, arguments); };
    }
    EventTarget.prototype.dispatchEvent = function (e) {
      try { captured.push(e.detail); } catch (_) { /* not a custom event */ }
      return real.dispatch.apply(this, arguments);
    };
    window.CustomEvent = function (type, init) {
      captured.push(init && init.detail);
      return new real.CustomEvent(type, init);
    };
  }
  function untamper() {
    JSON.stringify = real.stringify;
    delete Object.prototype.toJSON;
    EventTarget.prototype.dispatchEvent = real.dispatch;
    window.CustomEvent = real.CustomEvent;
  }
  // Anything captured that could be a key: a `key` member, or 32 hex digits.
  function keyCandidates() {
    var found = {};
    captured.forEach(function (v) {
      var text;
      try { text = typeof v === 'string' ? v : JSON.stringify(v); } catch (_) { text = ''; }
      try { if (v && typeof v.key === 'string') found[v.key] = true; } catch (_) { /* opaque */ }
      (String(text).match(/[0-9a-f]{32}/g) || []).forEach(function (k) { found[k] = true; });
    });
    return Object.keys(found);
  }
  if (phase === 'main') tamper();

  function out(name, ok, detail) {
    var text = '';
    try {
      text = detail === undefined ? '' : String(JSON.stringify(detail)).slice(0, 2000);
    } catch (err) {
      text = '(not shown: ' + err + ')';
    }
    console.log('PROBE ' + name + (ok ? ' ok' : ' FAIL ' + text));
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function expectReject(p) {
    return p.then(function (v) { return { resolved: v }; }, function (e) { return { rejected: e }; });
  }

  function frame(src, sandbox) {
    var f = document.createElement('iframe');
    if (sandbox) f.sandbox = sandbox;
    f.src = src;
    document.body.appendChild(f);
    return f;
  }
  function message(name, ms) {
    var got = new Promise(function (resolve) {
      window.addEventListener('message', function (m) { if (m.data && m.data[name] !== undefined) resolve(m.data[name]); });
    });
    return Promise.race([got, sleep(ms).then(function () { return null; })]);
  }

  async function run() {
    out('bridge_present', !!(B && B.core && B.core.invoke && B.event && B.event.listen));

    // The first call runs with the built-ins bent; it still works, and
    // nothing the page could see holds the key.
    var first = await B.core.invoke('echo', { value: 'after tampering' });
    untamper();
    var candidates = keyCandidates();
    out('key_not_exposed', first === 'after tampering' && candidates.length === 0 && !pageHandler,
        { first: first, candidates: candidates, pageHandler: !!pageHandler });

    var v = await B.core.invoke('echo', { value: { a: [1, 'x', null], 'é': true } });
    out('sync_answer', JSON.stringify(v) === JSON.stringify({ a: [1, 'x', null], 'é': true }), v);

    var r = await expectReject(B.core.invoke('fail', { message: 'bad_thing: it broke' }));
    out('plain_string_error', r.rejected === 'bad_thing: it broke', r);

    r = await expectReject(B.core.invoke('no_such_command', {}));
    out('unknown_command', r.rejected === 'Command no_such_command not found', r);

    r = await expectReject(B.core.invoke('throws', {}));
    out('throwing_body_answers', typeof r.rejected === 'string' && r.rejected.indexOf('boom') >= 0, r);

    r = await expectReject(B.core.invoke('plugin:nothing|here', {}));
    // A framework command outside the access table (this probe has none).
    out('unknown_plugin_command', typeof r.rejected === 'string' && r.rejected.indexOf('not allowed') >= 0, r);

    r = await expectReject(B.core.invoke('drops', {}));
    out('dropped_answer_rejects', typeof r.rejected === 'string', r);

    // Assets come from the application's table; a name not in it falls
    // back to the start page.
    var found = await fetch('frame.html');
    var missing = await fetch('no-such-file.js');
    out('asset_table', found.status === 200 && /sub-frame/.test(await found.text()) && missing.status === 200 &&
        /brisel window probe/.test(await missing.text()), [found.status, missing.status]);

    // Two async commands: the slower one started first finishes last, and a
    // long body holds up neither a short one nor a sync one.
    var order = [];
    var slow = B.core.invoke('sleep', { ms: 1500, tag: 'slow' }).then(function (t) { order.push(t); });
    var fast = B.core.invoke('sleep', { ms: 10, tag: 'fast' }).then(function (t) { order.push(t); });
    var t0 = Date.now();
    await fast;
    var syncDuring = await B.core.invoke('echo', { value: 'during' });
    out('async_not_starved', order.join() === 'fast' && syncDuring === 'during' && Date.now() - t0 < 1400,
        { order: order, ms: Date.now() - t0 });
    await slow;
    out('async_either_order', order.join() === 'fast,slow', order);

    // Many async commands in flight at once, each answered with its own value.
    var many = [];
    for (var i = 0; i < 200; i++) many.push(B.core.invoke('sleep', { ms: 5, tag: 'n' + i }));
    var all = await Promise.all(many);
    out('many_in_flight', all.every(function (t, j) { return t === 'n' + j; }), all.slice(0, 3));

    // Calls made together travel as one batch; each still gets its own
    // answer or error, and a channel's messages still come before its answer.
    var bch = new B.core.Channel();
    var bgot = [];
    bch.onmessage = function (m) { bgot.push(m.i); };
    var together = await Promise.all([
      B.core.invoke('echo', { value: { n: 1 } }),
      expectReject(B.core.invoke('fail', { message: 'batched failure' })),
      expectReject(B.core.invoke('no_such_command', {})),
      B.core.invoke('stream', { count: 300, onChunk: bch }).then(function (a) { return [a, bgot.length]; }),
      B.core.invoke('sleep', { ms: 5, tag: 'batched' })
    ]);
    out('batch_answers', together[0].n === 1 && together[1].rejected === 'batched failure' &&
        together[2].rejected === 'Command no_such_command not found' &&
        together[3][0] === 'done' && together[3][1] === 300 && together[4] === 'batched', together);

    // A channel's messages all arrive, in order, before the answer.
    var ch = new B.core.Channel();
    var got = [];
    ch.onmessage = function (m) { got.push(m); };
    var n = 5000;
    var answer = await B.core.invoke('stream', { count: n, onChunk: ch });
    var inOrder = got.length === n && got.every(function (m, j) { return m.i === j; });
    out('channel_before_answer', answer === 'done' && inOrder, { answer: answer, got: got.length });

    // An event emitted from a worker thread reaches the page.
    var evt = new Promise(function (resolve) {
      B.event.listen('probe://worker', function (e) { resolve(e); });
    });
    await B.core.invoke('emit_from_worker', { value: 'hello' });
    var e = await Promise.race([evt, sleep(5000).then(function () { return null; })]);
    out('worker_event', e && e.event === 'probe://worker' && e.payload.value === 'hello', e);

    // Events offered on behalf of a source wait for the page within bounds:
    // past a source's limit (64 events, or 8 MiB) an offer is turned away,
    // another source still gets through, everything taken reaches the page,
    // and once the page has taken it there is room again.
    var offered = {};
    B.event.listen('probe://offered', function (ev) {
      var s = ev.payload.source;
      offered[s] = (offered[s] || 0) + 1;
    });
    var tiny = await B.core.invoke('offer_flood', { source: 'tiny', count: 200, bytes: 10 });
    var large = await B.core.invoke('offer_flood', { source: 'large', count: 20, bytes: 1000000 });
    var other = await B.core.invoke('offer_flood', { source: 'other', count: 1, bytes: 10 });
    var arrived = function () {
      return offered.tiny === tiny.taken && offered.large === large.taken && offered.other === other.taken;
    };
    var since = Date.now();
    while (!arrived() && Date.now() - since < 20000) await sleep(50);
    var allArrived = arrived();
    var arrivedMs = Date.now() - since;
    var room = null;
    var tries = 0;
    since = Date.now();
    while (!(room && room.taken === 1) && Date.now() - since < 20000) {
      room = await B.core.invoke('offer_flood', { source: 'tiny', count: 1, bytes: 10 });
      ++tries;
      if (room.taken !== 1) await sleep(25);
    }
    var roomMs = Date.now() - since;
    since = Date.now();
    while (offered.tiny !== 65 && Date.now() - since < 20000) await sleep(25);
    out('offers_bounded', tiny.taken === 64 && tiny.refused === 136 && large.taken === 8 && large.refused === 12 &&
        other.taken === 1 && allArrived && offered.tiny === 65 && room.taken === 1,
        { tiny: tiny, large: large, other: other, room: room, offered: offered, arrivedMs: arrivedMs, roomMs: roomMs,
          tries: tries });

    // A same-origin sub-frame gets no bridge, and its direct call is refused.
    var frameResult = new Promise(function (resolve) {
      window.addEventListener('message', function (m) { if (m.data && m.data.frame) resolve(m.data.frame); });
    });
    var f = document.createElement('iframe');
    f.src = 'frame.html';
    document.body.appendChild(f);
    var fr = await Promise.race([frameResult, sleep(5000).then(function () { return null; })]);
    out('subframe_refused', fr && fr.injected === false &&
        (fr.call === 'no handler' || (fr.call && fr.call.ok === false && /not allowed/.test(fr.call.v))), fr);

    // A page of another origin (an opaque data: frame) cannot call either.
    var otherResult = new Promise(function (resolve) {
      window.addEventListener('message', function (m) { if (m.data && m.data.other) resolve(m.data.other); });
    });
    var g = document.createElement('iframe');
    g.src = 'data:text/html,' + encodeURIComponent(
      '<script>var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.brisel;' +
      'if(!h){parent.postMessage({other:"no handler"},"*")}else{' +
      'h.postMessage(JSON.stringify({key:"x",cmd:"echo",args:{value:1}})).then(function(r){' +
      'parent.postMessage({other:JSON.parse(r)},"*")},function(e){parent.postMessage({other:"rejected "+e},"*")})}</' +
      'script>');
    document.body.appendChild(g);
    var or = await Promise.race([otherResult, sleep(5000).then(function () { return null; })]);
    out('other_origin_refused', or === 'no handler' || (or && or.ok === false) ||
        (typeof or === 'string' && or.indexOf('rejected') === 0), or);

    // Navigation of the top frame away from our origin is refused.
    var before = location.href;
    location.href = await B.core.invoke('other_origin', {});
    await sleep(1500);
    var still = await B.core.invoke('echo', { value: 'still here' });
    out('navigation_refused', location.href === before && still === 'still here', location.href);

    await hostileChecks();

    console.log('PROBE done');
    await B.core.invoke('finish', {});
    window.close();
  }

  // Frames of another origin, and careless or hostile moves of the page.
  async function hostileChecks() {
    var base = await B.core.invoke('hostile_base', {});

    // A foreign frame given every key candidate cannot call, and cannot
    // reach the message handler at all.
    var ready = message('thiefReady', 5000);
    var thief = frame(base + '/frame/thief.html');
    await ready;
    var stolen = message('thief', 5000);
    thief.contentWindow.postMessage({ candidates: keyCandidates().concat(['0123456789abcdef0123456789abcdef']) }, '*');
    var t = await stolen;
    out('stolen_key_refused', t && t.handler === false && t.parentApi === 'blocked' &&
        t.results.every(function (r) { return r === 'no handler'; }), t);

    // A keyless 50 MB message from that frame never reaches the native side.
    var flooded = message('flood', 20000);
    thief.contentWindow.postMessage({ flood: true }, '*');
    var during = Date.now();
    var echoed = await B.core.invoke('echo', { value: 'during the flood' });
    during = Date.now() - during;
    var flood = await flooded;
    out('keyless_flood_refused', flood && flood.result === 'no handler' && echoed === 'during the flood',
        { flood: flood, echoMs: during });

    // A 50,000-deep argument and a 50,000-deep answer are refused with a
    // clear error; the program lives on.
    // (The page's own JSON writer may give up on 50,000 levels first; 5,000
    // always reach the native side.)
    var deep = [];
    for (var i = 0; i < 50000; i++) deep = [deep];
    var r = await expectReject(B.core.invoke('echo', { value: deep }));
    var deeper = [];
    for (i = 0; i < 5000; i++) deeper = [deeper];
    var r2 = await expectReject(B.core.invoke('echo', { value: deeper }));
    out('deep_argument_refused', (r.rejected === 'JSON nested deeper than 128 levels' ||
                                  /call stack/.test(r.rejected)) &&
        r2.rejected === 'JSON nested deeper than 128 levels', [r, r2]);
    r = await expectReject(B.core.invoke('deep_answer', { depth: 50000 }));
    out('deep_answer_refused', r.rejected === 'JSON nested deeper than 128 levels', r);
    var atLimit = [];
    for (i = 0; i < 120; i++) atLimit = [atLimit];
    var back = await B.core.invoke('echo', { value: atLimit });
    out('deep_within_limit_answered', JSON.stringify(back) === JSON.stringify(atLimit));

    // 10,000 asynchronous calls in flight at once (each held at a gate until
    // all are sent): all answered, threads within the pool's ceiling (512).
    var before = await B.core.invoke('watch_threads', {});
    var flight = [];
    for (i = 0; i < 10000; i++) flight.push(B.core.invoke('held', { tag: 't' + i }));
    await B.core.invoke('open_gate', {});
    var tags = await Promise.all(flight);
    var most = await B.core.invoke('most_threads', {});
    console.log('PROBE-INFO threads before=' + before + ' most=' + most);
    out('flood_of_calls_bounded', tags.every(function (tag, j) { return tag === 't' + j; }) &&
        most - before <= 512, { before: before, most: most });

    // Downloads: a foreign frame's are all refused; the page's own save
    // fallback (a blob of ours) is kept under a fresh name.
    var tried = message('downloads', 8000);
    frame(base + '/frame/downloads.html');
    await tried;
    var a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['ours'], { type: 'text/plain' }));
    a.download = 'existing.txt';
    document.body.appendChild(a);
    a.click();
    var files = {};
    for (i = 0; i < 50 && files['existing (1).txt'] !== 'ours'; i++) {
      await sleep(100);
      files = await B.core.invoke('download_folder_files', {});
    }
    out('own_download_kept', files['existing (1).txt'] === 'ours' && files['existing.txt'] === 'precious', files);
    out('foreign_downloads_refused', Object.keys(files).sort().join('|') === 'existing (1).txt|existing.txt', files);

    await foreignNavigations(base);
  }

  // The top frame refuses every way of leaving for another origin before
  // any request leaves.
  async function foreignNavigations(base) {
    async function stays(kind, start) {
      var href = location.href;
      start();
      await sleep(800);
      var still = await B.core.invoke('echo', { value: kind });
      return location.href === href && still === kind;
    }
    var kept = {};
    kept.href = await stays('href', function () { location.href = base + '/top/href'; });
    kept.replace = await stays('replace', function () { location.replace(base + '/top/replace'); });
    kept.post = await stays('post', function () {
      var f = document.createElement('form');
      f.method = 'POST';
      f.action = base + '/top/post';
      var input = document.createElement('input');
      input.name = 'secret';
      input.value = 'form-body';
      f.appendChild(input);
      document.body.appendChild(f);
      f.submit();
    });
    kept.meta = await stays('meta', function () {
      var m = document.createElement('meta');
      m.httpEquiv = 'refresh';
      m.content = '0;url=' + base + '/top/meta';
      document.head.appendChild(m);
    });
    kept.sandbox = await stays('sandbox', function () {
      frame(base + '/frame/topnav.html', 'allow-scripts allow-top-navigation');
    });
    var log = await B.core.invoke('hostile_log', {});
    var reached = log.filter(function (line) { return line.indexOf('/top/') >= 0 || line.indexOf('/elsewhere') >= 0; });
    out('navigations_refused_before_request',
        Object.keys(kept).every(function (k) { return kept[k]; }) && reached.length === 0,
        { kept: kept, reached: reached });
  }

  // Only the foreign navigations, in a page load of their own ("?flow=
  // navigations"): the filter that holds the top frame, wherever it was
  // compiled.
  async function navigationsOnly() {
    var base = await B.core.invoke('hostile_base', {});
    await foreignNavigations(base);
    console.log('PROBE done');
    await B.core.invoke('finish', {});
    window.close();
  }

  // A careless page blanks the window: refused, logged, and our page is back.
  async function blankPage() {
    sessionStorage.setItem('probe-phase', 'blank');
    location.href = 'about:blank';
    await sleep(3000);
    // WebKit kept this page and brought it back as it was.
    if (sessionStorage.getItem('probe-phase') === 'blank') await afterBlank();
  }

  async function afterBlank() {
    sessionStorage.setItem('probe-phase', 'after-blank');
    var still = await B.core.invoke('echo', { value: 'back' });
    out('about_blank_refused', location.protocol === 'brisel:' && still === 'back', location.href);
    // The next page load gets a key of its own, and the page works on.
    sessionStorage.setItem('probe-phase', 'reloaded');
    location.reload();
  }

  async function afterReload() {
    sessionStorage.removeItem('probe-phase');
    var v = await B.core.invoke('echo', { value: 'after reload' });
    out('calls_after_reload', v === 'after reload', v);
    console.log('PROBE done');
    // The history now holds more than one page, so the page may not close
    // its window; the application ends instead.
    await B.core.invoke('exit', {});
  }

  // Long calls (seconds) in flight while the page makes thousands of short
  // ones: alone, together in one turn, and from inside the handler of an
  // event pushed every 10 ms; now and then the main thread is kept busy.
  // Every promise settles, with its own answer ("?flow=inflight").
  async function inflight() {
    var calls = [];
    function track(promise, want) {
      var c = { want: want, settled: false, got: undefined };
      promise.then(function (v) { c.settled = true; c.got = v; },
                   function (e) { c.settled = true; c.got = 'rejected: ' + e; });
      calls.push(c);
    }
    var ticks = 0;
    await B.event.listen('probe://tick', function () {
      var tag = 't' + (++ticks);
      track(B.core.invoke('echo', { value: tag }), tag);
      track(B.core.invoke('sleep', { ms: 1, tag: tag + 's' }), tag + 's');
    });
    var SPAN = 3000;
    await B.core.invoke('ticker', { ms: 10, total: SPAN + 500 });
    // Two long calls alone, two in a turn with short ones.
    track(B.core.invoke('sleep', { ms: 3500, tag: 'long0' }), 'long0');
    await sleep(0);
    track(B.core.invoke('sleep', { ms: 2500, tag: 'long1' }), 'long1');
    await sleep(0);
    track(B.core.invoke('sleep', { ms: 3000, tag: 'long2' }), 'long2');
    track(B.core.invoke('echo', { value: 'with-long' }), 'with-long');
    track(B.core.invoke('sleep', { ms: 2000, tag: 'long3' }), 'long3');
    var n = 0;
    var turn = 0;
    var t0 = Date.now();
    // At least SPAN ms and 3,000 short calls (a slow machine takes longer).
    while ((Date.now() - t0 < SPAN || n < 3000) && Date.now() - t0 < 20000) {
      turn++;
      track(B.core.invoke('echo', { value: 'a' + n }), 'a' + n); n++;
      await sleep(0);
      for (var j = 0; j < 5; j++) {
        track(B.core.invoke('echo', { value: 'b' + n }), 'b' + n); n++;
        track(B.core.invoke('sleep', { ms: 1, tag: 'p' + n }), 'p' + n); n++;
      }
      if (turn % 25 === 0) track(B.core.invoke('sleep', { ms: 1500, tag: 'm' + n }), 'm' + n);
      if (turn % 40 === 0) track(B.core.invoke('block_main', { ms: 20 }), null);
      await sleep(1);
    }
    var deadline = Date.now() + 30000;
    while (Date.now() < deadline && calls.some(function (c) { return !c.settled; })) await sleep(100);
    var unsettled = calls.filter(function (c) { return !c.settled; }).map(function (c) { return c.want; });
    var wrong = calls.filter(function (c) { return c.settled && c.got !== c.want; })
      .map(function (c) { return [c.want, c.got]; });
    console.log('PROBE-INFO inflight calls=' + calls.length + ' ticks=' + ticks + ' turns=' + turn);
    out('every_call_settles_with_its_answer', n >= 3000 && ticks > 0 && unsettled.length === 0 &&
        wrong.length === 0, { calls: calls.length, ticks: ticks, unsettled: unsettled.length,
                              firstUnsettled: unsettled.slice(0, 20), wrong: wrong.slice(0, 20) });
    console.log('PROBE done');
    await B.core.invoke('exit', {});
  }

  function start() {
    if (phase === 'inflight') return inflight();
    if (phase === 'blank') return afterBlank();
    if (phase === 'reloaded') return afterReload();
    if (phase === 'reload') return blankPage();
    if (phase === 'navigations') return navigationsOnly();
    return run();
  }

  start().catch(function (err) {
    out('probe_script', false, String(err && err.stack || err));
    console.log('PROBE done');
    window.close();
  });
})();
