// The tray icon of the running application in a real tray: a left click
// toggles the window, a right click opens the menu, whose items show the
// window and end the application; a tray that goes away gives the hidden
// window back.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  clickTrayIcon, focusedWindow, mapState, NO_TRAY_LINE, pressKeys, run, startDesktop, startTrayer, typeKeys,
  visibleMainWindow, visiblePopupMenus, waitFor, waitForMainWindow, waitForQr, waitForTrayIcon, wmState,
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

// A panel that crashes, or restarts without its tray, takes the icon with it:
// the hidden window must come back on its own, or nothing could reach it.
for (const windowManager of [false, true]) {
  test(`a tray that goes away brings the hidden window back (window manager: ${windowManager})`, async (t) => {
    const { home, app, trayer } = await startDesktop(t, {}, { windowManager });

    const window = await waitForMainWindow();
    await waitForQr(window, home.pairingUrl);
    await clickTrayIcon(await waitForTrayIcon(), 1);
    await waitForMainWindow(false);

    await trayer.stop();
    await waitFor(async () => (await visibleMainWindow()) === window && (await mapState(window)) === 'IsViewable',
      'the window to come back once the tray has gone', 5000);
    if (windowManager) assert.equal(await wmState(window), 'Normal');
    await waitFor(() => app.output.stderr !== '', 'the line on standard error');
    assert.equal(app.output.stderr, NO_TRAY_LINE);
    await waitForQr(window, home.pairingUrl);

    // Without a tray a close request minimises the window (a window manager
    // then holds it; without one it stays on screen).
    if (windowManager) {
      await pressKeys(window, 'ctrl+w');
      await waitFor(async () => (await wmState(window)) === 'Iconic', 'ctrl+w to minimise the window');
      assert.equal((await run('xdotool', ['windowactivate', '--sync', window])).status, 0);
      await waitFor(async () => (await mapState(window)) === 'IsViewable', 'the window to be restored');
    }

    // A new tray takes the icon: closing hides the window again, and the
    // icon brings it back.
    const nextTrayer = await startTrayer();
    t.after(() => nextTrayer.stop());
    const icon = await waitForTrayIcon();
    assert.equal(await visibleMainWindow(), window, 'a new tray leaves the window as it was');
    await pressKeys(window, 'ctrl+w');
    await waitForMainWindow(false);
    assert.equal(await mapState(window), 'IsUnMapped');
    if (windowManager) assert.notEqual(await wmState(window), 'Iconic');
    await clickTrayIcon(icon, 1);
    assert.equal(await waitForMainWindow(), window);
    assert.ok(app.running());
    assert.equal(app.output.stderr, NO_TRAY_LINE, 'a tray that takes the icon writes nothing');
  });
}
