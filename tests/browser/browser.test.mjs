// The native host under a real browser: headless Chromium loads the test
// extension in ./extension, which talks to quor-bridge-helper through
// sendNativeMessage and connectNative, with the stand-in Bridge behind it.
// The driver reaches the extension's page over --remote-debugging-pipe
// (fds 3 and 4, NUL-separated DevTools protocol JSON) and watches /proc for
// the helper processes Chromium starts, to see each one end by itself.
//
// The host is installed the way a user installs it: quor-bridge-setup
// writes its manifest into the browser's user-data folder under a
// temporary home, and Chromium runs with that folder as --user-data-dir.
//
// Environment: QBH_HELPER, QBH_SETUP and QBH_BRIDGE_STUB (built binaries;
// default the release build), QBH_CHROMIUM (the browser binary; default the
// Debian package's own binary, not its /usr/bin wrapper).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const helperBuilt = process.env.QBH_HELPER || path.join(repo, 'build/release/quor-bridge-helper');
const stubBuilt = process.env.QBH_BRIDGE_STUB || path.join(repo, 'build/release/bridge-stub');
const setupBuilt = process.env.QBH_SETUP || path.join(repo, 'build/release/quor-bridge-setup');
const extensionDir = path.join(here, 'extension');
const hostName = 'com.quor.bridge';

// A helper must be gone this long after its input closed; Chromium itself
// kills a host about 2 s after closing its input.
const exitLimitMs = 1500;

function findChromium() {
  if (process.env.QBH_CHROMIUM) return process.env.QBH_CHROMIUM;
  try {
    const files = execFileSync('dpkg', ['-L', 'chromium'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return files.split('\n').find((f) => /\/lib\/chromium\/chromium$/.test(f)) || null;
  } catch {
    return null;
  }
}
const chromium = findChromium();
const skip = !chromium || !fs.existsSync(chromium)
  ? 'Chromium is not installed (Debian package "chromium"); the browser test is skipped'
  : false;

// The extension id Chromium derives from the manifest's key: the first 32
// hex digits of the SHA-256 of the DER public key, each 0-f as a-p.
function extensionId() {
  const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
  const hex = crypto.createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex');
  return [...hex.slice(0, 32)].map((d) => String.fromCharCode(97 + parseInt(d, 16))).join('');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, limitMs, probe) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// The DevTools protocol over Chromium's pipe: we write on its fd 3 and
// read its fd 4.
class Cdp {
  constructor(child) {
    this.out = child.stdio[3];
    this.pending = new Map();
    this.next = 1;
    this.buf = '';
    child.stdio[4].setEncoding('utf8');
    child.stdio[4].on('data', (chunk) => {
      this.buf += chunk;
      let nul;
      while ((nul = this.buf.indexOf('\0')) >= 0) {
        const msg = JSON.parse(this.buf.slice(0, nul));
        this.buf = this.buf.slice(nul + 1);
        const p = msg.id !== undefined && this.pending.get(msg.id);
        if (!p) continue;
        this.pending.delete(msg.id);
        if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
        else p.resolve(msg.result);
      }
    });
    const fail = () => {
      for (const p of this.pending.values()) p.reject(new Error(`${p.method}: browser went away`));
      this.pending.clear();
    };
    child.stdio[4].on('close', fail);
    child.stdio[3].on('error', fail);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.out.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
    });
  }
}

// Every process whose executable is the installed helper, as seen by
// polling /proc: when it appeared, its arguments, and when it was gone (a
// zombie counts as gone: it has exited).
class HelperWatch {
  constructor(exe) {
    this.exe = exe;
    this.seen = new Map();
    this.timer = setInterval(() => this.scan(), 5);
    this.scan();
  }

