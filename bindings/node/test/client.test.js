'use strict';
// The Client against synods-sim: every method once, two Clients on two
// simulators at once, and how calls fail.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');

const { Client, SynodsError, version } = require('..');
const { ACCOUNT, PASSWORD, FROZEN, startSimulator } = require('./support/sim');

const RECORD_KEYS = [
  'id', 'title', 'status', 'type', 'size_total', 'size_downloaded', 'size_uploaded',
  'speed_download', 'speed_upload', 'destination', 'username', 'create_time', 'started_time',
  'completed_time', 'progress', 'eta_seconds', 'seed_ratio', 'error_detail', 'uri',
  'connected_peers', 'connected_seeders', 'connected_leechers', 'total_peers',
];
const UNKNOWN_ID = 'dbid_999999';

function clientOf(sim, extra = {}) {
  return new Client({ host: '127.0.0.1', port: sim.port, user: ACCOUNT, password: PASSWORD,
                      ...extra });
}

async function rejectsWith(promise, kind, code, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof SynodsError, `${error} is a SynodsError`);
    assert.ok(error instanceof Error);
    assert.equal(error.name, 'SynodsError');
    assert.equal(error.kind, kind, error.message);
    assert.equal(error.code, code, error.message);
    if (message) assert.match(error.message, message);
    return true;
  });
}

function byStatus(tasks, ...words) {
  return tasks.filter((task) => words.includes(task.status)).map((task) => task.id).sort();
}

function ids(tasks) {
  return tasks.map((task) => task.id).sort();
}

