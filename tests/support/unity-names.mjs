#!/usr/bin/env node
// The files of a test program compile together in unity units, each after
// the others of its unit. A name that two of them declare at namespace scope
// then meets itself: the same signature stops the build, but a different
// one becomes an overload, and a call in one file can bind, without a word,
// to the other file's function (a better match, or one found through the
// argument's namespace). This reads the files given and fails when two of
// them declare one name where one could reach the other's: in the same
// namespace, or a function in a namespace that holds the other's. An anonymous
// namespace hides nothing here, since a unit is one translation unit. Macros
// count too: a macro one file defines reaches every later file of its unit.
//
//   node tests/support/unity-names.mjs [<header.hpp>...] <file.cpp>...
//
// It reads declarations, not C++ in full: comments, string and character
// literals and preprocessor lines are set aside, and each statement at
// namespace scope gives the name it declares (a function, a type, an alias,
// a variable, an unscoped enum's enumerators). Test macros (TEST, TEST_F and
// the like) declare nothing here; their classes are named after suite and
// test, which the link already keeps apart. Operators and PrintTo are meant
// to be overloads and are left out.
import { readFileSync } from 'node:fs';
import { relative } from 'node:path';

// The text with comments, literals and preprocessor lines blanked (kept as
// spaces so that positions and braces stay where they were), and the names
// of the macros it defines.
export function strip(text) {
  let out = '';
  const macros = [];
  let i = 0;
  let lineStart = true;
  while (i < text.length) {
    const c = text[i];
    if (lineStart && /[ \t]/.test(c)) { out += c; i++; continue; }
    if (lineStart && c === '#') {
      // A directive, with its continuation lines.
      let end = i;
      for (;;) {
        const nl = text.indexOf('\n', end);
        if (nl < 0) { end = text.length; break; }
        if (text[nl - 1] === '\\') { end = nl + 1; continue; }
        end = nl;
        break;
      }
      const m = /^#\s*define\s+([A-Za-z_]\w*)/.exec(text.slice(i, end));
      if (m) macros.push(m[1]);
      out += text.slice(i, end).replace(/[^\n]/g, ' ');
      i = end;
      continue;
    }
    lineStart = c === '\n';
    if (c === '/' && text[i + 1] === '/') {
      const nl = text.indexOf('\n', i);
      const end = nl < 0 ? text.length : nl;
      out += ' '.repeat(end - i);
      i = end;
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      const end = close < 0 ? text.length : close + 2;
      out += text.slice(i, end).replace(/[^\n]/g, ' ');
      i = end;
      continue;
    }
    const raw = /^(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/.exec(text.slice(i, i + 24));
    if (raw && (i === 0 || !/\w/.test(text[i - 1]))) {
      const close = text.indexOf(')' + raw[1] + '"', i + raw[0].length);
      const end = close < 0 ? text.length : close + raw[1].length + 2;
      out += text.slice(i, end).replace(/[^\n]/g, ' ');
      i = end;
      continue;
    }
    if (c === '"' || (c === '\'' && !/[0-9a-fA-F]/.test(text[i - 1] || ''))) {
      // A digit separator (1'000) is not a character literal.
      let j = i + 1;
      while (j < text.length && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
      const end = Math.min(text.length, j + 1);
      out += ' '.repeat(end - i);
      i = end;
      continue;
    }
    out += c;
    i++;
  }
  return { code: out, macros };
}

const TEST_MACRO = /^[A-Z][A-Z0-9_]*$/;
const SKIPPED = new Set(['PrintTo', 'main']);

// The position just past the bracket that closes the one at `at`.
function closing(code, at) {
  const open = code[at];
  const close = { '{': '}', '(': ')', '[': ']' }[open];
  let depth = 0;
  for (let i = at; i < code.length; i++) {
    if (code[i] === open) depth++;
    else if (code[i] === close && --depth === 0) return i + 1;
  }
  return code.length;
}

// The statement's text with template argument lists and bracketed groups
// left out, so that the name it declares is the last word before its
// first '(', '=', '{', '[' or ';'.
function declaredName(statement) {
  let s = statement.replace(/\btemplate\s*<[^;{]*?>\s*(?=[A-Za-z_])/g, ' ').trim();
  s = s.replace(/^(?:\[\[[^\]]*\]\]\s*)+/, '');
  const kw = /^(?:(?:inline|constexpr|static|const|extern|typename|thread_local|consteval|constinit)\s+)*(struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)/.exec(s);
  if (kw) return { kind: kw[1].startsWith('enum') ? kw[1] : 'type', name: kw[2] };
  const alias = /^using\s+([A-Za-z_]\w*)\s*=/.exec(s);
  if (alias) return { kind: 'alias', name: alias[1] };
  if (/^using\b/.test(s) || /^static_assert\b/.test(s) || /^namespace\b/.test(s)) return null;
  // Up to the first bracket or initializer outside template brackets.
  let depth = 0;
  let end = s.length;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === '<') depth++;
    else if (c === '>' && depth > 0) depth--;
    else if (depth === 0 && (c === '(' || c === '=' || c === '{' || c === '[' || c === ';')) { end = i; break; }
  }
  const head = s.slice(0, end).trim();
  if (/\boperator\b/.test(head)) return null;
  const m = /([A-Za-z_~][\w:]*)\s*$/.exec(head);
  if (!m) return null;
  const word = m[1];
  if (word.includes('::')) return null;  // a member defined out of its class
  if (s[end] === '(' && TEST_MACRO.test(word)) return null;
  if (head === word && s[end] === '(') return null;  // a macro's call, or a statement
  if (SKIPPED.has(word)) return null;
  return { kind: s[end] === '(' ? 'function' : 'name', name: word };
}

