// The shell extension's script: window.__BRISEL__.shell, and links with
// target "_blank" to http, https, mailto or tel addresses opened with the
// desktop's default handler instead of in the web view.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var invoke = B.core.invoke;
  function open(path, openWith) {
    return invoke('plugin:shell|open', { path: String(path), with: openWith });
  }
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var el = e.target;
    while (el && !(el.tagName === 'A' && el.href)) el = el.parentElement;
    if (!el || el.target !== '_blank') return;
    var href = el.href;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    open(href).catch(function (err) {
      try { console.error('[brisel] shell open failed:', err); } catch (_) { /* no console */ }
    });
  }, true);
  B.shell = Object.freeze({ open: open });
})();