  scan() {
    const now = Date.now();
    const alive = new Set();
    for (const e of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(e)) continue;
      let exe;
      try { exe = fs.readlinkSync(`/proc/${e}/exe`); } catch { continue; }
      if (exe !== this.exe) continue;
      const pid = Number(e);
      let state = '';
      try { state = fs.readFileSync(`/proc/${e}/stat`, 'utf8').replace(/^.*\) /s, '')[0]; } catch { continue; }
      if (state === 'Z' || state === 'X') continue;
      alive.add(pid);
      if (!this.seen.has(pid) || this.seen.get(pid).goneAt !== null) {
        this.seen.set(pid, { pid, firstSeen: now, goneAt: null, args: [] });
      }
      // The command line can read empty right after the exec: read it again.
      const p = this.seen.get(pid);
      if (p.args.length === 0) {
        try { p.args = fs.readFileSync(`/proc/${e}/cmdline`, 'utf8').split('\0').slice(0, -1); } catch { /* gone */ }
      }
    }
    for (const p of this.seen.values()) {
      if (p.goneAt === null && !alive.has(p.pid)) p.goneAt = now;
    }
  }

  mark() { return Date.now(); }
  since(mark) { return [...this.seen.values()].filter((p) => p.firstSeen >= mark); }
  running() { return [...this.seen.values()].filter((p) => p.goneAt === null); }
  stop() { clearInterval(this.timer); }
}

