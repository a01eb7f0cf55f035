// The loadout's drawer (Customize): every component in sections (core,
// models, each group to pick one of, extras), drawn through a windowed list
// while the drawer is open, and the models folder with its free space.
//
// Uses texts.js, state.js, windowed_list.js and machine.js (the fleet bar,
// which names the models folder). What a click on an item does is the
// loadout's (act_loadout.js, wired in app.js).
import { esc, finite, free, obj, size, str } from './texts.js';
import { $, S, comps, downloadOf, facts, fitsOf, groupMembers, resolvedSet, sourceOf } from './state.js';
import { windowedList } from './windowed_list.js';
import { fleetBar } from './machine.js';

function drawerItemSize(c) {
  const f = facts(c.id);
  const src = sourceOf(c.id);
  if (src === 'installed') return 'already here';
  if (finite(f.bundled) && f.bundled > 0 && src === 'bundled') return `${size(f.bundled)} · included`;
  if (src === 'cached') return `${size(downloadOf(c.id))} · cached`;
  return downloadOf(c.id) > 0 ? `${size(downloadOf(c.id))} · download` : 'instant';
}

// The drawer's rows: sections in their order, each component once, a
// heading before each section's items. Made once, when the drawer first
// opens; what changes later (the selection) is drawn from the state.
function drawerRows() {
  const all = comps();
  const used = new Set();
  const sections = [];
  const core = all.filter((c) => typeof c.group !== 'string' &&
    (c.required === true || ['app', 'runtime', 'service'].includes(c.kind || 'app')));
  core.forEach((c) => used.add(c.id));
  sections.push(['Core', core, false]);
  const models = all.filter((c) => !used.has(c.id) && typeof c.group !== 'string' && c.kind === 'models');
  models.forEach((c) => used.add(c.id));
  sections.push(['Models', models, false]);
  for (const g of S.groups.keys()) {
    const members = groupMembers(g);
    members.forEach((c) => used.add(c.id));
    sections.push([`${g} · pick one`, members, true]);
  }
  sections.push(['Extras', all.filter((c) => !used.has(c.id)), false]);
  const rows = [];
  let items = 0;
  for (const [title, list, round] of sections) {
    if (!list.length) continue;
    rows.push({ head: title });
    for (const c of list) rows.push({ c, round, pos: (items += 1) });
  }
  return { rows, items };
}

function drawerItemClass(row) {
  const c = row.c;
  const on = c.required === true || S.sel.has(c.id) || (typeof c.group !== 'string' && resolvedSet().has(c.id));
  return `item${on ? ' on' : ''}${c.required === true ? ' locked' : ''}${row.round ? ' round' : ''}` +
    `${fitsOf(c.id) ? '' : ' misfit'}`;
}

// One row of the drawer: a section's heading, or an item in the list (its
// size and position in the whole list given, since only the rows in view
// are in the document).
function drawerRow(i) {
  const row = S.drawer.rows[i];
  if (row.head) {
    const h = document.createElement('h3');
    h.textContent = row.head;
    return h;
  }
  const c = row.c;
  const fit = fitsOf(c.id);
  let line = str(c.tagline);
  if (!fit) {
    line = 'Needs more memory than this machine has';
    if (finite(c.minRamGb)) line += ` (${c.minRamGb} GB)`;
    else if (finite(c.minVramGb)) line += ` (${c.minVramGb} GB VRAM)`;
  }
  const slot = document.createElement('div');
  slot.setAttribute('role', 'listitem');
  slot.setAttribute('aria-setsize', String(S.drawer.items));
  slot.setAttribute('aria-posinset', String(row.pos));
  slot.innerHTML = `<button type="button" class="${drawerItemClass(row)}" data-id="${esc(c.id)}"><i class="box"></i>` +
    `<span class="item-main"><b>${esc(str(c.name) || c.id)}</b>` +
    `${c.background === true ? '<em class="tag">after launch</em>' : ''}` +
    `<span class="item-size">${esc(drawerItemSize(c))}</span>` +
    `<span class="item-line${fit ? '' : ' warn'}">${esc(line)}</span></span></button>`;
  return slot;
}

// The drawer's list is drawn while it is open, and when it opens after a
// change; a closed drawer only notes that its list is out of date. Only the
// rows in view are drawn (a manifest may list thousands of components).
export function renderDrawer() {
  $('models-field').classList.toggle('hidden', !S.hasStore);
  const input = $('models-dir');
  if (document.activeElement !== input) input.value = S.modelsDir;
  if (!S.drawerOpen) {
    S.drawerDirty = true;
    return;
  }
  S.drawerDirty = false;
  if (S.drawer) {
    S.drawer.list.refresh();
    return;
  }
  S.drawer = drawerRows();
  S.drawer.list = windowedList($('drawer-list'), {
    kind: (i) => (S.drawer.rows[i].head ? 'head' : 'item'),
    create: drawerRow,
    update: (i, el) => {
      const row = S.drawer.rows[i];
      if (row.head) return false;
      const button = el.firstElementChild;
      const cls = drawerItemClass(row);
      if (button.className !== cls) button.className = cls;
      return false;
    },
    stop: (i) => !S.drawer.rows[i].head,
    focusTarget: (el) => (el.getAttribute('role') === 'listitem' ? el.firstElementChild : el),
  });
  $('drawer-list').firstElementChild.setAttribute('role', 'list');
  S.drawer.list.reset(S.drawer.rows.length);
}

export function openDrawer(open) {
  S.drawerOpen = open;
  if (open && S.drawerDirty) renderDrawer();
  document.body.classList.toggle('drawer-open', open);
  $('drawer').setAttribute('aria-hidden', open ? 'false' : 'true');
}

export function setModelsDir(dir) {
  S.modelsDir = dir;
  if (document.activeElement !== $('models-dir')) $('models-dir').value = dir;
  $('models-free').textContent = '';
  fleetBar();
  S.be.diskFor(dir).then((answer) => {
    const gb = obj(answer).freeGb;
    $('models-free').textContent = finite(gb) ? `${free(gb)} free on this drive` : '';
  }).catch(() => { $('models-free').textContent = ''; });
}
