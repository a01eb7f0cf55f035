// The page's way to the installer: its commands and its engine events
// through the framework's global object.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  function invoke(name, args) {
    if (!B || !B.core) return Promise.reject('not running inside the installer');
    return B.core.invoke(name, args || {});
  }
  function listen(name, handler) {
    if (!B || !B.event) return Promise.resolve(function () {});
    return B.event.listen(name, function (e) { handler(e.payload); });
  }
  function currentWindow() {
    return B && B.window && B.window.getCurrentWindow ? B.window.getCurrentWindow() : null;
  }
  window.InstallerBridge = Object.freeze({ invoke: invoke, listen: listen, currentWindow: currentWindow });
})();
