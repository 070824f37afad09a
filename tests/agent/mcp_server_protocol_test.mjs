// The MCP server script spoken to in raw JSON-RPC lines over a pipe.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { Server, putPhoto, tempDir } from "./mcp_server_support.mjs";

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
    const reply = await server.request({ id: 5, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: { count: 3 } } });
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
    assert.deepEqual(Object.keys(reply.result.content[1]), ["type", "data", "mimeType"]);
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
      [{ count: 3, other: "ignored" }, 3],
    ];
    for (const [args, wanted] of cases) {
      const content = await server.callTool(args);
      assert.equal(imagesOf(content).length, wanted, JSON.stringify(args));
      // Always the newest ones.
      assert.equal(content[0].text, `Phone photo: ${path.join(inbox, "photo-6.jpg")} (0 KB)`);
    }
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
