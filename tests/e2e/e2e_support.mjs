// Drives the real application binary under the X server that with-xvfb gave
// this test: a temporary HOME with a config.json that points at a loopback
// relay of our own, a system tray (trayer) for its icon, and the X tools that
// find, click, type into and photograph its windows.
//
// The relay fixture speaks the relay protocol the application uses: GET
// /api/info, long-polled GET /api/relay/{room}/pull (held, then 204, or a
// queued frame with X-Blob-Id), POST /api/relay/{room}/ack/{blob} (bodies
// recorded), and for the phone's side POST /api/relay/{room}/upload, which
// queues a frame, and GET /r/{room}, a small camera page (cameraPage).

import { execFile, spawn } from 'node:child_process';
import { createCipheriv, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const appBinary = process.env.PIXLATCH_APP ?? path.join(sourceDir, 'build/debug/src/glintway');
export const artifactDir = path.join(sourceDir, 'build/test-artifacts/e2e');

export const WINDOW_WIDTH = 384;
export const WINDOW_HEIGHT = 672;
// Sanitizer builds start and render several times slower.
export const SLOW = 30_000;
// How long the application gives a tray host to take its icon before it says
// on standard error that none did.
export const TRAY_EMBED_GRACE_MS = 3000;
export const NO_TRAY_LINE =
  'Pixlatch: no system tray took the tray icon; closing the window minimises it instead of hiding it\n';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` (sync or async) until it gives something truthy; gives that.
export async function waitFor(probe, what, timeoutMs = SLOW, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// Runs a tool and gives { status, stdout (Buffer), stderr }; never throws.
export function run(file, args, { input, encoding = 'buffer' } = {}) {
  return new Promise((resolve) => {
    const child = execFile(file, args, { encoding, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      resolve({ status: error ? (typeof error.code === 'number' ? error.code : -1) : 0, stdout, stderr });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

async function text(file, args) {
  const result = await run(file, args, { encoding: 'utf8' });
  return result.status === 0 ? result.stdout.trim() : '';
}

// --- Pairing identity and config.json ------------------------------------------

export function makeIdentity() {
  return {
    room_id: randomBytes(16).toString('hex'),
    key_b64: randomBytes(32).toString('base64url'),
    device_hash: `dev_${randomBytes(10).toString('hex')}`,
  };
}

// A temporary HOME whose .pixlatch/config.json names `relayBase` as both
// relays, written exactly as the application itself writes it, so that it
// has no reason to rewrite it.
export function makeHome(relayBase, { regionMode = 'cn', autoPaste = false } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'pixlatch-e2e-'));
  const config = {
    ...makeIdentity(),
    auto_paste: autoPaste,
    region_mode: regionMode,
    cn_url: relayBase,
    global_url: relayBase,
  };
  const dataDir = path.join(home, '.pixlatch');
  mkdirSync(dataDir, { recursive: true });
  const configFile = path.join(dataDir, 'config.json');
  writeFileSync(configFile, `${JSON.stringify(config, null, 2)}\n`, { mode: 0o600 });
  return {
    home,
    config,
    configFile,
    inbox: path.join(dataDir, 'inbox'),
    pairingUrl: `${relayBase}/r/${config.room_id}#k=${config.key_b64}`,
    configSnapshot() {
      return { bytes: readFileSync(configFile), mtimeNs: statSync(configFile, { bigint: true }).mtimeNs };
    },
    remove() {
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// --- Frames ---------------------------------------------------------------------

// The frame layout: 12-byte nonce, then AES-256-GCM of [u32 big-endian meta
// length][meta JSON][image], then the 16-byte tag.
export function makeFrame(keyB64, image, meta) {
  const key = Buffer.from(keyB64, 'base64url');
  const metaBytes = Buffer.from(JSON.stringify(meta), 'utf8');
  const length = Buffer.alloc(4);
  length.writeUInt32BE(metaBytes.length);
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(Buffer.concat([length, metaBytes, image])), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]);
}

// A JPEG with a vertical gradient and a block near its top left corner, so a
// picture turned or mirrored on its way differs; no chroma subsampling, so
// that every decoder gives the same pixels.
export async function makeJpeg(width, height, from = '#d03a2c', to = '#2c6ad0') {
  const block = `rectangle 2,2 ${Math.floor(width / 3)},${Math.floor(height / 4)}`;
  const result = await run('convert', [
    '-size', `${width}x${height}`, `gradient:${from}-${to}`, '-fill', '#20c040', '-draw', block,
    '-sampling-factor', '1x1', '-quality', '92', '-strip', 'jpeg:-',
  ]);
  if (result.status !== 0) throw new Error(`convert failed: ${result.stderr}`);
  return result.stdout;
}

