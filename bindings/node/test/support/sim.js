'use strict';
// A synods-sim on a free loopback port, for one test file.

const { spawn, spawnSync } = require('child_process');
const path = require('path');
const fs = require('fs');

const ACCOUNT = 'nodehost';
const PASSWORD = 'node s3cret&=%';
// A clock this slow keeps every task where it is for the length of a test.
const FROZEN = ['--tick-ms', '1000000000'];
const LISTENING =
  /^synods-sim listening on 127\.0\.0\.1:(\d+)(?: \(TLS, fingerprint ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\))?$/;

// $SYNODS_SIM, else the simulator installed beside the library pkg-config
// finds, else synods-sim on PATH.
function simulatorPath() {
  if (process.env.SYNODS_SIM) return process.env.SYNODS_SIM;
  const prefix = spawnSync('pkg-config', ['--variable=prefix', 'synods'], { encoding: 'utf8' });
  const beside = path.join(prefix.stdout.trim(), 'bin', 'synods-sim');
  return prefix.status === 0 && fs.existsSync(beside) ? beside : 'synods-sim';
}

// Starts one; resolves { port, fingerprint, log(), stop() } once it listens.
// log() is its --verbose request log so far, one line per request.
function startSimulator(...options) {
  const child = spawn(simulatorPath(), ['--port', '0', '--account', ACCOUNT, ...options], {
    env: { ...process.env, SYNODS_SIM_PASSWORD: PASSWORD },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return new Promise((resolve, reject) => {
    let stdout = '';
    child.once('error', reject);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const end = stdout.indexOf('\n');
      if (end < 0) return;
      const match = LISTENING.exec(stdout.slice(0, end));
      if (!match) {
        child.kill();
        reject(new Error(`synods-sim said: ${stdout}${stderr}`));
        return;
      }
      resolve({
        port: Number(match[1]),
        fingerprint: match[2] || null,
        log: () => stderr.split('\n').filter(Boolean),
        stop: async () => {
          child.kill('SIGTERM');
          await exited;
        },
      });
    });
    exited.then((code) => reject(new Error(`synods-sim exited with ${code}: ${stderr}`)));
  });
}

module.exports = { ACCOUNT, PASSWORD, FROZEN, startSimulator };
