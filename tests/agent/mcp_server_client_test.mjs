// The MCP server script under the reference TypeScript MCP client, the way an
// agent tool runs it: `node <script>` over stdio.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { SCRIPT, putPhoto, tempDir } from "./mcp_server_support.mjs";

async function connect(t, inbox) {
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [SCRIPT],
    env: { PIXLATCH_INBOX: inbox },
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name: "pixlatch-test-client", version: "0.0.0" });
  await client.connect(transport);
  t.after(() => client.close());
  return { client, stderr: () => stderr };
}

test("the reference client connects, lists the tool and receives the inbox photos byte for byte", async (t) => {
  const inbox = tempDir(t);
  // Real image bytes, one larger than a pipe's buffer, and one PNG.
  const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(300_000, 0x5a), Buffer.from([0xff, 0xd9])]);
  const png = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");
  putPhoto(inbox, "photo-1.jpg", Buffer.from([0xff, 0xd8, 0xff, 0xd9]), 1_000_000);
  putPhoto(inbox, "photo-2.jpg", jpeg, 2_000_000);
  putPhoto(inbox, "photo-3.png", png, 3_000_000);
  putPhoto(inbox, "latest.jpg", jpeg, 4_000_000);

  const { client, stderr } = await connect(t, inbox);
  assert.deepEqual(client.getServerVersion(), { name: "pixlatch", version: "1.0.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const { tools } = await client.listTools();
  assert.equal(tools.length, 1);
  assert.equal(tools[0].name, "get_latest_phone_photo");
  assert.deepEqual(tools[0].inputSchema, {
    type: "object",
    properties: { count: { type: "integer", minimum: 1, maximum: 5 } },
    additionalProperties: false,
  });

  const result = await client.callTool({ name: "get_latest_phone_photo", arguments: { count: 5 } });
  assert.notEqual(result.isError, true);
  const images = result.content.filter((item) => item.type === "image");
  assert.deepEqual(
    images.map((item) => item.mimeType),
    ["image/png", "image/jpeg", "image/jpeg"],
  );
  const files = ["photo-3.png", "photo-2.jpg", "photo-1.jpg"].map((name) => fs.readFileSync(path.join(inbox, name)));
  images.forEach((item, i) => assert.ok(Buffer.from(item.data, "base64").equals(files[i]), `image ${i}`));
  assert.equal(result.content[2].text, `Phone photo: ${path.join(inbox, "photo-2.jpg")} (293 KB)`);

  await client.ping();
  assert.equal(stderr(), "");
});

test("the reference client sees the no-photos text for an empty inbox and an error for another tool", async (t) => {
  const inbox = tempDir(t);
  const { client } = await connect(t, inbox);
  const result = await client.callTool({ name: "get_latest_phone_photo", arguments: {} });
  assert.deepEqual(result.content, [{ type: "text", text: `No phone photos found in ${inbox}` }]);
  await assert.rejects(client.callTool({ name: "other_tool", arguments: {} }), (error) => {
    assert.equal(error.code, -32601);
    return true;
  });
  await assert.rejects(client.listResources(), (error) => error.code === -32601);
});
