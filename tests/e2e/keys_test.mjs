// The window's keys and the page's quit button in the running application
// with a tray: Ctrl+W only hides the window, Ctrl+Q and the quit button end
// the application with status 0 and leave config.json as it was.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  clickTrayIcon, pressKeys, run, sleep, startDesktop, TRAY_EMBED_GRACE_MS, waitFor, waitForMainWindow, waitForQr,
  waitForTrayIcon,
} from './e2e_support.mjs';

async function started(t) {
  const startedAt = Date.now();
  const { relay, home, before, app } = await startDesktop(t, { holdMs: 300 });
  const window = await waitForMainWindow();
  await waitForQr(window, home.pairingUrl);
  return { relay, home, before, app, window, startedAt };
}

test('Ctrl+W hides the window and the application goes on; Ctrl+Q ends it', async (t) => {
  const { relay, home, before, app, window, startedAt } = await started(t);
  const icon = await waitForTrayIcon();
  // With a tray that took the icon, the application has nothing to say once
  // its grace for the tray has passed, and closing still hides the window.
  await sleep(Math.max(0, startedAt + TRAY_EMBED_GRACE_MS + 500 - Date.now()));
  assert.equal(app.output.stderr, '');

  await pressKeys(window, 'ctrl+w');
  await waitForMainWindow(false);
  assert.ok(app.running());
  const pulls = relay.pulls.length;
  await waitFor(() => relay.pulls.length > pulls, 'the worker to go on polling');
  assert.equal(await waitForTrayIcon(), icon, 'the tray icon stays');

  await clickTrayIcon(icon, 1);
  assert.equal(await waitForMainWindow(), window, 'the same window comes back');
  await waitForQr(window, home.pairingUrl);

  await pressKeys(window, 'ctrl+q');
  assert.deepEqual(await app.ended(), { code: 0, signal: null });
  assert.equal(app.output.stderr, '');
  assert.deepEqual(home.configSnapshot(), before, 'config.json is neither rewritten nor touched');
});

test("the page's quit button ends the application with status 0", async (t) => {
  const { home, before, app, window } = await started(t);
  // The button sits at the right end of the footer, below the last card.
  const click = await run('xdotool', ['mousemove', '--window', window, '341', '506', 'sleep', '0.1', 'click', '1']);
  assert.equal(click.status, 0);
  assert.deepEqual(await app.ended(), { code: 0, signal: null });
  assert.deepEqual(home.configSnapshot(), before);
});
