// The committed field engine bundles are what scripts/build-field makes of
// their sources with the locked esbuild and three.js, and three.js's licence
// beside them is the package's own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { REPO_ROOT } from '../support/chromium.mjs';

describe('the committed bundles, three.js and the fonts', () => {
  test('the committed bundles equal a fresh build', () => {
    const out = execFileSync(process.execPath, [path.join(REPO_ROOT, 'scripts', 'build-field'), '--check'], { encoding: 'utf8' });
    assert.match(out, /committed bundles match their sources/);
  });

  test('three.js is pinned at r185 and its licence is the package\'s', () => {
    const pkg = JSON.parse(readFileSync(path.join(REPO_ROOT, 'package.json'), 'utf8'));
    assert.match(pkg.dependencies.three, /^0\.185\.\d+$/);
    assert.match(pkg.dependencies.esbuild, /^\d+\.\d+\.\d+$/);
    const installed = JSON.parse(readFileSync(path.join(REPO_ROOT, 'node_modules', 'three', 'package.json'), 'utf8'));
    assert.equal(installed.version, pkg.dependencies.three);
    assert.deepEqual(readFileSync(path.join(REPO_ROOT, 'orvalis-ui', 'vendor', 'three', 'LICENSE')),
      readFileSync(path.join(REPO_ROOT, 'node_modules', 'three', 'LICENSE')));
    const bundle = readFileSync(path.join(REPO_ROOT, 'orvalis-ui', 'three-bundle.js'), 'utf8');
    assert.ok(bundle.startsWith(`/* three.js r185 (${pkg.dependencies.three}), MIT licence`));
  });

  test('fonts.css names only the phone\'s own fonts: no font file is fetched', () => {
    const css = readFileSync(path.join(REPO_ROOT, 'orvalis-ui', 'fonts.css'), 'utf8');
    assert.doesNotMatch(css, /url\s*\(/i);
    assert.match(css, /src:\s*local\(/);
  });
});
