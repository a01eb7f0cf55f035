// What the page says about this machine and the plan chosen for it: the
// first act's telemetry lines, the loadout's machine card with its verdict,
// the suggestion of another edition, the fine line (what downloads now and
// after launch, how fast, ready when) and the fleet bar, and the machine's
// name under the core.
//
// Uses texts.js and state.js.
import { arr, esc, eta, finite, free, obj, rate, size, str } from './texts.js';
import { $, ORVALIS, S, brand, comp, comps, downloadOf, entryOf, flowing, nameOf, plan, resolved } from './state.js';

function isWeb() {
  return document.body.dataset.os === 'web';
}

function isApple() {
  return finite(S.prof && S.prof.appleGen) || !!str(S.prof && S.prof.appleChip);
}

function verdict() {
  const el = obj(S.info && S.info.eligibility);
  const issues = arr(el.issues).filter((i) => typeof i === 'string');
  if (issues.length) return { text: issues[0], warn: true };
  if (isWeb()) {
    return S.prof.webgpu === false
      ? { text: 'No WebGPU here — cloud lanes still work', warn: true }
      : { text: 'WebGPU ready — models run on this GPU', warn: false };
  }
  const models = resolved().map(comp).filter((c) => c.kind === 'models');
  if (!models.length) {
    const core = comps().find((c) => c.required === true);
    return { text: `Ready for ${core ? nameOf(core.id) : ORVALIS}`, warn: false };
  }
  const big = models.reduce((a, b) => (downloadOf(b.id) > downloadOf(a.id) ? b : a));
  return { text: `Runs ${nameOf(big.id)} locally`, warn: false };
}

export function telemetry() {
  const p = S.prof;
  const lines = [];
  const cores = finite(p.cores) && p.cores > 0 ? p.cores : null;
  if (isApple()) lines.push(['chip', `${str(p.appleChip)} · ${cores ?? '?'} cores`]);
  else if (str(p.cpu)) lines.push(['cpu', cores ? `${p.cpu} · ${cores} threads` : p.cpu]);
  const gpu = obj(arr(p.gpus)[0]);
  if (!isApple() && str(gpu.name)) {
    lines.push(['gpu', finite(gpu.vramGb) && p.isDgx !== true ? `${gpu.name} · ${Math.round(gpu.vramGb)} GB` : gpu.name]);
  }
  const platformWeb = str(obj(S.m.platform).os) === 'web' || isWeb();
  if (finite(p.ramGb) && p.ramGb > 0 && !platformWeb) {
    let t = `${Math.round(p.ramGb)} GB ${isApple() || p.isDgx === true ? 'unified memory' : 'memory'}`;
    if (finite(p.diskFreeGb)) t += ` · ${free(p.diskFreeGb)} free`;
    lines.push(['mem', t]);
  }
  const v = verdict();
  lines.push(['fit', v]);
  const tele = $('tele');
  tele.textContent = '';
  lines.forEach(([key, text], i) => {
    const line = document.createElement('p');
    line.className = 'tele-line';
    if (key === 'fit') {
      line.innerHTML = `<span class="k">FIT</span><b class="${text.warn ? 'warn' : 'ok'}">${esc(text.text)}</b>`;
    } else {
      line.innerHTML = `<span class="k">${esc(key.toUpperCase())}</span>${esc(text)}`;
    }
    tele.appendChild(line);
    setTimeout(() => line.classList.add('show'), 420 + 230 * i);
  });
}

export function machineCard() {
  const p = S.prof;
  const host = str(p.hostname);
  const verb = str(brand().machineVerb) || 'Your machine';
  const gpu = obj(arr(p.gpus)[0]);
  const cores = finite(p.cores) && p.cores > 0 ? p.cores : null;
  const ram = finite(p.ramGb) ? Math.round(p.ramGb) : '?';
  const specs = [];
  if (isWeb()) {
    let t = `${str(gpu.name) || 'No WebGPU adapter'} · ${cores ?? '?'} threads`;
    if (finite(p.diskFreeGb)) t += ` · ${Math.round(p.diskFreeGb)} GB browser storage`;
    specs.push(t);
  } else if (isApple()) {
    specs.push(`${str(p.appleChip)} · ${cores ?? '?'} cores`, `${ram} GB unified · ${free(p.diskFreeGb)} free`);
  } else if (p.isDgx === true) {
    specs.push(`${str(gpu.name) || 'NVIDIA GB10'} · ${str(p.cpu)}`, `${ram} GB unified · ${free(p.diskFreeGb)} free`);
  } else {
    if (str(p.cpu)) specs.push(p.cpu);
    if (str(gpu.name)) specs.push(finite(gpu.vramGb) ? `${gpu.name} · ${Math.round(gpu.vramGb)} GB` : gpu.name);
    specs.push(`${ram} GB RAM · ${free(p.diskFreeGb)} free`);
  }
  const v = verdict();
  $('machine').innerHTML =
    `<b class="mc-title">${esc(host ? `${verb} · ${host}` : verb)}</b>` +
    `<span class="mc-spec">${specs.map(esc).join('<i class="sep"> · </i>')}</span>` +
    `<span class="mc-verdict ${v.warn ? 'warn' : 'ok'}"><i>${v.warn ? '!' : '✓'}</i> ${esc(v.text)}</span>`;
}

