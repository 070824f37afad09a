// The MCP server script spoken to in raw JSON-RPC lines over a pipe.
import assert from "node:assert/strict";
import { constants as bufferConstants } from "node:buffer";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { describe, test } from "node:test";

import { MB, Server, assertLongReply, putPhoto, putSparsePhoto, tempDir, within } from "./mcp_server_support.mjs";

const TOOL_LIST_LINE =
  '{"jsonrpc":"2.0","id":3,"result":{"tools":[{"name":"get_latest_phone_photo",' +
  '"description":"Fetch the latest photo(s) snapped on the user\'s phone via Pixlatch (~/.pixlatch/inbox).",' +
  '"inputSchema":{"type":"object","properties":{"count":{"type":"integer","minimum":1,"maximum":5}},' +
  '"additionalProperties":false}}]}}';

function imagesOf(content) {
  return content.filter((item) => item.type === "image");
}

function serverOn(t, inbox, options = {}) {
  return new Server(t, { ...options, env: { PIXLATCH_INBOX: inbox, ...options.env } });
}

describe("message framing", () => {
  test("answers requests with their id as it came, members in order", async (t) => {
    const server = serverOn(t, tempDir(t));
    server.sendLine('   {"jsonrpc":"2.0","id":7,"method":"ping"}\t ');
    assert.equal(await server.nextLine(), '{"jsonrpc":"2.0","id":7,"result":{}}');
    for (const id of [0, "", "x", -1.5, { a: [1] }, [2]]) {
      server.send({ jsonrpc: "2.0", id, method: "ping" });
      assert.equal(await server.nextLine(), `{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":{}}`);
    }
    // The member jsonrpc of requests is not looked at.
    server.sendLine('{"id":8,"method":"ping","jsonrpc":"1.0"}');
    assert.equal(await server.nextLine(), '{"jsonrpc":"2.0","id":8,"result":{}}');
  });

  test("sends nothing for notifications, batches, invalid JSON and other lines", async (t) => {
    const server = serverOn(t, tempDir(t));
    const ignored = [
      '{"jsonrpc":"2.0","method":"notifications/initialized"}',
      '{"jsonrpc":"2.0","id":null,"method":"ping"}',
      '[{"jsonrpc":"2.0","id":1,"method":"ping"}]',
      '{"jsonrpc":"2.0","id":2,"method":"ping"',
      "{not json}",
      '"ping"',
      "42",
      "",
      "   ",
      "\u00a0\u3000",
    ];
    for (const line of ignored) server.sendLine(line);
    server.send({ jsonrpc: "2.0", id: "after", method: "ping" });
    assert.equal(await server.nextLine(), '{"jsonrpc":"2.0","id":"after","result":{}}');
    const { code } = await server.close();
    assert.equal(code, 0);
    assert.deepEqual(server.lines, []);
    assert.equal(server.stderr, "");
  });

  test("answers every line of one write in order", async (t) => {
    const server = serverOn(t, tempDir(t));
    server.child.stdin.write(
      '{"id":1,"method":"ping"}\r\n{"id":2,"method":"tools/list"}\n{"id":3,"method":"nope"}\n',
    );
    assert.equal(JSON.parse(await server.nextLine()).id, 1);
    assert.equal(JSON.parse(await server.nextLine()).id, 2);
    assert.equal(JSON.parse(await server.nextLine()).id, 3);
  });
});

