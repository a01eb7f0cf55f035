// The page side of the native bridge, injected at document start into the
// top frame of pages of the application's own origin, before any script of
// the page. It installs window.__BRISEL__ with `core` (invoke, Channel) and
// `event` (listen).
//
// This script holds no key and cannot reach the message handler. It hands
// each call, as text, to the bridge in the application's own script world
// (bridge_world.js), which adds the page load's key, through a port (a DOM
// node) that only the two scripts hold. Calls made in one turn of the page's
// script go over together, when that turn ends: one call alone as before,
// several as one batch, whose answers come back among the pushed items
// marked with this page load's batch mark. What it uses of the built-ins is
// taken here, at document start, so page script that replaces them later
// does not change how calls are written.
(function () {
  'use strict';
  if (window.top !== window || window.__BRISEL__) return;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var hasOwn = Object.prototype.hasOwnProperty;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var isArray = Array.isArray;
  var addListener = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var CustomEventCtor = CustomEvent;
  var EventCtor = Event;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var relatedTargetOf = Object.getOwnPropertyDescriptor(MouseEvent.prototype, 'relatedTarget').get;
  var stringIndexOf = String.prototype.indexOf;
  var stringSlice = String.prototype.slice;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var promiseAll = Promise.all;
  var promiseResolve = Promise.resolve;
  var promiseReject = Promise.reject;
  var createObject = Object.create;
  var MapCtor = Map;
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var mapDelete = Map.prototype.delete;
  var mapForEach = Map.prototype.forEach;
  var consoleError = console.error;
  var StringCtor = String;
  var NumberCtor = Number;
  var queueMicrotaskFn = queueMicrotask;
  var random = Math.random;
  var numberToString = Number.prototype.toString;
  var arrayJoin = Array.prototype.join;

  // This page load's batch mark: answers of its batches carry it, so an
  // answer meant for an earlier page load in this window is not taken for
  // one of ours. Not a secret (the page's own script may read it).
  function randomText() { return apply(stringSlice, apply(numberToString, random(), [36]), [2, 14]); }
  var batchMark = 'b' + randomText() + randomText();

  function errorText(err) {
    return StringCtor(err && err.message || err);
  }

  // The port to the bridge, handed over at document start.
  var port = null;
  // Calls waiting for their answer by id: { resolve, reject }.
  var pending = new MapCtor();
  var nextCallId = 1;

  apply(addListener, window, ['__brisel_port__', function (e) {
    if (port) return;
    var node = apply(relatedTargetOf, e, []);
    if (!node) return;
    port = node;
    apply(addListener, port, ['answer', function (a) { onAnswer(apply(detailOf, a, [])); }]);
    apply(addListener, port, ['push', function (p) { onPush(apply(detailOf, p, [])); }]);
    apply(dispatch, port, [new EventCtor('taken')]);
  }]);
  apply(dispatch, window, [new EventCtor('__brisel_wants_port__')]);

  function onAnswer(detail) {
    if (typeof detail !== 'string') return;
    var colon = apply(stringIndexOf, detail, [':']);
    var id = NumberCtor(apply(stringSlice, detail, [0, colon]));
    var entry = apply(mapGet, pending, [id]);
    if (!entry) return;
    apply(mapDelete, pending, [id]);
    entry.resolve(apply(stringSlice, detail, [colon + 1]));
  }

  // The answer of a call of a batch, pushed among the items.
  function onBatchAnswer(id, answer) {
    var entry = apply(mapGet, pending, [id]);
    if (!entry || !answer || typeof answer !== 'object') return;
    apply(mapDelete, pending, [id]);
    entry.resolve(answer);
  }

  // Channel state by id: messages received, and answers waiting for them.
  var channels = new MapCtor();
  var nextChannelId = 1;

  function Channel() {
    var id = nextChannelId++;
    var state = { channel: this, received: 0, waiters: [], calls: 0 };
    defineProperty(this, 'id', { value: id, enumerable: true });
    this.onmessage = null;
    apply(mapSet, channels, [id, state]);
  }
  Channel.prototype.toJSON = function () {
    var marker = {};
    marker.__brisel_channel__ = this.id;
    return marker;
  };
  freeze(Channel.prototype);
  freeze(Channel);

  function report(where, err) {
    try { apply(consoleError, console, ['[brisel] ' + where + ':', err]); } catch (_) { /* no console */ }
  }

  function onChannelMessage(id, seq, payload) {
    var state = apply(mapGet, channels, [id]);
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
        if (state.received >= w.count) w.resolve(); else still[still.length] = w;
      }
      state.waiters = still;
    }
  }

  // Resolves once every channel named in `counts` has delivered its count.
  function channelsDone(counts) {
    var waits = [];
    for (var key in counts) {
      if (!apply(hasOwn, counts, [key])) continue;
      var state = apply(mapGet, channels, [NumberCtor(key)]);
      var count = counts[key];
      if (!state || state.received >= count) continue;
      waits[waits.length] = new PromiseCtor(function (resolve) {
        state.waiters[state.waiters.length] = { count: count, resolve: resolve };
      });
    }
    return waits.length ? apply(promiseAll, PromiseCtor, [waits]) : null;
  }

  function releaseChannels(used) {
    for (var i = 0; i < used.length; i++) {
      var state = apply(mapGet, channels, [used[i].id]);
      if (state && --state.calls <= 0) apply(mapDelete, channels, [used[i].id]);
    }
  }

  // Calls of this turn not yet handed over: "<id>:<text>" each.
  var outbox = [];

  // Hands this turn's calls to the bridge: one alone as "<id>:<text>" (a
  // "call"), several as "<mark>" and then "\n<id>:<text>" each (a "calls";
  // call text never holds a line break).
  function handOver() {
    var lines = outbox;
    outbox = [];
    if (lines.length === 0) return;
    if (lines.length === 1) {
      apply(dispatch, port, [new CustomEventCtor('call', { detail: lines[0] })]);
    } else {
      var detail = batchMark + '\n' + apply(arrayJoin, lines, ['\n']);
      apply(dispatch, port, [new CustomEventCtor('calls', { detail: detail })]);
    }
  }

  // Hands one call to the bridge; resolves with the answer's text, or the
  // answer itself when it came in a pushed batch.
  function send(text) {
    return new PromiseCtor(function (resolve, reject) {
      if (!port) return reject('the native bridge is not available');
      var id = nextCallId++;
      apply(mapSet, pending, [id, { resolve: resolve, reject: reject }]);
      if (outbox.length === 0) apply(queueMicrotaskFn, window, [handOver]);
      outbox[outbox.length] = id + ':' + text;
    });
  }

  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    var used = [];
    if (typeof args === 'object' && !isArray(args)) {
      for (var k in args) {
        if (apply(hasOwn, args, [k]) && args[k] instanceof Channel) used[used.length] = args[k];
      }
    }
    var call = createObject(null);
    call.cmd = StringCtor(cmd);
    call.args = args;
    var text;
    try {
      text = apply(stringify, JSON, [call]);
    } catch (err) {
      return apply(promiseReject, PromiseCtor, [errorText(err)]);
    }
    for (var i = 0; i < used.length; i++) {
      var st = apply(mapGet, channels, [used[i].id]);
      if (st) st.calls++;
    }
    return apply(then, send(text), [function (reply) {
      var answer = typeof reply === 'string' ? apply(parse, JSON, [reply]) : reply;
      var settle = function () {
        releaseChannels(used);
        if (answer.ok) return answer.v;
        throw answer.v;
      };
      var wait = channelsDone(answer.ch || {});
      return wait ? apply(then, wait, [settle]) : settle();
    }, function (err) {
      releaseChannels(used);
      throw errorText(err);
    }]);
  }

  // Event listeners by name.
  var listeners = new MapCtor();
  var nextListenerId = 1;

  function listen(name, fn) {
    var id = nextListenerId++;
    var set = apply(mapGet, listeners, [name]);
    if (!set) { set = new MapCtor(); apply(mapSet, listeners, [name, set]); }
    apply(mapSet, set, [id, fn]);
    return apply(promiseResolve, PromiseCtor, [function unlisten() {
      var s = apply(mapGet, listeners, [name]);
      if (s) apply(mapDelete, s, [id]);
    }]);
  }

  function onEvent(name, payload) {
    var set = apply(mapGet, listeners, [name]);
    if (!set) return;
    apply(mapForEach, set, [function (fn) {
      try { fn({ event: name, payload: payload }); } catch (err) { report('event handler failed', err); }
    }]);
  }

  // Channel messages and events from the native side, in batches, as JSON
  // text (never as script), passed on by the bridge.
  function onPush(batch) {
    if (typeof batch !== 'string') return;
    var items = apply(parse, JSON, [batch]);
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (item.t === 'c') onChannelMessage(item.id, item.s, item.p);
      else if (item.t === 'e') onEvent(item.n, item.p);
      else if (item.t === 'a' && item.b === batchMark) onBatchAnswer(item.i, item.a);
    }
  }

  defineProperty(window, '__BRISEL__', {
    value: {
      core: freeze({ invoke: invoke, Channel: Channel }),
      event: freeze({ listen: listen })
    },
    enumerable: true
  });
})();