// Every name the stripped code declares at namespace scope, with the
// namespace it is in ('' for the global one; anonymous namespaces add no
// part).
export function declarations(code) {
  const found = [];
  const scopes = [];  // for each open '{': the namespace part it adds, or null for any other block
  let statementStart = 0;
  let i = 0;
  const EXTERN = '\u0001extern';
  const path = () => scopes.filter((p) => p !== null && p !== '' && p !== EXTERN).join('::');
  // Inside an anonymous namespace, or `static`: the file's own, whatever a
  // header says.
  const hidden = (statement) => scopes.includes('') || /(?:^|[\s\]])static\s/.test(statement.split(/[({=]/)[0]);
  while (i < code.length) {
    const c = code[i];
    if (c === ';') {
      const d = declaredName(code.slice(statementStart, i + 1));
      if (d) found.push({ ...d, ns: path(), at: i, hidden: hidden(code.slice(statementStart, i)) });
      statementStart = i + 1;
      i++;
      continue;
    }
    if (c === '}') {
      scopes.pop();
      statementStart = i + 1;
      i++;
      continue;
    }
    if (c === '{') {
      const statement = code.slice(statementStart, i);
      const ns = /(?:^|\s)(?:inline\s+)?namespace(?:\s+([A-Za-z_][\w:]*))?\s*$/.exec(statement);
      if (ns) {
        scopes.push(ns[1] || '');
        statementStart = i + 1;
        i++;
        continue;
      }
      if (/(?:^|\s)extern\s*$/.test(statement)) {  // extern "C" { (its string blanked)
        scopes.push(EXTERN);
        statementStart = i + 1;
        i++;
        continue;
      }
      const d = declaredName(statement + '{');
      if (d) found.push({ ...d, ns: path(), at: i, hidden: hidden(statement) });
      const after = closing(code, i);
      if (d && d.kind === 'enum') {
        // An unscoped enum's enumerators are names of the namespace too.
        for (const e of code.slice(i + 1, after - 1).split(',')) {
          const m = /^\s*([A-Za-z_]\w*)/.exec(e);
          if (m) found.push({ kind: 'name', name: m[1], ns: path(), at: i });
        }
      }
      // A definition's body, a class, a braced initializer: skipped whole;
      // what follows up to ';' (a variable of a class, the rest of an
      // initializer) belongs to the same statement, which is already read.
      i = after;
      const rest = /^\s*;/.exec(code.slice(i));
      if (rest && !d) {
        // `T x = { ... };` whose name came before the brace.
        const init = declaredName(statement + ';');
        if (init) found.push({ ...init, ns: path(), at: i });
      }
      if (rest) i += rest[0].length;
      statementStart = i;
      continue;
    }
    i++;
  }
  return found;
}

function lineOf(text, at) {
  let line = 1;
  for (let k = 0; k < at && k < text.length; k++) if (text[k] === '\n') line++;
  return line;
}

// Whether a use of the name in one file can reach the other's declaration.
// In one namespace it always can. When one namespace holds the other, the
// inner file's own declaration hides the outer one from ordinary lookup, so
// a type, an alias or a variable is safe there; a function of the outer
// namespace is not, since a call whose argument is a type of that namespace
// finds it too and may prefer it. Namespaces side by side never meet.
function within(inner, outer) {
  return outer === '' || inner.startsWith(outer + '::');
}
function meet(p, q) {
  if (p.ns === q.ns) return true;
  if (within(p.ns, q.ns)) return q.kind === 'function';
  if (within(q.ns, p.ns)) return p.kind === 'function';
  return false;
}

// `headers`: the texts of a library's headers. A function that a header
// declares in the same namespace is the library's own, meant to be seen by
// every file that includes the header: two such functions of one name are
// overloads by design (`to_json` of each type), and only a file's own name
// that meets one of them is a clash.
// A file's own function of the name that a header gives one of the same
// namespace is a clash with the header: every file that includes it could
// bind to the file's own (a call in another file of the unit to the header's
// function, given an argument that fits the file's own better).
export function clashes(files, headers = []) {
  const declared = new Set();
  const byName = new Map();
  for (const header of headers) {
    const { file, text } = typeof header === 'string' ? { file: '(a header)', text: header } : header;
    for (const d of declarations(strip(text).code)) {
      if (d.kind !== 'function') continue;
      const key = d.name + '\u0000' + d.ns;
      if (declared.has(key)) continue;
      declared.add(key);
      if (!byName.has(d.name)) byName.set(d.name, []);
      byName.get(d.name).push({ file, ns: d.ns, kind: d.kind, line: lineOf(text, d.at), shared: true });
    }
  }
  for (const { file, text } of files) {
    const { code, macros } = strip(text);
    const seen = new Set();
    for (const d of declarations(code)) {
      const key = d.name + '\u0000' + d.ns;
      if (seen.has(key)) continue;  // overloads within one file are that file's own
      seen.add(key);
      if (!byName.has(d.name)) byName.set(d.name, []);
      const shared = d.kind === 'function' && !d.hidden && declared.has(key);
      byName.get(d.name).push({ file, ns: d.ns, kind: d.kind, line: lineOf(text, d.at), shared });
    }
    for (const m of new Set(macros)) {
      if (!byName.has(m)) byName.set(m, []);
      byName.get(m).push({ file, ns: '#define', line: 0, macro: true });
    }
  }
  const out = [];
  for (const [name, places] of byName) {
    for (let a = 0; a < places.length; a++) {
      for (let b = a + 1; b < places.length; b++) {
        const p = places[a], q = places[b];
        if (p.file === q.file || (p.shared && q.shared)) continue;
        if (p.macro || q.macro || meet(p, q)) out.push({ name, first: p, second: q });
      }
    }
  }
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  // Headers (.h, .hpp) are read for the library's own functions; the other
  // files are the ones that compile in units.
  const args = process.argv.slice(2);
  const isHeader = (f) => /\.(h|hpp)$/.test(f);
  const paths = args.filter((f) => !isHeader(f));
  const headers = args.filter(isHeader).map((f) => ({ file: relative(process.cwd(), f), text: readFileSync(f, 'utf8') }));
  const files = paths.map((file) => ({ file: relative(process.cwd(), file), text: readFileSync(file, 'utf8') }));
  const found = clashes(files, headers);
  for (const { name, first, second } of found) {
    const where = (p) => (p.macro ? `${p.file} (a macro)` : `${p.file}:${p.line} (${p.ns || 'global namespace'})`);
    console.log(`"${name}" is declared by ${where(first)} and by ${where(second)}`);
  }
  if (found.length) {
    console.log(`${found.length} name(s) shared by files that compile in one unity unit: give each file's own a name of its own, or put each in a namespace named after its file.`);
    process.exit(1);
  }
  console.log(`${paths.length} files, no name declared by two of them where the other could see it`);
}
