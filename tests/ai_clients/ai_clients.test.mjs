// quor-bridge-setup's files under the real clients: Claude Code and Codex,
// at the versions package-lock.json pins, read what `claude-code --write`
// and `codex --write` put in a scratch HOME, and what `--remove` leaves.
// The clients run without a login: `claude doctor`, `claude mcp`, `codex
// mcp`, Codex's app-server (`hooks/list`, the JSON schema), and for what
// only a turn shows, `claude -p` and `codex exec` against local stand-ins
// of the model APIs (Claude's may ask for one Bash command; both say
// "hello"). The helper runs from a temporary install root served by the
// stand-in Bridge.
//
// Environment: QBH_HELPER, QBH_SETUP and QBH_BRIDGE_STUB (built binaries;
// default the release build). scripts/real-clients runs this file in a
// network namespace of its own where it can, so that nothing reaches
// beyond the machine; the clients' own switches below keep them from
// trying.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const built = (env, name) => process.env[env] || path.join(repo, 'build/release', name);
const helperBuilt = built('QBH_HELPER', 'quor-bridge-helper');
const setupBuilt = built('QBH_SETUP', 'quor-bridge-setup');
const stubBuilt = built('QBH_BRIDGE_STUB', 'bridge-stub');
const bin = path.join(here, 'node_modules', '.bin');
const claude = path.join(bin, 'claude');
const codex = path.join(bin, 'codex');
const runLimit = 30_000;  // ms for any one command

// Neither client updates itself, reports, or fetches anything it may skip:
// Claude Code by its environment, Codex by settings on its command line
// (its analytics would otherwise hold up every exit for a few seconds, and
// it syncs a plugin catalogue from GitHub), which keeps config.toml the
// file under test.
const codexQuiet = ['-c', 'analytics.enabled=false', '-c', 'features.plugins=false'];
const quiet = {
  DISABLE_TELEMETRY: '1',
  DISABLE_AUTOUPDATER: '1',
  DISABLE_ERROR_REPORTING: '1',
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  NO_UPDATE_NOTIFIER: '1',
};

// Runs a program to its end, or kills it at the limit; resolves to its
// status and output.
function run(command, args, { env, cwd }) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), runLimit);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, out: stdout + stderr });
    });
    // A program may end before it reads its (empty) input.
    child.stdin.on('error', () => {});
    child.stdin.end();
  });
}

