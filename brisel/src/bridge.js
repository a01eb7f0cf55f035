// The page side of the native bridge, injected at document start into the
// top frame of pages of the application's own origin. It installs
// window.__BRISEL__ with `core` (invoke, Channel) and `event` (listen).
//
// The per-run key below is known only to this closure: a frame or page that
// did not get this script cannot make a call the native side accepts.
(function () {
  'use strict';
  if (window.top !== window || window.__BRISEL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.__BRISEL_HANDLER__;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var KEY = '__BRISEL_KEY__';
  var hasOwn = Object.prototype.hasOwnProperty;

  // Channel state by id: messages received, and answers waiting for them.
  var channels = new Map();
  var nextChannelId = 1;

  function Channel() {
    var id = nextChannelId++;
    var state = { channel: this, received: 0, waiters: [], calls: 0 };
    Object.defineProperty(this, 'id', { value: id, enumerable: true });
    this.onmessage = null;
    channels.set(id, state);
  }
  Channel.prototype.toJSON = function () {
    var marker = {};
    marker.__brisel_channel__ = this.id;
    return marker;
  };

  function report(where, err) {
    try { console.error('[brisel] ' + where + ':', err); } catch (_) { /* no console */ }
  }

  function onChannelMessage(id, seq, payload) {
    var state = channels.get(id);
    if (!state) return;
    if (seq > state.received) state.received = seq;
    var fn = state.channel.onmessage;
    if (typeof fn === 'function') {
      try { fn(payload); } catch (err) { report('channel handler failed', err); }
    }
    if (state.waiters.length) {
      var still = [];
      for (var i = 0; i < state.waiters.length; i++) {
        var w = state.waiters[i];
        if (state.received >= w.count) w.resolve(); else still.push(w);
      }
      state.waiters = still;
    }
  }

  // Resolves once every channel named in `counts` has delivered its count.
  function channelsDone(counts) {
    var waits = [];
    for (var key in counts) {
      if (!hasOwn.call(counts, key)) continue;
      var state = channels.get(Number(key));
      var count = counts[key];
      if (!state || state.received >= count) continue;
      waits.push(new Promise(function (resolve) {
        state.waiters.push({ count: count, resolve: resolve });
      }));
    }
    return waits.length ? Promise.all(waits) : null;
  }

  function releaseChannels(used) {
    for (var i = 0; i < used.length; i++) {
      var state = channels.get(used[i].id);
      if (state && --state.calls <= 0) channels.delete(used[i].id);
    }
  }

  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    var used = [];
    if (typeof args === 'object' && !Array.isArray(args)) {
      for (var k in args) {
        if (hasOwn.call(args, k) && args[k] instanceof Channel) used.push(args[k]);
      }
    }
    var text;
    try {
      text = JSON.stringify({ key: KEY, cmd: String(cmd), args: args });
    } catch (err) {
      return Promise.reject(String(err && err.message || err));
    }
    for (var i = 0; i < used.length; i++) {
      var st = channels.get(used[i].id);
      if (st) st.calls++;
    }
    return post(text).then(function (reply) {
      var answer = JSON.parse(reply);
      var settle = function () {
        releaseChannels(used);
        if (answer.ok) return answer.v;
        throw answer.v;
      };
      var wait = channelsDone(answer.ch || {});
      return wait ? wait.then(settle) : settle();
    }, function (err) {
      releaseChannels(used);
      throw String(err && err.message || err);
    });
  }

  // Event listeners by name.
  var listeners = new Map();
  var nextListenerId = 1;

  function listen(name, fn) {
    var id = nextListenerId++;
    var set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    set.set(id, fn);
    return Promise.resolve(function unlisten() {
      var s = listeners.get(name);
      if (s) s.delete(id);
    });
  }

  function onEvent(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    set.forEach(function (fn) {
      try { fn({ event: name, payload: payload }); } catch (err) { report('event handler failed', err); }
    });
  }

  // The native side delivers channel messages and events here, in batches,
  // as JSON text (never as script).
  Object.defineProperty(window, '__BRISEL_RECEIVE__', {
    value: function (batch) {
      var items = JSON.parse(batch);
      for (var i = 0; i < items.length; i++) {
        var item = items[i];
        if (item.t === 'c') onChannelMessage(item.id, item.s, item.p);
        else if (item.t === 'e') onEvent(item.n, item.p);
      }
    }
  });

  Object.defineProperty(window, '__BRISEL__', {
    value: {
      core: Object.freeze({ invoke: invoke, Channel: Channel }),
      event: Object.freeze({ listen: listen })
    },
    enumerable: true
  });
})();