describe('every method on the simulator', () => {
  let sim;
  let nas;

  before(async () => {
    sim = await startSimulator(...FROZEN, '--tasks', '24', '--seed', '5', '--verbose');
    nas = clientOf(sim);
    assert.equal(nas.session, null);
    assert.equal(nas.connected, false);
    await nas.connect();
  });

  after(async () => {
    await nas.close();
    await sim.stop();
  });

  it('connects: the session, connected and ping; version() is the library\'s', async () => {
    assert.equal(typeof nas.session, 'number');
    assert.ok(nas.session > 0, 'a session of its own, not the process session');
    assert.equal(nas.connected, true);
    assert.equal(typeof nas.deviceId, 'string');
    assert.equal(await nas.ping(), true);
    const { version: packageVersion } = require('../package.json');
    assert.equal(version(), packageVersion);
  });

  it('lists tasks as records of 23 members, by one status word or several', async () => {
    const all = await nas.listTasks();
    assert.equal(all.length, 24);
    for (const task of all) {
      assert.deepEqual(Object.keys(task), RECORD_KEYS);
      assert.equal(typeof task.size_total, 'number');
      assert.equal(typeof task.progress, 'number');
    }
    assert.deepEqual(await nas.listTasks({}), all);
    const downloading = byStatus(all, 'downloading');
    assert.ok(downloading.length > 0);
    assert.deepEqual(ids(await nas.listTasks({ status: 'downloading' })), downloading);
    assert.deepEqual(ids(await nas.listTasks({ status: ['downloading', 'waiting'] })),
                     byStatus(all, 'downloading', 'waiting'));
  });

  it('looks one task up, and in full with its files, trackers and peers', async () => {
    const [first] = await nas.listTasks();
    assert.deepEqual(await nas.getTask(first.id), first);
    const details = await nas.taskDetails(first.id);
    assert.deepEqual(Object.keys(details), [...RECORD_KEYS, 'files', 'trackers', 'peers']);
    assert.ok(details.files.length > 0);
    assert.deepEqual(Object.keys(details.files[0]),
                     ['index', 'name', 'size', 'size_downloaded', 'progress', 'priority']);
    assert.ok(Array.isArray(details.trackers) && Array.isArray(details.peers));
  });

  it('pauses, resumes, moves and deletes tasks given as one id or an array', async () => {
    const moving = byStatus(await nas.listTasks(), 'downloading', 'waiting').slice(0, 2);
    assert.equal(moving.length, 2);
    assert.equal(await nas.pause(moving), undefined);
    for (const id of moving) assert.equal((await nas.getTask(id)).status, 'paused');
    assert.equal(await nas.resume(moving[0]), undefined);
    assert.notEqual((await nas.getTask(moving[0])).status, 'paused');
    assert.equal(await nas.setDestination(moving, '/video/tv'), undefined);
    assert.equal((await nas.getTask(moving[1])).destination, 'video/tv');
    assert.equal(await nas.delete(moving[1], { forceComplete: true }), undefined);
    assert.equal(await nas.delete([moving[0]]), undefined);
    await rejectsWith(nas.getTask(moving[1]), 'nas', 404);
  });

  it('pauses and resumes all, and deletes the completed, resolving the counts', async () => {
    const before = await nas.listTasks();
    const active = before.filter((t) => !['paused', 'finished', 'error'].includes(t.status));
    assert.ok(active.length > 0);
    assert.equal(await nas.pauseAll(), active.length);
    const paused = byStatus(await nas.listTasks(), 'paused');
    assert.deepEqual(paused, byStatus(before, 'paused').concat(ids(active)).sort());
    assert.equal(await nas.resumeAll(), paused.length);
    assert.deepEqual(byStatus(await nas.listTasks(), 'paused'), []);
    const completed = byStatus(before, 'finished', 'error');
    assert.ok(completed.length > 0);
    assert.equal(await nas.deleteCompleted(), completed.length);
    assert.deepEqual(byStatus(await nas.listTasks(), 'finished', 'error'), []);
  });

  it('adds by URL (resolving the id), by several URLs and from a torrent file', async () => {
    const url = 'https://downloads.example.com/from-node.iso';
    const id = await nas.addUrl(url, { destination: 'video' });
    assert.equal(typeof id, 'string');
    assert.ok(id.length > 0);
    const added = await nas.getTask(id);
    assert.deepEqual([added.uri, added.destination], [url, 'video']);

    const urls = ['https://downloads.example.com/a.iso', 'https://downloads.example.com/b.iso'];
    assert.equal(await nas.addUrls(urls), 2);
    assert.equal(await nas.addUrls(`${urls[0]}\n\n${urls[1]}\n`, { destination: 'music' }), 2);
    const listed = (await nas.listTasks()).filter((t) => urls.includes(t.uri));
    assert.equal(listed.length, 4);
    await rejectsWith(nas.addUrls('\n \n'), 'argument', 0, /No valid URLs/);

    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'synods-node-'));
    const torrent = path.join(folder, 'from-node.torrent');
    fs.writeFileSync(torrent, Buffer.concat([
      Buffer.from('d8:announce20:http://tracker.test/4:infod6:lengthi12345e4:name13:from-node.bin' +
                  '12:piece lengthi16384e6:pieces20:'),
      Buffer.alloc(20, 1), Buffer.from('ee'),
    ]));
    try {
      assert.equal(await nas.addTorrent(torrent, { destination: 'downloads' }), undefined);
    } finally {
      fs.rmSync(folder, { recursive: true });
    }
    const fromTorrent = (await nas.listTasks()).filter((t) => t.title === 'from-node.bin');
    assert.deepEqual(fromTorrent.map((t) => [t.type, t.size_total, t.destination]),
                     [['bt', 12345, 'downloads']]);
  });

  it('reads information, statistics and the configuration', async () => {
    const info = await nas.info();
    assert.equal(typeof info.is_manager, 'boolean');
    assert.equal(typeof info.version_string, 'string');
    const stats = await nas.stats();
    assert.equal(typeof stats.speed_download, 'number');
    assert.equal(typeof stats.speed_upload, 'number');
    assert.equal(typeof (await nas.getConfig()).default_destination, 'string');
  });

  it('sets speed limits, the default destination and the schedule', async () => {
    assert.equal(await nas.setSpeedLimit({ download: 300, upload: 40 }), undefined);
    await nas.setSpeedLimit({ upload: 50 });  // download left as it was
    const config = await nas.getConfig();
    assert.deepEqual([config.bt_max_download, config.bt_max_upload], [300, 50]);

    assert.equal(await nas.getDefaultDestination(), 'downloads');
    assert.equal(await nas.setDefaultDestination('/video'), undefined);
    assert.equal(await nas.getDefaultDestination(), 'video');

    assert.equal(await nas.setSchedule({ enabled: true }), undefined);
    assert.deepEqual(await nas.schedule(), { enabled: true, emule_enabled: false });
    await nas.setSchedule({ enabled: false, emuleEnabled: true });
    assert.deepEqual(await nas.schedule(), { enabled: false, emule_enabled: true });
  });

  it('searches until finished, at most limit results, and cleans the search', async () => {
    // Results come in over simulated time: this simulator's clock runs.
    const searching = await startSimulator('--tick-ms', '100', '--verbose');
    const finder = clientOf(searching);
    try {
      await finder.connect();
      const cleans = () => searching.log().filter((line) => line.includes('method=clean'));
      const all = await finder.search('ubuntu', { timeout: 30 });
      assert.ok(all.length > 3);
      for (let i = 1; i < all.length; i++) assert.ok(all[i - 1].seeds >= all[i].seeds);
      assert.ok(all.every((item) => typeof item.dlurl === 'string'));
      assert.deepEqual(await finder.search('ubuntu', { limit: 3 }), all.slice(0, 3));
      // timeout 0: the results of one look, cleaned all the same.
      assert.ok(Array.isArray(await finder.search('ubuntu', { timeout: 0 })));
      assert.equal(cleans().length, 3);
      const engines = await finder.searchEngines();
      assert.deepEqual(engines.map((e) => [e.id, e.enabled]),
                       [['tidepool', true], ['harbour', true], ['lantern', false]]);
    } finally {
      await finder.close();
      await searching.stop();
    }
  });

  it('lists RSS sites, refreshes one by a number or a text id and reads its items', async () => {
    const sites = await nas.rssSites();
    assert.ok(sites.length > 0);
    assert.equal(await nas.rssRefresh(sites[0].id), undefined);
    assert.equal(await nas.rssRefresh(String(sites[0].id)), undefined);
    const items = await nas.rssItems(sites[0].id);
    assert.ok(items.length > 0);
    assert.ok(items.every((item) => typeof item.download_uri === 'string'));
  });

  it('lists shares and the folders of one', async () => {
    const shares = await nas.listShares();
    assert.deepEqual(shares.map((s) => s.name), ['downloads', 'video', 'music', 'home']);
    assert.deepEqual(Object.keys(shares[0]), ['name', 'path', 'desc', 'isdir']);
    assert.deepEqual(await nas.listFolders('video'), [
      { name: 'movies', path: '/video/movies', isdir: true },
      { name: 'tv', path: '/video/tv', isdir: true },
    ]);
  });

  it('disconnects, keeping its session, and connects again', async () => {
    const session = nas.session;
    assert.equal(await nas.disconnect(), undefined);
    assert.equal(nas.connected, false);
    assert.equal(nas.session, session);
    assert.equal(await nas.ping(), false);
    await rejectsWith(nas.info(), 'not_connected', 0, /^Not connected to NAS$/);
    assert.equal(await nas.connect(), undefined);
    assert.equal(nas.session, session);
    assert.equal(nas.connected, true);
  });
});

