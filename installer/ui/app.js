// The installer page: four acts on one document (ignite, loadout, install,
// done), the core-ready card and the corner pill. It talks to the installer
// only through the bridge and draws through the scene.
//
// Every text that comes from the manifest or the machine is escaped before it
// goes into markup (esc); plain texts are set through textContent. Failure
// texts, names in sentences and lists of names are bounded as they are shown
// (failureText, nameList).
//
// A manifest may list up to COMPONENT_LIMIT components (a longer one stops
// the page with a message) and the ring shows up to LANE_LIMIT lanes (the
// rest are in the drawer). Components, groups and snapshot entries are
// looked up through maps made once per boot or tick, so that neither a
// render nor a frame walks the whole list more than once; the drawer and
// the install rows keep only the rows in view in the document (windowedList).
//
// The page's script is in files by concern, which index.html loads in this
// order; each uses only files before it:
//   scene_sky.js, scene_field.js, scene.js  the scene (sky, field, loop)
//   bridge.js         the backends (the installer's window, the web, a mock)
//   texts.js          formats, bounds of outside texts, escaping
//   state.js          the page's state, lookups, selection and plan, toast
//   windowed_list.js  the list that draws only the rows in view
//   lanes.js          the lanes on the ring and their labels
//   machine.js        the machine's telemetry and card, the fine line, the fleet bar
//   drawer.js         the loadout's drawer and the models folder
//   rows.js           the install act's rows and their texts
//   engage.js         the card under the rows: mission, keys, library, facts
//   act_install.js    the install act and the render after each tick
//   act_done.js       milestones, the ready card, launching, the done act
//   act_loadout.js    choosing components, and the commit
//   app.js            this file: the keyboard, the window's controls, the
//                     start-up and the first act (ignite)
import { createScene } from './scene.js';
import { COMPONENT_LIMIT, createBridge } from './bridge.js';
import { arr, errText, formats, obj, setText, str } from './texts.js';
import {
  $, S, brand, comps, facts, failureText, ignore, indexComponents, indexSnapshot, nameOf, noteFlow, prefetch, select,
  showAct, toast,
} from './state.js';
import { buildLanes, placeLabels } from './lanes.js';
import { machineLabel, telemetry } from './machine.js';
import { openDrawer, setModelsDir } from './drawer.js';
import { importLibrary, saveKeys, saveMission, setWindow } from './engage.js';
import { requestRender } from './act_install.js';
import { closeWindow, hideReady, launch, onMilestone, setMini } from './act_done.js';
import { commit, enterLoadout, toggleFromDrawer, toggleLane } from './act_loadout.js';

// ---------------------------------------------------------------- keyboard

const NO_ENTER = 'input, textarea, select, [contenteditable], .lane, .item, .chip, .tab, .row, .reason';

function onKey(ev) {
  if (ev.key === 'Escape') {
    if (S.drawerOpen) openDrawer(false);
    return;
  }
  if (ev.key !== 'Enter' || ev.shiftKey) return;
  const t = ev.target;
  if (t && t.closest && t.closest(NO_ENTER)) return;
  if (S.act === 'loadout' && !S.drawerOpen) {
    ev.preventDefault();
    commit();
  } else if ((S.readyVisible && !S.mini) || S.act === 'done') {
    ev.preventDefault();
    // The done act's main button: launching, or closing when the install
    // left nothing to launch.
    if (S.act === 'done' && S.doneMain === 'close') closeWindow();
    else launch();
  }
}

// ---------------------------------------------------------------- start-up

function wireChrome() {
  $('win-min').addEventListener('click', () => Promise.resolve(S.be.minimize()).catch(ignore));
  $('win-close').addEventListener('click', () => Promise.resolve(S.be.close()).catch(ignore));
  $('go').addEventListener('click', commit);
  $('customize').addEventListener('click', () => openDrawer(true));
  $('drawer-done').addEventListener('click', () => openDrawer(false));
  $('shade').addEventListener('click', () => openDrawer(false));
  $('drawer-list').addEventListener('click', (ev) => {
    const item = ev.target instanceof Element ? ev.target.closest('.item') : null;
    if (item) toggleFromDrawer(item.dataset.id);
  });
  $('models-browse').addEventListener('click', async () => {
    try {
      const picked = await S.be.pickDir('Where should models live?', S.modelsDir);
      const first = Array.isArray(picked) ? picked[0] : picked;
      if (typeof first === 'string' && first) setModelsDir(first);
    } catch {
      // a failed picker changes nothing
    }
  });
  $('models-dir').addEventListener('change', () => {
    const v = $('models-dir').value.trim();
    if (v) setModelsDir(v);
  });
  $('win-quiet').addEventListener('click', () => setWindow('quiet'));
  $('win-now').addEventListener('click', () => setWindow('now'));
  $('mission-save').addEventListener('click', saveMission);
  $('keys-save').addEventListener('click', saveKeys);
  $('add-skills').addEventListener('click', () => importLibrary('skills'));
  $('add-agents').addEventListener('click', () => importLibrary('agents'));
  $('ready-launch').addEventListener('click', launch);
  $('ready-stay').addEventListener('click', hideReady);
  $('done-launch').addEventListener('click', launch);
  $('done-models').addEventListener('click', () => Promise.resolve(S.be.openPath(S.modelsDir)).catch(ignore));
  $('done-close').addEventListener('click', closeWindow);
  $('mini-details').addEventListener('click', () => setMini(false));
  document.addEventListener('keydown', onKey);
}