// A scratch install root with the helper, served by the stand-in Bridge,
// and a scratch HOME in which both clients have run.
class Scratch {
  async start(stubFlags = []) {
    this.tmp = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'qbh-ai-clients-')));
    this.root = path.join(this.tmp, 'root');
    this.home = path.join(this.tmp, 'home');
    fs.mkdirSync(path.join(this.root, 'bin'), { recursive: true });
    for (const d of ['.claude', '.codex']) fs.mkdirSync(path.join(this.home, d), { recursive: true, mode: 0o700 });
    this.helper = path.join(this.root, 'bin', 'quor-bridge-helper');
    fs.copyFileSync(helperBuilt, this.helper);
    fs.chmodSync(this.helper, 0o755);
    this.settings = path.join(this.home, '.claude', 'settings.json');
    this.config = path.join(this.home, '.codex', 'config.toml');
    this.log = path.join(this.tmp, 'bridge.jsonl');
    this.env = { PATH: `${bin}:${process.env.PATH}`, HOME: this.home, TMPDIR: this.tmp, LANG: 'C.UTF-8', ...quiet };
    const child = spawn(stubBuilt, ['--root', this.root, '--log', this.log, ...stubFlags], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.stub = child;
    this.stubExited = new Promise((r) => child.once('exit', r));
    let out = '';
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => { out += d; if (out.includes('ready\n')) resolve(); });
      this.stubExited.then((code) => reject(new Error(`bridge-stub ended before "ready" (${code})`)));
    });
    return this;
  }

  async end() {
    this.stub.kill('SIGTERM');
    await this.stubExited;
    fs.rmSync(this.tmp, { recursive: true, force: true });
  }

  bridgeRequests() {
    if (!fs.existsSync(this.log)) return [];
    return fs.readFileSync(this.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  setup(...args) {
    return run(setupBuilt, args, { env: this.env, cwd: this.home });
  }
  claude(...args) {
    return run(claude, args, { env: this.env, cwd: this.home });
  }
  codex(...args) {
    return run(codex, [...codexQuiet, ...args], { env: this.env, cwd: this.home });
  }

  // The check line that starts with `start`.
  async checkLine(start) {
    const r = await this.setup('check', this.root);
    const line = r.stdout.split('\n').find((l) => l.startsWith(start));
    assert.ok(line, `no line starts "${start}" in:\n${r.out}`);
    return line;
  }

  // What `claude doctor` calls invalid in the settings, one entry a line.
  async doctorInvalid() {
    const r = await this.claude('doctor');
    assert.equal(r.code, 0, r.out);
    const m = r.stdout.match(/^Invalid settings\n((?:- .*\n?)*)/m);
    return m ? m[1].trim().split('\n') : [];
  }

  // Codex app-server's answer to hooks/list for the home.
  async codexHooks() {
    const answers = await appServer(this, [{ method: 'hooks/list', params: { cwds: [this.home] } }]);
    return answers[0].data[0];
  }

  // One turn of `claude -p` against a stand-in model API on this machine:
  // with `bash`, the model asks to run that command first.
  async claudeTurn(bash) {
    const server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        const messages = JSON.parse(body).messages;
        const last = messages[messages.length - 1].content;
        const answered = Array.isArray(last) && last.some((c) => c.type === 'tool_result');
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        for (const event of bash && !answered ? bashStream(bash) : helloStream) {
          res.write(`event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`);
        }
        res.end();
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const env = { ...this.env, ANTHROPIC_API_KEY: 'sk-ant-scratch', ANTHROPIC_BASE_URL: `http://127.0.0.1:${server.address().port}` };
      return await run(claude, ['-p', 'hi'], { env, cwd: this.home });
    } finally {
      server.close();
    }
  }

  // Marks every hook that Codex lists as reviewed and trusted, as the user
  // does when Codex asks.
  async trustCodexHooks() {
    const listed = await this.codexHooks();
    const state = listed.hooks.map((h) => `[hooks.state."${h.key}"]\ntrusted_hash = "${h.currentHash}"\n`);
    fs.appendFileSync(this.config, '\n' + state.join('\n'));
  }

  // One turn of `codex exec` against a stand-in Responses API on this
  // machine, named as a provider of its own on the command line.
  async codexTurn() {
    const server = http.createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        for (const event of responsesHello) res.write(`event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`);
        res.end();
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const provider = ['model_provider="stand-in"', 'model_providers.stand-in.name="stand-in"',
        `model_providers.stand-in.base_url="http://127.0.0.1:${server.address().port}/v1"`,
        'model_providers.stand-in.wire_api="responses"', 'model_providers.stand-in.env_key="QBH_STAND_IN_KEY"'];
      const args = [...codexQuiet, 'exec', '--skip-git-repo-check', ...provider.flatMap((c) => ['-c', c]), 'hi'];
      return await run(codex, args, { env: { ...this.env, QBH_STAND_IN_KEY: 'scratch' }, cwd: this.home });
    } finally {
      server.close();
    }
  }
}

// A whole reply, as the Responses API streams it.
const responsesHello = [
  { type: 'response.created', response: { id: 'resp_1' } },
  { type: 'response.output_item.done', item: { type: 'message', role: 'assistant', id: 'msg_1', content: [{ type: 'output_text', text: 'hello' }] } },
  { type: 'response.completed', response: { id: 'resp_1', usage: { input_tokens: 1, input_tokens_details: null, output_tokens: 1, output_tokens_details: null, total_tokens: 2 } } },
];

// A whole model reply, as the Messages API streams it.
const helloStream = [
  { type: 'message_start', message: { id: 'msg_1', type: 'message', role: 'assistant', model: 'stand-in', content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 1, output_tokens: 1 } } },
  { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
  { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'hello' } },
  { type: 'content_block_stop', index: 0 },
  { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 1 } },
  { type: 'message_stop' },
];

