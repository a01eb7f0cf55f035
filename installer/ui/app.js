// The placeholder page: the window buttons of its title bar, and a line of
// status from the engine.
(function () {
  'use strict';
  var bridge = window.InstallerBridge;
  function status(text) {
    var el = document.getElementById('status');
    if (el) el.textContent = text;
  }
  window.addEventListener('DOMContentLoaded', function () {
    var win = bridge.currentWindow();
    document.getElementById('win-min').addEventListener('click', function () { if (win) win.minimize(); });
    document.getElementById('win-close').addEventListener('click', function () { if (win) win.close(); });
    bridge.listen('engine:phase', function (p) { status(p.id + ': ' + p.msg); });
    bridge.invoke('boot').then(function (info) {
      status('Ready: ' + info.components.length + ' components');
    }, function (err) { status(String(err)); });
  });
})();
