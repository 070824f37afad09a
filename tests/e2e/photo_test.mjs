// One photo through the relay into the running application: the inbox, the
// clipboard, the acknowledgement and the page's list of recent photos.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  clipboardPng, cropRgba, decodeRgba, keepArtifact, makeFrame, makeJpeg, screenshot, startDesktop, waitFor,
  waitForMainWindow, waitForQr,
} from './e2e_support.mjs';

// Regions of the 384 x 672 window, in window pixels: the recent-photos card's
// head (its title and buttons) and the list below it, which holds the empty
// row until the first photo arrives.
const CARD_HEAD = { x: 13, y: 406, width: 358, height: 28 };
const PHOTO_LIST = { x: 13, y: 438, width: 358, height: 34 };

test('a photo sent through the relay lands in the inbox, on the clipboard and in the list', async (t) => {
  const { relay, home, app } = await startDesktop(t);

  const window = await waitForMainWindow();
  const { png: before } = await waitForQr(window, home.pairingUrl);
  keepArtifact('photo-list-before.png', before);
  await waitFor(() => relay.pulls.length > 0, 'the first pull');
  assert.deepEqual(readdirSync(home.inbox), []);

  const jpeg = await makeJpeg(64, 48);
  const blobId = relay.queueFrame(home.config.room_id, makeFrame(home.config.key_b64, jpeg, { w: 64, h: 48 }));

  await waitFor(() => relay.acks.length > 0, 'the acknowledgement');
  assert.deepEqual(relay.acks, [{ room: home.config.room_id, blobId, body: '{"ack":true}' }]);

  const photos = readdirSync(home.inbox).filter((name) => /^photo-\d+(-\d+)?\.jpg$/.test(name));
  assert.equal(photos.length, 1, `inbox: ${readdirSync(home.inbox)}`);
  assert.ok(readFileSync(path.join(home.inbox, photos[0])).equals(jpeg), 'the photo file holds the JPEG');
  assert.ok(readFileSync(path.join(home.inbox, 'latest.jpg')).equals(jpeg), 'latest.jpg holds the JPEG');

  const clipboard = await waitFor(clipboardPng, 'an image on the clipboard');
  const onClipboard = await decodeRgba(clipboard, 'png');
  const decoded = await decodeRgba(jpeg, 'jpeg');
  assert.deepEqual([onClipboard.width, onClipboard.height], [64, 48]);
  assert.ok(onClipboard.rgba.equals(decoded.rgba), 'the clipboard holds the decoded JPEG, pixel for pixel');

  // The page's DOM is out of reach here: the empty row must give way to a
  // photo row, while the card's head stays as it was.
  const listBefore = await cropRgba(before, PHOTO_LIST);
  let after;
  await waitFor(async () => {
    after = await screenshot(window);
    return !(await cropRgba(after, PHOTO_LIST)).equals(listBefore);
  }, 'the photo list to change');
  keepArtifact('photo-list-after.png', after);
  assert.ok((await cropRgba(after, CARD_HEAD)).equals(await cropRgba(before, CARD_HEAD)), 'the card head is unchanged');
  assert.ok(app.running());
});