// A model reply that asks to run `command` with the Bash tool.
const bashStream = (command) => [
  helloStream[0],
  { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id: 'toolu_1', name: 'Bash', input: {} } },
  { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify({ command, description: 'a file' }) } },
  { type: 'content_block_stop', index: 0 },
  { type: 'message_delta', delta: { stop_reason: 'tool_use', stop_sequence: null }, usage: { output_tokens: 1 } },
  { type: 'message_stop' },
];

// Sends `requests` to `codex app-server` after its handshake and resolves
// to their results, in order.
function appServer(scratch, requests) {
  return new Promise((resolve, reject) => {
    const child = spawn(codex, [...codexQuiet, 'app-server'], { env: scratch.env, cwd: scratch.home, stdio: ['pipe', 'pipe', 'pipe'] });
    const results = new Map();
    let buffer = '', stderr = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`app-server did not answer:\n${stderr}`)); }, runLimit);
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.on('data', (d) => {
      buffer += d;
      for (let at; (at = buffer.indexOf('\n')) >= 0;) {
        const message = JSON.parse(buffer.slice(0, at));
        buffer = buffer.slice(at + 1);
        if (message.id === undefined || message.method) continue;
        if (message.error) { clearTimeout(timer); child.kill(); reject(new Error(JSON.stringify(message.error))); return; }
        results.set(message.id, message.result);
        if (results.size === requests.length + 1) {
          clearTimeout(timer);
          child.stdin.end();
          resolve(requests.map((_, i) => results.get(i + 2)));
        }
      }
    });
    const send = (m) => child.stdin.write(JSON.stringify(m) + '\n');
    send({ id: 1, method: 'initialize', params: { clientInfo: { name: 'qbh-ai-clients-test', version: '1' } } });
    send({ method: 'initialized' });
    requests.forEach((r, i) => send({ id: i + 2, ...r }));
  });
}

// Runs `body` with a fresh scratch install and home, ended on every way out.
async function withScratch(body, stubFlags = []) {
  const s = await new Scratch().start(stubFlags);
  try {
    await body(s);
  } finally {
    await s.end();
  }
}

// The events quor-bridge-setup knows for `client`, as its refusal of an
// unknown one lists them.
async function setupEvents(s, client) {
  const r = await s.setup(client, s.root, '--events', 'QbhNoSuchEvent');
  assert.equal(r.code, 1, r.out);
  const m = r.stderr.match(/Its events are (.*)/);
  assert.ok(m, r.stderr);
  return m[1].split(', ');
}

const pascal = (camel) => camel[0].toUpperCase() + camel.slice(1);
const allBut = (events, left) => events.filter((e) => e !== left).join(',');
const helperCommand = (s, kind, client) => `${s.helper} hook ${kind} --client ${client}`;

test('the events of each table are the ones the pinned client fires', () => withScratch(async (s) => {
  // Claude Code lists its events when a settings file names another.
  fs.writeFileSync(s.settings, JSON.stringify({ hooks: { QbhNoSuchEvent: [{ hooks: [{ type: 'command', command: 'true' }] }] } }));
  const invalid = (await s.doctorInvalid()).join('\n');
  const listed = invalid.match(/Unknown hook event "QbhNoSuchEvent" was ignored\. Valid events: (.*)/);
  assert.ok(listed, invalid);
  assert.deepEqual(await setupEvents(s, 'claude-code'), listed[1].split(', '));

  // Codex's app-server schema names its events.
  const out = path.join(s.tmp, 'schema');
  const r = await s.codex('app-server', 'generate-json-schema', '--out', out);
  assert.equal(r.code, 0, r.out);
  const schema = JSON.parse(fs.readFileSync(path.join(out, 'v2', 'HooksListResponse.json'), 'utf8'));
  assert.deepEqual(await setupEvents(s, 'codex'), schema.definitions.HookEventName.enum.map(pascal));
}));