// Processes whose command line names `dir` (the browser and anything it
// started with the temporary profile), other than ourselves.
function processesUsing(dir) {
  const out = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e) || Number(e) === process.pid) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${e}/cmdline`, 'utf8');
      const state = fs.readFileSync(`/proc/${e}/stat`, 'utf8').replace(/^.*\) /s, '')[0];
      if (cmd.includes(dir) && state !== 'Z') out.push(`${e}: ${cmd.split('\0').join(' ')}`);
    } catch { /* gone */ }
  }
  return out;
}

class Stub {
  constructor(root, log) { this.root = root; this.log = log; this.child = null; }

  async start() {
    this.child = spawn(stubBuilt, ['--root', this.root, '--log', this.log, '--test-answers'],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((r) => this.child.once('exit', r));
    this.exited = exited;
    let out = '';
    await new Promise((resolve, reject) => {
      this.child.stdout.on('data', (d) => { out += d; if (out.includes('ready\n')) resolve(); });
      exited.then((code) => reject(new Error(`bridge-stub ended before "ready" (${code})`)));
    });
  }

  async stop() {
    if (!this.child) return;
    this.child.kill('SIGTERM');
    await this.exited;
    this.child = null;
  }

  entries() {
    if (!fs.existsSync(this.log)) return [];
    return fs.readFileSync(this.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }
}

describe('NativeHostChromium', { skip, timeout: 60_000 }, () => {
  const id = skip ? '' : extensionId();
  const origin = `chrome-extension://${id}/`;
  let tmp, root, helper, stub, watch, browser, browserExited, cdp, session, browserLog;
  const exitDelays = [];  // ms from input closed to helper gone, per helper seen

  // Calls a function of the extension page with JSON arguments and
  // returns its (awaited) result.
  async function call(fn, ...args) {
    const expression = `${fn}(${args.map((a) => JSON.stringify(a)).join(', ')})`;
    const r = await cdp.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, session);
    if (r.exceptionDetails) throw new Error(`${fn}: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value;
  }

  // Waits until every helper started after `mark` has ended, then checks
  // that each ended by itself: within the limit of `closedAt` (when its
  // input was closed, or when it wrote its last reply for a host that ends
  // on its own), well before Chromium's kill.
  async function helpersEndedBySelf(mark, closedAt, expected) {
    await until('the helper processes to end', 4000, () => watch.since(mark).every((p) => p.goneAt !== null));
    const procs = watch.since(mark);
    assert.ok(procs.length <= expected, `at most ${expected} helper(s) expected, saw ${procs.length}`);
    for (const p of procs) {
      // (A helper gone before its command line could be read is not checked.)
      if (p.args.length) assert.deepEqual(p.args, [helper, origin], `helper ${p.pid}: the manifest's path and the origin`);
      const after = p.goneAt - closedAt;
      exitDelays.push(after);
      assert.ok(after <= exitLimitMs,
        `helper ${p.pid} ended ${after} ms after its input closed (limit ${exitLimitMs} ms): it did not end by itself`);
    }
    return procs;
  }

  before(async () => {
    tmp = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'qbh-browser-')));
    root = path.join(tmp, 'root');
    fs.mkdirSync(path.join(root, 'bin'), { recursive: true });
    helper = path.join(root, 'bin', 'quor-bridge-helper');
    fs.copyFileSync(helperBuilt, helper);
    fs.chmodSync(helper, 0o755);
    stub = new Stub(root, path.join(tmp, 'bridge.jsonl'));
    await stub.start();
    watch = new HelperWatch(helper);

    // Chromium's user-data folder in a home of its own: quor-bridge-setup
    // finds it there and writes the manifest into it.
    const home = path.join(tmp, 'home');
    const profile = path.join(home, '.config', 'chromium');
    fs.mkdirSync(profile, { recursive: true });
    const written = execFileSync(setupBuilt, ['chrome', root, id, '--write'],
      { encoding: 'utf8', env: { ...process.env, HOME: home } });
    const manifestPath = path.join(profile, 'NativeMessagingHosts', `${hostName}.json`);
    assert.ok(written.split('\n').includes(`wrote chromium: ${manifestPath}`), `quor-bridge-setup said:\n${written}`);
    const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    assert.equal(manifest.path, helper, 'the manifest names the helper installed in the root');
    assert.deepEqual(manifest.allowed_origins, [origin]);
    assert.equal(fs.statSync(manifestPath).mode & 0o777, 0o644);
    const args = [
      '--headless=new', `--user-data-dir=${profile}`, `--load-extension=${extensionDir}`,
      '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-gpu', '--remote-debugging-pipe',
    ];
    if (process.getuid() === 0) args.push('--no-sandbox');
    args.push('about:blank');
    browserLog = path.join(tmp, 'chromium.log');
    const logFd = fs.openSync(browserLog, 'w');
    browser = spawn(chromium, args, {
      stdio: ['ignore', logFd, logFd, 'pipe', 'pipe'],
      // Its own home, so that nothing is written to the user's.
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_CACHE_HOME: path.join(home, '.cache'),
      },
    });
    fs.closeSync(logFd);
    browserExited = new Promise((r) => browser.once('exit', (code, signal) => r({ code, signal })));
    cdp = new Cdp(browser);
    try {
      await cdp.send('Browser.getVersion');
      const url = `chrome-extension://${id}/page.html`;
      const { targetId } = await cdp.send('Target.createTarget', { url });
      ({ sessionId: session } = await cdp.send('Target.attachToTarget', { targetId, flatten: true }));
      // The extension may still be loading when the page is first opened.
      await until('the extension page', 15000, async () => {
        const r = await cdp.send('Runtime.evaluate', { expression: 'typeof oneShot', returnByValue: true }, session);
        if (r.result.value === 'function') return true;
        await sleep(200);
        await cdp.send('Page.navigate', { url }, session);
        return false;
      });
    } catch (e) {
      const targets = await cdp.send('Target.getTargets').catch(() => ({ targetInfos: [] }));
      const urls = targets.targetInfos.map((t) => t.url).join(', ');
      const log = fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8').slice(-2000) : '';
      throw new Error(`${e.message}; expected extension ${id}; targets: ${urls}; Chromium's log ends:\n${log}`);
    }
    const ready = await call('extensionReady');
    assert.equal(ready.id, id, 'the id derived from the manifest key is the one Chromium gave the extension');
    assert.equal(ready.origin, origin);
  });

  // Closes the browser (politely first) and stops the Bridge; returns
  // whatever of the test is still running afterwards.
  async function closeAll() {
    if (browser) {
      if (cdp && browser.exitCode === null && browser.signalCode === null) {
        await cdp.send('Browser.close').catch(() => {});
      }
      let timer;
      const ended = await Promise.race([browserExited, new Promise((r) => { timer = setTimeout(r, 5000, null); })]);
      clearTimeout(timer);
      if (!ended) browser.kill('SIGKILL');
      await browserExited;
    }
    if (stub) await stub.stop();
    const left = [];
    if (watch) {
      watch.scan();
      left.push(...watch.running().map((p) => `helper ${p.pid}`));
    }
    if (tmp) left.push(...processesUsing(tmp));
    return left;
  }

  after(async () => {
    const left = await closeAll();
    for (const p of left) {
      const pid = Number(p.replace(/^helper /, '').split(':')[0]);
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    if (watch) watch.stop();
    if (tmp) {
      if (process.env.QBH_KEEP_TMP) console.log(`# kept ${tmp}`);
      else fs.rmSync(tmp, { recursive: true, force: true });
    }
  });

  test('one-shot messages come back as the Bridge answered them', async () => {
    const messages = [
      { id: 'nm_0123456789abcdef', type: 'list', query: 'example.com' },
      { id: 'nm_fedcba9876543210', type: 'fill', text: 'héllo ✓ 🌍 "quoted" <b>&amp;</b>', n: [1, 2.5, -3, null, true] },
      { type: 'hello' },
    ];
    for (const message of messages) {
      const before = stub.entries().length;
      const mark = watch.mark();
      const r = await call('oneShot', message);
      assert.equal(r.error, null);
      const seen = stub.entries().slice(before);
      assert.equal(seen.length, 1, 'one request reached the Bridge');
      const [req] = seen;
      assert.equal(req.socket, 'v');
      assert.equal(req.path, '/vault/message');
      assert.equal(req.origin, origin, 'X-Quor-Caller-Origin is the extension origin');
      assert.deepEqual(JSON.parse(req.body), message, 'the Bridge got the message unchanged');
      assert.deepEqual(r.reply, JSON.parse(req.answer), 'the extension got what the Bridge sent');
      await helpersEndedBySelf(mark, r.at, 1);
    }
  });

  test('several messages on one port, answered in order, and the size limit', async () => {
    const messages = [
      { id: 'nm_00000000000000a1', type: 'list', seq: 1 },
      { id: 'nm_00000000000000a2', type: 'save', seq: 2, answerSize: 65536 },
      { id: 'nm_00000000000000a3', type: 'fill', seq: 3, answerSize: 65537 },
      { id: 'nm_00000000000000a4', type: 'open', seq: 4, text: 'ünïcödé' },
      { id: 'nm_00000000000000a5', type: 'prepare', seq: 5 },
    ];
    const before = stub.entries().length;
    const mark = watch.mark();
    const r = await call('portSession', messages);
    assert.equal(r.disconnected, null, 'the port stayed open until the page closed it');
    assert.equal(r.replies.length, messages.length, 'one reply per message');
    const seen = stub.entries().slice(before);
    assert.equal(seen.length, messages.length, 'every message reached the Bridge');
    seen.forEach((req, i) => {
      assert.equal(req.origin, origin);
      assert.deepEqual(JSON.parse(req.body), messages[i]);
    });
    for (const i of [0, 3, 4]) assert.deepEqual(r.replies[i], JSON.parse(seen[i].answer));
    // 65,536 bytes: whole.
    assert.equal(seen[1].answer.length, 65536);
    assert.deepEqual(r.replies[1], JSON.parse(seen[1].answer));
    assert.equal(JSON.stringify(r.replies[1]).length, 65536);
    // 65,537 bytes: the failure reply, addressed to that message.
    assert.equal(seen[2].answer.length, 65537);
    assert.deepEqual(r.replies[2],
      { v: 1, id: 'nm_00000000000000a3', type: 'fill', ok: false, reason: 'routine-unreadable' });
    const procs = await helpersEndedBySelf(mark, r.closedAt, 1);
    assert.equal(procs.length, 1, 'one helper served the whole port');
  });

  test('a one-shot answer of 65,536 bytes arrives whole, 65,537 does not', async () => {
    for (const [size, whole] of [[65536, true], [65537, false]]) {
      const mark = watch.mark();
      const message = { id: 'nm_1111111111111111', type: 'list', answerSize: size };
      const r = await call('oneShot', message);
      assert.equal(r.error, null);
      if (whole) {
        assert.equal(r.reply.size, size);
        assert.equal(JSON.stringify(r.reply).length, size);
      } else {
        assert.deepEqual(r.reply, { v: 1, id: message.id, type: 'list', ok: false, reason: 'routine-unreadable' });
      }
      await helpersEndedBySelf(mark, r.at, 1);
    }
  });

  test('messages posted back to back on one port are answered in order', async () => {
    const messages = Array.from({ length: 12 },
      (_, i) => ({ id: `nm_00000000000000${(0xb0 + i).toString(16)}`, type: 'list', seq: i }));
    const before = stub.entries().length;
    const mark = watch.mark();
    const h = await call('portOpen');
    await call('portPost', h, messages);
    const { replies, disconnected } = await call('portWait', h, messages.length);
    assert.equal(disconnected, null);
    const seen = stub.entries().slice(before);
    assert.deepEqual(seen.map((r) => JSON.parse(r.body)), messages, 'the Bridge got them in order, unchanged');
    assert.deepEqual(replies, seen.map((r) => JSON.parse(r.answer)), 'the replies came back in the same order');
    const closed = await call('portClose', h);
    await helpersEndedBySelf(mark, closed.closedAt, 1);
  });

  test('closing the port while the Bridge is still answering ends the helper at once', async () => {
    const before = stub.entries().length;
    const mark = watch.mark();
    const h = await call('portOpen');
    const message = { id: 'nm_4444444444444444', type: 'fill', answerDelayMs: 8000 };
    await call('portPost', h, [message]);
    await until('the Bridge to get the message', 5000, () => stub.entries().length > before);
    const closed = await call('portClose', h);
    assert.deepEqual(closed.replies, []);
    await helpersEndedBySelf(mark, closed.closedAt, 1);
    assert.ok(watch.since(mark).length === 1, 'the helper was seen while it waited for the Bridge');
  });

  // Chromium writes the whole message to the host; a host that ended
  // before reading it would make that write fail, and the extension would
  // see a generic error instead of the reply. So: every run, not most.
  test('a message over 262,144 bytes gets bad-request, every time', async () => {
    const badRequest = { v: 1, id: 'nm_0000000000000000', type: 'hello', ok: false, reason: 'bad-request' };
    const message = { id: 'nm_3333333333333333', type: 'save', pad: 'x'.repeat(300000) };
    const before = stub.entries().length;
    for (let i = 0; i < 8; ++i) {
      const mark = watch.mark();
      const r = await call('oneShot', message);
      assert.equal(r.error, null, `run ${i}: the reply arrived`);
      assert.deepEqual(r.reply, badRequest, `run ${i}`);
      await helpersEndedBySelf(mark, r.at, 1);
    }
    const mark = watch.mark();
    const port = await call('portUntilHostEnds', message);
    assert.deepEqual(port.replies, [badRequest], 'on a port too');
    assert.notEqual(port.disconnected, null, 'the host closed the port by ending');
    await helpersEndedBySelf(mark, port.firstReplyAt, 1);
    assert.equal(stub.entries().length, before, 'nothing reached the Bridge');
  });

  test('with the Bridge stopped the extension gets bridge-not-running', async () => {
    await stub.stop();
    const message = { id: 'nm_2222222222222222', type: 'fill' };
    const failure = { v: 1, id: message.id, type: 'fill', ok: false, reason: 'bridge-not-running' };

    // The helper's standard error is Chromium's, which goes to its log.
    const notice = 'quor-bridge-helper: Quor Bridge is not running or not reachable.\n';
    const notices = () => fs.readFileSync(browserLog, 'utf8').split(notice).length - 1;
    const noticesBefore = notices();

    let mark = watch.mark();
    const one = await call('oneShot', message);
    assert.equal(one.error, null);
    assert.deepEqual(one.reply, failure);
    await helpersEndedBySelf(mark, one.at, 1);
    assert.equal(notices(), noticesBefore + 1, 'the helper wrote its one line on standard error');

    // On a port the helper ends after the reply, and the port closes.
    mark = watch.mark();
    const port = await call('portUntilHostEnds', message);
    assert.deepEqual(port.replies, [failure]);
    assert.notEqual(port.disconnected, null, 'the host closed the port by ending');
    await helpersEndedBySelf(mark, port.firstReplyAt, 1);
    assert.equal(notices(), noticesBefore + 2);
  });

  test('the browser closes and nothing is left running', async (t) => {
    const left = await closeAll();
    t.diagnostic(`helpers seen ending: ${exitDelays.length}, at most ${Math.max(0, ...exitDelays)} ms after input closed`);
    assert.deepEqual(left, [], 'no helper, browser or Bridge process of the test is left');
    // The helpers' standard error is the browser's: a sanitizer build of the
    // helper reports there.
    const report = fs.readFileSync(browserLog, 'utf8').match(/.*(Sanitizer|runtime error:).*/);
    assert.equal(report, null, 'no sanitizer report from a helper');
  });
});
