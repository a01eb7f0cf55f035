// Checks run by the window probe. Each result is one console line
// "PROBE <name> ok" or "PROBE <name> FAIL <detail>"; the test reads them.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  function out(name, ok, detail) {
    console.log('PROBE ' + name + (ok ? ' ok' : ' FAIL ' + (detail === undefined ? '' : JSON.stringify(detail))));
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function expectReject(p) {
    return p.then(function (v) { return { resolved: v }; }, function (e) { return { rejected: e }; });
  }

  async function run() {
    out('bridge_present', !!(B && B.core && B.core.invoke && B.event && B.event.listen));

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

    // Assets come from the application's table; anything else is a 404.
    var found = await fetch('frame.html');
    var missing = await fetch('no-such-file.js');
    out('asset_table', found.status === 200 && /sub-frame/.test(await found.text()) && missing.status === 404,
        [found.status, missing.status]);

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

    // A same-origin sub-frame gets no bridge, and its direct call is refused.
    var frameResult = new Promise(function (resolve) {
      window.addEventListener('message', function (m) { if (m.data && m.data.frame) resolve(m.data.frame); });
    });
    var f = document.createElement('iframe');
    f.src = 'frame.html';
    document.body.appendChild(f);
    var fr = await Promise.race([frameResult, sleep(5000).then(function () { return null; })]);
    out('subframe_refused', fr && fr.injected === false && fr.call && fr.call.ok === false &&
        /not allowed/.test(fr.call.v), fr);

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

    console.log('PROBE done');
    await B.core.invoke('finish', {});
    window.close();
  }

  run().catch(function (err) {
    out('probe_script', false, String(err && err.stack || err));
    console.log('PROBE done');
    window.close();
  });
})();