test('claude-code --write: every event is valid to Claude Code, and the printed line registers the server', () => withScratch(async (s) => {
  const events = await setupEvents(s, 'claude-code');
  const r = await s.setup('claude-code', s.root, '--events', allBut(events, 'PermissionRequest'), '--write');
  assert.equal(r.code, 0, r.out);
  assert.deepEqual(await s.doctorInvalid(), []);

  const add = r.stdout.match(/^for the MCP server, run: (claude mcp add .*)$/m);
  assert.ok(add, r.stdout);
  const registered = await run('sh', ['-c', add[1]], { env: s.env, cwd: s.home });
  assert.equal(registered.code, 0, registered.out);
  const got = await s.claude('mcp', 'get', 'quor-bridge');
  assert.equal(got.code, 0, got.out);
  assert.match(got.stdout, /Status: \S+ Connected\n/u);
  assert.match(got.stdout, new RegExp(`Command: ${s.helper}\\n`));
  assert.match(got.stdout, /Args: mcp --client claude-code\n/);
  assert.match(await s.checkLine('ok  claude-code hooks'), /settings\.json$/);
  assert.match(await s.checkLine('ok  claude-code MCP server'), /\.claude\.json$/);
}));

test('claude-code --remove leaves Claude Code with nothing of the helper and the user\'s own as they were', () => withScratch(async (s) => {
  const own = { model: 'opus', hooks: { Stop: [{ hooks: [{ type: 'command', command: 'say done' }] }] } };
  const ownText = JSON.stringify(own, null, 2) + '\n';
  fs.writeFileSync(s.settings, ownText);
  assert.equal((await s.claude('mcp', 'add', '--scope', 'user', 'mine', '--', '/bin/true')).code, 0);
  const before = (await s.claude('mcp', 'list')).stdout;

  assert.equal((await s.setup('claude-code', s.root, '--events', 'Stop,SessionEnd', '--write')).code, 0);
  const r = await s.setup('claude-code', s.root, '--remove');
  assert.equal(r.code, 0, r.out);
  assert.equal(fs.readFileSync(s.settings, 'utf8'), ownText);
  assert.deepEqual(await s.doctorInvalid(), []);
  assert.equal((await s.claude('mcp', 'get', 'quor-bridge')).code, 1);
  assert.equal((await s.claude('mcp', 'list')).stdout, before);
  assert.doesNotMatch(fs.readFileSync(path.join(s.home, '.claude.json'), 'utf8'), /quor-bridge-helper/);
}));

test('a Claude Code turn asks the helper\'s permission hook, and the Bridge\'s allow runs the tool', () => withScratch(async (s) => {
  const marker = path.join(s.tmp, 'allowed');
  assert.equal((await s.setup('claude-code', s.root, '--write')).code, 0);
  const turn = await s.claudeTurn(`touch ${marker}`);
  assert.equal(turn.code, 0, turn.out);
  const asked = s.bridgeRequests().filter((r) => r.path === '/hooks/permission');
  assert.equal(asked.length, 1, JSON.stringify(s.bridgeRequests()));
  assert.deepEqual(JSON.parse(asked[0].body).tool_input.command, `touch ${marker}`);
  assert.ok(fs.existsSync(marker), 'the Bridge allowed the command');
}));

test('a permission hook timeout shorter than the helper\'s wait: Claude Code stops the helper, and check warns', () => withScratch(async (s) => {
  // The Bridge never answers: the helper would wait 115 s, the hook's
  // timeout ends it after 1 s and the command is not allowed.
  const marker = path.join(s.tmp, 'allowed');
  assert.equal((await s.setup('claude-code', s.root, '--write')).code, 0);
  fs.writeFileSync(s.settings, fs.readFileSync(s.settings, 'utf8').replace('"timeout": 120', '"timeout": 1'));
  assert.deepEqual(await s.doctorInvalid(), []);
  const turn = await s.claudeTurn(`touch ${marker}`);
  assert.equal(turn.code, 0, turn.out);
  assert.equal(s.bridgeRequests().filter((r) => r.path === '/hooks/permission').length, 1);
  assert.equal(fs.existsSync(marker), false);
  assert.match(await s.checkLine('WARN claude-code hooks'), /its PermissionRequest hook's timeout is 1 s, shorter than the helper's 115 s wait/);
}, ['--never']));

