// The MCP server script's standard output when the client reads slowly or the
// pipe fails: what reaches the client, and what the server holds meanwhile.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { test } from "node:test";

import { MB, Server, assertLongReply, putPhoto, putSparsePhoto, tempDir, within } from "./mcp_server_support.mjs";

function toolCall(id, count) {
  return JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: { count } } });
}

function caption(file, size) {
  return { type: "text", text: `Phone photo: ${file} (${(size / 1024).toFixed(0)} KB)` };
}

test("a hundred pipelined calls to a client that pauses: the server holds about one reply and every reply arrives whole, in order", async (t) => {
  const inbox = tempDir(t);
  const photoBytes = 3 * MB;
  const files = [1, 2, 3, 4, 5].map((i) => putSparsePhoto(inbox, `photo-${i}.jpg`, photoBytes, 1_000_000 * i));
  const server = new Server(t, { env: { PIXLATCH_INBOX: inbox } });
  assert.deepEqual(await server.request({ id: 0, method: "ping" }), { jsonrpc: "2.0", id: 0, result: {} });

  server.child.stdout.pause();
  const calls = 100;
  // Requests padded with white space, so that a server that read ahead of
  // its replies would be seen to have taken them from the pipe.
  const requestBytes = 64 * 1024;
  for (let id = 1; id <= calls; id++) server.child.stdin.write(toolCall(id, 5).padEnd(requestBytes - 1) + "\n");
  await sleep(500);
  const unread = server.child.stdin.writableLength;
  const whilePaused = server.memory();
  server.child.stdout.resume();

  const image = { type: "image", data: photoBytes, mimeType: "image/jpeg" };
  const content = [...files].reverse().flatMap((file) => [caption(file, photoBytes), image]);
  for (let id = 1; id <= calls; id++) {
    const line = await within(10_000, `reply ${id}`, server.nextLine());
    assertLongReply(line, { jsonrpc: "2.0", id, result: { content } });
  }
  const { peak } = server.memory();

  // Each reply is 20 MiB, all of them 2 GiB: the server may hold a few
  // replies' worth until their garbage is collected, but never the queue.
  const replyBytes = 5 * (4 / 3) * photoBytes;
  assert.ok(unread > (calls / 2) * requestBytes, `only ${unread} bytes of requests left unread`);
  assert.ok(whilePaused.now < 8 * replyBytes, `${(whilePaused.now / MB).toFixed(0)} MiB while the client paused`);
  assert.ok(peak < 16 * replyBytes, `peak ${(peak / MB).toFixed(0)} MiB`);
  assert.equal((await server.close()).code, 0);
  assert.deepEqual(server.lines, []);
  assert.equal(server.stderr, "");
});

// Makes the first write to standard output that holds FAIL_WRITE_HOLDING fail
// with ENOBUFS after its first half has gone out, as a pipe write can fail
// part way. Writes queued behind another go through _write one by one too.
const FAILING_WRITE = `
  const marker = process.env.FAIL_WRITE_HOLDING;
  const out = process.stdout;
  const write = out._write;
  let failed = false;
  out._writev = null;
  out._write = function (chunk, encoding, callback) {
    if (failed || !String(chunk).includes(marker)) return write.call(this, chunk, encoding, callback);
    failed = true;
    const enobufs = Object.assign(new Error("write ENOBUFS"), { code: "ENOBUFS", errno: -105, syscall: "write" });
    write.call(this, chunk.slice(0, Math.floor(chunk.length / 2)), encoding, (error) => callback(error ?? enobufs));
  };
`;

test("a write that fails other than with EPIPE: the cut line is ended, its request answered with an error, later replies whole", async (t) => {
  const work = tempDir(t);
  const preload = path.join(work, "failing-write.mjs");
  fs.writeFileSync(preload, FAILING_WRITE);
  const inbox = tempDir(t);
  // Two chunks of zeros, whose base64 texts are runs of "A".
  const photo = putPhoto(inbox, "photo-1.jpg", Buffer.alloc(4 * MB));
  const photoData = Buffer.alloc(4 * MB).toString("base64");
  const cases = [
    ["in a photo's data", toolCall(1, 1), "AAAA"],
    ["in the line of a small reply", '{"jsonrpc":"2.0","id":1,"method":"ping"}', '"id":1,"result":{}'],
  ];
  for (const [where, request, marker] of cases) {
    const server = new Server(t, { env: { PIXLATCH_INBOX: inbox, FAIL_WRITE_HOLDING: marker }, nodeArgs: ["--import", preload] });
    server.sendLine(request);
    server.send({ jsonrpc: "2.0", id: 2, method: "ping" });
    server.sendLine(toolCall(3, 1));
    const next = () => within(5000, where, server.nextLine());

    const cut = await next();
    assert.ok(cut.startsWith('{"jsonrpc":"2.0",'), `${where}: ${cut.slice(0, 80)}`);
    assert.throws(() => JSON.parse(cut), SyntaxError, where);
    assert.equal(await next(), '{"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}}', where);
    assert.equal(await next(), '{"jsonrpc":"2.0","id":2,"result":{}}', where);
    const after = JSON.parse(await next());
    assert.equal(after.id, 3, where);
    const [text, image] = after.result.content;
    assert.deepEqual(text, caption(photo, 4 * MB), where);
    assert.equal(image.mimeType, "image/jpeg", where);
    assert.ok(image.data === photoData, `${where}: the photo after the failure`);
    assert.equal((await server.close()).code, 0, where);
    assert.deepEqual(server.lines, [], where);
    assert.equal(server.stderr, "", where);
  }
});
