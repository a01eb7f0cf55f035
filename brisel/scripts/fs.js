// The file-system extension's script: window.__BRISEL__.fs.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var invoke = B.core.invoke;
  function call(cmd) {
    return function (path, options) { return invoke('plugin:fs|' + cmd, { path: String(path), options: options || {} }); };
  }
  B.fs = Object.freeze({
    exists: call('exists'),
    readDir: call('read_dir'),
    readFile: function (path, options) {
      return invoke('plugin:fs|read_file', { path: String(path), options: options || {} }).then(function (bytes) {
        return new Uint8Array(bytes);
      });
    },
    readTextFile: call('read_text_file'),
    readTextFileLines: call('read_text_file_lines'),
    mkdir: call('mkdir'),
    writeFile: call('write_file'),
    writeTextFile: function (path, data, options) {
      return invoke('plugin:fs|write_text_file', { path: String(path), data: String(data), options: options || {} });
    },
    remove: call('remove'),
    rename: function (from, to, options) {
      return invoke('plugin:fs|rename', { oldPath: String(from), newPath: String(to), options: options || {} });
    }
  });
})();
