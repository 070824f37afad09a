// The tray icon of the running application in a real tray: a left click
// toggles the window, a right click opens the menu, whose items show the
// window and end the application.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  clickTrayIcon, focusedWindow, mapState, run, startDesktop, typeKeys, visibleMainWindow, visiblePopupMenus,
  waitFor, waitForMainWindow, waitForQr, waitForTrayIcon, wmState,
} from './e2e_support.mjs';

const menuOpen = async () => (await visiblePopupMenus()).length === 1;
const menuClosed = async () => (await visiblePopupMenus()).length === 0;

test('left clicks toggle the window, the menu shows it and quits', async (t) => {
  const { relay, home, before, app } = await startDesktop(t);

  const window = await waitForMainWindow();
  await waitForQr(window, home.pairingUrl);
  const icon = await waitForTrayIcon();

  // The window toggles on the release, after GTK has activated the icon: a
  // menu that a left click opened would be up by then.
  await clickTrayIcon(icon, 1);
  await waitForMainWindow(false);
  assert.ok(await menuClosed(), 'a left click opens no menu');
  await clickTrayIcon(icon, 1);
  assert.equal(await waitForMainWindow(), window, 'the same window comes back');

  await clickTrayIcon(icon, 3);
  await waitFor(menuOpen, 'the tray menu');
  assert.equal(await visibleMainWindow(), window, 'a right click leaves the window as it was');
  await typeKeys('Escape');
  await waitFor(menuClosed, 'the menu to close');

  // The menu grabs the keyboard: Down picks its first item ("show"), Up its
  // last ("quit").
  await clickTrayIcon(icon, 1);
  await waitForMainWindow(false);
  await clickTrayIcon(icon, 3);
  await waitFor(menuOpen, 'the tray menu');
  await typeKeys('Down', 'Return');
  assert.equal(await waitForMainWindow(), window, '"show" shows the hidden window');
  await waitForQr(window, home.pairingUrl);

  await clickTrayIcon(icon, 3);
  await waitFor(menuOpen, 'the tray menu');
  await typeKeys('Up', 'Return');
  assert.deepEqual(await app.ended(), { code: 0, signal: null });
  assert.equal(app.output.stderr, '');
  assert.deepEqual(home.configSnapshot(), before, 'config.json is neither rewritten nor touched');
});

test('one left click brings back a window that the window manager minimised', async (t) => {
  const { home, app } = await startDesktop(t, {}, { windowManager: true });

  const window = await waitForMainWindow();
  await waitForQr(window, home.pairingUrl);
  const icon = await waitForTrayIcon();

  assert.equal((await run('xdotool', ['windowminimize', '--sync', window])).status, 0);
  await waitFor(async () => (await wmState(window)) === 'Iconic', 'the window to be minimised');
  assert.equal(await mapState(window), 'IsUnMapped');

  await clickTrayIcon(icon, 1);
  await waitFor(async () => (await wmState(window)) === 'Normal' && (await mapState(window)) === 'IsViewable',
    'the window to be restored');
  await waitFor(async () => (await focusedWindow()) === window, 'the window to have the focus');
  await waitForQr(window, home.pairingUrl);

  // Shown again, it toggles as before.
  await clickTrayIcon(icon, 1);
  await waitForMainWindow(false);
  assert.ok(app.running());
});