// Decodes an image (any format ImageMagick reads) to { width, height, rgba }.
export async function decodeRgba(bytes, format) {
  const size = await run('identify', ['-format', '%w %h', `${format}:-`], { input: bytes, encoding: 'utf8' });
  if (size.status !== 0) throw new Error(`identify failed: ${size.stderr}`);
  const [width, height] = size.stdout.trim().split(' ').map(Number);
  const pixels = await run('convert', [`${format}:-`, '-depth', '8', 'rgba:-'], { input: bytes });
  if (pixels.status !== 0) throw new Error(`convert failed: ${pixels.stderr}`);
  return { width, height, rgba: pixels.stdout };
}

// --- The relay fixture -------------------------------------------------------------

export async function startRelay({ holdMs = 1000, cameraPage = '' } = {}) {
  const queues = new Map();   // room -> [{ frame, blobId }]
  const waiting = new Map();  // room -> [answer(entry | null)]
  const pulls = [];
  const acks = [];
  const uploads = [];
  let blobs = 0;

  const takeWaiter = (room) => {
    const list = waiting.get(room) ?? [];
    const answer = list.shift();
    return answer;
  };

  const queueFrame = (room, frame, blobId = `blob-${++blobs}`) => {
    const answer = takeWaiter(room);
    if (answer) answer({ frame, blobId });
    else queues.set(room, [...(queues.get(room) ?? []), { frame, blobId }]);
    return blobId;
  };

  const readBody = (req) =>
    new Promise((resolve, reject) => {
      const chunks = [];
      req.on('data', (chunk) => chunks.push(chunk));
      req.on('end', () => resolve(Buffer.concat(chunks)));
      req.on('error', reject);
    });

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://relay');
    const parts = url.pathname.split('/').filter(Boolean);
    if (req.method === 'GET' && url.pathname === '/api/info') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"ok":true}');
    } else if (req.method === 'GET' && parts.length === 4 && parts[0] === 'api' && parts[1] === 'relay' && parts[3] === 'pull') {
      const room = parts[2];
      pulls.push({ room, deviceHash: req.headers['x-device-hash'], at: Date.now() });
      const send = (entry) => {
        if (res.writableEnded) return;
        if (entry) {
          res.writeHead(200, { 'content-type': 'application/octet-stream', 'x-blob-id': entry.blobId });
          res.end(entry.frame);
        } else {
          res.writeHead(204);
          res.end();
        }
      };
      const queued = queues.get(room) ?? [];
      if (queued.length > 0) {
        send(queued.shift());
        return;
      }
      let timer;
      const answer = (entry) => {
        clearTimeout(timer);
        send(entry);
      };
      timer = setTimeout(() => {
        const list = waiting.get(room) ?? [];
        waiting.set(room, list.filter((other) => other !== answer));
        send(null);
      }, holdMs);
      waiting.set(room, [...(waiting.get(room) ?? []), answer]);
      res.on('close', () => {
        clearTimeout(timer);
        const list = waiting.get(room) ?? [];
        waiting.set(room, list.filter((other) => other !== answer));
      });
    } else if (req.method === 'POST' && parts.length === 5 && parts[0] === 'api' && parts[1] === 'relay' && parts[3] === 'ack') {
      const body = await readBody(req);
      acks.push({ room: parts[2], blobId: decodeURIComponent(parts[4]), body: body.toString('utf8') });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"ok":true}');
    } else if (req.method === 'POST' && parts.length === 4 && parts[0] === 'api' && parts[1] === 'relay' && parts[3] === 'upload') {
      const body = await readBody(req);
      const blobId = queueFrame(parts[2], body);
      uploads.push({ room: parts[2], blobId, bytes: body.length });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ ok: true, blobId }));
    } else if (req.method === 'GET' && parts.length === 2 && parts[0] === 'r' && cameraPage) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      res.end(cameraPage);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    pulls,
    acks,
    uploads,
    queueFrame,
    close() {
      for (const list of waiting.values()) for (const answer of [...list]) answer(null);
      waiting.clear();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// --- Processes ---------------------------------------------------------------------

// Ends a helper program and settles once it has gone, so that the next
// test's tray or window manager finds the X server free of it.
function stopHelper(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  return exited;
}

// A system tray for the application's icon to embed in.
export async function startTrayer() {
  const child = spawn('trayer', [
    '--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120', '--height', '24',
    '--SetDockType', 'true', '--SetPartialStrut', 'false', '--transparent', 'false',
  ], { stdio: 'ignore' });
  await waitFor(async () => (await text('xdotool', ['search', '--onlyvisible', '--name', '^panel$'])) !== '', 'trayer');
  return { stop: () => stopHelper(child) };
}

// Openbox as the X server's window manager: it reparents, focuses on click,
// minimises for real and closes on Alt+F4.
export async function startWindowManager() {
  // A window manager that has ended leaves its _NET_SUPPORTING_WM_CHECK on
  // the root, and the next one may get the same window id: without the old
  // property gone, the wait below could end before openbox manages the
  // screen, and a tray mapped then stays unmapped for good.
  await run('xprop', ['-root', '-remove', '_NET_SUPPORTING_WM_CHECK']);
  const child = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await waitFor(async () => (await text('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('window id'),
    'the window manager');
  return { stop: () => stopHelper(child) };
}

// A window of another client (xmessage) to take the focus away from the
// application; `id` is its X window id.
export async function startOtherClientWindow() {
  const title = 'PixlatchOtherClient';
  const child = spawn('xmessage', ['-title', title, '-geometry', '240x80+800+600', 'another client'], { stdio: 'ignore' });
  const id = await waitFor(async () => {
    const ids = await text('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return ids !== '' && !ids.includes('\n') && ids;
  }, 'the other client\'s window');
  return { id, stop: () => stopHelper(child) };
}

// The application with HOME set to `home` and the variables named in `unset`
// removed; its output is collected. `exited` settles with { code, signal }
// once it has ended.
export function startApp(home, { unset = [] } = {}) {
  const env = { ...process.env, HOME: home, NO_AT_BRIDGE: '1', DBUS_SESSION_BUS_ADDRESS: 'disabled:' };
  for (const name of unset) delete env[name];
  const child = spawn(appBinary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { output.stdout += chunk; });
  child.stderr.on('data', (chunk) => { output.stderr += chunk; });
  let ended = null;
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      ended = { code, signal };
      resolve(ended);
    });
  });
  return {
    child,
    output,
    exited,
    running: () => ended === null,
    // Waits for the end, then also for the output to be complete.
    async ended(timeoutMs = SLOW) {
      let timer;
      const timeout = new Promise((resolve) => { timer = setTimeout(resolve, timeoutMs, null); });
      const result = await Promise.race([exited, timeout]);
      clearTimeout(timer);
      if (result === null) throw new Error(`the application did not end within ${timeoutMs} ms`);
      await new Promise((resolve) => (child.stderr.readableEnded ? resolve() : child.stderr.on('end', resolve)));
      return result;
    },
    stop() {
      if (ended === null) child.kill('SIGKILL');
      return exited;
    },
  };
}