test('codex --write: Codex shows the server and the hooks as written', () => withScratch(async (s) => {
  const events = await setupEvents(s, 'codex');
  const r = await s.setup('codex', s.root, '--events', allBut(events, 'PermissionRequest'), '--write');
  assert.equal(r.code, 0, r.out);

  const got = await s.codex('mcp', 'get', 'quor-bridge', '--json');
  assert.equal(got.code, 0, got.out);
  const server = JSON.parse(got.stdout);
  assert.equal(server.enabled, true);
  assert.equal(server.transport.command, s.helper);
  assert.deepEqual(server.transport.args, ['mcp', '--client', 'codex']);
  assert.equal(server.tool_timeout_sec, 140);

  // Every hook as written, in the client's order; Codex clamps some
  // time-outs, and --write names exactly those shorter than the helper's wait.
  const listed = await s.codexHooks();
  assert.deepEqual(listed.errors, []);
  const clamped = listed.warnings.map((w) => w.match(/^clamping (\w+) hook timeout to (\d+)s/)).filter(Boolean);
  assert.equal(clamped.length, listed.warnings.length, listed.warnings.join('\n'));
  const timeoutOf = (event) => Number(clamped.find((c) => c[1] === event)?.[2] ?? (event === 'PermissionRequest' ? 120 : 15));
  assert.deepEqual(listed.hooks.map((h) => [pascal(h.eventName), h.handlerType, h.command, h.timeoutSec]),
    events.map((e) => [e, 'command', helperCommand(s, e === 'PermissionRequest' ? 'permission' : 'event', 'codex'), timeoutOf(e)]));
  const noted = [...r.stdout.matchAll(/^Codex stops a (\w+) hook after at most (\d+) s/gm)].map((m) => `${m[1]} ${m[2]}`);
  assert.deepEqual(noted.sort(), clamped.filter((c) => Number(c[2]) < 10).map((c) => `${c[1]} ${c[2]}`).sort());
  assert.ok(noted.length > 0, 'Codex clamps some event hook below the helper\'s wait');
  assert.match(await s.checkLine('ok  codex MCP server'), /config\.toml$/);
  assert.match(await s.checkLine('ok  codex hooks'), /config\.toml$/);
}));

test('a Codex turn runs the helper\'s hooks once they are trusted, and they reach the Bridge', () => withScratch(async (s) => {
  assert.equal((await s.setup('codex', s.root, '--events', 'SessionStart,UserPromptSubmit,Stop', '--write')).code, 0);
  const untrusted = await s.codexTurn();
  assert.equal(untrusted.code, 0, untrusted.out);
  assert.deepEqual(s.bridgeRequests().filter((r) => r.path === '/hooks/event'), [], 'Codex runs no hook it was not told to trust');

  await s.trustCodexHooks();
  const turn = await s.codexTurn();
  assert.equal(turn.code, 0, turn.out);
  for (const e of ['SessionStart', 'UserPromptSubmit', 'Stop']) assert.match(turn.out, new RegExp(`^hook: ${e} Completed$`, 'm'));
  const events = s.bridgeRequests().filter((r) => r.path === '/hooks/event').map((r) => JSON.parse(r.body).hook_event_name);
  assert.deepEqual(events, ['SessionStart', 'UserPromptSubmit', 'Stop']);
}));

test('a Codex hook timeout shorter than the helper\'s wait: Codex stops the helper, and check warns', () => withScratch(async (s) => {
  // The Bridge never answers: the helper would wait 10 s, Codex stops it after 1 s.
  assert.equal((await s.setup('codex', s.root, '--events', 'UserPromptSubmit', '--write')).code, 0);
  fs.writeFileSync(s.config, fs.readFileSync(s.config, 'utf8').replace('timeout = 15', 'timeout = 1'));
  await s.trustCodexHooks();
  const turn = await s.codexTurn();
  assert.equal(turn.code, 0, turn.out);
  assert.match(turn.out, /^hook: UserPromptSubmit Failed$/m);
  assert.equal(s.bridgeRequests().filter((r) => r.path === '/hooks/event').length, 1);
  assert.match(await s.checkLine('WARN codex hooks'), /its UserPromptSubmit hook's timeout is 1 s, shorter than the helper's 10 s wait/);
}, ['--never']));