describe("methods", () => {
  test("initialize echoes a given protocol version and falls back to 2024-11-05", async (t) => {
    const server = serverOn(t, tempDir(t));
    const cases = [
      [undefined, "2024-11-05"],
      [{}, "2024-11-05"],
      [{ protocolVersion: "" }, "2024-11-05"],
      [{ protocolVersion: null }, "2024-11-05"],
      [{ protocolVersion: 0 }, "2024-11-05"],
      [{ protocolVersion: false }, "2024-11-05"],
      [{ protocolVersion: "2025-06-18" }, "2025-06-18"],
      [{ protocolVersion: "anything at all" }, "anything at all"],
    ];
    for (const [params, version] of cases) {
      server.send({ jsonrpc: "2.0", id: 1, method: "initialize", ...(params === undefined ? {} : { params }) });
      assert.equal(
        await server.nextLine(),
        `{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"${version}",` +
          '"capabilities":{"tools":{}},"serverInfo":{"name":"pixlatch","version":"1.0.0"}}}',
      );
    }
  });

  test("tools/list gives the one tool, params ignored, without initialize first", async (t) => {
    const server = serverOn(t, tempDir(t));
    server.sendLine('{"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"abc"}}');
    assert.equal(await server.nextLine(), TOOL_LIST_LINE);
  });

  test("unknown methods, other tools and requests without method get -32601", async (t) => {
    const server = serverOn(t, tempDir(t));
    const requests = [
      { method: "resources/list" },
      { method: "prompts/list" },
      { method: "Ping" },
      { method: "toString" },
      { method: "__proto__" },
      { method: "tools/call", params: { name: "other_tool" } },
      { method: "tools/call" },
      { method: "tools/call", params: null },
      {},
    ];
    for (const request of requests) {
      server.send({ jsonrpc: "2.0", id: 9, ...request });
      assert.equal(
        await server.nextLine(),
        '{"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}}',
        JSON.stringify(request),
      );
    }
  });
});

