// The desktop page: what the native side offers, on one screen.
(function () {
  'use strict';
  var RT = window.RT = window.RT || {};
  var bridge = window.__BRISEL__;

  function invoke(name, args) {
    if (!bridge) return Promise.reject('the native bridge is not available');
    return bridge.core.invoke(name, args || {});
  }

  // The phone page's address: the host of the LAN endpoint, the phone
  // bridge's port 8089, path /m, the pairing code in the query.
  function companionUrl(pairing) {
    var host = new URL(pairing.lan_endpoint).hostname;
    return 'http://' + host + ':8089/m?code=' + encodeURIComponent(pairing.code);
  }

  RT.mobile = RT.mobile || {};
  RT.mobile.companionUrl = companionUrl;

  function text(id, value) {
    document.getElementById(id).textContent = value;
  }

  function showError(err) {
    var el = document.getElementById('error');
    el.textContent = String(err);
    el.hidden = false;
  }

  function render(pairing) {
    text('pairing-code', pairing.code);
    text('companion-url', companionUrl(pairing));
    text('pairing-state', pairing.enabled ? 'Pairing is on.' : 'Pairing is off.');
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

  invoke('rt_app_version').then(function (v) { text('version', 'v' + v); }, showError);
  invoke('rt_pairing_state').then(render, showError);
  refreshDaemon();
  setInterval(refreshDaemon, 5000);
})();
