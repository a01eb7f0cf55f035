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

  invoke('rt_app_version').then(function (v) { text('version', 'v' + v); }, showError);
  invoke('rt_pairing_state').then(render, showError);
})();
