// Checks of the framework's command sets and extensions through the real
// page bridge. One console line per check: "PROBE <name> ok" or
// "PROBE <name> FAIL <detail>".
(function () {
  'use strict';
  var B = window.__BRISEL__;
  var invoke = B.core.invoke;
  function out(name, ok, detail) {
    console.log('PROBE ' + name + (ok ? ' ok' : ' FAIL ' + JSON.stringify(detail === undefined ? null : detail)));
  }
  function settle(p) {
    return Promise.resolve(p).then(function (v) { return { value: v }; }, function (e) { return { error: String(e) }; });
  }
  function refused(r) { return typeof r.error === 'string' && r.error.indexOf('not allowed') >= 0; }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  async function run() {
    var order = ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview',
                 'webviewWindow', 'window', 'dialog', 'fs', 'http', 'notification', 'os', 'shell', 'store'];
    out('namespaces_before_first_script', JSON.stringify(window.__FIRST_SEEN__) === JSON.stringify(order),
        window.__FIRST_SEEN__);

    var r;
    for (var name of ['plugin:shell|execute', 'plugin:shell|spawn', 'plugin:window|set_title',
                      'plugin:fs|write_text_file', 'plugin:os|hostname', 'plugin:nothing|here']) {
      r = await settle(invoke(name, {}));
      out('refused ' + name, refused(r), r);
    }
    r = await settle(invoke('rt_anything', {}));
    out('app_command_not_tested', r.error === 'Command rt_anything not found', r);

    r = await settle(B.os.platform());
    out('granted_without_handler', r.error === 'Command plugin:os|platform not found', r);

    r = await settle(Promise.all([B.app.getName(), B.app.getVersion(), B.app.getIdentifier()]));
    out('app_identity', JSON.stringify(r.value) === JSON.stringify(['Probe', '0.0.1', 'org.example.brisel-probe']), r);

    r = await settle(B.path.appDataDir());
    out('app_data_dir', typeof r.value === 'string' && /\/org\.example\.brisel-probe$/.test(r.value), r);
    var joined = await settle(B.path.join('/a/b', '../c', 'd.txt'));
    out('path_join', joined.value === '/a/c/d.txt', joined);

    // Events through the access table, to this page.
    var heard = null;
    var unlisten = await B.event.listen('probe-event', function (e) { heard = e.payload; });
    await B.event.emit('probe-event', { n: 1 });
    for (var i = 0; i < 250 && heard === null; i++) await sleep(20);
    out('event_round_trip', heard && heard.n === 1, heard);
    await unlisten();

    // Dialogs through the seam; `confirm` has no row.
    r = await settle(window.alert('hello from alert'));
    out('alert_is_message', r.value === null, r);
    r = await settle(window.confirm('sure?'));
    out('confirm_refused', refused(r), r);

    // The file-system scope grows only by a pick.
    var picked = await invoke('probe_picked_path');
    r = await settle(B.fs.readTextFile(picked));
    out('fs_outside_scope', typeof r.error === 'string' && r.error.indexOf('forbidden path') >= 0, r);
    r = await settle(B.dialog.open({ title: 'Pick' }));
    out('dialog_open', r.value === picked, r);
    r = await settle(B.fs.readTextFile(picked));
    out('fs_after_pick', r.value === 'picked text\n', r);
    r = await settle(B.fs.readTextFile(picked + '/../secret.txt'));
    out('fs_dotdot_refused', typeof r.error === 'string' && r.error.indexOf('forbidden path') >= 0, r);

    // The HTTP extension: outside the scope nothing is sent.
    var port = await invoke('probe_port');
    var before = await invoke('probe_connections');
    r = await settle(B.http.fetch('https://127.0.0.1:' + port + '/hello'));
    var after = await invoke('probe_connections');
    out('fetch_outside_scope', typeof r.error === 'string' && r.error.indexOf('url not allowed') >= 0 &&
        after === before, { r: r, before: before, after: after });
    r = await settle(B.http.fetch('https://api.openai.com/hello', { method: 'POST', body: 'ping',
                                                                   headers: { 'content-type': 'text/plain' } }));
    var text = r.value ? await r.value.text() : null;
    out('fetch_in_scope', r.value && r.value.status === 200 && text === 'hello POST ping', { r: r, text: text });
    r = await settle(B.http.fetch('https://api.openai.com/redirect-in'));
    text = r.value ? await r.value.text() : null;
    out('redirect_in_scope', r.value && r.value.status === 200 && text === 'hello GET ', { r: r, text: text });
    before = await invoke('probe_connections');
    r = await settle(B.http.fetch('https://api.openai.com/redirect-out'));
    after = await invoke('probe_connections');
    out('redirect_out_of_scope', typeof r.error === 'string' && r.error.indexOf('redirect refused') >= 0 &&
        after === before + 1, { r: r, before: before, after: after });
    r = await settle(B.http.fetch('https://api.anthropic.com/hello'));
    out('untrusted_name_fails', typeof r.error === 'string' && r.error.indexOf('not allowed') < 0, r);

    // Notices through the session bus.
    r = await settle(B.notification.sendNotification({ title: 'Probe title', body: 'Probe body' }));
    out('notify', r.value === null, r);
    var n = new Notification('Page notice', { body: 'from the constructor' });
    out('notification_constructor', n.title === 'Page notice', n.title);
    r = await settle(B.notification.isPermissionGranted());
    out('permission_granted', r.value === true && Notification.permission === 'granted', r);

    // The store file.
    var store = await B.store.load('veltrane.json', { autoSave: true });
    await store.set('theme', 'dark');
    r = await settle(store.get('theme'));
    out('store_get', r.value === 'dark', r);
    r = await settle(invoke('probe_store_file'));
    out('store_file', typeof r.value === 'string' && JSON.parse(r.value).theme === 'dark', r);
    r = await settle(B.store.load('../escape.json'));
    out('store_path_refused', typeof r.error === 'string' && r.error.indexOf('invalid store path') >= 0, r);

    // Links with target _blank open with the desktop's handler.
    document.getElementById('external').click();
    document.getElementById('mail').click();
    document.getElementById('file').click();
    var opened = '';
    for (i = 0; i < 250; i++) {
      opened = await invoke('probe_opened');
      if (opened.split('\n').filter(Boolean).length >= 2) break;
      await sleep(20);
    }
    // Each link starts its own handler process: they may finish in either order.
    out('blank_links_open', JSON.stringify(opened.split('\n').filter(Boolean).sort()) ===
        JSON.stringify(['https://example.com/from-link', 'mailto:someone@example.com']), opened);
    r = await settle(B.shell.open('file:///etc/passwd'));
    out('shell_open_pattern', typeof r.error === 'string' && r.error.indexOf('regex') >= 0, r);

    out('done', true);
    invoke('probe_exit');
  }
  run().catch(function (e) { out('run', false, String(e && e.stack || e)); invoke('probe_exit'); });
})();
