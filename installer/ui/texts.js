// The installer page's texts: the formats of sizes, rates and times; the
// bounds of every text from outside the page as it is shown (a text cut at
// its end or in its middle, a list of names that names a few and counts the
// rest); the escaping of what goes into markup; the guards that read a value
// from outside as a string, list or object; and the two writers of a text
// into the document.
//
// Uses nothing; every other file of the page may use it.

// ---------------------------------------------------------------- formats

export const finite = (v) => typeof v === 'number' && Number.isFinite(v);
export const pad2 = (n) => String(n).padStart(2, '0');

export function size(bytes) {
  const b = finite(bytes) ? bytes : 0;
  if (b >= 1e9) return b >= 1e10 ? `${Math.round(b / 1e9)} GB` : `${(b / 1e9).toFixed(1)} GB`;
  if (b >= 1e6) return `${Math.round(b / 1e6)} MB`;
  if (b > 0) return `${Math.max(1, Math.round(b / 1e3))} KB`;
  return '0 MB';
}

export function rate(bps) {
  const b = finite(bps) ? Math.max(0, bps) : 0;
  return b >= 1e8 ? `${Math.round(b / 1e6)} MB/s` : `${(b / 1e6).toFixed(1)} MB/s`;
}

export function eta(seconds) {
  if (!finite(seconds) || seconds < 0) return '';
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))}s`;
  if (seconds < 3600) {
    const r = Math.round(seconds / 5) * 5;
    return `${Math.floor(r / 60)}m ${pad2(r % 60)}s`;
  }
  const r = Math.round(seconds / 60);
  return `${Math.floor(r / 60)}h ${r % 60}m`;
}

export function clock(ms) {
  const s = Math.max(0, Math.floor((finite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

export function free(gb) {
  if (!finite(gb)) return '—';
  return gb >= 1000 ? `${(gb / 1000).toFixed(1)} TB` : `${Math.round(gb)} GB`;
}

export const formats = Object.freeze({ size, rate, eta, clock, free });

// ---------------------------------------------------------------- outside texts

// How much of a text from outside the page shows: a failure's text
// (TEXT_MAX characters) and an address inside it (URL_MAX), each cut in its
// middle so that its start and its end stay; a name inside a sentence
// (NAME_MAX), cut at its end; and the names that one sentence lists: all of
// them up to NAMES_SHOWN + 1, else the first NAMES_SHOWN and "and {n} more".
export const TEXT_MAX = 600;
export const URL_MAX = 120;
export const NAME_MAX = 80;
const NAMES_SHOWN = 3;

// `text` in at most `max` characters, cut at its 'end' or in its 'middle'
// with an ellipsis, never between the halves of a surrogate pair.
export function clip(text, max, where = 'end') {
  if (text.length <= max) return text;
  const head = (n) => text.slice(0, n).replace(/[\uD800-\uDBFF]$/, '');
  if (where === 'end') return `${head(max - 1)}…`;
  const front = Math.ceil((max - 1) / 2);
  const back = text.slice(text.length - (max - 1 - front)).replace(/^[\uDC00-\uDFFF]/, '');
  return `${head(front)}…${back}`;
}

// Names joined into a sentence, each and their number bounded.
export function nameList(names, sep = ', ') {
  const shown = names.length <= NAMES_SHOWN + 1 ? names : names.slice(0, NAMES_SHOWN);
  const text = shown.map((n) => clip(n, NAME_MAX)).join(sep);
  return shown.length < names.length ? `${text} and ${names.length - shown.length} more` : text;
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function esc(v) {
  return String(v ?? '').replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

// What a value from outside is, read as a string, a list or an object (else
// an empty one), and the text of an error of any kind.
export const str = (v) => (typeof v === 'string' ? v : '');
export const arr = (v) => (Array.isArray(v) ? v : []);
export const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});
export const errText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

// ---------------------------------------------------------------- writing texts

// A text set only when it differs from what the element shows.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// `text` as the element's content, where a path in it (a word holding "/")
// may break only after a "/" (a <wbr>, which adds no character) and not
// inside a name of it: each name is kept whole (`.whole`) unless it is
// longer than a line could hold, so that a long path wraps between its
// folders. The rest of the text wraps as it would.
const WHOLE_NAME_MAX = 40;
export function setPathText(el, text) {
  const nodes = [];
  for (const token of text.split(/( +)/)) {
    if (!token.includes('/')) {
      if (token) nodes.push(document.createTextNode(token));
      continue;
    }
    const names = token.split('/');
    names.forEach((name, i) => {
      if (name.length > WHOLE_NAME_MAX) {
        nodes.push(document.createTextNode(name));
      } else if (name) {
        const whole = document.createElement('span');
        whole.className = 'whole';
        whole.textContent = name;
        nodes.push(whole);
      }
      if (i < names.length - 1) nodes.push(document.createTextNode('/'), document.createElement('wbr'));
    });
  }
  el.replaceChildren(...nodes);
}

// A headline of two parts, the second in the gradient; `fallback` where
// the manifest gives no two texts.
export function fillHeadline(el, parts, fallback) {
  const two = Array.isArray(parts) && parts.length >= 2 && parts.every((p) => typeof p === 'string') ? parts : fallback;
  el.innerHTML = `${esc(two[0])} <em class="grad">${esc(two[1])}</em>`;
}
