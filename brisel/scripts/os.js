// The operating-system extension's script: window.__BRISEL__.os.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var invoke = B.core.invoke;
  function q(cmd) { return function () { return invoke('plugin:os|' + cmd); }; }
  B.os = Object.freeze({
    arch: q('arch'), exeExtension: q('exe_extension'), family: q('family'), locale: q('locale'),
    type: q('os_type'), platform: q('platform'), version: q('version'), hostname: q('hostname')
  });
})();
