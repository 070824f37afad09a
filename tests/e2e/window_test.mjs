// The real application's start: its window, the QR code in it, the first
// pull from the relay, the tray icon; and the start without a display.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  geometry, keepArtifact, makeHome, run, startApp, startDesktop, startRelay, waitFor, waitForMainWindow,
  waitForQr, waitForTrayIcon,
} from './e2e_support.mjs';

test('the window comes up at its size and shows the pairing URL as a QR code', async (t) => {
  const { relay, home, before, app } = await startDesktop(t);

  const window = await waitForMainWindow();
  assert.deepEqual(await geometry(window), { x: 0, y: 0, width: 384, height: 672 });
  const info = (await run('xwininfo', ['-id', window], { encoding: 'utf8' })).stdout;
  assert.match(info, /xwininfo: Window id: \S+ "Pixlatch"/);
  assert.match(info, /^\s*Width: 384$/m);
  assert.match(info, /^\s*Height: 672$/m);
  assert.match(info, /^\s*Map State: IsViewable$/m);
  // Task bars and window switchers name the window by its class.
  const wmClass = (await run('xprop', ['-id', window, 'WM_CLASS'], { encoding: 'utf8' })).stdout.trim();
  assert.equal(wmClass, 'WM_CLASS(STRING) = "pixlatch", "Pixlatch"');

  const { png } = await waitForQr(window, home.pairingUrl);
  keepArtifact('window-start.png', png);

  await waitFor(() => relay.pulls.length > 0, 'the first pull');
  assert.equal(relay.pulls[0].room, home.config.room_id);
  assert.equal(relay.pulls[0].deviceHash, home.config.device_hash);
  await waitForTrayIcon();

  assert.ok(existsSync(path.join(home.home, '.pixlatch', 'mcp-server.mjs')), 'the MCP server script is written');
  assert.ok(existsSync(home.inbox), 'the inbox is created');
  assert.deepEqual(home.configSnapshot(), before, 'a sound config.json is not rewritten');
  assert.ok(app.running());
});

test('without a display the start fails with one line on standard error and status 1', async (t) => {
  const relay = await startRelay();
  const home = makeHome(relay.base);
  const before = home.configSnapshot();
  t.after(async () => {
    await relay.close();
    home.remove();
  });

  const app = startApp(home.home, { unset: ['DISPLAY', 'WAYLAND_DISPLAY'] });
  const ended = await app.ended();
  assert.equal(app.output.stderr, 'Pixlatch: failed to run the application: cannot open display: DISPLAY is not set\n');
  assert.equal(app.output.stdout, '');
  assert.deepEqual(ended, { code: 1, signal: null });
  assert.equal(relay.pulls.length, 0, 'no relay worker started');
  assert.deepEqual(home.configSnapshot(), before);
});
