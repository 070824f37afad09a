// The whole road as a phone takes it: the pairing URL read from the QR code
// in the running application's window, opened in a real browser whose camera
// page encrypts a photo with WebCrypto and uploads it to the relay; the
// application must decrypt it into the inbox and onto the clipboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import {
  clipboardPng, decodeRgba, keepArtifact, makeJpeg, startDesktop, waitFor, waitForMainWindow, waitForQr,
} from './e2e_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const cameraPage = readFileSync(path.join(here, 'camera_page.html'), 'utf8');

function chromiumOnPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

test('a photo from the camera page in a browser arrives in the inbox and on the clipboard', async (t) => {
  const { relay, home, app } = await startDesktop(t, { cameraPage });
  const browser = await chromium.launch({ executablePath: chromiumOnPath(), headless: true });
  t.after(() => browser.close());

  const window = await waitForMainWindow();
  const { text: pairingUrl, png } = await waitForQr(window);
  keepArtifact('browser-pairing-window.png', png);
  assert.equal(pairingUrl, home.pairingUrl);

  const page = await browser.newPage();
  await page.goto(pairingUrl);
  const jpeg = await makeJpeg(96, 72, '#f0c020', '#3040a0');
  await page.setInputFiles('#photo', { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: jpeg });
  await page.waitForFunction(() => document.getElementById('status').textContent !== 'ready');
  assert.equal(await page.textContent('#status'), 'sent');

  await waitFor(() => relay.acks.length > 0, 'the acknowledgement');
  assert.deepEqual(relay.acks, [{ room: home.config.room_id, blobId: relay.uploads[0].blobId, body: '{"ack":true}' }]);
  const photos = readdirSync(home.inbox).filter((name) => name.startsWith('photo-'));
  assert.equal(photos.length, 1);
  assert.ok(readFileSync(path.join(home.inbox, photos[0])).equals(jpeg), 'the photo file holds the JPEG');
  assert.ok(readFileSync(path.join(home.inbox, 'latest.jpg')).equals(jpeg), 'latest.jpg holds the JPEG');

  const onClipboard = await decodeRgba(await waitFor(clipboardPng, 'an image on the clipboard'), 'png');
  const decoded = await decodeRgba(jpeg, 'jpeg');
  assert.deepEqual([onClipboard.width, onClipboard.height], [96, 72]);
  assert.ok(onClipboard.rgba.equals(decoded.rgba), 'the clipboard holds the decoded JPEG, pixel for pixel');
});
