// synods mcp at the level of its lines: bad lines, ids echoed as they came, notifications,
// version negotiation, cancellation, and how it ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, rawServer } from './support.mjs';

let sim;

before(async () => {
  // Time stopped: a search never finishes by itself.
  sim = await startSim(['--tasks', '2', '--tick-ms', '1e9', '--verbose']);
});

after(async () => { await sim?.stop(); });

const init = (id, version) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 't', version: '1' } },
});

test('each line gets the reply it should, with its id as it came, and notifications none', async () => {
  // [line sent, the id as it must come back (JSON text), what the reply holds]; null: no reply.
  const table = [
    ['this is no JSON', 'null', { code: -32700 }],
    ['{"jsonrpc":"2.0","id":1,"method":', 'null', { code: -32700 }],
    ['[]', 'null', { code: -32600 }],
    ['"ping"', 'null', { code: -32600 }],
    ['{"jsonrpc":"2.0","id":null,"method":"ping"}', 'null', { code: -32600 }],
    ['{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}', 'null', { code: -32600 }],
    ['{"jsonrpc":"1.0","id":2,"method":"ping"}', '2', { code: -32600 }],
    ['{"jsonrpc":"2.0","id":3,"method":"ping"}', '3', { result: {} }],
    ['{"jsonrpc":"2.0","id":"three","method":"ping"}', '"three"', { result: {} }],
    ['{"jsonrpc":"2.0","id":"\\u00e9 \\"q\\"","method":"ping"}', '"é \\"q\\""', { result: {} }],
    ['{"jsonrpc":"2.0","id":1.50,"method":"ping"}', '1.50', { result: {} }],
    ['{"jsonrpc":"2.0","id":-0,"method":"ping"}', '-0', { result: {} }],
    ['{"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"}',
      '123456789012345678901234567890', { result: {} }],
    ['{"jsonrpc":"2.0","id":4,"method":"no/such"}', '4', { code: -32601 }],
    ['{"jsonrpc":"2.0","id":5,"method":"tools/call","params":[1]}', '5', { code: -32602 }],
    ['{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope"}}', '6', { code: -32602 }],
    ['{"jsonrpc":"2.0","method":"notifications/initialized"}', null],
    ['{"jsonrpc":"2.0","method":"no/such/notification","params":{}}', null],
    ['{"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope"}}', null],
    ['{"jsonrpc":"2.0","id":77,"result":{}}', null],
    ['', null],
    [init(10, '2025-06-18'), '10', { version: '2025-06-18' }],
    [init(11, '2025-03-26'), '11', { version: '2025-03-26' }],
    [init(12, '2024-11-05'), '12', { version: '2024-11-05' }],
    [init(13, '2099-01-01'), '13', { version: '2025-06-18' }],
    [init(14, 7), '14', { version: '2025-06-18' }],
  ];
  const server = rawServer(sim.port);
  for (const [line] of table) server.send(line);
  server.child.stdin.end();
  const { code } = await server.exited;
  assert.equal(code, 0);
  const expected = table.filter((row) => row[1] !== null);
  assert.equal(server.lines.length, expected.length, server.lines.join('\n'));
  // Replies without an id come in the order of their lines.
  const nullIds = server.lines.filter((l) => l.startsWith('{"jsonrpc":"2.0","id":null,'));
  for (const [line, id, holds] of expected) {
    const reply = id === 'null'
      ? nullIds.shift()
      : server.lines.find((l) => l.startsWith(`{"jsonrpc":"2.0","id":${id},`));
    assert.ok(reply, `no reply with id ${id} to ${line}`);
    const message = JSON.parse(reply);
    if ('code' in holds) {
      assert.equal(message.error.code, holds.code, line);
      assert.equal(typeof message.error.message, 'string');
    } else if ('version' in holds) {
      assert.equal(message.result.protocolVersion, holds.version, line);
      assert.deepEqual(message.result.serverInfo.name, 'synods');
    } else {
      assert.deepEqual(message.result, holds.result, line);
    }
  }
});

test('a cancelled call gets no result, its search is cleaned, and ping answers meanwhile', async () => {
  const server = rawServer(sim.port, ['-v']);
  server.send(init(1, '2025-06-18'));
  server.send(JSON.stringify({ jsonrpc: '2.0', id: 'search', method: 'tools/call',
    params: { name: 'search_torrents', arguments: { keyword: 'debian', timeout_seconds: 60 } } }));
  // The search is running on the NAS once its results are asked for.
  const deadline = Date.now() + 10000;
  while (!/method=list -> .*\n[^]*method=list/.test(sim.log().split('method=start').at(-1) ?? '')) {
    assert.ok(Date.now() < deadline, 'the search never polled');
    await new Promise((r) => setTimeout(r, 50));
  }
  server.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled',
    params: { requestId: 'search', reason: 'the user changed their mind' } }));
  server.send('{"jsonrpc":"2.0","id":2,"method":"ping"}');
  await server.waitForLines(2);
  while (!/BTSearch method=clean/.test(sim.log())) {
    assert.ok(Date.now() < deadline, 'the search was not cleaned');
    await new Promise((r) => setTimeout(r, 50));
  }
  server.child.stdin.end();
  assert.equal((await server.exited).code, 0);
  assert.deepEqual(server.lines.map((l) => JSON.parse(l).id), [1, 2]);
  // Nothing but the protocol on stdout, also with -v.
  assert.match(server.stderr(), /cancelled/);
});

test('SIGTERM ends it with status 0, logged out', async () => {
  const server = rawServer(sim.port);
  server.send('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_schedule"}}');
  await server.waitForLines(1);
  const logouts = sim.log().split('method=logout').length;
  server.child.kill('SIGTERM');
  assert.deepEqual(await server.exited, { code: 0, signal: null });
  assert.equal(sim.log().split('method=logout').length, logouts + 1);
});

test('--password-file - is refused: standard input is the protocol', async () => {
  const server = rawServer(sim.port, ['--password-file', '-']);
  server.child.stdin.end();
  assert.equal((await server.exited).code, 2);
  assert.match(server.stderr(), /standard input is the protocol/);
});
