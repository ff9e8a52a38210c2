'use strict';
// `npm install`'s build: checks that pkg-config finds libsynods and that the
// machine has Node.js's headers, then runs node-gyp against those headers
// (--nodedir), so nothing is ever downloaded.

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { pkgConfig } = require('./pkgconfig');

function fail(message) {
  process.stderr.write(`synods: ${message}\n`);
  process.exit(1);
}

function hasHeaders(dir) {
  return ['include/node/node_api.h', 'include/node/common.gypi'].every((file) =>
    fs.existsSync(path.join(dir, file)));
}

// npm_config_nodedir (npm's --nodedir) when set, else the prefix of the
// running node: /usr for /usr/bin/node, whose headers are /usr/include/node.
function nodeDir() {
  const chosen = process.env.npm_config_nodedir;
  const dir = chosen || path.dirname(path.dirname(fs.realpathSync(process.execPath)));
  if (!hasHeaders(dir)) {
    fail(`Node.js headers not found in ${path.join(dir, 'include/node')}: ` +
         'install libnode-dev (Debian) or set npm_config_nodedir to a directory ' +
         'whose include/node holds them');
  }
  return dir;
}

function main() {
  try {
    pkgConfig('--exists');
  } catch (error) {
    fail(error.message);
  }
  const gyp = require.resolve('node-gyp/bin/node-gyp.js');
  const run = spawnSync(process.execPath, [gyp, 'rebuild', `--nodedir=${nodeDir()}`],
                        { stdio: 'inherit', cwd: path.join(__dirname, '..') });
  if (run.error) fail(run.error.message);
  process.exit(run.status === null ? 1 : run.status);
}

main();
