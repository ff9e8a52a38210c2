'use strict';
// The package as its users reach it: by name from CommonJS and ES modules,
// its types under each module resolution TypeScript offers, and the error a
// missing addon gives at load.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const PACKAGE = path.join(__dirname, '..');
const TSC = path.join(PACKAGE, 'node_modules', 'typescript', 'bin', 'tsc');

// Type-checks cleanly: every method, option and record member in use.
const GOOD = `
import { Client, SynodsError, version } from 'synods';
import type { ErrorKind, Task, TaskDetails, SearchResult, RssItem, Share, Folder, Config } from 'synods';

export async function demo(): Promise<void> {
  const nas = new Client({ host: 'nas', port: 5001, user: 'u', password: 'p', https: true,
                           pin: null, timeout: 10, otpCode: '1', deviceId: null,
                           keepalive: true, autoRelogin: true });
  await nas.connect({ otpCode: '123456' });
  const session: number | null = nas.session;
  const on: boolean = nas.connected && (await nas.ping());
  const device: string = nas.deviceId;
  const tasks: Task[] = await nas.listTasks({ status: ['downloading', 'waiting'] });
  const one: Task = await nas.getTask(tasks[0].id);
  const details: TaskDetails = await nas.taskDetails(one.id);
  const sizes: number[] = details.files.map((file) => file.size + file.progress);
  const peers: string[] = details.peers.map((peer) => peer.address + details.trackers[0].url);
  const nothing: void[] = await Promise.all([nas.pause(one.id), nas.resume([one.id]),
    nas.delete('a,b', { forceComplete: true }), nas.setDestination(['a'], 'video'),
    nas.setSpeedLimit({ download: 100 }), nas.setDefaultDestination('video'),
    nas.setSchedule({ enabled: true, emuleEnabled: false }), nas.rssRefresh(1),
    nas.addTorrent('/tmp/x.torrent', { destination: 'video' }), nas.disconnect(), nas.close()]);
  const counts: number[] = [await nas.pauseAll(), await nas.resumeAll(),
                            await nas.deleteCompleted(), await nas.addUrls(['a', 'b'])];
  const id: string = await nas.addUrl('magnet:?xt=urn:btih:0', { destination: null });
  const version_string: unknown = (await nas.info()).version_string;
  const speed: number = (await nas.stats()).speed_download;
  const config: Config = await nas.getConfig();
  const limit: number = config.bt_max_download;
  const folder: string = await nas.getDefaultDestination();
  const scheduled: boolean = (await nas.schedule()).enabled;
  const found: SearchResult[] = await nas.search('linux', { timeout: 5, limit: 3 });
  const link: string = found[0].dlurl;
  const engine: boolean = (await nas.searchEngines())[0].enabled;
  const site: number = (await nas.rssSites())[0].id;
  const items: RssItem[] = await nas.rssItems('1');
  const shares: Share[] = await nas.listShares();
  const folders: Folder[] = await nas.listFolders('/video');
  const fingerprint: string = await Client.serverFingerprint('nas', 5001);
  try {
    await nas.ping();
  } catch (error) {
    if (error instanceof SynodsError) {
      const kind: ErrorKind = error.kind;
      const code: number = error.code;
      const text: string = error.message;
    }
  }
  const text: string = version();
}
`;

// One type error on each line after the first: the types are not just any.
const BAD = `import { Client } from 'synods';
export async function wrong(nas: Client) {
  const id: number = await nas.addUrl('x');
  await nas.listTasks({ state: 'x' });
  new Client({ port: 1 });
  const size: string = (await nas.getTask('x')).size_total;
  await nas.delete(['a'], { force: true });
  const kind: 'other' = (null as unknown as import('synods').SynodsError).kind;
  await nas.setSchedule({ emuleEnabled: true });
  const n: string = await nas.pauseAll();
}
`;

// [--module, --moduleResolution, the file extension (.mts: an ES module)]
const RESOLUTIONS = [
  ['commonjs', 'node10', '.ts'],
  ['node16', 'node16', '.ts'],
  ['node16', 'node16', '.mts'],
  ['nodenext', 'nodenext', '.ts'],
  ['nodenext', 'nodenext', '.mts'],
  ['esnext', 'bundler', '.ts'],
  ['preserve', 'bundler', '.ts'],
];

function run(command, args, cwd) {
  return spawnSync(command, args, { cwd, encoding: 'utf8' });
}

describe('the package', () => {
  let project;

  // A project that has synods in its node_modules.
  before(() => {
    project = fs.mkdtempSync(path.join(os.tmpdir(), 'synods-node-pkg-'));
    fs.mkdirSync(path.join(project, 'node_modules'));
    fs.symlinkSync(PACKAGE, path.join(project, 'node_modules', 'synods'), 'dir');
  });

  after(() => {
    fs.rmSync(project, { recursive: true, force: true });
  });

  it('imports by name from ES modules and requires from CommonJS', () => {
    fs.writeFileSync(path.join(project, 'esm.mjs'), `
      import { Client, SynodsError, version } from 'synods';
      import synods from 'synods';
      const error = new SynodsError('m', 'nas', 404);
      console.log(JSON.stringify([typeof Client, version(), synods.Client === Client,
        error instanceof Error, error.kind, error.code]));
    `);
    fs.writeFileSync(path.join(project, 'cjs.cjs'), `
      const { Client, version } = require('synods');
      console.log(JSON.stringify([typeof Client, version(), true, true, 'nas', 404]));
    `);
    const expected = JSON.stringify(['function', require('..').version(), true, true, 'nas', 404]);
    for (const file of ['esm.mjs', 'cjs.cjs']) {
      const ran = run(process.execPath, [file], project);
      assert.equal(ran.status, 0, ran.stderr);
      assert.equal(ran.stdout.trim(), expected);
    }
  });

  it('has types every module resolution of TypeScript finds', () => {
    for (const [module, resolution, extension] of RESOLUTIONS) {
      const flags = ['--noEmit', '--strict', '--noUnusedLocals', 'false', '--target', 'es2022',
                     '--module', module, '--moduleResolution', resolution];
      const what = `--module ${module} --moduleResolution ${resolution} (${extension})`;
      fs.writeFileSync(path.join(project, `good${extension}`), GOOD);
      fs.writeFileSync(path.join(project, `bad${extension}`), BAD);
      const good = run(process.execPath, [TSC, ...flags, `good${extension}`], project);
      assert.equal(good.status, 0, `${what}: ${good.stdout}`);
      const bad = run(process.execPath, [TSC, ...flags, `bad${extension}`], project);
      const lines = [...bad.stdout.matchAll(/^bad\.m?ts\((\d+),\d+\): error/gm)]
        .map((match) => Number(match[1]));
      assert.deepEqual([...new Set(lines)], [3, 4, 5, 6, 7, 8, 9, 10], `${what}: ${bad.stdout}`);
      fs.rmSync(path.join(project, `good${extension}`));
      fs.rmSync(path.join(project, `bad${extension}`));
    }
  });

  it('says so at load when the addon was not built', () => {
    const bare = path.join(project, 'bare');
    fs.mkdirSync(bare);
    fs.copyFileSync(path.join(PACKAGE, 'index.js'), path.join(bare, 'index.js'));
    const ran = run(process.execPath, ['-e', 'require("./index.js")'], bare);
    assert.notEqual(ran.status, 0);
    assert.match(ran.stderr, /synods: the native addon was not built: run npm rebuild synods/);
  });
});
