// The notification extension's script: window.__BRISEL__.notification, and
// the page's `Notification` as notification commands.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var invoke = B.core.invoke;
  var permission = 'default';

  function isPermissionGranted() {
    return invoke('plugin:notification|is_permission_granted').then(function (g) {
      if (g) permission = 'granted';
      return !!g;
    });
  }
  function requestPermission() {
    return invoke('plugin:notification|request_permission').then(function (p) {
      permission = p;
      return p;
    });
  }
  function sendNotification(options) {
    var o = typeof options === 'string' ? { title: options } : (options || {});
    return invoke('plugin:notification|notify', { options: { title: String(o.title || ''), body: o.body, icon: o.icon } });
  }

  function Notification(title, options) {
    if (!(this instanceof Notification)) throw new TypeError("Failed to construct 'Notification'");
    var o = options || {};
    this.title = String(title);
    this.body = o.body || '';
    this.icon = o.icon || '';
    sendNotification({ title: this.title, body: this.body, icon: this.icon }).catch(function () {});
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, 'permission', { get: function () { return permission; } });
  Notification.requestPermission = function (callback) {
    var p = requestPermission();
    if (typeof callback === 'function') p.then(callback, function () {});
    return p;
  };
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
  // The permission as the native side answers it, as early as may be.
  isPermissionGranted().catch(function () {});

  B.notification = Object.freeze({
    isPermissionGranted: isPermissionGranted,
    requestPermission: requestPermission,
    sendNotification: sendNotification
  });
})();
