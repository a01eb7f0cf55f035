// The framework's page scripts outside a web view: without the global
// object each does nothing; with the page bridge's object they complete it
// in order, `store` last, and turn alert, confirm, Notification and _blank
// links into the commands the access table names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const dir = new URL('../../brisel/scripts/', import.meta.url);
const order = ['core', 'dialog', 'fs', 'http', 'notification', 'os', 'shell', 'store'];
const sources = order.map((name) => [name, readFileSync(new URL(name + '.js', dir), 'utf8')]);

function makeContext(withBridge) {
  const calls = [];
  const clickHandlers = [];
  const pressHandlers = [];
  const window = {};
  const document = { addEventListener: (type, fn) => {
    if (type === 'click') clickHandlers.push(fn);
    if (type === 'mousedown') pressHandlers.push(fn);
  } };
  if (withBridge) {
    window.__BRISEL__ = {
      core: Object.freeze({ invoke: (cmd, args) => { calls.push([cmd, args]); return Promise.resolve(cmd === 'plugin:notification|request_permission' ? 'granted' : null); }, Channel: function () {} }),
      event: Object.freeze({ listen: () => Promise.resolve(() => {}) }),
    };
  }
  const context = vm.createContext({ window, document, console, Promise, Object, Array, String, JSON, TypeError });
  context.window = window;
  return { context, window, calls, clickHandlers, pressHandlers };
}

test('without the global object every script does nothing', () => {
  const { context, window, clickHandlers } = makeContext(false);
  for (const [name, source] of sources) {
    assert.doesNotThrow(() => vm.runInContext(source, context), name);
  }
  assert.deepEqual(Object.keys(window), []);
  assert.equal(clickHandlers.length, 0);
});

test('the current window minimizes and closes the calling window', async () => {
  const { context, window, calls } = makeContext(true);
  for (const [, source] of sources) vm.runInContext(source, context);
  calls.length = 0;
  const current = window.__BRISEL__.window.getCurrentWindow();
  assert.equal(current, window.__BRISEL__.window.getCurrentWindow());
  await current.minimize();
  await current.close();
  assert.equal(JSON.stringify(calls), JSON.stringify([['plugin:window|minimize', {}], ['plugin:window|close', {}]]));
});

test('a press on a drag region moves the window, a double click there toggles maximize', () => {
  const { context, window, calls, pressHandlers } = makeContext(true);
  for (const [, source] of sources) vm.runInContext(source, context);
  assert.ok(window.__BRISEL__);
  assert.equal(pressHandlers.length, 1);
  calls.length = 0;
  const region = { hasAttribute: (name) => name === 'data-brisel-drag-region' };
  const button = { hasAttribute: () => false, parentElement: region };
  const cases = [
    [{ target: region, button: 0, detail: 1 }, 'plugin:window|start_dragging'],
    [{ target: region, button: 0, detail: 2 }, 'plugin:window|internal_toggle_maximize'],
    [{ target: region, button: 2, detail: 1 }, null],   // another button
    [{ target: button, button: 0, detail: 1 }, null],   // a child of the region
    [{ target: null, button: 0, detail: 1 }, null],
  ];
  for (const [event, expected] of cases) {
    calls.length = 0;
    pressHandlers[0](event);
    assert.deepEqual(calls.map(([cmd]) => cmd), expected ? [expected] : [], JSON.stringify(event));
  }
});

test('the namespaces come in order, store last', () => {
  const { context, window } = makeContext(true);
  for (const [, source] of sources) vm.runInContext(source, context);
  assert.deepEqual(Object.keys(window.__BRISEL__), [
    'app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window',
    'dialog', 'fs', 'http', 'notification', 'os', 'shell', 'store']);
});

test('page behaviours become commands', async () => {
  const { context, window, calls, clickHandlers } = makeContext(true);
  for (const [, source] of sources) vm.runInContext(source, context);
  calls.length = 0;
  window.alert('hi');
  window.confirm('sure?');
  new window.Notification('T', { body: 'B' });
  await window.Notification.requestPermission();
  const link = (href, target) => ({ tagName: 'A', href, target, parentElement: null });
  for (const [href, target] of [['https://example.com/a', '_blank'], ['mailto:x@example.com', '_blank'],
                                ['tel:123', '_blank'], ['file:///etc/passwd', '_blank'],
                                ['https://example.com/b', '_self']]) {
    let prevented = false;
    const event = { defaultPrevented: false, button: 0, target: link(href, target), preventDefault: () => { prevented = true; } };
    for (const fn of clickHandlers) fn(event);
    assert.equal(prevented, /^(https?:|mailto:|tel:)/.test(href) && target === '_blank', href);
  }
  await new Promise((r) => setTimeout(r, 0));
  const names = calls.map(([cmd]) => cmd);
  assert.deepEqual(names.filter((n) => n !== 'plugin:notification|is_permission_granted'), [
    'plugin:dialog|message', 'plugin:dialog|confirm', 'plugin:notification|notify',
    'plugin:notification|request_permission', 'plugin:shell|open', 'plugin:shell|open', 'plugin:shell|open']);
  assert.deepEqual(calls.filter(([n]) => n === 'plugin:shell|open').map(([, a]) => a.path),
                   ['https://example.com/a', 'mailto:x@example.com', 'tel:123']);
});
