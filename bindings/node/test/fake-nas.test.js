'use strict';
// The Client against a fake NAS in JavaScript, for what the simulator cannot
// do: hold a reply, answer with bytes that are not JSON, refuse one step of a
// search.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { Client, SynodsError } = require('..');
const { envelope, refusal, startFakeNas } = require('./support/fake-nas');

const HELD_MS = 1000;

// What this fake NAS answers, by API method; set by each test.
let answers = {};

function calls(fake, method) {
  return fake.received.filter((call) => call.method === method);
}

describe('a fake NAS', () => {
  let fake;
  let nas;

  before(async () => {
    fake = await startFakeNas((call) => answers[call.method]);
    nas = new Client({ host: '127.0.0.1', port: fake.port, user: 'admin', password: 'pw' });
    await nas.connect();
  });

  after(async () => {
    await nas.close();
    await fake.stop();
  });

  it('holding its reply for a second leaves the event loop free', async () => {
    answers = {
      getinfo: { body: envelope({ is_manager: true, version: 1, version_string: 'held' }),
                 delayMs: HELD_MS },
    };
    let ticks = 0;
    let longestGap = 0;
    let last = Date.now();
    const timer = setInterval(() => {
      const now = Date.now();
      longestGap = Math.max(longestGap, now - last);
      last = now;
      ticks += 1;
    }, 20);
    const started = Date.now();
    try {
      const info = await nas.info();
      assert.equal(info.version_string, 'held');
    } finally {
      clearInterval(timer);
    }
    assert.ok(Date.now() - started >= HELD_MS - 50, 'the reply was held');
    // A call that blocked the loop would let the timer tick once at most.
    assert.ok(ticks >= 10, `the timer ticked ${ticks} times`);
    assert.ok(longestGap < HELD_MS / 2, `longest gap between ticks ${longestGap} ms`);
  });

  it('answers a second call of the same Client while the first is held', async () => {
    answers = {
      getinfo: { body: envelope({ version_string: 'held' }), delayMs: HELD_MS },
      getconfig: { body: envelope({ default_destination: 'quick' }) },
    };
    const order = [];
    const held = nas.info().then(() => order.push('held'));
    const quick = nas.getConfig().then((config) => order.push(config.default_destination));
    await Promise.all([held, quick]);
    assert.deepEqual(order, ['quick', 'held']);
  });

  it('a reply that is not JSON rejects with kind protocol', async () => {
    answers = { getconfig: { body: '<html>not json</html>' } };
    await assert.rejects(nas.getConfig(), (error) => {
      assert.ok(error instanceof SynodsError);
      assert.deepEqual([error.kind, error.code], ['protocol', 0]);
      assert.match(error.message, /parse/i);
      return true;
    });
  });

  it('a search whose poll is refused is cleaned on the NAS, and the refusal reported',
     async () => {
       answers = {
         start: { body: envelope({ taskid: 'search7' }) },
         list: { body: refusal(502) },
         clean: { body: JSON.stringify({ success: true }) },
       };
       const before = calls(fake, 'clean').length;
       await assert.rejects(nas.search('linux'), (error) => {
         assert.deepEqual([error.kind, error.code], ['nas', 502]);
         return true;
       });
       const cleaned = calls(fake, 'clean');
       assert.equal(cleaned.length, before + 1);
       assert.equal(cleaned.at(-1).params.get('taskid'), 'search7');

       // Results in, then a clean-up that fails: its error is the one reported.
       answers.list = { body: envelope({ finished: true, items: [{ title: 'x' }], total: 1 }) };
       answers.clean = { body: refusal(501) };
       await assert.rejects(nas.search('linux'), (error) => error.code === 501);
       assert.equal(calls(fake, 'clean').length, before + 2);
     });

  it('close() while a call is held: the call finishes, later ones reject', async () => {
    const other = new Client({ host: '127.0.0.1', port: fake.port, user: 'admin' });
    await other.connect();
    answers = { getinfo: { body: envelope({ version_string: 'finished' }), delayMs: 300 } };
    const running = other.info();
    await new Promise((resolve) => setTimeout(resolve, 50));
    await other.close();
    assert.equal((await running).version_string, 'finished');
    await assert.rejects(other.info(), (error) => error.kind === 'not_connected');
  });
});
