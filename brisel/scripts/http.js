// The HTTP extension's script: window.__BRISEL__.http.fetch, a fetch made
// by the native side for the URLs its scope allows.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var invoke = B.core.invoke;

  function bytesOf(body) {
    if (body === undefined || body === null) return Promise.resolve(null);
    if (typeof body === 'string') return Promise.resolve(Array.from(new TextEncoder().encode(body)));
    if (body instanceof ArrayBuffer) return Promise.resolve(Array.from(new Uint8Array(body)));
    if (ArrayBuffer.isView(body)) {
      return Promise.resolve(Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength)));
    }
    if (typeof Blob !== 'undefined' && body instanceof Blob) {
      return body.arrayBuffer().then(function (b) { return Array.from(new Uint8Array(b)); });
    }
    if (typeof URLSearchParams !== 'undefined' && body instanceof URLSearchParams) {
      return Promise.resolve(Array.from(new TextEncoder().encode(body.toString())));
    }
    return Promise.resolve(Array.from(new TextEncoder().encode(String(body))));
  }

  function fetchVia(input, init) {
    init = init || {};
    var req = (typeof Request !== 'undefined' && input instanceof Request) ? input : null;
    var url = req ? req.url : String(input);
    var method = String(init.method || (req && req.method) || 'GET').toUpperCase();
    var headers = new Headers(init.headers || (req && req.headers) || {});
    var signal = init.signal || null;
    if (signal && signal.aborted) return Promise.reject(new DOMException('aborted', 'AbortError'));
    return bytesOf(init.body).then(function (data) {
      var pairs = [];
      headers.forEach(function (v, k) { pairs.push([k, v]); });
      return invoke('plugin:http|fetch', {
        clientConfig: { method: method, url: url, headers: pairs, data: data, connectTimeout: init.connectTimeout }
      });
    }).then(function (rid) {
      if (signal) {
        signal.addEventListener('abort', function () { invoke('plugin:http|fetch_cancel', { rid: rid }).catch(function () {}); });
      }
      return invoke('plugin:http|fetch_send', { rid: rid });
    }).then(function (res) {
      return invoke('plugin:http|fetch_read_body', { rid: res.rid }).then(function (body) {
        var bytes = new Uint8Array(body);
        var nullBody = [101, 103, 204, 205, 304].indexOf(res.status) >= 0;
        var response = new Response(nullBody ? null : bytes, {
          status: res.status, statusText: res.statusText, headers: res.headers
        });
        Object.defineProperty(response, 'url', { value: res.url });
        return response;
      });
    });
  }

  B.http = Object.freeze({ fetch: fetchVia });
})();