describe('closing', () => {
  it('frees the session: later calls reject with not_connected; close twice is harmless',
     async () => {
       const sim = await startSimulator(...FROZEN, '--tasks', '2');
       try {
         const nas = clientOf(sim);
         await rejectsWith(nas.listTasks(), 'not_connected', 0);  // before connect too
         await nas.connect();
         assert.equal(await nas.close(), undefined);
         assert.equal(nas.session, null);
         assert.equal(nas.connected, false);
         assert.equal(nas.deviceId, '');
         for (const call of [() => nas.listTasks(), () => nas.ping(), () => nas.pauseAll(),
                             () => nas.search('x'), () => nas.disconnect()]) {
           await rejectsWith(call(), 'not_connected', 0, /Not connected to NAS/);
         }
         assert.equal(await nas.close(), undefined);
         await nas.connect();  // a new session
         assert.equal((await nas.listTasks()).length, 2);
         await nas.close();
       } finally {
         await sim.stop();
       }
     });
});

describe('two Clients on two simulators at once', () => {
  let alpha;
  let beta;

  before(async () => {
    [alpha, beta] = await Promise.all([
      startSimulator(...FROZEN, '--tasks', '3', '--task-title', 'alpha-only.iso'),
      startSimulator(...FROZEN, '--tasks', '8', '--task-title', 'beta-only.iso'),
    ]);
  });

  after(async () => {
    await Promise.all([alpha.stop(), beta.stop()]);
  });

  it('never cross, with many calls of both in flight together', async () => {
    const a = clientOf(alpha, { keepalive: true });
    const b = clientOf(beta);
    await Promise.all([a.connect(), b.connect()]);
    assert.notEqual(a.session, b.session);
    try {
      const calls = [];
      for (let i = 0; i < 12; i++) {
        calls.push(a.listTasks().then((tasks) => ['a', tasks]));
        calls.push(b.listTasks().then((tasks) => ['b', tasks]));
        calls.push(a.getTask(UNKNOWN_ID).then(() => ['a', 'resolved'], (error) => ['a', error]));
        calls.push(b.getTask('').then(() => ['b', 'resolved'], (error) => ['b', error]));
      }
      for (const [which, outcome] of await Promise.all(calls)) {
        if (Array.isArray(outcome)) {
          const titles = outcome.map((task) => task.title);
          assert.equal(outcome.length, which === 'a' ? 4 : 9);
          assert.ok(titles.includes(which === 'a' ? 'alpha-only.iso' : 'beta-only.iso'));
          assert.ok(!titles.includes(which === 'a' ? 'beta-only.iso' : 'alpha-only.iso'));
        } else if (which === 'a') {
          assert.deepEqual([outcome.kind, outcome.code], ['nas', 404]);
          assert.match(outcome.message, /dbid_999999/);
        } else {
          assert.deepEqual([outcome.kind, outcome.code], ['argument', 0]);
        }
      }
      // Several calls of one Client at once, each resolving its own task.
      const listed = await b.listTasks();
      const looked = await Promise.all(listed.map((task) => b.getTask(task.id)));
      assert.deepEqual(looked, listed);
    } finally {
      await Promise.all([a.close(), b.close()]);
    }
  });
});

