// Runs one suite (one top-level `describe`) of a page test file under Node's
// test runner: the CTest test of that suite (tests/page/CMakeLists.txt).
//
//   node page-suite.mjs --suite <name> --suites <list> --limit <seconds> <file>
//
// <list> holds the names of the file's suites as CMake found them, one a
// line. The file runs with --test-name-pattern on the suite's name, anchored
// and escaped, and Node's readable test reporter on standard output; a second reporter
// (page-suite-reporter.mjs) records what ran. The run fails, besides on a
// failed test, when:
// - the suite ran no test (a name that matched nothing, a suite left empty);
// - a test outside this suite ran too (a test named exactly like it);
// - the file has a test outside any `describe`, which no suite would run;
// - the file's suites are not the ones CMake found (run CMake again);
// - it is still running after <limit> seconds: it is stopped, and the test
//   still running is named, so that a time-out reads as one.
// A suite skipped as a whole, or whose tests all skipped themselves (no
// browser outside CI), exits 77, which CTest reports as skipped.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const SKIPPED = 77;
const NOT_MATCHED = 'test name does not match pattern';
const HERE = path.dirname(fileURLToPath(import.meta.url));

function fail(message) {
  console.error(`page-suite: ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const out = { suite: null, suites: null, limit: null, file: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--suite') out.suite = argv[++i];
    else if (a === '--suites') out.suites = argv[++i];
    else if (a === '--limit') out.limit = Number(argv[++i]);
    else if (!out.file && !a.startsWith('--')) out.file = a;
    else fail(`unknown argument ${a}`);
  }
  if (!out.suite || !out.suites || !out.file || !(out.limit > 0)) {
    fail('usage: page-suite.mjs --suite <name> --suites <list> --limit <seconds> <file>');
  }
  return out;
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

function readEvents(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    try {
      return JSON.parse(line);
    } catch {
      return null;
    }
  }).filter(Boolean);
}

// The tests that started and have not ended, innermost last.
function running(events) {
  const open = [];
  for (const e of events) {
    if (e.event === 'dequeue') open.push(e);
    else if (e.event === 'complete') {
      const i = open.findLastIndex((o) => o.name === e.name && o.nesting === e.nesting);
      if (i !== -1) open.splice(i, 1);
    }
  }
  return open;
}

// What ran, per top-level entry: the events of a test's end come after those
// of the tests inside it, so the tests since the last top-level end belong to
// the next one.
function tally(events, file) {
  const top = [];
  let inner = { ran: 0, passed: 0, failed: 0, unmatched: 0, skipped: 0, names: [] };
  for (const e of events) {
    if (e.event !== 'pass' && e.event !== 'fail') continue;
    if (e.nesting > 0) {
      if (e.suite) continue;
      if (e.skip !== null) {
        if (e.skip === NOT_MATCHED) inner.unmatched += 1;
        else inner.skipped += 1;
        continue;
      }
      inner.ran += 1;
      inner.names.push(e.name);
      if (e.event === 'pass') inner.passed += 1;
      else inner.failed += 1;
      continue;
    }
    if (e.name === file) continue;  // the file itself (it failed as a whole)
    top.push({ name: e.name, suite: e.suite, skip: e.skip, failed: e.event === 'fail', ...inner });
    inner = { ran: 0, passed: 0, failed: 0, unmatched: 0, skipped: 0, names: [] };
  }
  return top;
}

const args = parseArgs(process.argv.slice(2));
const file = path.resolve(args.file);
const registered = readFileSync(args.suites, 'utf8').split('\n').filter((l) => l !== '');
if (!registered.includes(args.suite)) fail(`"${args.suite}" is not among the suites of ${args.suites}`);

const tmp = mkdtempSync(path.join(process.env.VELTRANE_TEST_TMP || os.tmpdir(), 'page-suite-'));
const record = path.join(tmp, 'events.jsonl');
const started = Date.now();
const child = spawn(process.execPath, [
  '--test',
  `--test-name-pattern=^${escapeRegExp(args.suite)}$`,
  '--test-reporter=spec', '--test-reporter-destination=stdout',
  `--test-reporter=${pathToFileURL(path.join(HERE, 'page-suite-reporter.mjs')).href}`,
  `--test-reporter-destination=${record}`,
  file,
], { stdio: 'inherit', detached: true });

// Ends the run's whole process group (the browsers and programs its tests
// started, unless they made groups of their own).
let stopping = false;
function stopGroup() {
  if (stopping) return;
  stopping = true;
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
  setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 5_000).unref();
}
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => { stopGroup(); process.exit(1); });

let timedOut = false;
const limitTimer = setTimeout(() => {
  timedOut = true;
  const now = Date.now();
  const open = running(readEvents(record)).filter((o) => o.name !== file);
  const what = open.length
    ? open.map((o) => `"${o.name}" (running for ${Math.round((now - o.at) / 1000)} s)`).join(' in ')
    : 'no test had started (the file\'s own set-up)';
  console.error(`page-suite: TIME-OUT: suite "${args.suite}" did not end within its limit of ${args.limit} s; ` +
    `still running: ${what}. Stopping it.`);
  stopGroup();
}, args.limit * 1000);

const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
clearTimeout(limitTimer);
try { process.kill(-child.pid, 'SIGKILL'); } catch { /* nothing left */ }
const events = readEvents(record);
rmSync(tmp, { recursive: true, force: true });
const seconds = Math.round((Date.now() - started) / 100) / 10;
if (timedOut) process.exit(1);

const problems = [];
const top = tally(events, file);
// The file failed as a whole (it did not load, or a hook of its own threw):
// the runner's output above says why, and nothing below would add to it.
const fileFailed = events.some((e) => e.event === 'fail' && e.nesting === 0 && e.name === file);
if (fileFailed) {
  console.error(`page-suite: ${path.basename(file)} failed as a whole (see above)`);
  process.exit(1);
}
const suites = top.filter((t) => t.suite);
for (const t of top.filter((x) => !x.suite)) {
  problems.push(`"${t.name}" is a test outside any describe: no suite runs it (put it in a describe)`);
}
const seen = suites.map((s) => s.name);
for (const name of seen.filter((n) => !registered.includes(n))) {
  problems.push(`suite "${name}" is not registered with CTest: run CMake again (it finds each describe('…') at the start of a line)`);
}
for (const name of registered.filter((n) => !seen.includes(n))) {
  problems.push(`suite "${name}" is registered but the file has no such suite: run CMake again`);
}
const mine = suites.find((s) => s.name === args.suite);
for (const other of suites.filter((s) => s !== mine && s.ran > 0)) {
  problems.push(`the pattern of "${args.suite}" also ran ${other.ran} test(s) of suite "${other.name}" ` +
    `(${other.names.join(', ')}): a test may not be named like a suite`);
}
let exit = code === null ? 1 : code;
if (signal) problems.push(`the test runner ended on ${signal}`);
if (!mine) {
  problems.push(`no suite "${args.suite}" ran`);
} else if (mine.skip !== null && code === 0) {
  console.log(`page-suite: suite "${args.suite}" skipped: ${mine.skip}`);
  exit = SKIPPED;
} else if (mine.ran === 0 && !mine.failed) {
  if (mine.skipped > 0 && mine.unmatched === 0 && code === 0) {
    console.log(`page-suite: every test of suite "${args.suite}" skipped itself`);
    exit = SKIPPED;
  } else {
    problems.push(`suite "${args.suite}" ran no test`);
  }
}
if (problems.length) {
  for (const p of problems) console.error(`page-suite: ${p}`);
  process.exit(1);
}
if (exit === 0) console.log(`page-suite: suite "${args.suite}": ${mine.passed} passed in ${seconds} s (limit ${args.limit} s)`);
process.exit(exit);
