#!/usr/bin/env node
/*
 * Pixlatch Local MCP Server (reads ~/.pixlatch/inbox)
 *
 * Speaks the Model Context Protocol over standard input and output, one
 * JSON-RPC 2.0 message per line, and offers one tool that hands an agent the
 * newest phone photos from the inbox. The desktop application rewrites this
 * file at every start; edits made here are lost.
 *
 * Only Node.js's built-in modules are used. The server keeps no state between
 * messages and writes nothing to standard error.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const INBOX_DIR = process.env.PIXLATCH_INBOX
  ? process.env.PIXLATCH_INBOX
  : path.join(os.homedir(), ".pixlatch", "inbox");

const TOOLS = [
  {
    name: "get_latest_phone_photo",
    description: "Fetch the latest photo(s) snapped on the user's phone via Pixlatch (~/.pixlatch/inbox).",
    inputSchema: {
      type: "object",
      properties: {
        count: { type: "integer", minimum: 1, maximum: 5 },
      },
      additionalProperties: false,
    },
  },
];

const DEFAULT_PROTOCOL_VERSION = "2024-11-05";
const PHOTO_NAME = /^photo-.*\.(jpg|jpeg|png)$/i;
const PNG_NAME = /\.png$/i;

// The photos of the inbox, newest first, at most `count` of them. The
// application writes and prunes the inbox at any moment, so a photo that
// vanishes between the listing and its status query is simply left out.
function listRecentPhotos(count) {
  if (!fs.existsSync(INBOX_DIR)) return [];
  let names;
  try {
    names = fs.readdirSync(INBOX_DIR);
  } catch {
    // A file or an unreadable directory in the inbox's place holds no photos.
    return [];
  }
  const photos = [];
  for (const name of names) {
    if (!PHOTO_NAME.test(name)) continue;
    const full = path.join(INBOX_DIR, name);
    let status;
    try {
      status = fs.statSync(full);
    } catch {
      continue;
    }
    photos.push({ name, path: full, mtimeMs: status.mtimeMs, sizeBytes: status.size });
  }
  // Array.prototype.sort is stable: equal times keep the directory's order.
  photos.sort((a, b) => b.mtimeMs - a.mtimeMs);
  return photos.slice(0, Math.floor(count));
}

// The whole content of a plain file, or null when it is gone or is something
// else. Opening without blocking keeps a FIFO in the inbox from hanging us.
function readPlainFile(file) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  } catch {
    return null;
  }
  try {
    if (!fs.fstatSync(fd).isFile()) return null;
    return fs.readFileSync(fd);
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

function requestedCount(args) {
  const raw = args?.count;
  if (!raw) return 1;
  const wanted = Number(raw);
  if (Number.isNaN(wanted)) return 1;
  return Math.min(5, Math.max(1, wanted));
}

function latestPhotoContent(args) {
  const photos = listRecentPhotos(requestedCount(args));
  if (photos.length === 0) {
    return [{ type: "text", text: `No phone photos found in ${INBOX_DIR}` }];
  }
  const content = [];
  for (const p of photos) {
    const bytes = readPlainFile(p.path);
    if (bytes === null) continue;
    let data;
    try {
      data = bytes.toString("base64");
    } catch {
      // Too large for one string: leave it out like a photo that vanished.
      continue;
    }
    content.push({ type: "text", text: `Phone photo: ${p.path} (${(p.sizeBytes / 1024).toFixed(0)} KB)` });
    content.push({ type: "image", data, mimeType: PNG_NAME.test(p.name) ? "image/png" : "image/jpeg" });
  }
  return content;
}

function send(reply) {
  process.stdout.write(JSON.stringify(reply) + "\n");
}

function reply(id, result) {
  send({ jsonrpc: "2.0", id, result });
}

function replyError(id, code, message) {
  send({ jsonrpc: "2.0", id, error: { code, message } });
}

function handleRequest(message) {
  const { id, params } = message;
  switch (message.method) {
    case "initialize":
      reply(id, {
        protocolVersion: params?.protocolVersion || DEFAULT_PROTOCOL_VERSION,
        capabilities: { tools: {} },
        serverInfo: { name: "pixlatch", version: "1.0.0" },
      });
      return;
    case "ping":
      reply(id, {});
      return;
    case "tools/list":
      reply(id, { tools: TOOLS });
      return;
    case "tools/call":
      if (params?.name === "get_latest_phone_photo") {
        reply(id, { content: latestPhotoContent(params.arguments) });
        return;
      }
      break;
    default:
      break;
  }
  replyError(id, -32601, "Method not found");
}

function handleLine(line) {
  const text = line.trim();
  // Batches ("[") and anything that is not one object get no reply.
  if (!text.startsWith("{")) return;
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  // Notifications carry no id (or a null one) and are never answered.
  if (message.id === undefined || message.id === null) return;
  handleRequest(message);
}

// A client that closes its end of the pipe wants nothing more from us.
process.stdout.on("error", () => process.exit(0));

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", handleLine);