test('codex --remove leaves Codex with nothing of the helper and the user\'s own as they were', () => withScratch(async (s) => {
  const ownText = '# mine\n[mcp_servers.mine]\ncommand = "/bin/true"\n\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ntype = "command"\ncommand = "say done"\n';
  fs.writeFileSync(s.config, ownText);
  const before = await s.codexHooks();
  const listBefore = (await s.codex('mcp', 'list', '--json')).stdout;

  assert.equal((await s.setup('codex', s.root, '--events', 'Stop,SessionStart', '--write')).code, 0);
  assert.equal((await s.codexHooks()).hooks.length, 4);
  const r = await s.setup('codex', s.root, '--remove');
  assert.equal(r.code, 0, r.out);
  assert.equal(fs.readFileSync(s.config, 'utf8'), ownText);
  assert.notEqual((await s.codex('mcp', 'get', 'quor-bridge', '--json')).code, 0);
  assert.equal((await s.codex('mcp', 'list', '--json')).stdout, listBefore);
  assert.deepEqual(await s.codexHooks(), before);
}));

test('codex --remove of the helper\'s group keeps the trust of the user\'s hook after it', () => withScratch(async (s) => {
  assert.equal((await s.setup('codex', s.root, '--events', 'Stop', '--write')).code, 0);
  fs.appendFileSync(s.config, '\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ntype = "command"\ncommand = "say done"\n');
  await s.trustCodexHooks();
  const trusted = (await s.codexHooks()).hooks;
  assert.deepEqual(trusted.map((h) => [h.command, h.trustStatus]), [
    [helperCommand(s, 'permission', 'codex'), 'trusted'],
    [helperCommand(s, 'event', 'codex'), 'trusted'],
    ['say done', 'trusted'],
  ]);
  assert.match(trusted[2].key, /:stop:1:0$/);

  const r = await s.setup('codex', s.root, '--remove');
  assert.equal(r.code, 0, r.out);
  const left = await s.codexHooks();
  assert.deepEqual(left.hooks.map((h) => [h.command, h.key.replace(/.*:(\w+:\d+:\d+)$/, '$1'), h.trustStatus]),
    [['say done', 'stop:0:0', 'trusted']]);
  const config = fs.readFileSync(s.config, 'utf8');
  assert.equal(config.match(/\[hooks\.state\./g).length, 1, config);
  assert.doesNotMatch(config, /quor-bridge-helper/);
}));

test('a tool_timeout_sec that is no number: Codex loads none of the file, and check\'s Run: line fixes it', () => withScratch(async (s) => {
  assert.equal((await s.setup('codex', s.root, '--write')).code, 0);
  fs.writeFileSync(s.config, fs.readFileSync(s.config, 'utf8').replace('tool_timeout_sec = 140', 'tool_timeout_sec = "140"'));
  const refused = await s.codex('mcp', 'get', 'quor-bridge', '--json');
  assert.notEqual(refused.code, 0);
  assert.match(refused.out, /invalid type: string "140"/);
  const line = await s.checkLine('FAIL codex MCP server');
  assert.match(line, /its tool_timeout_sec is "140", not a number of seconds, so Codex loads none of the file/);
  const fix = line.match(/Run: (.*)$/);
  assert.ok(fix, line);
  assert.equal((await run('sh', ['-c', fix[1]], { env: s.env, cwd: s.home })).code, 0);
  assert.equal(JSON.parse((await s.codex('mcp', 'get', 'quor-bridge', '--json')).stdout).tool_timeout_sec, 140);
}));

// The settings that leave the helper unused, as each client shows them,
// and what check says of them.
test('disableAllHooks: Claude Code runs no hook, and check fails it', () => withScratch(async (s) => {
  assert.equal((await s.setup('claude-code', s.root, '--events', 'UserPromptSubmit', '--write')).code, 0);
  const turn = await s.claudeTurn();
  assert.equal(turn.code, 0, turn.out);
  const hooked = s.bridgeRequests().length;
  assert.ok(hooked > 0, 'a turn runs the helper\'s hooks');

  const settings = JSON.parse(fs.readFileSync(s.settings, 'utf8'));
  fs.writeFileSync(s.settings, JSON.stringify({ disableAllHooks: true, ...settings }, null, 2));
  assert.equal((await s.claudeTurn()).code, 0);
  assert.equal(s.bridgeRequests().length, hooked, 'no hook ran');
  assert.match(await s.checkLine('FAIL claude-code hooks'), /hooks are switched off \("disableAllHooks": true\)\. Set it to false in /);
}));

test('a helper hook of another type: neither client runs it, and check fails it', () => withScratch(async (s) => {
  assert.equal((await s.setup('claude-code', s.root, '--write')).code, 0);
  fs.writeFileSync(s.settings, fs.readFileSync(s.settings, 'utf8').replace('"type": "command"', '"type": "prompt"'));
  const invalid = await s.doctorInvalid();
  assert.match(invalid.join('\n'), /hooks\.PermissionRequest\.0\.hooks\.0: Invalid prompt hook/);
  for (const line of invalid) assert.match(line, /hooks\.PermissionRequest\.0\.hooks\.0/);
  assert.match(await s.checkLine('FAIL claude-code hooks'), /its PermissionRequest hook is of type "prompt"/);

  assert.equal((await s.setup('codex', s.root, '--write')).code, 0);
  fs.writeFileSync(s.config, fs.readFileSync(s.config, 'utf8').replace('type = "command"', 'type = "prompt"'));
  const listed = await s.codexHooks();
  assert.deepEqual(listed.hooks, []);
  assert.match(listed.warnings.join('\n'), /skipping prompt hook/);
  assert.match(await s.checkLine('FAIL codex hooks'), /its PermissionRequest hook is of type "prompt"/);

  // A hook without a type: Codex loads none of the file's hooks.
  fs.writeFileSync(s.config, fs.readFileSync(s.config, 'utf8').replace('type = "prompt"\n', ''));
  const untyped = await s.codexHooks();
  assert.deepEqual(untyped.hooks, []);
  assert.match(untyped.errors.map((e) => e.message).join('\n'), /missing field `type`/);
  assert.match(await s.checkLine('FAIL codex hooks'), /has no type, so Codex runs none of the hooks/);
}));

test('Codex\'s server: enabled = false switches it off, and a missing tool_timeout_sec is a warning', () => withScratch(async (s) => {
  assert.equal((await s.setup('codex', s.root, '--write')).code, 0);
  const written = fs.readFileSync(s.config, 'utf8');
  fs.writeFileSync(s.config, written.replace('tool_timeout_sec = 140\n', 'tool_timeout_sec = 140\nenabled = false\n'));
  assert.equal(JSON.parse((await s.codex('mcp', 'get', 'quor-bridge', '--json')).stdout).enabled, false);
  assert.match((await s.codex('mcp', 'list')).stdout, /quor-bridge .* disabled/);
  assert.match(await s.checkLine('FAIL codex MCP server'), /is switched off \(enabled = false\)/);

  fs.writeFileSync(s.config, written.replace('tool_timeout_sec = 140\n', ''));
  assert.equal(JSON.parse((await s.codex('mcp', 'get', 'quor-bridge', '--json')).stdout).tool_timeout_sec, null);
  assert.match(await s.checkLine('WARN codex MCP server'), /sets no tool_timeout_sec, so older Codex versions give up/);
  assert.equal((await s.setup('codex', s.root, '--write')).code, 0);
  assert.equal(JSON.parse((await s.codex('mcp', 'get', 'quor-bridge', '--json')).stdout).tool_timeout_sec, 140);
}));
