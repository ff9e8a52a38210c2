// synods mcp driven by the MCP SDK's own client against the simulator: the handshake, every
// tool's schemas and one call of each, the errors, --read-only, and a NAS that is down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EmptyResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import { startSim, connect } from './support.mjs';

const READS = ['list_tasks', 'get_task', 'server_status', 'get_schedule', 'list_folders',
  'search_torrents', 'rss_sites', 'rss_items'];
const CHANGES = ['add_downloads', 'pause_tasks', 'resume_tasks', 'delete_tasks', 'move_tasks',
  'set_schedule', 'set_speed_limit'];

let sim;
let client;

before(async () => {
  // Time at ten times its pace, so that a search finishes within a fraction of a second.
  sim = await startSim(['--tasks', '6', '--tick-ms', '100']);
  client = await connect(sim.port);
});

after(async () => {
  await client?.close();
  await sim?.stop();
});

// A call that must succeed: its structured content, checked against the text item.
async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

async function rpcError(promise) {
  const error = await promise.then(() => null, (e) => e);
  assert.ok(error instanceof McpError, `expected a JSON-RPC error, got ${error}`);
  return error;
}

test('initialize names the server and offers tools only', () => {
  const info = client.getServerVersion();
  assert.equal(info.name, 'synods');
  assert.match(info.version, /^\d+\.\d+\.\d+$/);
  assert.deepEqual(Object.keys(client.getServerCapabilities()), ['tools']);
});

test('every tool has its schemas, one sentence and the hints that hold', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [...READS, ...CHANGES]);
  const ajv = new AjvJsonSchemaValidator();
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
    assert.equal(tool.outputSchema.type, 'object', tool.name);
    // Both compile as JSON Schema (Ajv throws on a schema that does not).
    ajv.getValidator(tool.inputSchema);
    ajv.getValidator(tool.outputSchema);
    assert.match(tool.description, /^[A-Z][^.]*(\.[^ .][^.]*)*\.$/, tool.name);
    const hints = tool.annotations;
    assert.equal(hints.readOnlyHint, READS.includes(tool.name), tool.name);
    assert.equal(hints.destructiveHint, tool.name === 'delete_tasks', tool.name);
    assert.equal(typeof hints.idempotentHint, 'boolean', tool.name);
  }
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.equal(byName.add_downloads.annotations.idempotentHint, false);
  assert.equal(byName.pause_tasks.annotations.idempotentHint, true);
  const urls = byName.add_downloads.inputSchema.properties.urls;
  assert.deepEqual([urls.minItems, urls.maxItems], [1, 100]);
  assert.equal(byName.search_torrents.inputSchema.properties.limit.default, 20);
  assert.equal(byName.search_torrents.inputSchema.properties.timeout_seconds.default, 30);
  assert.equal(byName.rss_items.inputSchema.properties.site_id.type, 'string');
});

test('the reads', async () => {
  const { tasks } = await call('list_tasks');
  assert.equal(tasks.length, 6);
  const status = tasks[0].status;
  const same = (await call('list_tasks', { status: [status] })).tasks;
  assert.deepEqual(same.map((t) => t.id), tasks.filter((t) => t.status === status).map((t) => t.id));
  const title = tasks[1].title;
  const matched = (await call('list_tasks', { match: title.toUpperCase() })).tasks;
  assert.deepEqual(matched.map((t) => t.title), [title]);

  const { task } = await call('get_task', { id: tasks[1].id });
  assert.equal(task.id, tasks[1].id);
  assert.ok(Array.isArray(task.files) && task.files.length > 0);

  const status_ = await call('server_status');
  assert.equal(typeof status_.info.version_string, 'string');
  assert.equal(typeof status_.stats.speed_download, 'number');
  assert.equal(typeof status_.config.default_destination, 'string');

  assert.equal(typeof (await call('get_schedule')).schedule.enabled, 'boolean');

  const shares = (await call('list_folders')).folders.map((f) => f.name);
  assert.deepEqual(shares, ['downloads', 'video', 'music', 'home']);
  const inVideo = (await call('list_folders', { path: '/video' })).folders.map((f) => f.name);
  assert.deepEqual(inVideo.sort(), ['movies', 'tv']);

  const { results } = await call('search_torrents', { keyword: 'ubuntu', limit: 3 });
  assert.ok(results.length > 0 && results.length <= 3, `${results.length} results`);
  assert.ok(results.every((r) => r.title.startsWith('ubuntu') && r.dlurl.startsWith('magnet:')));
  const seeds = results.map((r) => r.seeds);
  assert.deepEqual(seeds, [...seeds].sort((a, b) => b - a));

  const { sites } = await call('rss_sites');
  assert.deepEqual(sites.map((s) => s.id), [1, 2]);
  const { items } = await call('rss_items', { site_id: '1' });
  assert.equal(items.length, 5);
  assert.ok(items.every((i) => i.download_uri.endsWith('.torrent')));
});

