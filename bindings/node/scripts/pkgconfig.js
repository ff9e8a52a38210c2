'use strict';
// Where libsynods is, as pkg-config tells it. binding.gyp runs this for its
// include directories, libraries and link flags; scripts/build.js runs it
// first so that a missing library is one clear line, not a compiler error.

const { spawnSync } = require('child_process');

const NOT_FOUND = 'libsynods not found by pkg-config: install libsynods-dev or set PKG_CONFIG_PATH';

// Directories the dynamic loader searches anyway: no run path for them.
const SYSTEM_DIRS = new Set([
  '/lib', '/lib64', '/usr/lib', '/usr/lib64',
  '/lib/x86_64-linux-gnu', '/usr/lib/x86_64-linux-gnu',
]);

function pkgConfig(...args) {
  const run = spawnSync('pkg-config', [...args, 'synods'], { encoding: 'utf8' });
  if (run.error || run.status !== 0) {
    throw new Error(NOT_FOUND);
  }
  return run.stdout.trim();
}

function words(text) {
  return text.split(/\s+/).filter(Boolean);
}

function includeDirs() {
  return words(pkgConfig('--cflags-only-I')).map((flag) => flag.replace(/^-I/, ''));
}

function libraries() {
  return words(pkgConfig('--libs'));
}

function libdir() {
  return pkgConfig('--variable=libdir');
}

// The run path, so that a library installed under a prefix of its own is
// found at load without LD_LIBRARY_PATH.
function ldflags() {
  const dir = libdir().replace(/\/+$/, '');
  return dir && !SYSTEM_DIRS.has(dir) ? [`-Wl,-rpath,${dir}`] : [];
}

const QUERIES = { include_dirs: includeDirs, libraries, ldflags, libdir: () => [libdir()] };

if (require.main === module) {
  const query = QUERIES[process.argv[2]];
  if (!query) {
    process.stderr.write(`usage: pkgconfig.js ${Object.keys(QUERIES).join('|')}\n`);
    process.exit(2);
  }
  try {
    process.stdout.write(query().join(' ') + '\n');
  } catch (error) {
    process.stderr.write(`synods: ${error.message}\n`);
    process.exit(1);
  }
}

module.exports = { NOT_FOUND, pkgConfig, includeDirs, libraries, ldflags, libdir };
