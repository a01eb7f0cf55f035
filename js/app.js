// The desktop page: what the native side offers, on one screen.
(function () {
  'use strict';
  var RT = window.RT = window.RT || {};
  var bridge = window.__BRISEL__;

  function invoke(name, args) {
    if (!bridge) return Promise.reject('the native bridge is not available');
    return bridge.core.invoke(name, args || {});
  }

  var mobile = RT.mobile || {};

  function text(id, value) {
    document.getElementById(id).textContent = value;
  }

  function showError(err) {
    var el = document.getElementById('error');
    el.textContent = String(err);
    el.hidden = false;
  }

  // The pairing card: the code, and the companion URL as text and as a QR
  // code (a phone camera opens the link), redrawn when the code rotates.
  var drawnUrl = null;
  function render(pairing) {
    var url = mobile.companionUrl(pairing);
    text('pairing-code', pairing.code);
    text('companion-url', url);
    text('pairing-state', pairing.enabled ? 'Pairing is on.' : 'Pairing is off.');
    if (url !== drawnUrl) {
      var canvas = document.getElementById('pairing-qr');
      if (canvas && mobile.drawQr && mobile.drawQr(canvas, url, 4)) {
        canvas.hidden = false;
        canvas.setAttribute('aria-label', 'QR code of ' + url);
      }
      drawnUrl = url;
    }
  }
  function refreshPairing() {
    invoke('rt_pairing_state').then(render, showError);
  }

  // The model daemon, as the local runtime status reports it. The status
  // never rejects: an unreachable daemon comes back with `available` false
  // and the reason in `error`.
  function daemonSummary(status) {
    if (!status.available) return { state: 'unreachable', line: 'The model daemon is not reachable.' };
    if (status.running) return { state: 'running', line: 'Running: lanes are up.' };
    return { state: 'stopped', line: 'Reachable, but its lanes are down.' };
  }

  RT.daemon = RT.daemon || {};
  RT.daemon.summary = daemonSummary;

  function renderDaemon(status) {
    var summary = daemonSummary(status);
    var state = document.getElementById('daemon-state');
    state.textContent = summary.line;
    state.dataset.state = summary.state;
    document.getElementById('daemon-facts').hidden = !status.available;
    if (status.available) {
      text('daemon-backend', status.backend);
      text('daemon-lanes', String(status.modelCount));
      text('daemon-pid', status.pid == null ? '—' : String(status.pid));
      text('daemon-models', status.modelsDir);
    }
    // Unreachable: the transport's reason, which says how to start the
    // daemon. Reachable: the lanes' own errors.
    var err = document.getElementById('daemon-error');
    var reason = status.error == null ? '' : String(status.error);
    err.textContent = status.available && reason ? 'Lane errors: ' + reason : reason;
    err.hidden = status.error == null;
  }

  function refreshDaemon() {
    invoke('rt_local_runtime_status').then(renderDaemon, function (e) {
      renderDaemon({ available: false, error: String(e) });
    });
  }

  // ----- The host: live samples on "rt://host", the snapshot at start -----

  function fixed(value, digits) {
    return typeof value === 'number' && isFinite(value) ? value.toFixed(digits) : '—';
  }

  function duration(secs) {
    var d = Math.floor(secs / 86400), h = Math.floor(secs % 86400 / 3600), m = Math.floor(secs % 3600 / 60);
    return (d ? d + 'd ' : '') + (d || h ? h + 'h ' : '') + m + 'm';
  }

  // A host snapshot as the lines of the card. Pure, so the page tests can
  // call it.
  function hostLines(s) {
    return {
      name: s.host_name || '—',
      cpu: fixed(s.cpu_percent, 0) + ' %',
      memory: s.memory_used_mb + ' / ' + s.memory_total_mb + ' MiB (' + fixed(s.memory_percent, 0) + ' %)',
      thermal: s.thermal || 'nominal',
      gpu: fixed(s.gpu_estimated_percent, 0) + ' %',
      battery: s.battery_present
        ? fixed(s.battery_percent, 0) + ' %' + (s.battery_charging ? ', charging' : ', on battery')
        : 'none (mains)',
      rtt: s.network_rtt_ms === 0 ? 'measuring…'
        : s.network_rtt_ms >= 9999 ? 'unreachable' : fixed(s.network_rtt_ms, 0) + ' ms',
      uptime: duration(s.uptime_secs || 0)
    };
  }

  RT.host = RT.host || {};
  RT.host.lines = hostLines;

  function renderHost(s) {
    if (!s || !s.last_updated_ms) return;  // the all-zero snapshot before the first sample
    var l = hostLines(s);
    document.getElementById('host-waiting').hidden = true;
    document.getElementById('host-facts').hidden = false;
    text('host-name', l.name);
    text('host-cpu', l.cpu);
    text('host-memory', l.memory);
    text('host-thermal', l.thermal);
    document.getElementById('host-thermal').dataset.level = l.thermal;
    text('host-gpu', l.gpu);
    text('host-battery', l.battery);
    text('host-rtt', l.rtt);
    text('host-uptime', l.uptime);
  }

  function mib(value) {
    return value == null ? '—' : value + ' MiB';
  }

  function renderHardware(p) {
    document.getElementById('hw-facts').hidden = false;
    text('hw-gpu', p.gpu_label);
    text('hw-backend', p.gpu_backend);
    text('hw-ram', p.available_ram_mb + ' MiB free of ' + p.total_ram_mb + ' MiB');
    text('hw-vram', p.total_vram_mb == null ? 'none (no CUDA backend)'
      : mib(p.available_vram_mb) + ' free of ' + mib(p.total_vram_mb));
    text('hw-cores', String(p.physical_cores));
    text('hw-source', p.source);
  }

  if (bridge && bridge.event) {
    bridge.event.listen('rt://host', function (e) { renderHost(e.payload); });
  }
  invoke('rt_host_snapshot').then(renderHost, showError);
  invoke('rt_hardware_profile').then(renderHardware, showError);

  invoke('rt_app_version').then(function (v) { text('version', 'v' + v); }, showError);
  refreshPairing();
  setInterval(refreshPairing, 5000);

  // The phone's permission switches, one check box each.
  function renderSwitches(values) {
    var box = document.getElementById('phone-scopes');
    if (!box || !mobile.SWITCHES) return;
    box.textContent = '';
    mobile.SWITCHES.forEach(function (scope) {
      var label = document.createElement('label');
      var input = document.createElement('input');
      input.type = 'checkbox';
      input.checked = values[scope] !== false;
      input.dataset.scope = scope;
      input.addEventListener('change', function () {
        mobile.setSwitch(scope, input.checked).then(null, showError);
      });
      label.appendChild(input);
      label.appendChild(document.createTextNode(' ' + mobile.SWITCH_LABELS[scope]));
      box.appendChild(label);
    });
  }
  if (RT.initMobileReflex && RT.initMobileReflex()) {
    renderSwitches(mobile.switches());
    mobile.loadSwitches().then(renderSwitches);
  }
  refreshDaemon();
  setInterval(refreshDaemon, 5000);
})();
