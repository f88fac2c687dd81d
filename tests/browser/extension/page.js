// Calls made by the test driver through the DevTools protocol. Each returns
// a plain object (so it survives returnByValue) with wall-clock times from
// Date.now(), which the driver compares with the helper processes it saw.
'use strict';

const HOST = 'com.quor.bridge';
const LIMIT_MS = 10000;

function lastErrorText() {
  return chrome.runtime.lastError ? String(chrome.runtime.lastError.message) : null;
}

// One message through sendNativeMessage: one host process for it.
globalThis.oneShot = (message) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ reply: null, error: 'no answer in time', at: Date.now() }), LIMIT_MS);
  chrome.runtime.sendNativeMessage(HOST, message, (reply) => {
    clearTimeout(timer);
    resolve({ reply: reply === undefined ? null : reply, error: lastErrorText(), at: Date.now() });
  });
});

// Several messages on one connectNative port, each sent after the reply to
// the one before; then the page closes the port. `disconnected` is set when
// the host went away before that.
globalThis.portSession = (messages) => new Promise((resolve) => {
  const port = chrome.runtime.connectNative(HOST);
  const replies = [];
  let waiting = null;
  let disconnected = null;
  port.onMessage.addListener((m) => {
    replies.push(m);
    if (waiting) { const w = waiting; waiting = null; w(); }
  });
  port.onDisconnect.addListener(() => {
    disconnected = { error: lastErrorText(), at: Date.now() };
    if (waiting) { const w = waiting; waiting = null; w(); }
  });
  (async () => {
    for (const m of messages) {
      if (disconnected) break;
      const before = replies.length;
      const got = new Promise((r) => { waiting = r; });
      port.postMessage(m);
      const timer = new Promise((r) => setTimeout(r, LIMIT_MS));
      await Promise.race([got, timer]);
      if (replies.length === before) break;
    }
    const closedAt = Date.now();
    if (!disconnected) port.disconnect();
    resolve({ replies, disconnected, closedAt });
  })();
});

// One message on a port, then waits for the host to close the port itself.
globalThis.portUntilHostEnds = (message) => new Promise((resolve) => {
  const port = chrome.runtime.connectNative(HOST);
  const replies = [];
  let firstReplyAt = null;
  const timer = setTimeout(() => {
    port.disconnect();
    resolve({ replies, disconnected: null, firstReplyAt, closedAt: Date.now() });
  }, LIMIT_MS);
  port.onMessage.addListener((m) => {
    if (firstReplyAt === null) firstReplyAt = Date.now();
    replies.push(m);
  });
  port.onDisconnect.addListener(() => {
    clearTimeout(timer);
    resolve({ replies, disconnected: { error: lastErrorText(), at: Date.now() }, firstReplyAt, closedAt: null });
  });
  port.postMessage(message);
});

globalThis.extensionReady = () => ({ id: chrome.runtime.id, origin: location.origin + '/' });

// Ports the driver works step by step: open, post, wait, close.
const ports = new Map();
let nextPort = 1;

globalThis.portOpen = () => {
  const h = nextPort++;
  const entry = { port: chrome.runtime.connectNative(HOST), replies: [], disconnected: null, wake: null };
  entry.port.onMessage.addListener((m) => { entry.replies.push(m); if (entry.wake) entry.wake(); });
  entry.port.onDisconnect.addListener(() => {
    entry.disconnected = { error: lastErrorText(), at: Date.now() };
    if (entry.wake) entry.wake();
  });
  ports.set(h, entry);
  return h;
};

globalThis.portPost = (h, messages) => {
  for (const m of messages) ports.get(h).port.postMessage(m);
  return true;
};

// Waits until `n` replies came (or the host went away, or the limit).
globalThis.portWait = async (h, n) => {
  const entry = ports.get(h);
  const end = Date.now() + LIMIT_MS;
  while (entry.replies.length < n && !entry.disconnected && Date.now() < end) {
    await new Promise((r) => { entry.wake = r; setTimeout(r, 50); });
    entry.wake = null;
  }
  return { replies: entry.replies, disconnected: entry.disconnected };
};

globalThis.portClose = (h) => {
  const entry = ports.get(h);
  ports.delete(h);
  const closedAt = Date.now();
  if (!entry.disconnected) entry.port.disconnect();
  return { replies: entry.replies, disconnected: entry.disconnected, closedAt };
};
