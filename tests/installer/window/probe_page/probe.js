// The window probe's page: follows the engine's tick, and acts on the
// probe's cues through the installer's own commands and the current window.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  function report(line) { console.log('PROBE ' + line); }
  if (!B) { report('bridge FAIL no global object'); return; }
  var ticked = false;
  B.event.listen('engine:tick', function (e) {
    if (ticked) return;
    ticked = true;
    var ok = e.payload && typeof e.payload === 'object';
    report('tick ' + (ok ? 'ok' : 'FAIL ' + JSON.stringify(e.payload)));
  }).then(function () {
    return B.event.listen('probe:mini', function (e) {
      B.core.invoke('set_mini', { on: e.payload.on }).then(function (answer) {
        report('mini_' + (e.payload.on ? 'on' : 'off') + '_answer ' + (answer === null ? 'ok' : 'FAIL ' + answer));
      }, function (err) { report('mini_answer FAIL ' + err); });
    });
  }).then(function () {
    return B.event.listen('probe:close', function () {
      B.window.getCurrentWindow().close().catch(function (err) { report('close FAIL ' + err); });
    });
  }).then(function () {
    report('listening ok');
  }, function (err) { report('listen FAIL ' + err); });
})();
