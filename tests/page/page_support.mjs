// Loads ui/index.html into headless Chromium (Debian's, found on PATH) with a
// recording stand-in for the shell's global object, `window.__SHELL__`.
//
// The stand-in keeps to the shell's contract: invoke(command, args) returns a
// promise that settles once, with a fresh copy of the answer parsed from JSON
// or with an Error carrying the answer's text; listen(name, handler)
// registers the handler and resolves to an unlisten function; an event
// reaches the handler as { event, payload }. Tests choose each command's
// answer, hold replies back and fire events through the methods of PageUnderTest.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
const pageFile = path.join(sourceDir, 'ui/index.html');

export const fixture = (name) => readFileSync(path.join(here, 'fixtures', name), 'utf8');

function chromiumOnPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

export function launchBrowser() {
  return chromium.launch({ executablePath: chromiumOnPath(), headless: true });
}

// Serves the page, and nothing else, on the loopback interface. Every request
// that reaches it is recorded.
export async function startPageServer() {
  const html = readFileSync(pageFile);
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.method === 'GET' && req.url === '/index.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(html);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/index.html`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// One browser and one page server for all the tests of a file: started before
// the first test, closed after the last. `open(options)` opens the page as
// PageUnderTest.open does; `server` is the page server.
export function sharedPages() {
  const shared = {};
  before(async () => {
    shared.browser = await launchBrowser();
    shared.server = await startPageServer();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return {
    open: (options) => PageUnderTest.open(shared.browser, shared.server, options),
    get server() {
      return shared.server;
    },
  };
}

// A complete snapshot as the core sends it, keys in the core's order.
export function makeState(overrides = {}) {
  return {
    roomId: '3f9a1c7e5b2d48a09e6f1b3c7d5a9e21',
    pairingUrl: 'https://cn.relay.pixlatch.app:9443/r/3f9a1c7e5b2d48a09e6f1b3c7d5a9e21#k=q8Zr1vT5nW2xYb7LcD4mF0aPkS9hJ3eR6uVgN1iOtQs',
    qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" id="qr-a"><rect width="10" height="10" fill="#09090b"/></svg>',
    keyFingerprint: '7C1-E04',
    deviceHash: 'dev_0a1b2c3d4e5f60718293',
    activeRegion: 'cn',
    regionLabel: '中国大陆直连 · 华为云 TLS',
    activeRelayUrl: 'https://cn.relay.pixlatch.app:9443',
    regionMode: 'auto',
    relayConnected: true,
    rttMs: 88,
    autoPaste: true,
    axTrusted: true,
    platform: 'macos',
    lastEvent: '等待手机扫码拍图 · 自动贴入当前焦点窗口',
    inboxPath: '/home/user/.pixlatch/inbox',
    mcpInstalled: false,
    recentSnaps: [],
    ...overrides,
  };
}

// Runs in the page before its own script. `answers` maps a command to
// { value }, { error } or { hold: true }; a command without an entry answers null.
function installShellStandIn({ answers, withShell, withInvoke }) {
  const log = { calls: [], sequence: [], unhandled: [] };
  const handlers = {};
  const held = [];
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const settle = (call, answer) => {
    if (answer.error !== undefined) call.reject(new Error(answer.error));
    else call.resolve(copy(answer.value ?? null));
  };

  window.addEventListener('unhandledrejection', (event) => {
    log.unhandled.push(String(event.reason && event.reason.message ? event.reason.message : event.reason));
  });
  window.__test = {
    log,
    answers,
    setAnswer(command, answer) {
      answers[command] = answer;
    },
    // Settles the oldest held call of `command`; false when there is none.
    release(command, answer) {
      const index = held.findIndex((call) => call.command === command);
      if (index < 0) return false;
      settle(held.splice(index, 1)[0], answer);
      return true;
    },
    fire(name, payload) {
      for (const handler of handlers[name] || []) handler({ event: name, payload: copy(payload) });
      return (handlers[name] || []).length;
    },
  };
  if (!withShell) return;

  const shell = {};
  if (withInvoke) {
    shell.invoke = (command, args) => {
      log.calls.push({ command, args: JSON.stringify(args) });
      log.sequence.push(`invoke:${command}`);
      return new Promise((resolve, reject) => {
        const call = { command, resolve, reject };
        const answer = answers[command] || { value: null };
        if (answer.hold) held.push(call);
        else settle(call, answer);
      });
    };
  }
  shell.listen = (name, handler) => {
    log.sequence.push(`listen:${name}`);
    (handlers[name] = handlers[name] || []).push(handler);
    return Promise.resolve(() => {
      handlers[name] = handlers[name].filter((h) => h !== handler);
    });
  };
  window.__SHELL__ = shell;
}

// Waits for a real task turn in the page, so that every reply and render that
// was already due has happened. Independent of Playwright's fake clock.
const pageTurn = () =>
  new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });

export class PageUnderTest {
  // Options: answers (see installShellStandIn), shell ('full', 'no-invoke',
  // 'none'), timezoneId, clock (Playwright's fake clock, paused, from before load),
  // clipboard (grant clipboard access), beforeLoad(page) for extra init scripts.
  static async open(browser, server, options = {}) {
    const { answers = {}, shell = 'full', timezoneId = 'UTC', clock = false, clipboard = false } = options;
    const context = await browser.newContext({ viewport: { width: 384, height: 672 }, timezoneId });
    if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    const page = await context.newPage();
    const harness = new PageUnderTest(context, page);
    page.on('request', (request) => harness.requests.push(request.url()));
    page.on('pageerror', (error) => harness.pageErrors.push(error.message));
    if (clock) {
      // Paused: timers fire only when a test moves the clock on. The pause
      // lies ahead of the install, since real time passes between the two calls.
      const start = Date.UTC(2025, 0, 1);
      await page.clock.install({ time: start });
      await page.clock.pauseAt(start + 3_600_000);
    }
    await page.addInitScript(installShellStandIn, {
      answers,
      withShell: shell !== 'none',
      withInvoke: shell === 'full',
    });
    if (options.beforeLoad) await options.beforeLoad(page);
    await page.goto(server.url);
    await harness.settle();
    return harness;
  }

  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.requests = [];
    this.pageErrors = [];
  }

  close() {
    return this.context.close();
  }

  settle() {
    return this.page.evaluate(pageTurn);
  }

  async calls() {
    return this.page.evaluate(() => window.__test.log.calls);
  }

  async callsOf(command) {
    return (await this.calls()).filter((call) => call.command === command);
  }

  async sequence() {
    return this.page.evaluate(() => window.__test.log.sequence);
  }

  async unhandledRejections() {
    return [...(await this.page.evaluate(() => window.__test.log.unhandled)), ...this.pageErrors];
  }

  async setAnswer(command, answer) {
    await this.page.evaluate(([c, a]) => window.__test.setAnswer(c, a), [command, answer]);
  }

  async release(command, answer) {
    const released = await this.page.evaluate(([c, a]) => window.__test.release(c, a), [command, answer]);
    await this.settle();
    return released;
  }

  // Fires a page event; gives the number of handlers that received it.
  async fire(name, payload) {
    const count = await this.page.evaluate(([n, p]) => window.__test.fire(n, p), [name, payload]);
    await this.settle();
    return count;
  }

  async click(selector) {
    await this.page.click(selector);
    await this.settle();
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  classes(selector) {
    return this.page.locator(selector).getAttribute('class');
  }

  // Everything the page shows; equal views mean nothing changed.
  bodyHtml() {
    return this.page.evaluate(() => document.body.innerHTML);
  }

  // Polls (on Node's real clock) until `read` gives `expected`; gives the last value.
  async waitFor(read, expected, timeoutMs = 3000) {
    const until = Date.now() + timeoutMs;
    let value = await read();
    while (value !== expected && Date.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      value = await read();
    }
    return value;
  }
}