describe("get_latest_phone_photo", () => {
  test("sends the newest photos, newest first, with their text lines and bytes", async (t) => {
    const inbox = tempDir(t);
    const photos = [
      ["photo-100.jpg", Buffer.alloc(511, 1), 1_000_000],
      ["photo-200.jpg", Buffer.alloc(512, 2), 3_000_000],
      ["photo-300.jpg", Buffer.alloc(1536, 3), 2_000_000],
      ["photo-400.jpg", Buffer.alloc(1535, 4), 500_000],
    ];
    for (const [name, bytes, mtime] of photos) putPhoto(inbox, name, bytes, mtime);
    putPhoto(inbox, "latest.jpg", Buffer.from("latest"), 9_000_000);

    const server = serverOn(t, inbox);
    server.send({ jsonrpc: "2.0", id: 5, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: { count: 3 } } });
    const line = await server.nextLine();
    const reply = JSON.parse(line);
    assert.deepEqual(Object.keys(reply), ["jsonrpc", "id", "result"]);
    assert.deepEqual(Object.keys(reply.result), ["content"]);
    const expected = [
      ["photo-200.jpg", 1],
      ["photo-300.jpg", 2],
      ["photo-100.jpg", 0],
    ].flatMap(([name, kb]) => {
      const file = path.join(inbox, name);
      return [
        { type: "text", text: `Phone photo: ${file} (${kb} KB)` },
        { type: "image", data: fs.readFileSync(file).toString("base64"), mimeType: "image/jpeg" },
      ];
    });
    assert.deepEqual(reply.result.content, expected);
    // Compact, members in order, as JSON.stringify writes it.
    assert.equal(line, JSON.stringify({ jsonrpc: "2.0", id: 5, result: { content: expected } }));
  });

  test("photos are sent byte for byte across the pieces they are read and encoded in", async (t) => {
    const inbox = tempDir(t);
    // Around the 12 KiB blocks and the 3 MiB chunks in which photos are read.
    const sizes = [1, 12 * 1024 - 1, 12 * 1024 + 1, 3 * MB, 3 * MB + 2];
    const photos = sizes.map((size, i) => {
      const bytes = crypto.randomBytes(size);
      return { bytes, file: putPhoto(inbox, `photo-${i}.jpg`, bytes, 1_000_000 * (5 - i)) };
    });
    const images = imagesOf(await serverOn(t, inbox).callTool({ count: 5 }));
    assert.equal(images.length, photos.length);
    photos.forEach(({ bytes, file }, i) => {
      assert.ok(Buffer.from(images[i].data, "base64").equals(bytes), file);
      assert.equal(images[i].data, bytes.toString("base64"), file);
    });
  });

  test("count is taken as the schema allows and clamped to 1..5", async (t) => {
    const inbox = tempDir(t);
    for (let i = 0; i < 7; i++) putPhoto(inbox, `photo-${i}.jpg`, Buffer.from([i]), 1_000_000 + i * 1000);
    const server = serverOn(t, inbox);
    const cases = [
      [{ count: 9 }, 5],
      [{ count: 5 }, 5],
      [{ count: 0 }, 1],
      [{ count: -3 }, 1],
      [{}, 1],
      [undefined, 1],
      [{ count: null }, 1],
      [{ count: false }, 1],
      [{ count: "" }, 1],
      [{ count: "2" }, 2],
      [{ count: " 4 " }, 4],
      [{ count: 2.5 }, 2],
      [{ count: 1.99 }, 1],
      [{ count: "abc" }, 1],
      [{ count: true }, 1],
      [{ count: [3] }, 3],
      [{ count: {} }, 1],
      [{ count: "1e9" }, 5],
      [{ count: [[["3"]]] }, 3],
      [{ count: { valueOf: {} } }, 1],
      // Conversions that throw give no number either.
      [{ count: { toString: 0 } }, 1],
      [{ count: { valueOf: 0, toString: {} } }, 1],
      [{ count: [{ toString: 0 }] }, 1],
      [{ count: 3, other: "ignored" }, 3],
    ];
    for (const [args, wanted] of cases) {
      const content = await server.callTool(args);
      assert.equal(imagesOf(content).length, wanted, JSON.stringify(args));
      // Always the newest ones.
      assert.equal(content[0].text, `Phone photo: ${path.join(inbox, "photo-6.jpg")} (0 KB)`);
    }
    assert.deepEqual(await server.request({ id: "after", method: "ping" }), { jsonrpc: "2.0", id: "after", result: {} });
    assert.equal(server.stderr, "");
  });

  test("finds names in any letter case and the endings jpeg and png, nothing else", async (t) => {
    const inbox = tempDir(t);
    const t0 = 2_000_000_000;
    putPhoto(inbox, "PHOTO-1.JPG", Buffer.from("upper"), t0 + 6000);
    putPhoto(inbox, "Photo-2.Png", Buffer.from("mixed png"), t0 + 5000);
    putPhoto(inbox, "photo-3.jpeg", Buffer.from("jpeg"), t0 + 4000);
    putPhoto(inbox, "photo-.png", Buffer.from("empty middle"), t0 + 3000);
    for (const name of ["latest.jpg", "photo-4.gif", "xphoto-5.jpg", "photo-6.jpg.tmp", "photo-7.jpgx", "photo-8\n.jpg", "photo7.jpg"]) {
      putPhoto(inbox, name, Buffer.from("ignored"), t0 + 9000);
    }
    const server = serverOn(t, inbox);
    const content = await server.callTool({ count: 5 });
    assert.deepEqual(
      content.filter((item) => item.type === "text").map((item) => path.basename(item.text.split(" ")[2])),
      ["PHOTO-1.JPG", "Photo-2.Png", "photo-3.jpeg", "photo-.png"],
    );
    assert.deepEqual(imagesOf(content).map((item) => item.mimeType), ["image/jpeg", "image/png", "image/jpeg", "image/png"]);
    assert.deepEqual(imagesOf(content).map((item) => Buffer.from(item.data, "base64").toString()), ["upper", "mixed png", "jpeg", "empty middle"]);
  });

  test("an inbox with only latest.jpg, an empty one and a missing one give the no-photos text", async (t) => {
    const onlyLatest = tempDir(t);
    putPhoto(onlyLatest, "latest.jpg", Buffer.from("x"));
    const missing = path.join(tempDir(t), "gone");
    for (const inbox of [onlyLatest, tempDir(t), missing]) {
      const server = serverOn(t, inbox);
      const reply = await server.request({ id: 1, method: "tools/call", params: { name: "get_latest_phone_photo" } });
      assert.deepEqual(reply.result, { content: [{ type: "text", text: `No phone photos found in ${inbox}` }] });
    }
  });

  test("an inbox path that is a file gives the no-photos text and the server keeps answering", async (t) => {
    const file = path.join(tempDir(t), "inbox");
    fs.writeFileSync(file, "not a directory");
    const server = serverOn(t, file);
    assert.deepEqual(await server.callTool({}), [{ type: "text", text: `No phone photos found in ${file}` }]);
    assert.deepEqual((await server.request({ id: 2, method: "ping" })).result, {});
    assert.equal(server.stderr, "");
  });

  test("equal modification times keep the directory's listing order", async (t) => {
    const inbox = tempDir(t);
    const names = ["photo-b.jpg", "photo-a.jpg", "photo-d.jpg", "photo-c.jpg", "photo-e.jpg"];
    for (const name of names) putPhoto(inbox, name, Buffer.from(name), 1_700_000_000_000);
    const listed = fs.readdirSync(inbox);
    const server = serverOn(t, inbox);
    const content = await server.callTool({ count: 5 });
    assert.deepEqual(
      imagesOf(content).map((item) => Buffer.from(item.data, "base64").toString()),
      listed,
    );
  });

  test("photos that vanish during the call are left out and the others sent", async (t) => {
    const inbox = tempDir(t);
    const work = tempDir(t);
    // Deletes the doomed photo right after the server has read its status,
    // so that it is listed but gone by the time its bytes are read.
    const preload = path.join(work, "delete-after-stat.mjs");
    fs.writeFileSync(
      preload,
      `import fs from "node:fs";
       const statSync = fs.statSync;
       fs.statSync = function (file, ...rest) {
         const status = statSync.call(this, file, ...rest);
         if (String(file).endsWith("photo-doomed.jpg")) fs.unlinkSync(file);
         return status;
       };`,
    );
    putPhoto(inbox, "photo-1.jpg", Buffer.from("first"), 1_000_000);
    putPhoto(inbox, "photo-doomed.jpg", Buffer.from("doomed"), 2_000_000);
    putPhoto(inbox, "photo-3.jpg", Buffer.from("third"), 3_000_000);
    fs.symlinkSync(path.join(inbox, "nowhere.jpg"), path.join(inbox, "photo-dangling.jpg"));
    fs.mkdirSync(path.join(inbox, "photo-dir.jpg"));
    execFileSync("mkfifo", [path.join(inbox, "photo-fifo.jpg")]);
    fs.utimesSync(path.join(inbox, "photo-dir.jpg"), 4000, 4000);
    fs.utimesSync(path.join(inbox, "photo-fifo.jpg"), 5000, 5000);

    const server = serverOn(t, inbox, { nodeArgs: ["--import", preload] });
    const content = await server.callTool({ count: 5 });
    assert.deepEqual(
      content.filter((item) => item.type === "text").map((item) => path.basename(item.text.split(" ")[2])),
      ["photo-3.jpg", "photo-1.jpg"],
    );
    assert.equal(fs.existsSync(path.join(inbox, "photo-doomed.jpg")), false);

    // With nothing left to send the content is empty, not the no-photos text.
    fs.rmSync(path.join(inbox, "photo-1.jpg"));
    fs.rmSync(path.join(inbox, "photo-3.jpg"));
    assert.deepEqual(await server.callTool({ count: 2 }), []);
    assert.deepEqual((await server.request({ id: 2, method: "ping" })).result, {});
    const { code } = await server.close();
    assert.equal(code, 0);
    assert.equal(server.stderr, "");
  });

  test("a photo that arrives after the start is found", async (t) => {
    const inbox = tempDir(t);
    const server = serverOn(t, inbox);
    assert.equal((await server.callTool({}))[0].text, `No phone photos found in ${inbox}`);
    putPhoto(inbox, "photo-1.jpg", Buffer.from("new"));
    assert.equal(imagesOf(await server.callTool({})).length, 1);
  });
});

