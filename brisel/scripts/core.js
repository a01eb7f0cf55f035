// The framework's core script, after the page bridge: completes
// window.__BRISEL__ with the namespaces of the built-in command sets, in
// this order: app, core, dpi, event, image, menu, mocks, path, tray,
// webview, webviewWindow, window. Without the global object it does nothing.
// It also makes frameless windows movable: a press on an element that
// carries the attribute `data-brisel-drag-region` starts a move of the
// window, and a double click there toggles its maximized state.
(function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core || typeof B.core.invoke !== 'function') return;
  var invoke = B.core.invoke;
  var bridgeListen = B.event && B.event.listen;

  function camel(name) {
    return name.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
  }
  // One method per command of a set: ns.isVisible(args) -> plugin:window|is_visible.
  function commands(set, names) {
    var ns = {};
    names.forEach(function (name) {
      ns[camel(name)] = function (args) { return invoke('plugin:' + set + '|' + name, args || {}); };
    });
    return ns;
  }

  var app = {
    getName: function () { return invoke('plugin:app|name'); },
    getVersion: function () { return invoke('plugin:app|version'); },
    getIdentifier: function () { return invoke('plugin:app|identifier'); },
    getBriselVersion: function () { return invoke('plugin:app|brisel_version'); },
    getBundleType: function () { return invoke('plugin:app|bundle_type'); }
  };

  function Size(kind) {
    return function (width, height) { this.type = kind; this.width = width; this.height = height; };
  }
  function Position(kind) {
    return function (x, y) { this.type = kind; this.x = x; this.y = y; };
  }
  var dpi = {
    LogicalSize: Size('Logical'), PhysicalSize: Size('Physical'),
    LogicalPosition: Position('Logical'), PhysicalPosition: Position('Physical')
  };

  // Listening goes through the access table: a page without the event rows
  // hears nothing.
  function listen(name, handler) {
    return invoke('plugin:event|listen', { event: String(name) }).then(function (id) {
      return bridgeListen(name, handler).then(function (unlistenLocal) {
        return function unlisten() {
          unlistenLocal();
          return invoke('plugin:event|unlisten', { event: String(name), eventId: id }).catch(function () {});
        };
      });
    });
  }
  function once(name, handler) {
    var off = null;
    return listen(name, function (e) {
      if (off) off();
      handler(e);
    }).then(function (u) { off = u; return u; });
  }
  var event = {
    listen: listen,
    once: once,
    emit: function (name, payload) { return invoke('plugin:event|emit', { event: String(name), payload: payload === undefined ? null : payload }); },
    emitTo: function (target, name, payload) {
      return invoke('plugin:event|emit_to', { target: target, event: String(name), payload: payload === undefined ? null : payload });
    }
  };

  var mocks = {};  // test doubles of the framework API: none in the shipped program

  var dirs = ['audio', 'cache', 'config', 'data', 'localData', 'document', 'download', 'picture', 'public',
              'video', 'resource', 'temp', 'appConfig', 'appData', 'appLocalData', 'appCache', 'appLog',
              'desktop', 'executable', 'font', 'home', 'runtime', 'template'];
  var path = {
    join: function () { return invoke('plugin:path|join', { paths: Array.prototype.slice.call(arguments) }); },
    resolve: function () { return invoke('plugin:path|resolve', { paths: Array.prototype.slice.call(arguments) }); },
    normalize: function (p) { return invoke('plugin:path|normalize', { path: p }); },
    dirname: function (p) { return invoke('plugin:path|dirname', { path: p }); },
    basename: function (p, ext) { return invoke('plugin:path|basename', { path: p, ext: ext }); },
    extname: function (p) { return invoke('plugin:path|extname', { path: p }); },
    isAbsolute: function (p) { return invoke('plugin:path|is_absolute', { path: p }); },
    resolveDirectory: function (directory, p) {
      return invoke('plugin:path|resolve_directory', { directory: directory, path: p || '' });
    },
    sep: '/',
    delimiter: ':'
  };
  dirs.forEach(function (d) {
    path[d + 'Dir'] = function () { return invoke('plugin:path|resolve_directory', { directory: d, path: '' }); };
  });

  var image = commands('image', ['new', 'from_bytes', 'from_path', 'rgba', 'size']);
  var menu = commands('menu', ['new', 'append', 'prepend', 'insert', 'remove', 'remove_at', 'items', 'get',
                               'popup', 'create_default', 'set_as_app_menu', 'set_as_window_menu', 'text',
                               'set_text', 'is_enabled', 'set_enabled', 'set_accelerator', 'is_checked',
                               'set_checked', 'set_icon']);
  var tray = commands('tray', ['new', 'get_by_id', 'remove_by_id', 'set_icon', 'set_menu', 'set_tooltip',
                               'set_title', 'set_visible', 'set_temp_dir_path', 'set_icon_as_template',
                               'set_show_menu_on_left_click']);
  var webview = commands('webview', ['get_all_webviews', 'webview_position', 'webview_size',
                                     'internal_toggle_devtools', 'set_webview_zoom', 'create_webview']);
  var webviewWindow = commands('webview', ['create_webview_window']);
  var windowNs = commands('window', ['title', 'set_title', 'inner_size', 'outer_size', 'inner_position',
                                     'outer_position', 'is_maximized', 'is_minimized', 'is_fullscreen',
                                     'is_focused', 'is_visible', 'is_resizable', 'scale_factor', 'theme',
                                     'minimize', 'maximize', 'unmaximize', 'toggle_maximize', 'close',
                                     'current_monitor', 'primary_monitor', 'available_monitors',
                                     'internal_toggle_maximize']);
  // The window of this page. Its commands act on the calling window, so the
  // object needs no label of its own.
  var currentWindow = Object.freeze({
    minimize: function () { return invoke('plugin:window|minimize', {}); },
    close: function () { return invoke('plugin:window|close', {}); },
    startDragging: function () { return invoke('plugin:window|start_dragging', {}); },
    toggleMaximize: function () { return invoke('plugin:window|internal_toggle_maximize', {}); }
  });
  windowNs.getCurrentWindow = function () { return currentWindow; };

  // Drag regions. Only the element that carries the attribute counts, not
  // its children: a button inside a title bar stays a button.
  if (typeof document !== 'undefined' && document && typeof document.addEventListener === 'function') {
    document.addEventListener('mousedown', function (e) {
      var target = e && e.target;
      if (!target || e.button !== 0 || typeof target.hasAttribute !== 'function') return;
      if (!target.hasAttribute('data-brisel-drag-region')) return;
      var done = e.detail === 2 ? currentWindow.toggleMaximize() : currentWindow.startDragging();
      if (done && typeof done.catch === 'function') done.catch(function () {});
    });
  }

  var namespaces = [
    ['app', app], ['core', B.core], ['dpi', dpi], ['event', event], ['image', image], ['menu', menu],
    ['mocks', mocks], ['path', path], ['tray', tray], ['webview', webview], ['webviewWindow', webviewWindow],
    ['window', windowNs]
  ];
  // Put every namespace in its place, in order (the bridge made `core` and
  // `event` first; they move to theirs). Anything else the object carries
  // is kept, after them.
  var saved = {};
  Object.keys(B).forEach(function (k) { saved[k] = B[k]; });
  try {
    Object.keys(B).forEach(function (k) { delete B[k]; });
  } catch (_) { /* a sealed object keeps what it has */ }
  namespaces.forEach(function (pair) {
    if (!Object.prototype.hasOwnProperty.call(B, pair[0])) {
      try { B[pair[0]] = Object.freeze(pair[1]); } catch (_) { /* sealed */ }
    }
  });
  Object.keys(saved).forEach(function (k) {
    if (!Object.prototype.hasOwnProperty.call(B, k)) {
      try { B[k] = saved[k]; } catch (_) { /* sealed */ }
    }
  });
})();