function applyBrand() {
  const plat = obj(S.m.platform);
  const b = brand();
  const web = S.be.kind === 'web' || str(plat.os) === 'web';
  const os = web ? 'web' : str(S.prof.os) || str(plat.os);
  document.body.dataset.os = ['linux', 'windows', 'macos', 'web'].includes(os) ? os : 'linux';
  document.title = str(b.installerName) || 'Orvalis Setup';
  $('pill').textContent = str(b.pill) || str(plat.id).toUpperCase();
  $('edition').textContent = str(plat.edition).toUpperCase();
  const hex = (v) => (/^#[0-9a-f]{6}$/i.test(str(v)) ? v : null);
  if (hex(b.accent)) document.documentElement.style.setProperty('--accent', b.accent);
  if (hex(b.accent2)) document.documentElement.style.setProperty('--accent2', b.accent2);
}

function waitForSize() {
  return new Promise((resolve) => {
    const check = () => {
      if (window.innerWidth < 2 || window.innerHeight < 2) requestAnimationFrame(check);
      else resolve();
    };
    check();
  });
}

function fail(e) {
  toast(`Setup couldn't start: ${errText(e)}`, 0, true);
  document.body.classList.add('failed');
}

async function start() {
  try {
    S.be = await createBridge(window);
  } catch (e) {
    fail(e);
    return;
  }
  S.scene = createScene({ sky: $('sky'), field: $('field'), colLeft, onFrame: placeLabels });
  await waitForSize();
  showAct('ignite');
  S.introAt = Date.now();
  wireChrome();
  S.be.on('tick', (snap) => {
    S.snap = obj(snap);
    S.snapById = indexSnapshot(S.snap);
    noteFlow(S.snapById);
    requestRender();
  });
  S.be.on('phase', (p) => {
    const ev = obj(p);
    if (ev.phase === 'error') toast(`${nameOf(str(ev.id))}: ${failureText(ev.msg, str(ev.id)).whole}`, 5000);
    requestRender();
  });
  S.be.on('milestone', onMilestone);
  S.bootAt = Date.now();
  try {
    S.info = obj(await S.be.boot());
    S.m = obj(S.info.manifest);
    S.prof = obj(S.info.profile);
    // One cap for every backend: a longer manifest is refused whole rather
    // than shown in part or left to freeze the window.
    const count = Math.max(arr(S.m.components).length, arr(S.info.components).length);
    if (count > COMPONENT_LIMIT) {
      throw `this manifest lists ${count} components; this installer takes at most ${COMPONENT_LIMIT}.`;
    }
    indexComponents();
    for (const f of arr(S.info.components)) if (f && typeof f.id === 'string') S.ci.set(f.id, f);
    S.modelsDir = str(obj(S.info.dirs).models);
    S.bootModelsDir = S.modelsDir;
    for (const c of comps()) if (c.required === true || facts(c.id).recommended === true) select(c.id);
  } catch (e) {
    fail(e);
    return;
  }
  applyBrand();
  buildLanes(toggleLane);
  S.scene.ignite();
  telemetry();
  setText($('core-pct'), '');
  setText($('core-sub'), machineLabel());
  prefetch([...S.sel]);
  const answeredAt = Date.now();
  const hold = () => {
    const now = Date.now();
    const remaining = Math.max(S.introAt + 2200 - now, S.bootAt + 2300 - now);
    if (remaining > 30) setTimeout(hold, remaining);
    else enterLoadout();
  };
  setTimeout(hold, Math.max(0, answeredAt + 1500 - Date.now()));
}

// The left edge of the scene's free area: column offset, width and gap.
function colLeft() {
  return window.innerWidth < 1060 ? 444 : 494;
}

window.__installer = { S, formats, colLeft };
start();