describe("inbox location", () => {
  test("PIXLATCH_INBOX unset or empty means ~/.pixlatch/inbox", async (t) => {
    const home = tempDir(t);
    const inbox = path.join(home, ".pixlatch", "inbox");
    fs.mkdirSync(inbox, { recursive: true });
    putPhoto(inbox, "photo-1.jpg", Buffer.from("home photo"));
    for (const env of [{ HOME: home }, { HOME: home, PIXLATCH_INBOX: "" }]) {
      const server = new Server(t, { env });
      const content = await server.callTool({});
      assert.equal(content[0].text, `Phone photo: ${path.join(inbox, "photo-1.jpg")} (0 KB)`);
    }
    fs.rmSync(inbox, { recursive: true });
    const server = new Server(t, { env: { HOME: home } });
    assert.equal((await server.callTool({}))[0].text, `No phone photos found in ${inbox}`);
  });

  test("a relative PIXLATCH_INBOX is used unchanged, relative to the working directory", async (t) => {
    const work = tempDir(t);
    fs.mkdirSync(path.join(work, "shots"));
    putPhoto(path.join(work, "shots"), "photo-1.jpg", Buffer.from("relative"));
    const server = new Server(t, { env: { PIXLATCH_INBOX: "./shots/" }, cwd: work });
    const content = await server.callTool({});
    assert.equal(content[0].text, "Phone photo: shots/photo-1.jpg (0 KB)");
    assert.equal(Buffer.from(content[1].data, "base64").toString(), "relative");

    const empty = new Server(t, { env: { PIXLATCH_INBOX: "./none/" }, cwd: work });
    assert.equal((await empty.callTool({}))[0].text, "No phone photos found in ./none/");
  });
});

