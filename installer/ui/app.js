// The placeholder page: the window buttons of its title bar, and a line of
// status from the engine.
import { createBridge } from './bridge.js';

function status(text) {
  const el = document.getElementById('status');
  if (el) el.textContent = text;
}

createBridge(window).then((bridge) => {
  document.getElementById('win-min').addEventListener('click', () => bridge.minimize());
  document.getElementById('win-close').addEventListener('click', () => bridge.close());
  bridge.on('phase', (p) => status(`${p.id}: ${p.msg}`));
  return bridge.boot().then((info) => status(`Ready: ${info.components.length} components`));
}).catch((err) => status(String(err)));