describe('Client options', () => {
  it('logs in with a 2-step code once, then as the trusted device it got', async () => {
    const sim = await startSimulator(...FROZEN, '--otp', '424242');
    try {
      const plain = clientOf(sim);
      await rejectsWith(plain.connect(), 'nas', 403);
      await plain.connect({ otpCode: '424242' });
      const device = plain.deviceId;
      assert.ok(device.length > 0);
      await plain.close();
      const trusted = clientOf(sim, { deviceId: device });
      await trusted.connect();
      assert.equal(trusted.connected, true);
      await trusted.close();
      const wrong = clientOf(sim, { otpCode: '000000' });
      await rejectsWith(wrong.connect(), 'nas', 404);
      await wrong.close();
    } finally {
      await sim.stop();
    }
  });

  it('logs in again by itself with autoRelogin when the NAS ends the session', async () => {
    const sim = await startSimulator(...FROZEN, '--tasks', '1', '--session-ttl', '0.3');
    try {
      const renewing = clientOf(sim, { autoRelogin: true, timeout: 5 });
      const plain = clientOf(sim);
      await Promise.all([renewing.connect(), plain.connect()]);
      await new Promise((resolve) => setTimeout(resolve, 600));
      assert.equal((await renewing.listTasks()).length, 1);
      await rejectsWith(plain.listTasks(), 'nas', 106);
      await Promise.all([renewing.close(), plain.close()]);
    } finally {
      await sim.stop();
    }
  });

  it('speaks HTTPS pinned to the fingerprint serverFingerprint() reads', async () => {
    const sim = await startSimulator(...FROZEN, '--tasks', '1', '--tls');
    try {
      const fingerprint = await Client.serverFingerprint('127.0.0.1', sim.port);
      assert.equal(fingerprint, sim.fingerprint);
      const pinned = clientOf(sim, { pin: fingerprint });
      await pinned.connect();
      assert.equal((await pinned.listTasks()).length, 1);
      await pinned.close();
      const other = clientOf(sim, { pin: 'AB'.repeat(32) });
      await rejectsWith(other.connect(), 'transport', 0, /fingerprint mismatch/);
      await other.close();
    } finally {
      await sim.stop();
    }
  });

  it('passes the timeout to the library, which refuses one out of range', async () => {
    const sim = await startSimulator(...FROZEN);
    try {
      for (const timeout of [0, 301]) {
        const nas = clientOf(sim, { timeout });
        await rejectsWith(nas.connect(), 'argument', 0, /imeout/);
        assert.equal(nas.connected, false);
        await nas.close();
      }
    } finally {
      await sim.stop();
    }
  });
});

