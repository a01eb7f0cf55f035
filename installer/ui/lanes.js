// The lanes on the scene's ring: one per component without a group and one
// per group, at most LANE_LIMIT (the rest are in the drawer); the label of
// each (its name, and what it says: size, source, phase, progress or
// failure) and its place, which follows the scene every frame; and the core
// label's place below the core.
//
// Uses texts.js, state.js and scene.js (the lane colours and the ring's
// limit). What a click on a lane does is its caller's (buildLanes).
import { LANE_COLORS, LANE_LIMIT } from './scene.js';
import { esc, finite, obj, rate, size, str } from './texts.js';
import {
  $, S, bestMember, comp, comps, downloadOf, entryOf, failureText, fitsOf, groupMembers, isStopped, pctOf,
  reasonOf, resolvedSet, retryNote, sourceOf,
} from './state.js';

export function laneColor(c) {
  const role = str(obj(c.ui).lane);
  return Object.hasOwn(LANE_COLORS, role) ? LANE_COLORS[role] : LANE_COLORS.anchor;
}

// The lanes and their labels, made anew for the manifest; a click on a
// lane's label calls onClick(lane).
export function buildLanes(onClick) {
  const lanes = [];
  const groups = new Set();
  for (const c of comps()) {
    if (typeof c.group !== 'string') {
      lanes.push({ key: `c:${c.id}`, group: null });
    } else if (!groups.has(c.group)) {
      groups.add(c.group);
      lanes.push({ key: `g:${c.group}`, group: c.group });
    }
  }
  // The ring holds as many lanes as the scene draws; the others are reached
  // through the drawer (the fleet bar says how many).
  S.lanesBeyond = Math.max(0, lanes.length - LANE_LIMIT);
  S.lanes = lanes.slice(0, LANE_LIMIT);
  const layer = $('lanes');
  layer.textContent = '';
  S.laneEls.clear();
  for (const lane of S.lanes) {
    const el = document.createElement('button');
    el.type = 'button';
    el.className = 'lane';
    el.innerHTML = '<i class="box"></i><span><b class="lane-name"></b><em class="lane-meta"></em></span>';
    el.addEventListener('click', () => onClick(lane));
    el.addEventListener('mouseenter', () => {
      if (S.act !== 'loadout') return;
      const c = laneComp(lane);
      $('pick-hint').textContent = str(c.tagline) || str(c.name) || c.id;
    });
    el.addEventListener('mouseleave', () => { $('pick-hint').textContent = 'Click a lane to toggle it'; });
    layer.appendChild(el);
    S.laneEls.set(lane.key, { el, name: el.querySelector('.lane-name'), meta: el.querySelector('.lane-meta'),
                              style: '', metaText: null, cls: '', color: '', title: '' });
  }
  refreshLanes(true);
}

// The component a lane shows: its own, or its group's selected member, else
// the first recommended, else the first fitting, else the last one.
export function laneComp(lane) {
  if (!lane.group) return comp(lane.key.slice(2));
  return groupMembers(lane.group).find((c) => S.sel.has(c.id)) || bestMember(lane.group);
}

function laneActive(c, res) {
  return c.required === true || S.sel.has(c.id) || res.has(c.id);
}

// The engine's note beside a fetching lane, in words that fit the label's
// fixed width beside the percentage: "retry 4 of 5" for "retrying (4 of
// 5)", "server silent" for a server that sends nothing; the rows say it in
// full.
function laneNote(e) {
  const note = retryNote(e);
  if (!note) return '';
  if (e.note === 'waiting') return 'server silent';
  const counted = /^retrying \((\d+) of (\d+)\)$/.exec(note);
  return counted ? `retry ${counted[1]} of ${counted[2]}` : note;
}

