// Checks of the served policy, types and fallbacks, run by the policy probe.
// Each result is one console line "PROBE <name> ok" or "PROBE <name> FAIL
// <detail>"; the test reads them.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  function out(name, ok, detail) {
    console.log('PROBE ' + name + (ok ? ' ok' : ' FAIL ' + (detail === undefined ? '' : JSON.stringify(detail))));
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
  });
  function violated(scheme, port) {
    return violations.some(function (v) {
      return v.directive.indexOf('connect-src') === 0 && v.blocked.indexOf(scheme + '://127.0.0.1:' + port) === 0;
    });
  }
  function frame(src) {
    return new Promise(function (resolve) {
      var f = document.createElement('iframe');
      function onMessage(m) {
        if (m.source !== f.contentWindow) return;
        window.removeEventListener('message', onMessage);
        resolve(m.data);
      }
      window.addEventListener('message', onMessage);
      f.src = src;
      document.body.appendChild(f);
      setTimeout(function () { resolve(null); }, 5000);
    });
  }
  async function get(path) {
    var r = await fetch(path);
    return { status: r.status, type: r.headers.get('content-type'), acao: r.headers.get('access-control-allow-origin'),
             csp: r.headers.get('content-security-policy'), text: await r.text() };
  }

  async function run() {
    out('inline_hashed_runs', window.__inlineRan === true);

    var changed = await frame('changed.html');
    out('inline_changed_refused', changed && changed.ran === false &&
        changed.violations.some(function (v) { return v.indexOf('script-src') === 0; }), changed);

    var sub = await frame('sub/');
    out('style_nonce_applies', sub && sub.color === 'rgb(1, 2, 3)' && /^[0-9]+$/.test(sub.styleNonce || ''), sub);

    // Types: by the bytes first, then by the requested name.
    var types = [['probe.js', 'text/javascript'], ['style.css', 'text/css'], ['font.woff2', 'application/font-woff'],
                 ['notes.md', 'text/html'], ['data.json', 'application/json'], ['icon.svg', 'image/svg+xml'],
                 ['index.html', 'text/html']];
    var seen = [];
    var typesOk = true;
    for (var i = 0; i < types.length; i++) {
      var r = await get(types[i][0]);
      seen.push([types[i][0], r.status, r.type, r.acao]);
      typesOk = typesOk && r.status === 200 && r.type === types[i][1] && r.acao === 'brisel://localhost';
    }
    out('mime_types', typesOk, seen);

    // The fallback chain: the path, then .html, then /index.html, then the start page.
    var a = await get('sub'), b = await get('sub/'), c = await get('about'), d = await get('js/missing.js');
    out('fallback_chain', /sub page/.test(a.text) && /sub page/.test(b.text) && /about page/.test(c.text) &&
        d.status === 200 && d.type === 'text/html' && /brisel policy probe/.test(d.text) && !!d.csp,
        [a.status, b.status, c.status, d.status, d.type]);

    // Every HTML response carries its own policy; no placeholder survives.
    out('policy_per_page', a.csp && b.csp && a.csp !== b.csp && a.text.indexOf('__BRISEL_') < 0 &&
        /style-src 'self' 'nonce-[0-9]+'/.test(a.csp) && /script-src [^;]*'sha256-/.test(d.csp),
        [a.csp, b.csp]);

    // The policy's connect sources: allowed ones reach the listener on 8088,
    // a forbidden one raises a violation and sends nothing to 8087.
    var allowed = await fetch('http://127.0.0.1:8088/allowed-fetch').then(function (r) { return r.status; },
                                                                       function (e) { return String(e); });
    var forbidden = await fetch('http://127.0.0.1:8087/forbidden-fetch').then(function (r) { return r.status; },
                                                                           function (e) { return 'blocked'; });
    var sockets = [];
    function socket(url) {
      try {
        var ws = new WebSocket(url);
        sockets.push(ws);
        ws.onerror = function () {};
        return 'opened';
      } catch (e) {
        return 'threw ' + e.name;
      }
    }
    var wsAllowed = socket('ws://127.0.0.1:8088/allowed-socket');
    var wsForbidden = socket('ws://127.0.0.1:8087/forbidden-socket');
    await sleep(1500);
    var hits = await B.core.invoke('hits', {});
    out('fetch_allowed', allowed === 200 && hits['8088'].indexOf('GET /allowed-fetch') >= 0, [allowed, hits]);
    out('fetch_forbidden', forbidden === 'blocked' && violated('http', 8087) &&
        hits['8087'].indexOf('GET /forbidden-fetch') < 0, [forbidden, violations, hits]);
    out('websocket_allowed', wsAllowed === 'opened' && hits['8088'].indexOf('GET /allowed-socket') >= 0,
        [wsAllowed, hits]);
    out('websocket_forbidden', violated('ws', 8087) && hits['8087'].length === 0, [wsForbidden, violations, hits]);

    // A file dropped on the window reaches the page as HTML drag events: the
    // framework takes nothing and emits no drag event of its own.
    var drag = [];
    var target = document.getElementById('drop');
    ['dragenter', 'dragover', 'drop'].forEach(function (type) {
      target.addEventListener(type, function (e) {
        e.preventDefault();
        var types = Array.prototype.join.call(e.dataTransfer ? e.dataTransfer.types : [], ',');
        if (drag.length === 0 || drag[drag.length - 1].type !== type) drag.push({ type: type, types: types });
      });
    });
    var dropped = await B.core.invoke('drop_file', {});
    for (var t = 0; t < 80 && !drag.some(function (d) { return d.type === 'drop'; }); t++) await sleep(100);
    var order = drag.map(function (d) { return d.type; });
    var drop = drag.filter(function (d) { return d.type === 'drop'; })[0];
    out('file_drop', order[0] === 'dragenter' && order.indexOf('dragover') > 0 && order[order.length - 1] === 'drop' &&
        drop && drop.types.split(',').indexOf('text/uri-list') >= 0, { dropped: dropped, drag: drag });

    console.log('PROBE done');
    window.close();
  }

  run().catch(function (err) {
    out('probe_script', false, String(err && err.stack || err));
    console.log('PROBE done');
    window.close();
  });
})();
