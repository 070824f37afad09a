// The real application in a home directory that a hostile or careless user
// has prepared: a FIFO where Cursor's MCP file belongs (which every snapshot
// looks at) and a symbolic link where latest.jpg belongs. A photo must still
// be stored, acknowledged and shown, and the link's target must stay as it was.
// An earlier run killed mid-write left a temporary file, which the start
// removes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, utimesSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  makeFrame, makeHome, makeJpeg, startApp, startRelay, startTrayer, waitFor, waitForMainWindow,
} from './e2e_support.mjs';

test('a FIFO among the agent files and a link at latest.jpg neither stall nor misdirect a photo', async (t) => {
  const relay = await startRelay();
  const home = makeHome(relay.base);
  const cursorFile = path.join(home.home, '.cursor', 'mcp.json');
  mkdirSync(path.dirname(cursorFile), { recursive: true });
  execFileSync('mkfifo', [cursorFile]);
  const outside = path.join(home.home, 'precious.txt');
  writeFileSync(outside, 'the user keeps this', { mode: 0o640 });
  mkdirSync(home.inbox, { recursive: true });
  symlinkSync(outside, path.join(home.inbox, 'latest.jpg'));
  // Named after this test's own process, which runs: only its age gives it away.
  const leftover = path.join(home.inbox, `.latest.jpg.tmp-${process.pid}-5e1f0c2a9b3d4e68`);
  writeFileSync(leftover, Buffer.alloc(2 << 20));
  const twoMinutesAgo = new Date(Date.now() - 120_000);
  utimesSync(leftover, twoMinutesAgo, twoMinutesAgo);

  const trayer = await startTrayer();
  const app = startApp(home.home);
  t.after(async () => {
    await app.stop();
    trayer.stop();
    await relay.close();
    home.remove();
  });

  await waitForMainWindow();
  await waitFor(() => relay.pulls.length > 0, 'the first pull');
  assert.ok(!existsSync(leftover), 'the leftover temporary file is removed at start');
  const jpeg = await makeJpeg(32, 24);
  const blobId = relay.queueFrame(home.config.room_id, makeFrame(home.config.key_b64, jpeg, { w: 32, h: 24 }));
  await waitFor(() => relay.acks.length > 0, 'the acknowledgement');
  assert.deepEqual(relay.acks, [{ room: home.config.room_id, blobId, body: '{"ack":true}' }]);
  // The worker records the photo and pulls again: it was not held up.
  const pullsAfterAck = relay.pulls.length;
  await waitFor(() => relay.pulls.length > pullsAfterAck, 'the next pull');

  const photos = readdirSync(home.inbox).filter((name) => /^photo-\d+(-\d+)?\.jpg$/.test(name));
  assert.equal(photos.length, 1, `inbox: ${readdirSync(home.inbox)}`);
  assert.ok(readFileSync(path.join(home.inbox, photos[0])).equals(jpeg), 'the photo file holds the JPEG');
  const latest = path.join(home.inbox, 'latest.jpg');
  assert.ok(lstatSync(latest).isFile(), 'latest.jpg replaced the link with a file of its own');
  assert.ok(readFileSync(latest).equals(jpeg), 'latest.jpg holds the JPEG');
  assert.equal(readFileSync(outside, 'utf8'), 'the user keeps this');
  assert.equal(statSync(outside).mode & 0o777, 0o640);
  assert.ok(lstatSync(cursorFile).isFIFO(), 'the FIFO is left in place');
  assert.ok(app.running());
});