function laneMeta(c, active) {
  const e = entryOf(c.id);
  if (active && e && e.phase !== 'idle' && e.phase !== 'skipped') {
    const pct = pctOf(e);
    switch (e.phase) {
      case 'fetching': return `${pct}% · ${laneNote(e) || rate(e.rate)}`;
      case 'unpacking': return `unpacking ${pct}%`;
      case 'verifying': return 'verifying';
      case 'waiting':
      case 'queued': return e.total > 0 && e.done < e.total ? `${pct}% · queued` : 'queued';
      case 'installing': return 'installing';
      case 'configuring': return str(e.msg).toLowerCase() || 'configuring';
      case 'done': return 'online ✓';
      // The reason follows, first of the failure's text; the label ends in
      // an ellipsis and carries all of it as its title.
      case 'error':
        if (isStopped(e)) return reasonOf(e, c.id).line;
        return str(e.msg) ? `failed · ${failureText(e.msg, c.id).line}` : 'failed';
      default: break;
    }
  }
  if (active && e && e.total > 0 && e.done >= e.total) return 'downloaded ✓';
  const src = sourceOf(c.id);
  let text;
  if (src === 'bundled') text = 'included';
  else if (src === 'installed') text = 'already here';
  else if (src === 'cached') text = 'cached';
  else text = downloadOf(c.id) > 0 ? size(downloadOf(c.id)) : 'instant';
  if (active && c.background === true && src === 'download' && downloadOf(c.id) > 0) text += ' · after launch';
  return text;
}

export function refreshLanes(rebuildScene = false) {
  const res = resolvedSet();
  const list = [];
  for (const lane of S.lanes) {
    const c = laneComp(lane);
    if (!c) continue;
    const active = laneActive(c, res);
    const refs = S.laneEls.get(lane.key);
    const color = laneColor(c);
    list.push({ id: lane.key, color, active });
    const misfit = active && !fitsOf(c.id);
    const cls = ['lane', active ? 'on' : 'off', c.required === true ? 'locked' : '', misfit ? 'misfit' : '',
                 S.act === 'install' || S.act === 'done' ? 'ro' : ''].filter(Boolean).join(' ');
    if (refs.cls !== cls) {
      refs.el.className = cls;
      refs.cls = cls;
    }
    if (refs.color !== color) {
      refs.el.style.setProperty('--lane', color);
      refs.color = color;
    }
    const e = entryOf(c.id);
    const title = active && e && e.phase === 'error' ? reasonOf(e, c.id).whole : '';
    if (refs.title !== title) {
      refs.el.title = title;
      refs.title = title;
    }
    const name = (str(c.name) || c.id).toUpperCase();
    if (refs.name.textContent !== name) refs.name.textContent = name;
    const meta = laneMeta(c, active);
    const key = `${meta}|${misfit}`;
    if (refs.metaText !== key) {
      refs.metaText = key;
      refs.meta.innerHTML = misfit ? `${esc(meta)}<span class="warn"> · may not fit</span>` : esc(meta);
    }
  }
  if (S.scene) {
    if (rebuildScene) S.scene.setLanes(list);
    else for (const l of list) S.scene.update(l.id, { active: l.active });
  }
}

// Lane labels follow the scene every frame; a style is written only when it
// changed.
export function placeLabels(report) {
  if (S.mini || !report || !Array.isArray(report.lanes)) return;
  for (const l of report.lanes) {
    const refs = S.laneEls.get(l.id);
    if (!refs) continue;
    const right = Math.cos(l.ang) >= -0.2;
    const gap = 13 * l.scale + 7;
    const x = Math.round(right ? l.x + gap : l.x - gap);
    const y = Math.round(l.y);
    const alpha = finite(l.alpha) ? l.alpha : 1;
    const op = (0.62 + 0.38 * alpha).toFixed(2);
    const key = `${x}|${y}|${right}|${op}`;
    if (refs.style === key) continue;
    refs.style = key;
    refs.el.style.transform = `translate(${x}px, ${y}px) translate(${right ? '0' : '-100%'}, -50%)`;
    refs.el.style.opacity = op;
    refs.el.classList.toggle('left', !right);
  }
  const core = report.core;
  if (core) {
    const key = `${Math.round(core.x)}|${Math.round(core.y + core.r + 16)}`;
    if (S.coreLabelKey !== key) {
      S.coreLabelKey = key;
      $('core-label').style.transform =
        `translate(${Math.round(core.x)}px, ${Math.round(core.y + core.r + 16)}px) translate(-50%, 0)`;
    }
  }
}
