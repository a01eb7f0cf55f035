// The real page against the real phone bridge (tests/mobile/page_harness.cpp):
// on the fixed port 8089 inside a network namespace of its own (harness and
// Chromium share it; only loopback is up), and on an ephemeral loopback port
// with "?ws=" in the page's address.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import { chromiumMissing, REPO_ROOT } from '../support/chromium.mjs';
import { PATIENCE_MS } from '../support/wait.mjs';
import { runBridgeSession } from './bridge_session.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const harness =
  process.env.VELTRANE_PAGE_HARNESS || path.join(REPO_ROOT, 'build', 'tests', 'mobile', 'mobile_page_harness');
const skip =
  chromiumMissing() || (existsSync(harness) || process.env.CI ? false : `no harness at ${harness} (build mobile_page_harness)`);

// Whether this machine lets us make a network namespace (root, or
// unprivileged user namespaces); the reason when it does not.
function namespaceRefusal() {
  const probe = spawnSync('unshare', ['--map-root-user', '--net', 'sh', '-c', 'ip link set lo up'], { encoding: 'utf8' });
  if (probe.error) return `cannot run unshare: ${probe.error.message}`;
  if (probe.status !== 0) return `no network namespace here: ${(probe.stderr || '').trim()}`;
  return null;
}

describe('page and bridge', { skip }, () => {
  test('on port 8089 in a network namespace: pairs on the default address, relays a command, takes a push', (t) => {
    const refusal = namespaceRefusal();
    if (refusal) {
      t.skip(refusal);
      return;
    }
    const run = spawnSync(
      'unshare',
      ['--map-root-user', '--net', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"',
        process.execPath, path.join(HERE, 'bridge_session.mjs'), harness, 'fixed'],
      { encoding: 'utf8', timeout: 4 * PATIENCE_MS },
    );
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /^SESSION ok on 0\.0\.0\.0:8089$/m);
  });

  test('on an ephemeral port with ?ws=', async () => {
    assert.match(await runBridgeSession({ harness, mode: 'ephemeral' }), /^127\.0\.0\.1:\d+$/);
  });
});
