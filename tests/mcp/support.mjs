// What the MCP tests share: the simulator started on a free port, and `synods mcp` started
// against it, through the SDK's client or as a bare process that speaks lines.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const SYNODS = process.env.SYNODS_CLI;
export const SIM = process.env.SYNODS_SIM;
export const PASSWORD = 'mcp s3cret';

if (!SYNODS || !SIM) {
  throw new Error('set SYNODS_CLI and SYNODS_SIM to the built synods and synods-sim');
}

// A simulator on 127.0.0.1, port 0; resolves once it said its port.
export async function startSim(args = []) {
  const child = spawn(SIM, ['--port', '0', '--seed', '3', ...args], {
    env: { ...process.env, SYNODS_SIM_PASSWORD: PASSWORD },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`synods-sim exited with ${code}`)));
  });
  const match = /listening on .*:(\d+)$/.exec(line);
  if (!match) throw new Error(`unexpected first line of synods-sim: ${line}`);
  return {
    port: Number(match[1]),
    // What it wrote to stderr so far (a line per request with --verbose).
    log: () => log,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    }),
  };
}

// The environment of synods mcp for a NAS on `port` (no other SYNODS_ variable).
export function nasEnv(port, extra = {}) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!name.startsWith('SYNODS_')) env[name] = value;
  }
  return {
    ...env,
    SYNODS_HOST: '127.0.0.1',
    SYNODS_PORT: String(port),
    SYNODS_USER: 'admin',
    SYNODS_PASSWORD: PASSWORD,
    ...extra,
  };
}

// An SDK client connected to `synods mcp ARGS`.
export async function connect(port, args = [], env = {}) {
  const transport = new StdioClientTransport({
    command: SYNODS,
    args: ['mcp', ...args],
    env: nasEnv(port, env),
    stderr: 'pipe',
  });
  const client = new Client({ name: 'synods-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// synods mcp as a process written to and read from line by line.
export function rawServer(port, args = [], env = {}) {
  const child = spawn(SYNODS, ['mcp', ...args], {
    env: nasEnv(port, env),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const waiter of waiters.splice(0)) waiter();
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    lines,
    exited,
    stderr: () => stderr,
    send(text) { child.stdin.write(text + '\n'); },
    // Resolves once `count` lines have come, or rejects after `ms`.
    async waitForLines(count, ms = 10000) {
      const deadline = Date.now() + ms;
      while (lines.length < count) {
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`only ${lines.length} of ${count} lines came: ${lines.join('\n')}`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          waiters.push(() => { clearTimeout(timer); resolve(); });
        });
      }
      return lines.slice(0, count);
    },
  };
}
