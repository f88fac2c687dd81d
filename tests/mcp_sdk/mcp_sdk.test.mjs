// The MCP relay under a real MCP client: the TypeScript SDK's Client and
// StdioClientTransport start `quor-bridge-helper mcp --client claude-code`
// from a temporary install root, with the stand-in Bridge (and its small
// MCP server behind "/mcp") serving that root.
//
// Environment: QBH_HELPER and QBH_BRIDGE_STUB (built binaries; default the
// release build).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { EmptyResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const helperBuilt = process.env.QBH_HELPER || path.join(repo, 'build/release/quor-bridge-helper');
const stubBuilt = process.env.QBH_BRIDGE_STUB || path.join(repo, 'build/release/bridge-stub');

const relayFailure = {
  code: -32000,
  message: 'Quor Bridge could not be reached from this computer. Check that Quor Bridge is running and signed in.',
};
// Every SDK request is bounded, so a helper that never answers fails the
// test instead of hanging it.
const requestLimit = { timeout: 10_000 };

// A temporary install root with the helper in bin/ and the stand-in Bridge
// serving it; the Bridge writes each request it reads to a log.
class Install {
  constructor() {
    this.tmp = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'qbh-mcp-sdk-')));
    this.root = path.join(this.tmp, 'root');
    fs.mkdirSync(path.join(this.root, 'bin'), { recursive: true });
    this.helper = path.join(this.root, 'bin', 'quor-bridge-helper');
    fs.copyFileSync(helperBuilt, this.helper);
    fs.chmodSync(this.helper, 0o755);
    this.log = path.join(this.tmp, 'bridge.jsonl');
    this.stub = null;
  }

  async startBridge() {
    const child = spawn(stubBuilt, ['--root', this.root, '--log', this.log], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.stub = child;
    this.stubExited = new Promise((r) => child.once('exit', r));
    let out = '';
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => { out += d; if (out.includes('ready\n')) resolve(); });
      this.stubExited.then((code) => reject(new Error(`bridge-stub ended before "ready" (${code})`)));
    });
  }

  async stopBridge() {
    if (!this.stub) return;
    this.stub.kill('SIGTERM');
    await this.stubExited;
    this.stub = null;
  }

  requests() {
    if (!fs.existsSync(this.log)) return [];
    return fs.readFileSync(this.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  async remove() {
    await this.stopBridge();
    fs.rmSync(this.tmp, { recursive: true, force: true });
  }
}

// An SDK client on the helper, recording every message sent and received
// and everything the helper writes to standard error.
async function startClient(install, { connect = true } = {}) {
  const transport = new StdioClientTransport({
    command: install.helper,
    args: ['mcp', '--client', 'claude-code'],
    stderr: 'pipe',
  });
  const sent = [];
  const received = [];
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const send = transport.send.bind(transport);
  transport.send = (message, options) => { sent.push(message); return send(message, options); };
  transport.onmessage = (message) => { received.push(message); };
  const client = new Client({ name: 'qbh-sdk-test', version: '1.0.0' });
  const s = {
    transport, client, sent, received,
    stderr: () => stderr,
    child: null,
    exited: null,
  };
  // The transport's child process, to see how it ended (exit code or
  // signal); the transport keeps it in a private field.
  const watchChild = () => {
    s.child = transport._process;
    assert.ok(s.child, 'the transport started the helper');
    s.exited = new Promise((r) => {
      if (s.child.exitCode !== null || s.child.signalCode !== null) r({ code: s.child.exitCode, signal: s.child.signalCode });
      else s.child.once('exit', (code, signal) => r({ code, signal }));
    });
  };
  s.connect = async () => {
    const p = client.connect(transport, requestLimit);
    // start() runs synchronously inside connect up to the spawn.
    watchChild();
    await p;
  };
  if (connect) await s.connect();
  return s;
}

// Waits (bounded) for the helper to end and returns how it ended.
async function ended(s, limitMs = 5000) {
  let timer;
  const late = { stillRunningAfterMs: limitMs };
  const r = await Promise.race([s.exited, new Promise((res) => { timer = setTimeout(res, limitMs, late); })]);
  clearTimeout(timer);
  return r;
}

// A rejection check for assert.rejects that says what arrived instead.
function mcpErrorWith(code, message = undefined) {
  return (e) => {
    assert.ok(e instanceof McpError, `an McpError, got ${e}`);
    assert.equal(e.code, code, `error code (got "${e.message}")`);
    if (message !== undefined) assert.equal(e.message, `MCP error ${code}: ${message}`);
    return true;
  };
}

function responseTo(s, request) {
  return s.received.find((m) => m.id === request.id && ('result' in m || 'error' in m));
}

test('McpSdk: a session through the helper, then the Bridge stops', { timeout: 40_000 }, async () => {
  const install = new Install();
  let s;
  try {
    await install.startBridge();
    s = await startClient(install);

    // The SDK's first request, initialize, has id 0: it was answered.
    assert.equal(s.sent[0].method, 'initialize');
    assert.equal(s.sent[0].id, 0);
    assert.equal(responseTo(s, s.sent[0]).id, 0);
    assert.equal(s.client.getServerVersion().name, 'quor-bridge-stub');
    assert.ok(s.client.getServerCapabilities().tools, 'the server offers tools');

    const { tools } = await s.client.listTools(undefined, requestLimit);
    assert.deepEqual(tools.map((t) => t.name), ['echo']);

    // Non-ASCII text, and an argument of about 100 KB, come back unchanged.
    const texts = [
      'grüße, 日本語, emoji 🌍, quotes "x", <tag> & \\ back\\slash\ttab',
      'é→✓ '.repeat(12_000) + 'end',
    ];
    assert.ok(Buffer.byteLength(texts[1]) > 100_000);
    for (const text of texts) {
      const r = await s.client.callTool({ name: 'echo', arguments: { text } }, undefined, requestLimit);
      assert.deepEqual(r.content, [{ type: 'text', text }]);
    }

    assert.deepEqual(await s.client.ping(requestLimit), {});

    // An unknown method: the server's JSON-RPC error reaches the SDK as sent.
    const before = install.requests().length;
    await assert.rejects(
      s.client.request({ method: 'quor/no-such-method', params: {} }, EmptyResultSchema, requestLimit),
      mcpErrorWith(-32601),
    );
    const unknown = s.sent.at(-1);
    const [seen] = install.requests().slice(before);
    assert.equal(seen.body, JSON.stringify(unknown), 'the Bridge got the line unchanged');
    assert.deepEqual(responseTo(s, unknown), JSON.parse(seen.answer), 'the error arrived unchanged');

    // Several requests in flight at once, each answered under its own id.
    const many = Array.from({ length: 12 }, (_, i) => `request ${i} ${'ü'.repeat(i * 50)}`);
    const answers = await Promise.all(many.map((text, i) => (i % 3 === 2
      ? s.client.ping(requestLimit).then(() => text)
      : s.client.callTool({ name: 'echo', arguments: { text } }, undefined, requestLimit).then((r) => r.content[0].text))));
    assert.deepEqual(answers, many);

    // Every line reached the Bridge byte for byte as the SDK wrote it.
    const lines = install.requests().map((r) => r.body);
    const sentLines = s.sent.map((m) => JSON.stringify(m));
    assert.deepEqual(lines, sentLines);
    for (const r of install.requests()) assert.equal(r.path, '/mcp');

    // The Bridge stops: the next request gets the relay's own error, and the
    // helper ends by itself (its input still open) with nothing on stderr.
    await install.stopBridge();
    await assert.rejects(s.client.listTools(undefined, requestLimit),
      mcpErrorWith(relayFailure.code, relayFailure.message));
    const last = s.sent.at(-1);
    assert.deepEqual(responseTo(s, last), { jsonrpc: '2.0', id: last.id, error: relayFailure });
    const how = await ended(s);
    assert.deepEqual(how, { code: 0, signal: null }, 'the helper exited by itself with status 0');
    assert.equal(s.stderr(), '');
  } finally {
    if (s) await s.client.close().catch(() => {});
    await install.remove();
  }
});

test('McpSdk: the helper ends by itself when the client closes its input', { timeout: 20_000 }, async () => {
  const install = new Install();
  let s;
  try {
    await install.startBridge();
    s = await startClient(install);
    assert.deepEqual(await s.client.ping(requestLimit), {});
    // close() ends the helper's input, waits up to 2 s, then sends SIGTERM.
    await s.client.close();
    const how = await ended(s);
    assert.deepEqual(how, { code: 0, signal: null }, 'the helper ended before the SDK had to signal it');
    assert.equal(s.stderr(), '');
  } finally {
    if (s) await s.client.close().catch(() => {});
    await install.remove();
  }
});

test('McpSdk: with no Bridge, initialize (id 0) gets the relay error', { timeout: 20_000 }, async () => {
  const install = new Install();
  let s;
  try {
    // Lay out the root, then stop the Bridge before the client starts.
    await install.startBridge();
    await install.stopBridge();
    s = await startClient(install, { connect: false });
    await assert.rejects(s.connect(), mcpErrorWith(relayFailure.code, relayFailure.message));
    assert.equal(s.sent[0].id, 0);
    assert.deepEqual(s.received, [{ jsonrpc: '2.0', id: 0, error: relayFailure }]);
    const how = await ended(s);
    assert.deepEqual(how, { code: 0, signal: null }, 'the helper exited by itself with status 0');
    assert.equal(s.stderr(), '');
  } finally {
    if (s) await s.client.close().catch(() => {});
    await install.remove();
  }
});
