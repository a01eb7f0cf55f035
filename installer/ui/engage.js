// The card under the install act's rows, to use the wait: its tabs (the
// first night's mission, the provider keys, the library of skills and
// agents), what each saves or imports through the bridge, and the facts
// that turn below them.
//
// Uses texts.js and state.js.
import { arr, errText, esc, nameList, obj, str } from './texts.js';
import { $, S, toast } from './state.js';

export function buildTabs() {
  const mission = obj(S.m.mission);
  const providers = arr(obj(S.m.keys).providers).filter((p) => p && typeof p.id === 'string');
  const tabs = [];
  if (str(mission.api) || str(mission.file)) tabs.push(['mission', 'First night']);
  if (providers.length && S.be.supports && S.be.supports.keys) tabs.push(['keys', 'Keys']);
  if (S.be.supports && S.be.supports.library) tabs.push(['library', 'Library']);
  if (obj(S.m.engage).keysFirst === true) {
    const k = tabs.findIndex((t) => t[0] === 'keys');
    if (k > 0) tabs.unshift(...tabs.splice(k, 1));
  }
  S.tabs = tabs;
  const bar = $('tabs');
  bar.textContent = '';
  for (const [id, label] of tabs) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tab';
    b.dataset.tab = id;
    b.dataset.label = label;
    b.textContent = label;
    b.addEventListener('click', () => openTab(id));
    bar.appendChild(b);
  }
  bar.classList.toggle('hidden', tabs.length === 0);
  // mission pane
  const chips = $('mission-chips');
  chips.textContent = '';
  for (const text of arr(obj(S.m.engage).missions).filter((t) => typeof t === 'string').slice(0, 3)) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'chip';
    chip.textContent = text;
    chip.addEventListener('click', () => { $('mission-text').value = text; $('mission-text').focus(); });
    chips.appendChild(chip);
  }
  // keys pane
  const fields = $('key-fields');
  fields.textContent = '';
  for (const p of providers) {
    const label = document.createElement('label');
    label.className = 'key-field';
    label.innerHTML = `<span><i class="kdot"></i>${esc(str(p.label) || p.id)}</span>` +
      `<input type="password" autocomplete="off" spellcheck="false" placeholder="${esc(str(p.hint))}">`;
    const color = /^#[0-9a-f]{3,8}$/i.test(str(p.color)) ? p.color : '#7F899C';
    label.querySelector('.kdot').style.background = color;
    label.querySelector('input').dataset.provider = p.id;
    fields.appendChild(label);
  }
  const stores = arr(obj(S.m.keys).stores).filter((s) => s && s.optIn === true);
  $('share-line').classList.toggle('hidden', stores.length === 0);
  $('share-text').textContent = `Also share with ${nameList(stores.map((s) => str(s.label)), ' & ')}`;
  if (tabs.length) openTab(tabs[0][0]);
}

function openTab(id) {
  for (const b of $('tabs').querySelectorAll('.tab')) b.classList.toggle('on', b.dataset.tab === id);
  for (const p of document.querySelectorAll('.pane')) p.classList.toggle('hidden', p.dataset.pane !== id);
}

export function markTab(id) {
  S.tabsDone.add(id);
  const b = $('tabs').querySelector(`.tab[data-tab="${id}"]`);
  if (b) b.textContent = `${b.dataset.label} ✓`;
}

let factTimer = 0;
export function startFacts() {
  const list = arr(obj(S.m.engage).facts).filter((t) => typeof t === 'string');
  const el = $('fact');
  if (!list.length) {
    el.classList.add('hidden');
    return;
  }
  let i = 0;
  el.textContent = list[0];
  clearInterval(factTimer);
  factTimer = setInterval(() => {
    el.classList.add('fade');
    setTimeout(() => {
      i = (i + 1) % list.length;
      el.textContent = list[i];
      el.classList.remove('fade');
    }, 380);
  }, 7500);
}

// The facts stop turning when the done act shows.
export function stopFacts() {
  clearInterval(factTimer);
}

export function setWindow(w) {
  S.missionWindow = w;
  $('win-quiet').classList.toggle('on', w === 'quiet');
  $('win-now').classList.toggle('on', w === 'now');
  $('mission-q').textContent = `What should Orvalis work on ${w === 'now' ? 'right away' : 'tonight'}?`;
}

export async function saveMission() {
  const box = $('mission-text');
  const text = box.value.trim();
  if (!text) {
    box.focus();
    toast('Tell Orvalis what you want by morning.');
    return;
  }
  try {
    const answer = obj(await S.be.saveMission(text, S.missionWindow));
    S.missionSaved = true;
    let note;
    if (answer.willQueue === true) note = S.coreReady ? 'Queuing your first night…' : '✓ Saved — it will be queued the moment the runtime wakes.';
    else note = '✓ Saved for your first launch.';
    $('mission-note').textContent = note;
    markTab('mission');
  } catch (e) {
    toast(errText(e), 5000);
  }
}

export async function saveKeys() {
  const keys = {};
  for (const input of $('key-fields').querySelectorAll('input')) {
    const v = input.value.trim();
    if (v) keys[input.dataset.provider] = v;
  }
  const n = Object.keys(keys).length;
  if (!n) {
    toast('Paste at least one key — or skip this, it’s optional.');
    return;
  }
  try {
    const answer = obj(await S.be.saveKeys(keys, $('key-share').checked));
    for (const input of $('key-fields').querySelectorAll('input')) input.value = '';
    const count = `${n} key${n === 1 ? '' : 's'}`;
    $('keys-note').textContent = answer.deferred === true
      ? `✓ ${count} sealed — written into Orvalis's encrypted store the moment it lands.`
      : `✓ ${count} sealed into Orvalis's encrypted store.`;
    markTab('keys');
  } catch (e) {
    toast(errText(e), 5000);
  }
}

// Every import failure shows in the pane the operator is looking at (cut to
// a line, whole in its title) and as a toast; a cancelled picker changes
// nothing.
const NOTE_MAX = 240;
export async function importLibrary(kind) {
  const el = $(kind === 'skills' ? 'skills-note' : 'agents-note');
  const cut = (text) => (text.length > NOTE_MAX ? `${text.slice(0, NOTE_MAX - 1)}…` : text);
  const show = (text, error = '') => {
    el.classList.toggle('fail', !!error);
    el.title = error.slice(0, 4000);
    el.textContent = text;
  };
  try {
    const picked = kind === 'skills'
      ? await S.be.pickFiles('Pick skill folders', true, [])
      : await S.be.pickFiles('Pick agent files', false,
        [{ name: 'Agents', extensions: ['md', 'markdown', 'json', 'yaml', 'yml'] }]);
    if (!Array.isArray(picked) || !picked.length) return;
    show('importing…');
    const answer = kind === 'skills' ? await S.be.importSkills(picked) : await S.be.importAgents(picked);
    show(`✓ ${arr(answer).length} imported`);
    markTab('library');
  } catch (e) {
    const text = errText(e) || 'the import failed';
    show(`✗ ${cut(text)}`, text);
    toast(cut(text), 5000);
  }
}
