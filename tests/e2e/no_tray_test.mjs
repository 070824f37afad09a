// The running application on a desktop whose tray takes no icon (GNOME's
// default): it says so once on standard error, and closing the window
// minimises it, since a hidden window could not come back.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  mapState, NO_TRAY_LINE, pressKeys, run, startDesktop, waitFor, waitForMainWindow, waitForQr, wmState,
} from './e2e_support.mjs';

test('without a tray, a close request minimises the window and standard error says why once', async (t) => {
  const { relay, home, before, app } = await startDesktop(t, { holdMs: 300 }, { tray: false, windowManager: true });

  const window = await waitForMainWindow();
  await waitForQr(window, home.pairingUrl);
  await waitFor(() => app.output.stderr !== '', 'the line on standard error');
  assert.equal(app.output.stderr, NO_TRAY_LINE);

  // Ctrl+W, and the window manager's close (Alt+F4 in Openbox).
  for (const keys of ['ctrl+w', 'alt+F4']) {
    await pressKeys(window, keys);
    await waitFor(async () => (await wmState(window)) === 'Iconic', `${keys} to minimise the window`);
    assert.equal(await mapState(window), 'IsUnMapped');
    assert.ok(app.running());

    // Back the way a task bar brings it.
    assert.equal((await run('xdotool', ['windowactivate', '--sync', window])).status, 0);
    await waitFor(async () => (await mapState(window)) === 'IsViewable', 'the window to be restored');
    await waitForQr(window, home.pairingUrl);
  }

  const pulls = relay.pulls.length;
  await waitFor(() => relay.pulls.length > pulls, 'the worker to go on polling');
  await pressKeys(window, 'ctrl+q');
  assert.deepEqual(await app.ended(), { code: 0, signal: null });
  assert.equal(app.output.stderr, NO_TRAY_LINE, 'the line is written once');
  assert.deepEqual(home.configSnapshot(), before, 'config.json is neither rewritten nor touched');
});
