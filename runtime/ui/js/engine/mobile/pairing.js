// The phone companion: the phone's addresses and the pairing card's QR
// code, the permission switches kept in the store file, and pairing
// (switching it on and off, rotating the code, revoking a phone, which ends
// its work on the desk, the list of paired phones).
// Uses: core.js.
(function () {
  'use strict';
  var RT = window.RT, M = RT.mobile, C = M.internals;
  var SWITCHES = C.SWITCHES, STORE_FILE = C.STORE_FILE, STORE_KEY = C.STORE_KEY;
  var state = C.state, invoke = C.invoke, warn = C.warn, errorText = C.errorText;

  // ----- Addresses -----

  function lanHost(pairing) {
    return new URL(pairing.lan_endpoint).hostname;
  }
  // The phone page's address: the host of the LAN endpoint, the phone
  // bridge's port 8089, path /m, the pairing code in the query.
  M.companionUrl = function (pairing) {
    return 'http://' + lanHost(pairing) + ':8089/m?code=' + encodeURIComponent(pairing.code);
  };
  // The bridge's WebSocket address: the same host and port.
  M.wsUrl = function (pairing) {
    return 'ws://' + lanHost(pairing) + ':8089/';
  };
  // What the pairing card could encode as data; the card's QR code carries
  // the companion URL, which a phone camera opens.
  M.payload = function (pairing) {
    return { v: 2, code: pairing.code, url: M.companionUrl(pairing), ws: M.wsUrl(pairing) };
  };

  // Draws `text` as a QR code (error correction M, a quiet zone of four
  // modules) on a canvas, `scale` pixels per module; answers the module
  // count, or 0 when the encoder is missing.
  M.drawQr = function (canvas, text, scale) {
    if (typeof window.qrcode !== 'function') return 0;
    var qr = window.qrcode(0, 'M');
    qr.addData(String(text), 'Byte');
    qr.make();
    var n = qr.getModuleCount(), quiet = 4, s = scale || 4, size = (n + 2 * quiet) * s;
    canvas.width = size;
    canvas.height = size;
    var g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, size, size);
    g.fillStyle = '#000000';
    for (var r = 0; r < n; r++) {
      for (var c = 0; c < n; c++) if (qr.isDark(r, c)) g.fillRect((c + quiet) * s, (r + quiet) * s, s, s);
    }
    return n;
  };

  // ----- The switches, kept in the store file -----

  var storeRid = null;
  function store() {
    if (storeRid != null) return Promise.resolve(storeRid);
    return invoke('plugin:store|load', { path: STORE_FILE, options: { autoSave: true } }).then(function (rid) {
      storeRid = rid;
      return rid;
    });
  }
  M.loadSwitches = function () {
    return store().then(function (rid) {
      return invoke('plugin:store|get', { rid: rid, key: STORE_KEY });
    }).then(function (r) {
      var saved = Array.isArray(r) && r[1] ? r[0] : null;
      if (saved && typeof saved === 'object') {
        SWITCHES.forEach(function (s) { if (typeof saved[s] === 'boolean') state.switches[s] = saved[s]; });
      }
      return M.switches();
    }, function (e) {
      warn('switches', e);
      return M.switches();
    });
  };
  M.switches = function () {
    var out = {};
    SWITCHES.forEach(function (s) { out[s] = state.switches[s]; });
    return out;
  };
  M.setSwitch = function (scope, on) {
    if (SWITCHES.indexOf(scope) === -1) return Promise.reject('unknown scope: ' + scope);
    state.switches[scope] = !!on;
    var value = M.switches();
    return store().then(function (rid) {
      return invoke('plugin:store|set', { rid: rid, key: STORE_KEY, value: value });
    }).then(function () { return value; });
  };

  // ----- Pairing -----

  // The user's choice to switch pairing off outlives the program (the shell
  // starts every run with pairing on): it is kept in the store file and
  // applied again after a start. A failure to read the saved setting
  // rejects with an error whose `unread` is set (nothing is known of it);
  // else it is the failure to switch pairing off.
  var PAIRING_KEY = 'mobile.pairing_enabled';
  M.restorePairing = function () {
    return store().then(function (rid) {
      return invoke('plugin:store|get', { rid: rid, key: PAIRING_KEY });
    }).then(null, function (e) {
      var err = new Error(errorText(e));
      err.unread = true;
      throw err;
    }).then(function (r) {
      var saved = Array.isArray(r) && r[1] ? r[0] : null;
      return saved === false ? invoke('rt_pairing_set_enabled', { enabled: false }) : null;
    });
  };
  M.setPairingEnabled = function (on) {
    return invoke('rt_pairing_set_enabled', { enabled: !!on }).then(function (pairing) {
      return store().then(function (rid) {
        return invoke('plugin:store|set', { rid: rid, key: PAIRING_KEY, value: !!on });
      }).then(function () { return pairing; });
    });
  };
  M.rotatePairing = function () { return invoke('rt_pairing_rotate'); };
  // Revoking a phone also rotates the code, first, so that the code the
  // revoked phone holds no longer pairs it; phones already paired stay.
  // Once the bridge has revoked it, the phone's work on the desk ends at
  // once: nothing more is started or sent for it.
  M.revokeDevice = function (deviceId) {
    return invoke('rt_pairing_rotate').then(function () {
      return invoke('rt_revoke_device', { deviceId: String(deviceId) });
    }).then(function (pairing) {
      C.leave(String(deviceId));
      return pairing;
    });
  };
  // The paired phones of a pairing state, each once, in the order they
  // first paired, with how often they paired and whether a session of theirs
  // is open now (`connected_devices` of the shell's answer); a connected
  // phone that the record no longer lists comes last, paired 0 times:
  // [{id, count, connected}].
  M.pairedPhones = function (pairing) {
    var list = pairing && Array.isArray(pairing.paired_devices) ? pairing.paired_devices : [];
    var live = pairing && Array.isArray(pairing.connected_devices) ? pairing.connected_devices : [];
    var seen = new Map(), out = [];
    list.forEach(function (id) {
      if (typeof id !== 'string') return;
      var phone = seen.get(id);
      if (phone) phone.count += 1;
      else {
        phone = { id: id, count: 1, connected: false };
        seen.set(id, phone);
        out.push(phone);
      }
    });
    live.forEach(function (id) {
      if (typeof id !== 'string') return;
      var phone = seen.get(id);
      if (!phone) {
        phone = { id: id, count: 0, connected: false };
        seen.set(id, phone);
        out.push(phone);
      }
      phone.connected = true;
    });
    return out;
  };
})();
