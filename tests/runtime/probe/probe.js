// Checks of the desktop program's command table through the real page
// bridge. Each result is one console line "PROBE <name> ok" or
// "PROBE <name> FAIL <detail>"; the test reads them.
(function () {
  'use strict';
  var invoke = window.__BRISEL__.core.invoke;
  function out(name, ok, detail) {
    console.log('PROBE ' + name + (ok ? ' ok' : ' FAIL ' + JSON.stringify(detail === undefined ? null : detail)));
  }
  function settle(p) {
    return p.then(function (v) { return { value: v }; }, function (e) { return { error: e }; });
  }
  function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

  async function run() {
    var r = await settle(invoke('rt_app_version'));
    out('app_version', r.value === '1.5.1', r);

    r = await settle(invoke('rt_host_snapshot'));
    out('host_snapshot_initial', r.value && same(Object.keys(r.value), [
      'cpu_percent', 'memory_percent', 'memory_total_mb', 'memory_used_mb', 'thermal', 'battery_percent',
      'battery_charging', 'battery_present', 'network_rtt_ms', 'gpu_estimated_percent', 'os', 'host_name',
      'uptime_secs', 'last_updated_ms']) &&
      // the all-zero record before the sensor loop's first sample, or a sample
      ((r.value.cpu_percent === 0 && r.value.thermal === '' && r.value.battery_present === false &&
        r.value.os === '' && r.value.last_updated_ms === 0) ||
       (r.value.os === 'linux' && r.value.last_updated_ms > 0 && r.value.thermal !== '')), r);

    // The sensor loop sends "rt://host" about twice a second.
    var hostEvent = await new Promise(function (resolve) {
      var timer = setTimeout(function () { resolve(null); }, 5000);
      window.__BRISEL__.event.listen('rt://host', function (e) {
        clearTimeout(timer);
        resolve(e.payload);
      });
    });
    out('host_event', hostEvent && Object.keys(hostEvent).length === 14 && hostEvent.os === 'linux' &&
      hostEvent.last_updated_ms > 0 && ['nominal', 'warm', 'hot', 'throttled'].indexOf(hostEvent.thermal) >= 0,
      hostEvent);

    r = await settle(invoke('rt_hardware_profile'));
    out('hardware_profile', r.value && same(Object.keys(r.value), ['total_ram_mb', 'available_ram_mb',
      'total_vram_mb', 'available_vram_mb', 'gpu_utilization_percent', 'gpu_label', 'gpu_backend',
      'physical_cores', 'source']) && r.value.physical_cores >= 1 && r.value.total_ram_mb > 0, r);

    r = await settle(invoke('rt_download_to_file', { id: 'p', url: 'http://127.0.0.1:@evil.test/x', token: '',
      dest: '/tmp/x' }));
    out('download_refused', r.error === 'download_refused: only the local daemon can be downloaded from', r);

    r = await settle(invoke('rt_lan_endpoint'));
    out('lan_endpoint_loopback_only', r.value === 'http://127.0.0.1:8088', r);

    r = await settle(invoke('rt_pairing_state'));
    var p = r.value || {};
    out('pairing_state_initial', same(Object.keys(p), ['code', 'lan_endpoint', 'paired_devices', 'enabled', 'connected_devices']) &&
      /^RT-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/.test(p.code) && p.lan_endpoint === 'http://127.0.0.1:8088' &&
      same(p.paired_devices, []) && p.enabled === true && same(p.connected_devices, []), r);

    r = await settle(invoke('rt_pairing_set_enabled', {}));
    out('missing_key_text', r.error ===
      'invalid args `enabled` for command `rt_pairing_set_enabled`: command rt_pairing_set_enabled missing required key enabled', r);
    r = await settle(invoke('rt_pairing_set_enabled', { enabled: 'yes' }));
    out('wrong_kind_text', typeof r.error === 'string' &&
      r.error.indexOf('invalid args `enabled` for command `rt_pairing_set_enabled`: ') === 0, r);
    r = await settle(invoke('rt_pairing_set_enabled', { enabled: false }));
    var after = await invoke('rt_pairing_state');
    out('set_enabled_false', r.value && r.value.enabled === false && after.enabled === false &&
      after.code === p.code, { r: r, after: after });

    var a = await settle(invoke('rt_proxy_take_pending'));
    var b = await settle(invoke('rt_proxy_take_pending'));
    out('take_pending_twice', same(a.value, []) && same(b.value, []), [a, b]);

    var unknown = ['rt_local_runtime_cancel_download', 'RT_APP_VERSION', 'rt_app_version '];
    var texts = [];
    for (var i = 0; i < unknown.length; i++) texts.push((await settle(invoke(unknown[i]))).error);
    out('unknown_names', same(texts, unknown.map(function (n) { return 'Command ' + n + ' not found'; })), texts);

    r = await settle(invoke('rt_destructive_scan', { text: 'rm -rf /' }));
    out('sync_body_answers', r.value && typeof r.value === 'object', r);

    r = await settle(invoke('rt_local_runtime_chat', { port: 70000, model: 'm', messages: [] }));
    out('async_out_of_range', typeof r.error === 'string' &&
      r.error.indexOf('invalid args `port` for command `rt_local_runtime_chat`: ') === 0, r);

    // A body's own failure reaches the page as its error text.
    r = await settle(invoke('rt_mobile_push', { deviceId: 'ph1', msg: null }));
    out('body_failure_is_an_error', r.error === 'not_paired', r);

    // The main window opens at its configured size (no window manager here
    // to add a frame).
    out('window_size', window.innerWidth === 1320 && window.innerHeight === 860,
        [window.innerWidth, window.innerHeight]);

    // The framework's scripts and the program's access table.
    out('framework_namespaces', same(Object.keys(window.__BRISEL__), ['app', 'core', 'dpi', 'event', 'image',
      'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window', 'dialog', 'fs', 'http',
      'notification', 'os', 'shell', 'store']), Object.keys(window.__BRISEL__));
    var refusals = [];
    for (var name of ['plugin:shell|execute', 'plugin:window|close', 'plugin:dialog|confirm']) {
      refusals.push((await settle(invoke(name, {}))).error);
    }
    out('plugin_refused_by_table', refusals.every(function (e) { return typeof e === 'string' &&
      e.indexOf('not allowed') >= 0; }), refusals);
    r = await settle(window.__BRISEL__.app.getIdentifier());
    out('app_identifier', r.value === 'com.veltrane.orvalis', r);
    r = await settle(window.__BRISEL__.http.fetch('http://127.0.0.1:8088/v1/models'));
    out('fetch_loopback_refused', typeof r.error === 'string' && r.error.indexOf('url not allowed') >= 0, r);

    // The phone bridge on 127.0.0.1:8089: the page plays a phone, pairs,
    // sends a command that comes back as "rt://mobile-cmd", is pushed to
    // through rt_mobile_push and is revoked.
    out('mobile_bridge', await (async function () {
      await invoke('rt_pairing_set_enabled', { enabled: true });
      var code = (await invoke('rt_pairing_state')).code;
      var cmd = new Promise(function (resolve) {
        var timer = setTimeout(function () { resolve(null); }, 8000);
        window.__BRISEL__.event.listen('rt://mobile-cmd', function (e) { clearTimeout(timer); resolve(e.payload); });
      });
      var ws = null;
      var inbox = [];
      var waiting = null;
      var closed = false;
      for (var attempt = 0; attempt < 50 && !ws; attempt++) {
        ws = await new Promise(function (resolve) {
          var s = new WebSocket('ws://127.0.0.1:8089/');
          s.onopen = function () { resolve(s); };
          s.onerror = function () { resolve(null); };
        });
        if (!ws) await new Promise(function (r) { setTimeout(r, 100); });
      }
      if (!ws) return false;
      ws.onmessage = function (e) { inbox.push(e.data); if (waiting) waiting(); };
      ws.onclose = function () { closed = true; if (waiting) waiting(); };
      async function next() {
        for (var i = 0; i < 80 && !inbox.length && !closed; i++) {
          await new Promise(function (r) { waiting = r; setTimeout(r, 100); });
        }
        return inbox.shift() || null;
      }
      ws.send(JSON.stringify({ type: 'pair', code: code, device_id: 'probe-phone' }));
      var paired = await next();
      ws.send(JSON.stringify({ type: 'jobs.read', b: 1 }));
      var ack = await next();
      var ev = await cmd;
      var push = await settle(invoke('rt_mobile_push', { deviceId: 'probe-phone', msg: { type: 'jobs', b: 1, a: 2 } }));
      var pushed = await next();
      var listedState = await invoke('rt_pairing_state');
      var listed = listedState.paired_devices;
      var connected = listedState.connected_devices;
      var revoked = await settle(invoke('rt_revoke_device', { deviceId: 'probe-phone' }));
      var last = await next();
      for (var w = 0; w < 50 && !closed; w++) await new Promise(function (r) { setTimeout(r, 100); });
      var gone = await settle(invoke('rt_mobile_push', { deviceId: 'probe-phone', msg: {} }));
      var ok = paired === '{"device_id":"probe-phone","type":"paired"}' &&
        ack === '{"kind":"jobs.read","type":"ack"}' &&
        ev && ev.device_id === 'probe-phone' && ev.kind === 'jobs.read' && same(ev.payload, { type: 'jobs.read', b: 1 }) &&
        push.value === null && pushed === '{"a":2,"b":1,"type":"jobs"}' &&
        same(listed, ['probe-phone']) && same(connected, ['probe-phone']) && revoked.value &&
        same(revoked.value.paired_devices, []) && same(revoked.value.connected_devices, []) &&
        last === '{"type":"revoked"}' && closed && gone.error === 'not_paired';
      if (!ok) console.log('PROBE mobile_bridge detail ' + JSON.stringify([paired, ack, ev, push, pushed, listed, connected, revoked, last, closed, gone]));
      return ok;
    })());

    console.log('PROBE done');
    window.close();
  }

  run().catch(function (err) {
    out('probe_script', false, String(err && err.stack || err));
    console.log('PROBE done');
    window.close();
  });
})();
