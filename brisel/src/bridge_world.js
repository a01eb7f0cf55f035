// The native side of the page bridge, injected at document start into the
// application's own script world of the top frame of pages of our own
// origin. Only this world can reach the message handler, and no page script
// can enter it: its globals and built-ins are its own, so nothing the page
// does to JSON, Object.prototype or any other built-in reaches here.
//
// It asks the native side for this page load's key ("hello"), keeps it in
// this closure, and prefixes it to every call that the page's API script
// (bridge.js, in the page's world) hands over. The two scripts talk through a
// port: a DOM node made here and handed to bridge.js at document start,
// before any page script runs, so no page script and no other frame holds
// it. The key never crosses to the page's world.
//
// Several calls handed over together go to the native side as one message,
// <key> "\n" <batch mark> and then "\n" <id> ":" <call> for each; their
// answers come back among the pushed items, and the message's own answer
// only says whether the batch was taken.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.__BRISEL_HANDLER__;
  if (window.top !== window || !handler) return;
  var post = handler.postMessage.bind(handler);
  var MAX_MESSAGE = __BRISEL_MAX_MESSAGE__;
  var TOO_LARGE = 'the command call is larger than ' + (MAX_MESSAGE / 1048576) + ' MiB';

  var key = null;       // this page load's key; null while asking for it
  var waiting = [];     // calls handed over before the key arrived: [id, text]
  var mark = '';        // the page's batch mark, from its first batch
  var refused = null;   // why the native side gave no key, when it did not
  var port = document.createElement('span');
  var handedOver = false;

  function answer(id, text) {
    port.dispatchEvent(new CustomEvent('answer', { detail: id + ':' + text }));
  }

  function refuse(id, why) {
    answer(id, JSON.stringify({ ok: false, v: String(why), ch: {} }));
  }

  function errorText(err) {
    return String(err && err.message || err);
  }

  function send(id, text) {
    if (text.length + key.length > MAX_MESSAGE) return refuse(id, TOO_LARGE);
    post(key + text).then(function (reply) {
      answer(id, String(reply));
    }, function (err) {
      refuse(id, errorText(err));
    });
  }

  // Sends calls handed over together: one alone as above, more as batches
  // that each stay within the message limit.
  function sendMany(calls) {
    if (calls.length === 1) return send(calls[0][0], calls[0][1]);
    var head = key + '\n' + mark;
    var text = head;
    var ids = [];
    function flush() {
      if (!ids.length) return;
      var sent = ids;
      post(text).then(function (reply) {
        var r = JSON.parse(reply);
        if (!r.ok) for (var i = 0; i < sent.length; i++) refuse(sent[i], String(r.v));
      }, function (err) {
        for (var i = 0; i < sent.length; i++) refuse(sent[i], errorText(err));
      });
      text = head;
      ids = [];
    }
    for (var i = 0; i < calls.length; i++) {
      var id = calls[i][0];
      var call = calls[i][1];
      if (call.length + key.length > MAX_MESSAGE) {
        refuse(id, TOO_LARGE);
        continue;
      }
      var line = '\n' + id + ':' + call;
      if (head.length + line.length > MAX_MESSAGE) {
        send(id, call);  // too large to share a message
        continue;
      }
      if (text.length + line.length > MAX_MESSAGE) flush();
      text += line;
      ids.push(id);
    }
    flush();
  }

  // Asks for a fresh key; calls wait meanwhile.
  function hello() {
    key = null;
    refused = null;
    post('hello').then(function (reply) {
      var r = JSON.parse(reply);
      var queued = waiting;
      waiting = [];
      if (!r.ok || typeof r.v !== 'string') {
        refused = String(r.v);
        for (var i = 0; i < queued.length; i++) refuse(queued[i][0], refused);
        return;
      }
      key = r.v;
      if (mark) sendMany(queued);
      else for (var j = 0; j < queued.length; j++) send(queued[j][0], queued[j][1]);
    }, function (err) {
      var queued = waiting;
      waiting = [];
      refused = errorText(err);
      for (var i = 0; i < queued.length; i++) refuse(queued[i][0], refused);
    });
  }

  port.addEventListener('call', function (e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var colon = d.indexOf(':');
    if (colon < 1) return;
    var id = d.slice(0, colon);
    var text = d.slice(colon + 1);
    if (key !== null) send(id, text);
    else if (refused !== null) refuse(id, refused);
    else waiting.push([id, text]);
  });
  // "<mark>\n<id>:<call>\n<id>:<call>...": several calls at once.
  port.addEventListener('calls', function (e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var lines = d.split('\n');
    mark = lines[0];
    var calls = [];
    for (var i = 1; i < lines.length; i++) {
      var colon = lines[i].indexOf(':');
      if (colon < 1) continue;
      calls.push([lines[i].slice(0, colon), lines[i].slice(colon + 1)]);
    }
    if (!calls.length) return;
    if (key !== null) sendMany(calls);
    else if (refused !== null) for (var j = 0; j < calls.length; j++) refuse(calls[j][0], refused);
    else for (var k = 0; k < calls.length; k++) waiting.push(calls[k]);
  });
  port.addEventListener('taken', function () { handedOver = true; });

  // The port goes to bridge.js once, whichever of the two scripts runs first.
  function offer() {
    if (!handedOver) window.dispatchEvent(new MouseEvent('__brisel_port__', { relatedTarget: port }));
  }
  window.addEventListener('__brisel_wants_port__', offer);

  // A page brought back from the back-forward cache is a new page load.
  window.addEventListener('pageshow', function (e) {
    if (e.isTrusted && e.persisted) hello();
  });

  // The native side delivers channel messages and events here, in batches,
  // as JSON text (never as script); they go on to the page's API script.
  Object.defineProperty(window, '__BRISEL_RECEIVE__', {
    value: function (batch) {
      port.dispatchEvent(new CustomEvent('push', { detail: String(batch) }));
    }
  });

  hello();
  offer();
})();