test('a task added through add_downloads is found, paused, resumed, moved and deleted', async () => {
  const url = 'https://downloads.example.com/mcp-added.iso';
  const { added } = await call('add_downloads', { urls: [url, 'no-scheme.iso'], destination: 'video' });
  assert.equal(added.length, 2);
  assert.equal(added[0].url, url);
  assert.equal(added[0].ok, true);
  assert.equal(added[0].error, null);
  assert.match(added[0].id, /^dbid_\d+$/);
  assert.deepEqual([added[1].ok, added[1].id], [false, null]);
  assert.match(added[1].error, /not a URL the NAS takes/);
  const id = added[0].id;

  const found = (await call('list_tasks')).tasks.filter((t) => t.id === id);
  assert.equal(found.length, 1);
  assert.equal(found[0].uri, url);
  assert.equal(found[0].destination, 'video');

  const paused = (await call('pause_tasks', { ids: [id] })).results;
  assert.deepEqual(paused, [{ id, ok: true, error: null, skipped: null }]);
  // Paused already: the NAS refuses it, and it is skipped rather than failed.
  const again = (await call('pause_tasks', { ids: [id] })).results;
  assert.equal(again[0].ok, true);
  assert.equal(typeof again[0].skipped, 'string');
  assert.equal((await call('get_task', { id })).task.status, 'paused');
  assert.deepEqual((await call('resume_tasks', { ids: [id] })).results[0].ok, true);

  assert.deepEqual((await call('move_tasks', { ids: [id], destination: 'video/tv' })).results,
    [{ id, ok: true, error: null }]);
  assert.equal((await call('get_task', { id })).task.destination, 'video/tv');
  const moved = (await call('move_tasks', { ids: [id], destination: 'nowhere/at/all' })).results;
  assert.equal(moved[0].ok, false);
  assert.match(moved[0].error, /code 403/);

  const deleted = (await call('delete_tasks', { ids: [id, 'dbid_999999'], force_complete: false })).results;
  assert.deepEqual(deleted[0], { id, ok: true, error: null, skipped: null });
  assert.equal(deleted[1].ok, false);
  assert.match(deleted[1].error, /dbid_999999/);
  assert.equal((await call('list_tasks')).tasks.some((t) => t.id === id), false);
});

test('the settings read back', async () => {
  assert.deepEqual((await call('set_schedule', { enabled: true, emule_enabled: true })).schedule,
    { enabled: true, emule_enabled: true });
  // Without emule_enabled the eMule schedule stays as it was.
  assert.deepEqual((await call('set_schedule', { enabled: false })).schedule,
    { enabled: false, emule_enabled: true });
  assert.deepEqual((await call('get_schedule')).schedule, { enabled: false, emule_enabled: true });

  assert.deepEqual(await call('set_speed_limit', { download_kib: 512, upload_kib: 0 }),
    { download_kib: 512, upload_kib: 0 });
  const { config } = await call('server_status');
  assert.deepEqual([config.bt_max_download, config.bt_max_upload], [512, 0]);
});

test('arguments that do not match the schema, and unknown tools, are -32602 naming them', async () => {
  const cases = [
    ['no_such_tool', {}, /Unknown tool: no_such_tool/],
    ['add_downloads', { urls: [] }, /add_downloads.*"urls".*at least 1/],
    ['add_downloads', { urls: Array(101).fill('https://example.com/x') }, /"urls".*at most 100/],
    ['add_downloads', { urls: ['https://example.com/x'], colour: 'red' }, /"colour" is not known/],
    ['get_task', {}, /"id" is required/],
    ['get_task', { id: 7 }, /"id" must be a string/],
    ['list_tasks', { status: ['sleeping'] }, /"status\[0\]" must be one of waiting/],
    ['search_torrents', { keyword: 'x', limit: 0 }, /"limit" must be 1 or more/],
    ['search_torrents', { keyword: 'x', timeout_seconds: 1.5 }, /"timeout_seconds" must be an integer/],
    ['set_speed_limit', { download_kib: -1, upload_kib: 0 }, /"download_kib" must be 0 or more/],
    ['set_schedule', { enabled: 'yes' }, /"enabled" must be a boolean/],
    ['pause_tasks', { ids: [''] }, /"ids\[0\]" must not be empty/],
    ['rss_items', { site_id: 1 }, /"site_id" must be a string/],
  ];
  for (const [name, args, message] of cases) {
    const error = await rpcError(client.callTool({ name, arguments: args }));
    assert.equal(error.code, -32602, name);
    assert.match(error.message, message, name);
  }
});

test('an unknown method is -32601', async () => {
  const error = await rpcError(client.request({ method: 'resources/list' }, EmptyResultSchema));
  assert.equal(error.code, -32601);
});

test('--read-only lists only the reads, and a change is then an unknown tool', async () => {
  const readOnly = await connect(sim.port, ['--read-only']);
  try {
    assert.deepEqual((await readOnly.listTools()).tools.map((t) => t.name), READS);
    const error = await rpcError(readOnly.callTool({ name: 'pause_tasks', arguments: { ids: ['dbid_1'] } }));
    assert.equal(error.code, -32602);
    assert.match(error.message, /Unknown tool: pause_tasks/);
    const { tasks } = (await readOnly.callTool({ name: 'list_tasks', arguments: {} })).structuredContent;
    assert.ok(tasks.length >= 6);
  } finally {
    await readOnly.close();
  }
});

test('a NAS that is down makes each call a tool error, and the server goes on', async () => {
  const gone = await startSim();
  const port = gone.port;
  await gone.stop();
  const down = await connect(port);
  try {
    for (const name of ['list_tasks', 'server_status']) {
      const result = await down.callTool({ name, arguments: {} });
      assert.equal(result.isError, true);
      assert.equal(result.structuredContent, undefined);
      assert.match(result.content[0].text, /127\.0\.0\.1|connect|refused/i);
    }
    assert.deepEqual(await down.ping(), {});
  } finally {
    await down.close();
  }
});

test('a wrong password or none is a tool error with its reason', async () => {
  const cases = [
    [{ SYNODS_PASSWORD: 'wrong' }, /code 400/],
    [{ SYNODS_PASSWORD: '' }, /no password: set SYNODS_PASSWORD or pass --password-file/],
  ];
  for (const [env, message] of cases) {
    const refused = await connect(sim.port, [], env);
    try {
      const result = await refused.callTool({ name: 'get_schedule', arguments: {} });
      assert.equal(result.isError, true);
      assert.match(result.content[0].text, message);
    } finally {
      await refused.close();
    }
  }
});