// The longest line a JavaScript client can decode into one string.
const MAX_REPLY_CHARS = bufferConstants.MAX_STRING_LENGTH;

function caption(file, size) {
  return { type: "text", text: `Phone photo: ${file} (${(size / 1024).toFixed(0)} KB)` };
}

function tooLargeNote(photos) {
  const names = photos.map(([file, size]) => `${file} (${(size / 1024).toFixed(0)} KB)`).join(", ");
  return { type: "text", text: `Too large for one reply of at most ${MAX_REPLY_CHARS} characters, not sent: ${names}` };
}

describe("replies too large for one line", () => {
  test("five photos of 110 MB: the newest that fit are sent, the rest named", async (t) => {
    const inbox = tempDir(t);
    const size = 110 * MB;
    const files = [1, 2, 3, 4, 5].map((i) => putSparsePhoto(inbox, `photo-${i}.jpg`, size, 1_000_000 * i));
    const server = serverOn(t, inbox);
    server.send({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: { count: 5 } } });
    const line = await server.nextLine();
    assert.ok(line.length <= MAX_REPLY_CHARS);
    const image = { type: "image", data: size, mimeType: "image/jpeg" };
    assertLongReply(line, {
      jsonrpc: "2.0",
      id: 1,
      result: {
        content: [
          ...[files[4], files[3], files[2]].flatMap((file) => [caption(file, size), image]),
          tooLargeNote([[files[1], size], [files[0], size]]),
        ],
      },
    });
    assert.deepEqual(await server.request({ id: 2, method: "ping" }), { jsonrpc: "2.0", id: 2, result: {} });
    assert.equal(server.stderr, "");
  });

  test("a photo too large alone is named, older ones that fit are still sent", async (t) => {
    const inbox = tempDir(t);
    const newest = putPhoto(inbox, "photo-3.jpg", Buffer.from("new"), 3_000_000);
    const huge = putSparsePhoto(inbox, "photo-2.jpg", 1024 * MB, 2_000_000);
    const oldest = putPhoto(inbox, "photo-1.png", Buffer.from("old"), 1_000_000);
    const server = serverOn(t, inbox);
    const reply = await server.request({ id: 1, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: { count: 3 } } });
    assert.deepEqual(reply.result, {
      content: [
        caption(newest, 3),
        { type: "image", data: Buffer.from("new").toString("base64"), mimeType: "image/jpeg" },
        caption(oldest, 3),
        { type: "image", data: Buffer.from("old").toString("base64"), mimeType: "image/png" },
        tooLargeNote([[huge, 1024 * MB]]),
      ],
    });
    // Alone it leaves nothing to send: an error result that says why.
    fs.rmSync(newest);
    fs.rmSync(oldest);
    const flagged = await server.request({ id: 2, method: "tools/call", params: { name: "get_latest_phone_photo" } });
    assert.deepEqual(flagged.result, { content: [tooLargeNote([[huge, 1024 * MB]])], isError: true });
    assert.deepEqual(await server.request({ id: 3, method: "ping" }), { jsonrpc: "2.0", id: 3, result: {} });
    assert.equal(server.stderr, "");
  });

  test("a photo whose size reads as 0 is read up to the bound: a /proc file that ends is sent, one that never ends is named", async (t) => {
    // As the server opens it, /proc/self/pagemap holds 8 bytes for every page
    // of the server's address space, hundreds of gigabytes, and reports 0.
    try {
      fs.closeSync(fs.openSync("/proc/self/pagemap", "r"));
    } catch (error) {
      t.skip(`/proc/self/pagemap cannot be read here (${error.code})`);
      return;
    }
    const inbox = tempDir(t);
    const endless = path.join(inbox, "photo-endless.jpg");
    const ending = path.join(inbox, "photo-ending.jpg");
    fs.symlinkSync("/proc/self/pagemap", endless);
    fs.symlinkSync("/proc/version", ending);
    // Older than both, whatever times /proc gives its files.
    const plain = putPhoto(inbox, "photo-plain.png", Buffer.from("plain"), 1_000_000);
    const server = serverOn(t, inbox);
    assert.deepEqual(await server.request({ id: 1, method: "ping" }), { jsonrpc: "2.0", id: 1, result: {} });

    server.send({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: { count: 3 } } });
    const reply = JSON.parse(await within(1000, "the tool call's reply", server.nextLine()));
    assert.deepEqual(reply.result, {
      content: [
        caption(ending, 0),
        { type: "image", data: fs.readFileSync("/proc/version").toString("base64"), mimeType: "image/jpeg" },
        caption(plain, 5),
        { type: "image", data: Buffer.from("plain").toString("base64"), mimeType: "image/png" },
        tooLargeNote([[endless, 0]]),
      ],
    });
    // The photo bytes of one reply at most, beside what Node itself takes.
    const { peak } = server.memory();
    assert.ok(peak < (3 / 4) * MAX_REPLY_CHARS + 128 * MB, `peak ${(peak / MB).toFixed(0)} MiB`);
    assert.deepEqual(await server.request({ id: 3, method: "ping" }), { jsonrpc: "2.0", id: 3, result: {} });
    assert.equal(server.stderr, "");
  });

  test("a reply of exactly the longest line is sent; one character more, or no room for the note, is not", async (t) => {
    const inbox = tempDir(t);
    // The size of `file` whose reply line is exactly the bound, if any: its
    // base64 text must fill the room that the rest of the line leaves.
    const edgeSize = (file) => {
      let size = Math.floor((3 * MAX_REPLY_CHARS) / 4);
      for (let round = 0; round < 4; round++) {
        const rest = { jsonrpc: "2.0", id: 1, result: { content: [caption(file, size), { type: "image", data: "", mimeType: "image/jpeg" }] } };
        const room = MAX_REPLY_CHARS - JSON.stringify(rest).length;
        if (room % 4 !== 0) return undefined;
        if ((3 * room) / 4 === size) return size;
        size = (3 * room) / 4;
      }
      return undefined;
    };
    // The file name is padded until there is one, and one byte more keeps the
    // caption as it is.
    let file;
    let size;
    for (let pad = ""; size === undefined; pad += "x") {
      assert.ok(pad.length < 16, "an edge size");
      file = path.join(inbox, `photo-edge${pad}.jpg`);
      size = edgeSize(file);
      if (size !== undefined && caption(file, size).text !== caption(file, size + 1).text) size = undefined;
    }
    putSparsePhoto(inbox, path.basename(file), size, 2_000_000);
    const server = serverOn(t, inbox);
    server.send({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "get_latest_phone_photo" } });
    const line = await server.nextLine();
    assert.equal(line.length, MAX_REPLY_CHARS);
    assertLongReply(line, { jsonrpc: "2.0", id: 1, result: { content: [caption(file, size), { type: "image", data: size, mimeType: "image/jpeg" }] } });

    // A second photo leaves the first no room for the note that names it.
    const older = putPhoto(inbox, "photo-old.jpg", Buffer.from("o"), 1_000_000);
    assert.deepEqual(
      (await server.request({ id: 2, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: { count: 2 } } })).result,
      { content: [tooLargeNote([[file, size], [older, 1]])], isError: true },
    );

    // One character more (a longer name) or one byte more is over the bound.
    fs.rmSync(older);
    const longer = file.replace(/\.jpg$/, "y.jpg");
    fs.renameSync(file, longer);
    const alone = (id) => server.request({ id, method: "tools/call", params: { name: "get_latest_phone_photo" } });
    assert.deepEqual((await alone(1)).result, { content: [tooLargeNote([[longer, size]])], isError: true });
    fs.renameSync(longer, file);
    fs.truncateSync(file, size + 1);
    assert.deepEqual((await alone(1)).result, { content: [tooLargeNote([[file, size + 1]])], isError: true });
    assert.deepEqual(await server.request({ id: 4, method: "ping" }), { jsonrpc: "2.0", id: 4, result: {} });
    assert.equal(server.stderr, "");
  });
});

