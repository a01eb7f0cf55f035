// Runs inside a framed fixture page: reports to the parent which policy
// violations the page met, whether its inline script ran, and the colour of
// its first paragraph (set by a style element that carries a nonce).
(function () {
  'use strict';
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  window.addEventListener('load', function () {
    setTimeout(function () {
      var p = document.querySelector('p');
      parent.postMessage({
        frame: location.pathname,
        ran: window.__changedRan === true,
        violations: violations,
        color: p ? getComputedStyle(p).color : null,
        styleNonce: (document.querySelector('style') || {}).nonce || null
      }, '*');
    }, 100);
  });
})();
