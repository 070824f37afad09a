// Clicks on the page in the running application's window: the copy-link
// button puts the pairing URL on the clipboard, and a click on the window
// while another client has the focus only activates the window.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import {
  clickWindow, clipboardText, cropRgba, focusedWindow, run, screenshot, sleep, startDesktop, startOtherClientWindow,
  waitFor, waitForMainWindow, waitForQr,
} from './e2e_support.mjs';

// Controls of the 384 x 672 window, in window pixels.
const COPY_LINK = { x: 235, y: 207 };
const COPY_LINK_LABEL = { x: 170, y: 196, width: 130, height: 22 };
const ROTATE_KEY = { x: 337, y: 207 };
const AUTO_PASTE = { x: 341, y: 314 };

test('the copy-link button puts the pairing URL on the clipboard', async (t) => {
  const { home } = await startDesktop(t);
  const window = await waitForMainWindow();
  const { text: shown, png } = await waitForQr(window, home.pairingUrl);
  await waitFor(async () => (await focusedWindow()) === window, 'the window to have the focus');
  assert.equal(await clipboardText(), null, 'the clipboard starts empty');
  const label = await cropRgba(png, COPY_LINK_LABEL);

  await clickWindow(window, COPY_LINK.x, COPY_LINK.y);
  // Off the button, so that only its label can change its look.
  await run('xdotool', ['mousemove', '--window', window, '20', '640']);
  const copied = await waitFor(clipboardText, 'text on the clipboard');
  assert.equal(copied, home.pairingUrl);
  assert.equal(copied, shown, 'the clipboard holds what the QR code says');
  // The page saw the write succeed: the button confirms it for a moment.
  await waitFor(async () => !(await cropRgba(await screenshot(window), COPY_LINK_LABEL)).equals(label),
    'the button to confirm the copy');
  await waitFor(async () => (await cropRgba(await screenshot(window), COPY_LINK_LABEL)).equals(label),
    'the button to read as before');
});

for (const windowManager of [false, true]) {
  const desktop = windowManager ? 'under a window manager' : 'without a window manager';
  test(`${desktop}, the first click on the inactive window only activates it`, async (t) => {
    const { home } = await startDesktop(t, {}, { windowManager });
    const window = await waitForMainWindow();
    await waitForQr(window, home.pairingUrl);
    const other = await startOtherClientWindow();
    t.after(() => other.stop());
    const config = () => JSON.parse(readFileSync(home.configFile, 'utf8'));

    for (const control of [ROTATE_KEY, AUTO_PASTE]) {
      // A window manager keeps its own idea of the active window: ask it.
      await run('xdotool', [windowManager ? 'windowactivate' : 'windowfocus', '--sync', other.id]);
      await waitFor(async () => (await focusedWindow()) === other.id, 'the other client to have the focus');
      const before = readFileSync(home.configFile);

      await clickWindow(window, control.x, control.y);
      await waitFor(async () => (await focusedWindow()) === window, 'the click to activate the window');
      // Both controls save config.json when a click reaches them.
      await sleep(1000);
      assert.ok(readFileSync(home.configFile).equals(before), 'the first click reached the page');

      await clickWindow(window, control.x, control.y);
      await waitFor(() => !readFileSync(home.configFile).equals(before), 'the second click to act');
    }

    // One rotation and one toggle, each from its second click.
    const after = config();
    assert.notEqual(after.key_b64, home.config.key_b64);
    assert.equal(after.auto_paste, !home.config.auto_paste);
    await waitForQr(window, `${home.config.cn_url}/r/${after.room_id}#k=${after.key_b64}`);
  });
}
