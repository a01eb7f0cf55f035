// The stand-in daemon (VELTRANE_STANDIN) for the page tests and benchmarks:
// its HTTP API on a free loopback port, its control socket and request log
// in a folder of its own, which stop() removes.
//
//   const standin = await spawnStandin({ token: 'a-token', origin, faults: true });
//   await standin.fault({ route: { method: 'GET', path: '/v1/jobs', mode: 'stall' } });
//   standin.log();            // its request log so far
//   await standin.stop();
//
// Options: `token` (its bearer token), `origin` (the one page origin its
// CORS admits, when a page on another origin calls it), `faults` (its fault
// switches on), `seeded` (false: an empty state, no demo nights), `prefix`
// (of its folder's name).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export async function spawnStandin({ token, origin = null, faults = false, seeded = true, prefix = 'standin-' } = {}) {
  const program = process.env.VELTRANE_STANDIN;
  if (!program) throw new Error('VELTRANE_STANDIN (the stand-in daemon) is not set');
  const dir = mkdtempSync(path.join(process.env.VELTRANE_TEST_TMP || os.tmpdir(), prefix));
  const logFile = path.join(dir, 'standin.log');
  const args = ['--socket', path.join(dir, 'control.sock'), '--log', logFile, '--http-port', '0', '--http-token', token];
  if (origin) args.push('--cors-origin', origin);
  if (!seeded) args.push('--empty');
  if (faults) args.push('--test-faults');
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let base;
  try {
    base = await new Promise((resolve, reject) => {
      let out = '';
      child.on('exit', (code) => reject(new Error(`stand-in ended (${code}): ${out}`)));
      child.stdout.on('data', (d) => {
        out += d;
        const m = /http (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
        if (m) resolve(m[1]);
      });
    });
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  child.removeAllListeners('exit');
  return {
    child,
    base,
    token,
    log: () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : ''),
    // Sets one of its fault switches (tests/standin/include/standin/http_api.hpp).
    async fault(body) {
      const res = await fetch(`${base}/standin/faults`, {
        method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (res.status !== 200) throw new Error(`stand-in fault ${JSON.stringify(body).slice(0, 200)}: ${res.status} ${await res.text()}`);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
