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

  // ----- The pairing card -----
  // The code, and the companion URL as text and as a QR code (a phone camera
  // opens the link), redrawn when the code rotates; pairing on or off, a new
  // code, and the paired phones, each of which can be revoked (which also
  // rotates the code, so the code a revoked phone holds no longer pairs it).
  //
  // The phones: every connected one first (an intruder is among them; the
  // owner can always reach its Revoke), then the others up to SHOWN_PHONES
  // rows in all, and how many of those it leaves out. Each keeps the place it
  // was first drawn in within its group, so a phone that pairs again does not
  // move. While the pointer is on the list (or the keyboard's focus is in
  // it) the rows stay as they are: a click goes to the row under the
  // pointer, and each Revoke is bound to its own phone's id. A phone revoked
  // meanwhile is shown revoked in its place; the list is drawn anew once the
  // pointer leaves.

  var SHOWN_PHONES = 50;
  var LATER = 'Phones already paired stay connected; a phone that pairs or reconnects later needs the new code.';
  var drawnUrl = null;
  var drawnPhones = null;
  // Answers are drawn only when newer than the last drawn (a poll's answer
  // never undoes a control's), and a poll's answer not while a control is
  // under way (it may show the state halfway through the control's
  // commands, which the control's own answer would then be too old to
  // undo); a control under way owns the switch.
  var asked = 0;
  var drawn = 0;
  var controlling = false;
  // Where each phone was first drawn (device id → its turn), for the phones
  // of the last state drawn.
  var places = new Map();
  var nextPlace = 0;
  // The list is held while the pointer is on it, or the keyboard's focus in
  // it; the newest state waits to be drawn.
  var pointerOnList = false;
  var waitingState = null;

  // A phone's id is the phone's own text: shown as text, cut, and with its
  // bidi controls (embeddings, overrides, isolates) shown as their code
  // points, so that they cannot make it, or what follows it, read in
  // another order.
  function shortId(id) {
    var cut = id.length > 64 ? id.slice(0, 64) + '…' : id;
    return cut.replace(/[\u202A-\u202E\u2066-\u2069]/g, function (c) {
      return '[U+' + c.charCodeAt(0).toString(16).toUpperCase() + ']';
    });
  }

  function note(value, kind) {
    var el = document.getElementById('pairing-note');
    el.textContent = value || '';
    el.dataset.kind = kind || 'info';
    el.hidden = !value;
  }

  // The rows to draw: connected phones (all of them), then the others in
  // the room left, each group in the order the card first drew its phones;
  // and how many of the others are left out.
  function phoneRows(pairing) {
    var phones = mobile.pairedPhones ? mobile.pairedPhones(pairing) : [];
    var present = new Set();
    phones.forEach(function (phone) {
      present.add(phone.id);
      if (!places.has(phone.id)) places.set(phone.id, nextPlace++);
    });
    places.forEach(function (place, id) { if (!present.has(id)) places.delete(id); });
    var byPlace = function (a, b) { return places.get(a.id) - places.get(b.id); };
    var connected = phones.filter(function (p) { return p.connected; }).sort(byPlace);
    var others = phones.filter(function (p) { return !p.connected; }).sort(byPlace);
    var room = Math.max(0, SHOWN_PHONES - connected.length);
    return { rows: connected.concat(others.slice(0, room)), left: Math.max(0, others.length - room) };
  }

  function leftOutText(n) {
    return n === 1 ? '1 more phone, not connected now, is not listed.'
      : n + ' more phones, not connected now, are not listed.';
  }

  // A revoked phone's row, while the list is held: in its place, said so.
  function showRevoked(li) {
    if (!li || !li.parentNode) return;
    li.dataset.state = 'revoked';
    var button = li.querySelector('button');
    var done = document.createElement('span');
    done.className = 'ov-revoked';
    done.textContent = 'Revoked';
    if (button) li.replaceChild(done, button);
    else li.appendChild(done);
  }

  function phoneRow(phone) {
    var li = document.createElement('li');
    li.dataset.device = phone.id;
    li.dataset.connected = String(phone.connected);
    var name = document.createElement('span');
    name.className = 'ov-device';
    name.textContent = shortId(phone.id);
    if (phone.count > 1) {
      var count = document.createElement('span');
      count.className = 'ov-count';
      count.textContent = '×' + phone.count;
      count.title = 'paired ' + phone.count + ' times';
      name.appendChild(count);
    }
    var who = document.createElement('span');
    who.className = 'ov-phone';
    who.appendChild(name);
    if (phone.connected) {
      var live = document.createElement('span');
      live.className = 'ov-live';
      live.textContent = 'connected';
      who.appendChild(live);
    }
    var revoke = document.createElement('button');
    revoke.type = 'button';
    revoke.className = 'ov-button ov-danger';
    revoke.textContent = 'Revoke';
    revoke.setAttribute('aria-label', 'Revoke ' + shortId(phone.id));
    var id = phone.id;
    revoke.addEventListener('click', function () {
      control(revoke, function () { return mobile.revokeDevice(id); }, function () {
        showRevoked(li);
        note(shortId(id) + ' was revoked and the code rotated. ' + LATER);
      });
    });
    li.appendChild(who);
    li.appendChild(revoke);
    return li;
  }

  // A button clicked keeps the focus without showing it: only focus the
  // keyboard moved (which the page shows) holds the list.
  function listHeld() {
    return pointerOnList || !!document.getElementById('pairing-devices').querySelector(':focus-visible');
  }

  function renderPhones(pairing) {
    if (listHeld()) {
      waitingState = pairing;
      return;
    }
    waitingState = null;
    var view = phoneRows(pairing);
    var key = JSON.stringify(view);
    if (key === drawnPhones) return;
    drawnPhones = key;
    var list = document.getElementById('pairing-devices');
    list.textContent = '';
    document.getElementById('pairing-none').hidden = view.rows.length > 0;
    view.rows.forEach(function (phone) { list.appendChild(phoneRow(phone)); });
    var more = document.getElementById('pairing-more');
    more.textContent = view.left > 0 ? leftOutText(view.left) : '';
    more.hidden = view.left === 0;
  }

  function releaseList() {
    if (listHeld() || !waitingState) return;
    renderPhones(waitingState);
  }

  (function holdListUnderThePointer() {
    var list = document.getElementById('pairing-devices');
    list.addEventListener('pointerenter', function () { pointerOnList = true; });
    list.addEventListener('pointerleave', function (e) {
      // A tap's click comes after its pointer has left: the rows stay
      // until it has come.
      if (e.pointerType === 'touch') {
        setTimeout(function () {
          pointerOnList = false;
          releaseList();
        }, 600);
        return;
      }
      pointerOnList = false;
      releaseList();
    });
    // Once the focus has moved on (the element that has it is known then).
    list.addEventListener('focusout', function () { setTimeout(releaseList, 0); });
  })();

  function render(pairing, seq) {
    if (seq < drawn) return;
    drawn = seq;
    var url = mobile.companionUrl(pairing);
    var on = pairing.enabled !== false;
    text('pairing-code', pairing.code);
    text('companion-url', url);
    text('pairing-state', on ? 'Pairing is on.' : 'Pairing is off: new phones are refused; paired phones stay connected.');
    document.getElementById('pair-card').dataset.enabled = String(on);
    if (!controlling) document.getElementById('pairing-enabled').checked = on;
    if (url !== drawnUrl) {
      var canvas = document.getElementById('pairing-qr');
      if (canvas && mobile.drawQr && mobile.drawQr(canvas, url, 4)) {
        canvas.hidden = false;
        canvas.setAttribute('aria-label', 'QR code of ' + url);
      }
      drawnUrl = url;
    }
    renderPhones(pairing);
  }
  function refreshPairing() {
    var seq = ++asked;
    invoke('rt_pairing_state').then(function (p) {
      if (!controlling) render(p, seq);
    }, showError);
  }

  // One control: its button held while the command runs, the card redrawn
  // from the answer, the outcome said where the user is looking.
  function control(button, call, done) {
    var seq = ++asked;
    controlling = true;
    if (button) button.disabled = true;
    return Promise.resolve().then(call).then(function (pairing) {
      render(pairing, seq);
      done(pairing);
    }, function (err) {
      note(String(err && err.message ? err.message : err), 'error');
      return false;
    }).then(function (ok) {
      controlling = false;
      if (button) button.disabled = false;
      if (ok === false) refreshPairing();
    });
  }

  document.getElementById('pairing-rotate').addEventListener('click', function (e) {
    control(e.currentTarget, mobile.rotatePairing, function () { note('New code. ' + LATER); });
  });
  document.getElementById('pairing-enabled').addEventListener('change', function (e) {
    var input = e.currentTarget;
    var on = input.checked;
    control(input, function () { return mobile.setPairingEnabled(on); }, function () { note(''); }).then(function () {
      if (document.getElementById('pair-card').dataset.enabled !== String(on)) input.checked = !on;
    });
  });

  // The model daemon, as the local runtime status reports it. The status
  // never rejects: an unreachable daemon comes back with `available` false
  // and the reason in `error`. A deadline of the control socket that passed
  // (the daemon took the connection and then did not answer in time, or its
  // socket took no connection) says so in its reason's own words, "timed
  // out: ": that daemon is there and not answering.
  var TIMED_OUT = 'veltraned_io: timed out: ';
  function daemonSummary(status) {
    if (!status.available) {
      if (typeof status.error === 'string' && status.error.indexOf(TIMED_OUT) === 0) {
        return { state: 'silent', line: 'The model daemon is not answering.' };
      }
      return { state: 'unreachable', line: 'The model daemon is not reachable.' };
    }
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

  // The desk's own poll: one ask at a time. A poll while the last ask is
  // still under way asks nothing (the shell ends every ask at the control
  // socket's deadlines, and each ask holds a thread of the shell until then).
  var daemonAsking = false;
  function refreshDaemon() {
    if (daemonAsking) return;
    daemonAsking = true;
    invoke('rt_local_runtime_status').then(renderDaemon, function (e) {
      renderDaemon({ available: false, error: String(e) });
    }).then(function () { daemonAsking = false; }, function () { daemonAsking = false; });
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
  // Pairing switched off in an earlier run is switched off again first.
  Promise.resolve(mobile.restorePairing ? mobile.restorePairing() : null).then(null, function (e) {
    if (e && e.unread) note('The saved pairing setting could not be read, so pairing was left on: ' + e.message, 'error');
    else note('Pairing was off when the desk last ran, and could not be switched off again: ' + e, 'error');
  }).then(function () {
    refreshPairing();
    setInterval(refreshPairing, 5000);
  });

  // The phone's permission switches, one check box each.
  function renderSwitches(values) {
    var box = document.getElementById('phone-scopes');
    if (!box || !mobile.SWITCHES) return;
    box.textContent = '';
    var legend = document.createElement('legend');
    legend.textContent = 'What a paired phone may do';
    box.appendChild(legend);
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
