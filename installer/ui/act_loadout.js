// The loadout act: choosing components on the ring's lanes and in the
// drawer (a required one always comes along; one of a group at a time;
// what a component requires comes with it), the loadout's texts brought up
// to date after each choice, and the commit that starts the install act.
//
// Uses texts.js, state.js, lanes.js, machine.js, drawer.js and
// act_install.js.
import { arr, errText, fillHeadline, obj, str } from './texts.js';
import {
  $, S, bestMember, brand, comp, comps, groupMembers, nameOf, prefetch, select, showAct, toast, unselect,
} from './state.js';
import { laneComp, refreshLanes } from './lanes.js';
import { fineLine, fleetBar, machineCard, suggestion } from './machine.js';
import { openDrawer, renderDrawer } from './drawer.js';
import { enterInstall } from './act_install.js';

function requiredToast(c) {
  toast(`${nameOf(c.id)} is the heart of the install — it always comes along.`);
}

function toggleUngrouped(c) {
  if (S.sel.has(c.id)) {
    unselect(c.id);
    for (const other of comps()) {
      if (S.sel.has(other.id) && arr(other.requires).includes(c.id)) unselect(other.id);
    }
  } else {
    const ids = [c.id, ...arr(c.requires).filter((r) => typeof r === 'string' && comp(r))];
    for (const id of ids) select(id);
    prefetch(ids);
  }
}

export function toggleLane(lane) {
  if (S.act !== 'loadout') return;
  const c = laneComp(lane);
  if (!c) return;
  if (c.required === true) {
    requiredToast(c);
    return;
  }
  if (lane.group) {
    const chosen = groupMembers(lane.group).find((m) => S.sel.has(m.id));
    if (chosen) unselect(chosen.id);
    else {
      const best = bestMember(lane.group);
      select(best.id);
      prefetch([best.id]);
    }
  } else {
    toggleUngrouped(c);
  }
  refreshAll(false);
}

export function toggleFromDrawer(id) {
  if (S.act !== 'loadout') return;
  const c = comp(id);
  if (!c) return;
  if (c.required === true) {
    requiredToast(c);
    return;
  }
  if (typeof c.group === 'string') {
    if (S.sel.has(id)) unselect(id);
    else {
      for (const m of groupMembers(c.group)) if (m.id !== id) unselect(m.id);
      select(id);
      prefetch([id]);
    }
    refreshAll(true);
    return;
  }
  toggleUngrouped(c);
  refreshAll(false);
}

function refreshAll(rebuild) {
  refreshLanes(rebuild);
  fineLine();
  fleetBar();
  machineCard();
  renderDrawer();
}

const LOADOUT_HEADLINE = ['Your machine has a day job.', 'Give it the night shift.'];

export function enterLoadout() {
  const plat = obj(S.m.platform);
  const release = str(S.m.release);
  const cut = release.indexOf('-');
  const rel = cut >= 0 ? release.slice(0, cut) : release;
  const edition = str(plat.edition);
  $('lo-eyebrow').textContent = rel ? `${edition} · ${rel}` : edition;
  fillHeadline($('lo-headline'), brand().headline, LOADOUT_HEADLINE);
  $('lo-lead').textContent = str(brand().lead);
  $('go').textContent = str(brand().cta) || 'Install';
  refreshAll(false);
  suggestion();
  showAct('loadout');
  S.scene.setLayout('side');
  setTimeout(() => { if (S.act === 'loadout') $('go').focus(); }, 900);
  const query = new URLSearchParams(location.search);
  if ((S.be.kind === 'mock' && query.has('autoplay')) || S.info.autoplay === true) {
    setTimeout(() => { if (S.act === 'loadout') commit(); }, 3200);
  }
}

export async function commit() {
  if (S.act !== 'loadout' || S.committing) return;
  S.committing = true;
  const button = $('go');
  button.disabled = true;
  const changed = S.modelsDir !== S.bootModelsDir ? S.modelsDir : null;
  try {
    await S.be.commit([...S.sel], changed);
  } catch (e) {
    S.committing = false;
    button.disabled = false;
    toast(errText(e), 5000);
    return;
  }
  S.committing = false;
  S.startedAt = Date.now();
  openDrawer(false);
  enterInstall();
}