// The whole desktop for one test: a relay, a home whose config.json points at
// it, a tray (unless `tray` is false), a window manager when `windowManager`
// is true, and the application, all ended when the test ends. `before` is
// config.json as it was before the start; `trayer` may be stopped early.
export async function startDesktop(t, relayOptions = {}, { tray = true, windowManager = false } = {}) {
  const relay = await startRelay(relayOptions);
  const home = makeHome(relay.base);
  const before = home.configSnapshot();
  const manager = windowManager ? await startWindowManager() : null;
  const trayer = tray ? await startTrayer() : null;
  const app = startApp(home.home);
  t.after(async () => {
    await app.stop();
    await trayer?.stop();
    await manager?.stop();
    await relay.close();
    home.remove();
  });
  return { relay, home, before, app, trayer };
}

// --- Windows ---------------------------------------------------------------------------

export async function geometry(id) {
  const shell = await text('xdotool', ['getwindowgeometry', '--shell', id]);
  const values = Object.fromEntries(shell.split('\n').map((line) => line.split('=')));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

// Visible windows named exactly "Pixlatch": the pairing window, the tray
// icon's own window and GTK's popups (the icon's tooltip, the menu), which
// carry the application's name; told apart by their size.
async function pixlatchWindows() {
  const ids = (await text('xdotool', ['search', '--onlyvisible', '--name', '^Pixlatch$'])).split('\n').filter(Boolean);
  const windows = [];
  for (const id of ids) windows.push({ id, ...(await geometry(id)) });
  return windows;
}

const isMainSize = (window) => window.width === WINDOW_WIDTH && window.height === WINDOW_HEIGHT;

// The visible pairing window's id, or '' when it is not visible.
export async function visibleMainWindow() {
  return (await pixlatchWindows()).find(isMainSize)?.id ?? '';
}

export function waitForMainWindow(shown = true) {
  return waitFor(async () => {
    const id = await visibleMainWindow();
    return shown ? id : id === '' && 'hidden';
  }, shown ? 'the window to be visible' : 'the window to be hidden');
}

// The tray icon's window once it has embedded (while it embeds, two windows
// may carry its name for a moment).
export function waitForTrayIcon() {
  return waitFor(async () => {
    const icons = (await pixlatchWindows()).filter((window) => window.width < 64 && window.height < 64);
    return icons.length === 1 && icons[0].id;
  }, 'the tray icon');
}

// Visible popup menus (GTK marks their windows with the popup-menu type).
export async function visiblePopupMenus() {
  const ids = (await text('xdotool', ['search', '--onlyvisible', '--name', ''])).split('\n').filter(Boolean);
  const menus = [];
  for (const id of ids) {
    const type = await text('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']);
    if (type.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) menus.push(id);
  }
  return menus;
}