describe('failures', () => {
  let sim;
  let nas;

  before(async () => {
    sim = await startSimulator(...FROZEN, '--tasks', '2', '--verbose');
    nas = clientOf(sim);
    await nas.connect();
  });

  after(async () => {
    await nas.close();
    await sim.stop();
  });

  it('reject with the library\'s kind, code and text', async () => {
    const closed = await new Promise((resolve) => {
      const server = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    });
    const [task] = await nas.listTasks();
    const cases = [
      [() => nas.getTask(UNKNOWN_ID), 'nas', 404, /^Task dbid_999999 not found \(code 404/],
      [() => nas.pause(UNKNOWN_ID), 'nas', 404, /dbid_999999/],
      [() => clientOf(sim, { password: 'wrong' }).connect(), 'nas', 400, /code 400/],
      [() => new Client({ host: '127.0.0.1', port: closed, user: 'u' }).connect(), 'transport', 0,
       /^HTTP connect failed: .*Connection refused/],
      [() => nas.setDestination(task.id, '/'), 'argument', 0, /^Destination cannot be empty$/],
      [() => nas.getTask(''), 'argument', 0, null],
      [() => clientOf(sim, { user: '' }).connect(), 'argument', 0, /^Username cannot be empty$/],
    ];
    for (const [call, kind, code, message] of cases) await rejectsWith(call(), kind, code, message);
  });

  it('reject a wrong argument in JavaScript, never throwing, before anything is sent', async () => {
    const [task] = await nas.listTasks();
    const sent = sim.log().length;
    const cases = [
      [() => nas.getTask(7), /^id must be a string, not number$/],
      [() => nas.getTask('a\0b'), /NUL/],
      [() => nas.pause([]), /^ids must not be empty$/],
      [() => nas.resume([task.id, 7]), /^ids\[1\] must be a string, not number$/],
      [() => nas.delete(task.id, { forceComplete: 'yes' }), /forceComplete must be a boolean/],
      [() => nas.delete(task.id, { force: true }), /unknown option force/],
      [() => nas.setDestination(task.id, 5), /folder must be a string/],
      [() => nas.listTasks({ status: 3 }), /status must be a string or an array/],
      [() => nas.listTasks('downloading'), /must be an object/],
      [() => nas.addUrl(null), /url must be a string, not null/],
      [() => nas.addUrls({}), /urls must be a string or an array/],
      [() => nas.addTorrent(undefined), /path must be a string/],
      [() => nas.setSpeedLimit({ download: 1.5 }), /download must be an integer/],
      [() => nas.setSpeedLimit({ upload: 2 ** 31 }), /upload out of range/],
      [() => nas.setSchedule({}), /enabled must be given/],
      [() => nas.setSchedule({ enabled: 1 }), /enabled must be a boolean/],
      [() => nas.search('x', { limit: 0 }), /limit must be 1 or more/],
      [() => nas.search('x', { timeout: -1 }), /timeout must be 0 or more seconds/],
      [() => nas.search(42), /keyword must be a string/],
      [() => nas.rssItems(1.5), /siteId must be an integer/],
      [() => nas.rssRefresh({}), /siteId must be a string/],
      [() => nas.listFolders(), /path must be a string, not undefined/],
      [() => nas.connect({ otp: '1' }), /unknown option otp/],
      [() => new Client({ host: 5 }).connect(), /^host must be a string, not number$/],
      [() => new Client().connect(), /^host must be a string, not undefined$/],
      [() => new Client(null).connect(), /^Client options must be an object, not null$/],
      [() => new Client({ host: 'h', keepalive: 'on' }).connect(), /keepalive must be a boolean/],
      [() => Client.serverFingerprint('127.0.0.1', '5001'), /port must be an integer/],
    ];
    for (const [call, message] of cases) {
      let promise;
      assert.doesNotThrow(() => { promise = call(); });
      assert.ok(promise instanceof Promise);
      await rejectsWith(promise, 'argument', 0, message);
    }
    assert.equal(sim.log().length, sent, 'nothing was sent');
  });
});
