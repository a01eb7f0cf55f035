// The dialog extension's script: window.__BRISEL__.dialog, and the page's
// `alert` and `confirm` as dialog commands (both answer promises).
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var invoke = B.core.invoke;
  function opts(o) { return o && typeof o === 'object' ? o : {}; }
  B.dialog = Object.freeze({
    open: function (options) { return invoke('plugin:dialog|open', { options: opts(options) }); },
    save: function (options) { return invoke('plugin:dialog|save', { options: opts(options) }); },
    message: function (message, options) {
      var o = typeof options === 'string' ? { title: options } : opts(options);
      return invoke('plugin:dialog|message', { message: String(message), title: o.title, kind: o.kind, okLabel: o.okLabel });
    },
    ask: function (message, options) {
      var o = typeof options === 'string' ? { title: options } : opts(options);
      return invoke('plugin:dialog|ask', { message: String(message), title: o.title, kind: o.kind });
    },
    confirm: function (message, options) {
      var o = typeof options === 'string' ? { title: options } : opts(options);
      return invoke('plugin:dialog|confirm', { message: String(message), title: o.title, kind: o.kind });
    }
  });
  window.alert = function (message) {
    return invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message) });
  };
  window.confirm = function (message) {
    return invoke('plugin:dialog|confirm', { message: String(message === undefined ? '' : message) });
  };
})();
