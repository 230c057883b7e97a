// Drives one MCP server through the official MCP TypeScript client, for the Python end-to-end
// tests. Orders come on standard input, one JSON object a line; each answers one JSON line on
// standard output with the order's "tag". Calls run concurrently: a "call" answers when its
// result arrives, and a "cancel" with the call's tag aborts it through the client's own signal.
//
//   {"tag":1,"op":"start","command":"...","args":[...],"env":{...},"era":"legacy"|"modern"}
//   {"tag":2,"op":"info"}            negotiated version, server name and version, capabilities
//   {"tag":3,"op":"list"}            the tools, and any schema Ajv refuses to compile
//   {"tag":4,"op":"call","name":"...","arguments":{...},"timeoutMs":N}
//   {"tag":5,"op":"cancel","call":4}
//   {"tag":6,"op":"close"}
import readline from 'node:readline';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

let client = null;
let transport = null;
const running = new Map(); // call tag -> AbortController

function say(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

function failure(error) {
  return {
    message: String(error && error.message ? error.message : error),
    code: error && error.code !== undefined ? error.code : null,
    name: error && error.name ? error.name : null,
  };
}

async function start(order) {
  transport = new StdioClientTransport({
    command: order.command,
    args: order.args || [],
    env: order.env || {},
    stderr: 'inherit',
  });
  const options = order.era === 'modern' ? { versionNegotiation: { mode: { pin: '2026-07-28' } } } : {};
  client = new Client({ name: 'kavio-e2e', version: '1.0.0' }, options);
  await client.connect(transport);
  return { pid: transport.pid };
}

function info() {
  return {
    version: client.getNegotiatedProtocolVersion() ?? null,
    server: client.getServerVersion() ?? null,
    capabilities: client.getServerCapabilities() ?? null,
    instructions: client.getInstructions ? client.getInstructions() ?? null : null,
  };
}

async function list() {
  const result = await client.listTools();
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  addFormats(ajv);
  const schemaErrors = {};
  for (const tool of result.tools) {
    try {
      ajv.compile(tool.inputSchema);
    } catch (error) {
      schemaErrors[tool.name] = String(error.message);
    }
  }
  return { tools: result.tools, schemaErrors };
}

async function call(order) {
  const controller = new AbortController();
  running.set(order.tag, controller);
  try {
    const result = await client.callTool(
      { name: order.name, arguments: order.arguments ?? {} },
      { signal: controller.signal, timeout: order.timeoutMs ?? 60000 },
    );
    return { result };
  } finally {
    running.delete(order.tag);
  }
}

async function handle(order) {
  switch (order.op) {
    case 'start':
      return start(order);
    case 'info':
      return info();
    case 'list':
      return list();
    case 'call':
      return call(order);
    case 'cancel': {
      const controller = running.get(order.call);
      if (controller) controller.abort('cancelled by the test');
      return { cancelled: Boolean(controller) };
    }
    case 'close':
      if (client) await client.close();
      client = null;
      return {};
    default:
      throw new Error(`unknown op ${order.op}`);
  }
}

// Orders are taken one after another; a call is sent in turn but its answer is not waited for, so
// that later orders (another call, a cancel) reach the server while it runs.
let turn = Promise.resolve();
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let order;
  try {
    order = JSON.parse(line);
  } catch (error) {
    say({ tag: null, ok: false, error: failure(error) });
    return;
  }
  turn = turn.then(() => {
    const answered = handle(order).then(
      (answer) => say({ tag: order.tag, ok: true, ...answer }),
      (error) => say({ tag: order.tag, ok: false, error: failure(error) }),
    );
    return order.op === 'call' ? undefined : answered;
  });
});
lines.on('close', () => {
  turn.then(async () => {
    if (client) await client.close().catch(() => {});
    process.exit(0);
  });
});