// 'IsViewable' or 'IsUnMapped' (xwininfo's map state), and the window
// manager's WM_STATE ('Normal', 'Iconic', or '' when it has set none).
export async function mapState(window) {
  return ((await text('xwininfo', ['-id', window])).match(/Map State: (\S+)/) ?? [])[1] ?? '';
}
export async function wmState(window) {
  return ((await text('xprop', ['-id', window, 'WM_STATE'])).match(/window state: (\S+)/) ?? [])[1] ?? '';
}

// The window that has the keyboard focus.
export function focusedWindow() {
  return text('xdotool', ['getwindowfocus']);
}

// A left click at (x, y) of the window (window pixels).
export async function clickWindow(window, x, y) {
  const result = await run('xdotool', ['mousemove', '--window', window, String(x), String(y), 'sleep', '0.1', 'click', '1']);
  if (result.status !== 0) throw new Error(`xdotool click failed: ${result.stderr}`);
}

export async function clickTrayIcon(icon, button) {
  const result = await run('xdotool', ['mousemove', '--window', icon, '8', '8', 'sleep', '0.1', 'click', String(button)]);
  if (result.status !== 0) throw new Error(`xdotool click failed: ${result.stderr}`);
}

// Real key events (XTest) to the window, which gets the keyboard focus first.
export async function pressKeys(window, ...keys) {
  const focus = await run('xdotool', ['windowfocus', '--sync', window]);
  if (focus.status !== 0) throw new Error(`xdotool windowfocus failed: ${focus.stderr}`);
  const result = await run('xdotool', ['key', '--delay', '80', ...keys]);
  if (result.status !== 0) throw new Error(`xdotool key failed: ${result.stderr}`);
}

// Real key events to whatever holds the keyboard (an open menu grabs it).
export async function typeKeys(...keys) {
  const result = await run('xdotool', ['key', '--delay', '120', ...keys]);
  if (result.status !== 0) throw new Error(`xdotool key failed: ${result.stderr}`);
}

// --- Screenshots ------------------------------------------------------------------------

// A PNG of the window's current contents.
export async function screenshot(window) {
  const result = await run('import', ['-window', window, 'png:-']);
  if (result.status !== 0) throw new Error(`import failed: ${result.stderr}`);
  return result.stdout;
}

// Keeps a PNG under build/test-artifacts/e2e (replaced whole, never half-written).
export function keepArtifact(name, png) {
  mkdirSync(artifactDir, { recursive: true });
  const file = path.join(artifactDir, name);
  const partial = `${file}.${process.pid}.tmp`;
  writeFileSync(partial, png);
  renameSync(partial, file);
  return file;
}

// The text of the QR code in a PNG, or '' when none can be read.
export async function readQr(png) {
  const result = await run('zbarimg', ['--raw', '-q', 'png:-'], { input: png, encoding: 'utf8' });
  return result.status === 0 ? result.stdout.trim() : '';
}

// Waits until the window shows a QR code and gives { text, png }.
export async function waitForQr(window, expected) {
  let png;
  let seen = '';
  const textRead = await waitFor(async () => {
    // A window that has only just been mapped may not be readable yet.
    png = await screenshot(window).catch(() => null);
    if (png === null) return '';
    seen = await readQr(png);
    return expected === undefined ? seen : seen === expected && seen;
  }, `a QR code${expected === undefined ? '' : ` reading ${expected}`} (last read: "${seen}")`, SLOW, 200);
  return { text: textRead, png };
}

// The raw RGBA bytes of a rectangle of a PNG.
export async function cropRgba(png, { x, y, width, height }) {
  const result = await run('convert', ['png:-', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgba:-'], { input: png });
  if (result.status !== 0) throw new Error(`convert failed: ${result.stderr}`);
  return result.stdout;
}

// --- The clipboard ----------------------------------------------------------------------

// The clipboard's text, or null when it holds none.
export async function clipboardText() {
  const result = await run('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });
  return result.status === 0 ? result.stdout : null;
}

// The clipboard's image/png content, or null when it has none.
export async function clipboardPng() {
  const result = await run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o']);
  return result.status === 0 && result.stdout.length > 0 ? result.stdout : null;
}