const EDITIONS = { 'mac-m1': 'the M1–M4 edition', 'mac-m5': 'the M5+ edition', dgx: 'the DGX edition',
                   win: 'the Windows edition' };
const CHANNELS = { 'mac-m1': 'M1+/Orvalis-Setup-mac-m1.dmg', 'mac-m5': 'M5+/Orvalis-Setup-mac-m5.dmg', dgx: 'DGX/',
                   win: 'WIN/' };

export function suggestion() {
  const id = obj(S.info && S.info.eligibility).suggest;
  const el = $('suggest');
  if (typeof id !== 'string' || !id) {
    el.classList.add('hidden');
    return;
  }
  const chip = str(S.prof.appleChip);
  const lead = id === 'mac-m5' ? `Your ${chip} can run the full local runtime —` : `Built for M5 and newer. On your ${chip},`;
  const edition = Object.hasOwn(EDITIONS, id) ? EDITIONS[id] : id;
  el.innerHTML = `<span>${esc(`${lead} ${edition} fits it best.`)}</span> <button type="button" class="ghost small" id="suggest-get">Get it</button>`;
  el.classList.remove('hidden');
  $('suggest-get').addEventListener('click', () => {
    const base = str(obj(S.m.remote).base);
    const tail = Object.hasOwn(CHANNELS, id) ? CHANNELS[id] : `${id}/`;
    S.be.openPath(base + tail).catch(() => {});
  });
}

// Components the ring has no room for.
function lanesBeyondText() {
  return S.lanesBeyond > 0 ? `+${S.lanesBeyond} more ${S.lanesBeyond === 1 ? 'lane' : 'lanes'} in Customize` : '';
}

export function fineLine() {
  const pl = plan();
  const parts = [];
  if (pl.now > 0) parts.push(esc(`${size(pl.now)} now`));
  else if (pl.bundled > 0) parts.push('<b>Everything core is inside this installer</b>');
  else parts.push('<b>Nothing to download first</b>');
  if (pl.later > 0) parts.push(esc(`${size(pl.later)} streams in after launch`));
  const res = resolved();
  const snapRate = res.reduce((sum, id) => sum + (finite(obj(entryOf(id)).rate) ? entryOf(id).rate : 0), 0);
  if (snapRate > 200000) {
    parts.push(esc(`● pulling at ${rate(snapRate)}`));
    let left = 0;
    for (const id of res) {
      const c = comp(id);
      if (c.background === true) continue;
      const e = obj(entryOf(id));
      const total = finite(e.total) && e.total > 0 ? e.total : downloadOf(id);
      left += Math.max(0, total - (finite(e.done) ? e.done : 0));
    }
    // No time left while none of the core's bytes move.
    const moving = res.some((id) => comp(id).background !== true && flowing(id));
    if (left > 0 && moving) parts.push(esc(`ready in ~${eta(left / snapRate + 6)}`));
  } else if (pl.now === 0) {
    parts.push('ready in seconds');
  }
  $('fine').innerHTML = parts.join(' · ');
}

export function fleetBar() {
  const res = resolved();
  const pl = plan();
  const models = res.filter((id) => comp(id).kind === 'models').length;
  const parts = [`${res.length} components`];
  if (models) parts.push(models === 1 ? '1 model lane' : `${models} model lanes`);
  if (pl.now + pl.later > 0) parts.push(`${size(pl.now + pl.later)} total`);
  if (S.hasStore && S.modelsDir) parts.push(`models → ${S.modelsDir}`);
  if (S.lanesBeyond > 0) parts.push(lanesBeyondText());
  $('fleet').innerHTML = parts.map((p) => `<span>${esc(p)}</span>`).join('');
}

export function machineLabel() {
  const p = S.prof;
  if (p.isDgx === true) return `GB10 · ${Math.round(p.ramGb || 0)} GB`;
  if (isApple()) return `${str(p.appleChip).replace(/^Apple /, '')} · ${Math.round(p.ramGb || 0)} GB`;
  if (isWeb()) return 'this browser';
  const g = str(obj(arr(p.gpus)[0]).name);
  return g ? g.replace(/^NVIDIA GeForce /, '') : str(p.hostname);
}
