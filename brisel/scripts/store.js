// The store extension's script: window.__BRISEL__.store, key-value store
// files kept by the native side in the application data directory.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var invoke = B.core.invoke;

  function Store(rid) { this.rid = rid; }
  function m(cmd, build) {
    return function () {
      var args = build ? build.apply(null, arguments) : {};
      args.rid = this.rid;
      return invoke('plugin:store|' + cmd, args);
    };
  }
  Store.prototype.set = m('set', function (key, value) { return { key: String(key), value: value === undefined ? null : value }; });
  Store.prototype.get = function (key) {
    return invoke('plugin:store|get', { rid: this.rid, key: String(key) }).then(function (r) {
      return r && r[1] ? r[0] : undefined;
    });
  };
  Store.prototype.has = m('has', function (key) { return { key: String(key) }; });
  Store.prototype.delete = m('delete', function (key) { return { key: String(key) }; });
  Store.prototype.clear = m('clear');
  Store.prototype.reset = m('reset');
  Store.prototype.keys = m('keys');
  Store.prototype.values = m('values');
  Store.prototype.entries = m('entries');
  Store.prototype.length = m('length');
  Store.prototype.reload = m('reload');
  Store.prototype.save = m('save');
  Store.prototype.close = function () { return invoke('plugin:resources|close', { rid: this.rid }); };

  function load(path, options) {
    return invoke('plugin:store|load', { path: String(path), options: options || {} }).then(function (rid) {
      return new Store(rid);
    });
  }
  function getStore(path) {
    return invoke('plugin:store|get_store', { path: String(path) }).then(function (rid) {
      return rid === null || rid === undefined ? null : new Store(rid);
    });
  }
  B.store = Object.freeze({ load: load, getStore: getStore, Store: Store });
})();