describe("hostile input", () => {
  const NOT_FOUND = { error: { code: -32601, message: "Method not found" } };
  const INTERNAL = { error: { code: -32603, message: "Internal error" } };

  function initialized(version) {
    return { result: { protocolVersion: version, capabilities: { tools: {} }, serverInfo: { name: "pixlatch", version: "1.0.0" } } };
  }

  async function ping(server, id) {
    assert.deepEqual(await server.request({ id, method: "ping" }), { jsonrpc: "2.0", id, result: {} });
  }

  test("params, arguments and methods of any JSON type are answered", async (t) => {
    const inbox = tempDir(t);
    const photo = putPhoto(inbox, "photo-1.jpg", Buffer.from("p"));
    const onePhoto = {
      result: { content: [caption(photo, 1), { type: "image", data: Buffer.from("p").toString("base64"), mimeType: "image/jpeg" }] },
    };
    const call = (params) => ({ method: "tools/call", params });
    const cases = [
      [{ method: "initialize", params: "2025-06-18" }, initialized("2024-11-05")],
      [{ method: "initialize", params: [] }, initialized("2024-11-05")],
      [{ method: "initialize", params: 7 }, initialized("2024-11-05")],
      [{ method: "initialize", params: { protocolVersion: { v: [1] } } }, initialized({ v: [1] })],
      [{ method: "ping", params: "x" }, { result: {} }],
      [{ method: "tools/list", params: [1, 2] }, { result: JSON.parse(TOOL_LIST_LINE).result }],
      [call("get_latest_phone_photo"), NOT_FOUND],
      [call(["get_latest_phone_photo"]), NOT_FOUND],
      [call(true), NOT_FOUND],
      [call({ name: ["get_latest_phone_photo"] }), NOT_FOUND],
      [call({ name: { toString: 0 } }), NOT_FOUND],
      ...["x", 3, true, false, [], [5], null, { count: [] }, { count: [[]] }].map((args) => [
        call({ name: "get_latest_phone_photo", arguments: args }),
        onePhoto,
      ]),
      [{ method: 5 }, NOT_FOUND],
      [{ method: ["ping"] }, NOT_FOUND],
      [{ method: { toString: 0 } }, NOT_FOUND],
      [{ method: null }, NOT_FOUND],
    ];
    const server = serverOn(t, inbox);
    for (const [request, answer] of cases) {
      const reply = await server.request({ id: 6, ...request });
      assert.deepEqual(reply, { jsonrpc: "2.0", id: 6, ...answer }, JSON.stringify(request));
    }
    assert.equal(server.stderr, "");
  });

  test("values nested deeper than can be converted or written back", async (t) => {
    const inbox = tempDir(t);
    for (const i of [1, 2, 3, 4]) putPhoto(inbox, `photo-${i}.jpg`, Buffer.from([i]), 1_000_000 * i);
    const deep = "[".repeat(100_000) + "3" + "]".repeat(100_000);
    const server = serverOn(t, inbox);

    // A count whose conversion overflows the stack counts as 1; one less deep gives 3.
    const call = (count) => `{"id":1,"method":"tools/call","params":{"name":"get_latest_phone_photo","arguments":{"count":${count}}}}`;
    server.sendLine(call(deep));
    assert.equal(imagesOf(JSON.parse(await server.nextLine()).result.content).length, 1);
    server.sendLine(call("[[[3]]]"));
    assert.equal(imagesOf(JSON.parse(await server.nextLine()).result.content).length, 3);

    // A version that cannot be echoed: an internal error for the request's id.
    server.sendLine(`{"id":2,"method":"initialize","params":{"protocolVersion":${deep}}}`);
    assert.deepEqual(JSON.parse(await server.nextLine()), { jsonrpc: "2.0", id: 2, ...INTERNAL });

    // An id that cannot be written back: the same error with the null id.
    server.sendLine(`{"id":${deep},"method":"ping"}`);
    assert.deepEqual(JSON.parse(await server.nextLine()), { jsonrpc: "2.0", id: null, ...INTERNAL });
    server.sendLine(`{"id":${deep},"method":"tools/call","params":{"name":"get_latest_phone_photo"}}`);
    assert.deepEqual(JSON.parse(await server.nextLine()), { jsonrpc: "2.0", id: null, ...INTERNAL });

    await ping(server, 3);
    assert.equal(server.stderr, "");
  });

  test("a request line over 4 MiB is dropped unread and the next one answered", async (t) => {
    const server = serverOn(t, tempDir(t));
    const limit = 4 * MB;
    const padded = (id, bytes) => {
      const line = `{"id":${JSON.stringify(id)},"method":"ping"}`;
      return line + " ".repeat(bytes - line.length);
    };
    const write = (text) => server.child.stdin.write(text);
    // Ends: "\n", "\r\n", a lone "\r".
    for (const end of ["\n", "\r\n", "\r"]) {
      write(padded(`longest ${JSON.stringify(end)}`, limit) + end);
      assert.deepEqual(JSON.parse(await server.nextLine()).id, `longest ${JSON.stringify(end)}`);
      write(padded("over", limit + 1) + end);
      write(`{"id":"next","method":"ping"}${end}`);
      assert.deepEqual(JSON.parse(await server.nextLine()).id, "next");
    }
    // Far over the limit, in many writes.
    for (let i = 0; i < 40; i++) write(`{"id":${i},"method":"ping"}`.padEnd(MB, "x"));
    write('\n{"id":"after","method":"ping"}\n');
    assert.deepEqual(JSON.parse(await server.nextLine()).id, "after");
    // An overlong last line that input's end cuts off is dropped as well.
    write(padded("cut", limit + 1));
    const { code } = await server.close();
    assert.equal(code, 0);
    assert.deepEqual(server.lines, []);
    assert.equal(server.stderr, "");
  });

  test("a request line without a break at the end of input is answered", async (t) => {
    const server = serverOn(t, tempDir(t));
    server.child.stdin.end('{"id":"last","method":"ping"}');
    assert.deepEqual(JSON.parse(await server.nextLine()).id, "last");
    assert.equal((await server.exited).code, 0);
  });

  test("a closed standard output does not end the server before its input", async (t) => {
    const work = tempDir(t);
    const marker = path.join(work, "stdout-error");
    // Notes when the server's standard output fails, without handling it.
    const preload = path.join(work, "note-stdout-error.mjs");
    fs.writeFileSync(preload, `import fs from "node:fs";
      process.stdout.on("error", () => fs.writeFileSync(${JSON.stringify(marker)}, ""));`);
    const inbox = tempDir(t);
    putSparsePhoto(inbox, "photo-1.jpg", 4 * MB);
    const server = serverOn(t, inbox, { nodeArgs: ["--import", preload] });
    await ping(server, 1);
    server.child.stdout.destroy();
    let inputEnded = false;
    const exited = server.exited.then((exit) => ({ ...exit, inputEnded }));
    server.send({ id: 2, method: "tools/call", params: { name: "get_latest_phone_photo" } });
    while (!fs.existsSync(marker)) await new Promise((resolve) => setTimeout(resolve, 10));
    for (let i = 3; i < 10; i++) server.send({ id: i, method: "tools/call", params: { name: "get_latest_phone_photo" } });
    await new Promise((resolve) => setTimeout(resolve, 200));
    inputEnded = true;
    server.child.stdin.end();
    assert.deepEqual(await exited, { code: 0, signal: null, inputEnded: true });
    assert.equal(server.stderr, "");
  });

  test("standard input that fails ends the server quietly", async (t) => {
    // A socket whose peer resets the connection makes the server's read fail.
    const listener = net.createServer();
    listener.listen(0, "127.0.0.1");
    await once(listener, "listening");
    t.after(() => listener.close());
    const accepted = once(listener, "connection");
    const client = net.connect(listener.address().port, "127.0.0.1");
    await once(client, "connect");
    const [peer] = await accepted;
    const server = new Server(t, { stdin: client });
    client.destroy();
    peer.write('{"id":1,"method":"ping"}\n');
    assert.equal(await server.nextLine(), '{"jsonrpc":"2.0","id":1,"result":{}}');
    peer.resetAndDestroy();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.equal(server.stderr, "");
  });
});
