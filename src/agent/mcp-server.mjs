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
 * messages and writes nothing to standard error. It answers one request at a
 * time and takes the next only once the reply before has been handed to the
 * system, so a client that reads slowly holds it back instead of making it
 * queue replies.
 */
import { constants as bufferConstants } from "node:buffer";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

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

// The longest reply line, line feed not counted. A client written in
// JavaScript decodes each line into one string, and this is the longest string
// V8 can hold (2^29 - 24 characters): a longer line could not be read by such
// a client, nor built as one string by this server.
const MAX_REPLY_CHARS = bufferConstants.MAX_STRING_LENGTH;

// The longest request line in bytes. Requests to this server are a few hundred
// bytes; parsing a hostile line of this size still costs under 200 MB, while
// an unbounded one would let a client exhaust our memory before any newline.
const MAX_REQUEST_BYTES = 4 * 1024 * 1024;

// Photos are read in chunks whose sizes are whole multiples of this block: a
// multiple of 3, so that the base64 texts of the chunks join into the encoding
// of the whole, and of 4096, which kernel files take in whole records
// (/proc/<pid>/pagemap refuses reads that are not a multiple of 8 bytes).
const READ_BLOCK_BYTES = 3 * 4096;

// Photo bytes are read and base64-encoded at most this many at a time.
const PHOTO_CHUNK_BYTES = 256 * READ_BLOCK_BYTES;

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

const TOO_LARGE = Symbol("too large");

// A photo's bytes are kept as chunks, each a multiple of READ_BLOCK_BYTES
// long but the last.
function byteCount(chunks) {
  let count = 0;
  for (const chunk of chunks) count += chunk.length;
  return count;
}

function wholeBlocks(byteCount) {
  return READ_BLOCK_BYTES * Math.ceil(byteCount / READ_BLOCK_BYTES);
}

// Reads `fd` from its start to its end into chunks, or gives TOO_LARGE as soon
// as more than `maxBytes` bytes came, so that no more than `maxBytes` + 1 bytes,
// rounded up to whole blocks, are ever held. The size that fstat gave only
// sizes the first chunk: a file under /proc, and some FUSE files, report 0 and
// may hold any amount, and a file may grow while it is read.
function readChunks(fd, maxBytes, sizeHint) {
  const chunks = [];
  let total = 0;
  for (;;) {
    const wanted = chunks.length === 0 ? wholeBlocks(sizeHint + 1) : PHOTO_CHUNK_BYTES;
    const capacity = Math.min(wanted, PHOTO_CHUNK_BYTES, wholeBlocks(maxBytes + 1 - total));
    const chunk = Buffer.allocUnsafe(capacity);
    let filled = 0;
    while (filled < capacity) {
      const read = fs.readSync(fd, chunk, filled, capacity - filled, null);
      if (read === 0) break;
      filled += read;
    }
    total += filled;
    if (total > maxBytes) return TOO_LARGE;
    if (filled < capacity) {
      if (filled > 0) chunks.push(chunk.subarray(0, filled));
      return chunks;
    }
    chunks.push(chunk);
  }
}

// The whole content of a plain file as chunks; TOO_LARGE when it holds more
// than `maxBytes`; null when it is gone or is something else. Opening without
// blocking keeps a FIFO in the inbox from hanging us.
function readPlainFile(file, maxBytes) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  } catch {
    return null;
  }
  try {
    const status = fs.fstatSync(fd);
    if (!status.isFile()) return null;
    if (status.size > maxBytes) return TOO_LARGE;
    return readChunks(fd, maxBytes, status.size);
  } catch {
    return null;
  } finally {
    try {
      fs.closeSync(fd);
    } catch {
      // Nothing was written through it, so nothing can be lost.
    }
  }
}

function requestedCount(args) {
  const raw = args?.count;
  if (!raw) return 1;
  let wanted;
  try {
    wanted = Number(raw);
  } catch {
    // An object whose conversion throws, or that nests too deep to convert,
    // gives no number either.
    return 1;
  }
  if (Number.isNaN(wanted)) return 1;
  return Math.min(5, Math.max(1, wanted));
}

// A reply line is kept as pieces: strings, written as they are, and photo
// bytes as chunks, written in base64 a chunk at a time. Its length is known
// before any of it is written, and no string longer than a chunk is built for
// a photo.
function base64Length(byteCount) {
  return 4 * Math.ceil(byteCount / 3);
}

function piecesLength(pieces) {
  let length = 0;
  for (const piece of pieces) length += typeof piece === "string" ? piece.length : base64Length(byteCount(piece));
  return length;
}

// A content item as pieces; an image item holds its chunks of bytes rather
// than `data`.
function itemPieces(item) {
  if (item.type !== "image") return [JSON.stringify(item)];
  return ['{"type":"image","data":"', item.bytes, `","mimeType":${JSON.stringify(item.mimeType)}}`];
}

function sizeKb(p) {
  return (p.sizeBytes / 1024).toFixed(0);
}

function leftOutNote(photos) {
  const names = photos.map((p) => `${p.path} (${sizeKb(p)} KB)`).join(", ");
  return { type: "text", text: `Too large for one reply of at most ${MAX_REPLY_CHARS} characters, not sent: ${names}` };
}

// The tool's content for `args`, in at most `budget` characters of items and
// the commas between them. Photos are taken newest first while they fit; any
// that do not are named in a closing text item, and when none fits the
// result is flagged as an error.
function latestPhotoContent(args, budget) {
  const photos = listRecentPhotos(requestedCount(args));
  if (photos.length === 0) {
    return { content: [{ type: "text", text: `No phone photos found in ${INBOX_DIR}` }], isError: false };
  }
  const sent = []; // { photo, items, length }, in list order
  const leftOut = [];
  let used = 0;
  for (const p of photos) {
    const caption = { type: "text", text: `Phone photo: ${p.path} (${sizeKb(p)} KB)` };
    const mimeType = PNG_NAME.test(p.name) ? "image/png" : "image/jpeg";
    const frame = (sent.length > 0 ? 1 : 0) + piecesLength(itemPieces(caption)) + 1 +
      piecesLength(itemPieces({ type: "image", bytes: [], mimeType }));
    const room = budget - used - frame;
    const bytes = readPlainFile(p.path, room < 0 ? -1 : Math.floor(room / 4) * 3);
    if (bytes === null) continue;
    if (bytes === TOO_LARGE) {
      leftOut.push(p);
      continue;
    }
    const length = frame + base64Length(byteCount(bytes));
    sent.push({ photo: p, items: [caption, { type: "image", bytes, mimeType }], length });
    used += length;
  }
  if (leftOut.length === 0) return { content: sent.flatMap((s) => s.items), isError: false };

  // The note needs room too: give up the oldest photos sent until it fits.
  const inListOrder = (a, b) => photos.indexOf(a) - photos.indexOf(b);
  let note = leftOutNote(leftOut);
  while (sent.length > 0 && used + 1 + piecesLength(itemPieces(note)) > budget) {
    const dropped = sent.pop();
    used -= dropped.length;
    leftOut.push(dropped.photo);
    leftOut.sort(inListOrder);
    note = leftOutNote(leftOut);
  }
  return { content: [...sent.flatMap((s) => s.items), note], isError: sent.length === 0 };
}

// A reply line as pieces. A request that cannot be answered as asked gets the
// error -32603; an id nested too deep to be written back cannot be named, so
// that answer carries the null id that JSON-RPC keeps for requests whose id is
// unknown.
function resultLine(id, result) {
  return [JSON.stringify({ jsonrpc: "2.0", id, result }) + "\n"];
}

function errorLine(id, code, message) {
  return [JSON.stringify({ jsonrpc: "2.0", id, error: { code, message } }) + "\n"];
}

function internalErrorLine(id) {
  try {
    return errorLine(id, -32603, "Internal error");
  } catch {
    return errorLine(null, -32603, "Internal error");
  }
}

// Everything that can fail (the id's serialisation, reading the photos) is
// done before the first piece is written, so a failure never leaves half a
// line behind.
function toolCallLine(id, args) {
  const head = `{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":{"content":[`;
  const { content, isError } = latestPhotoContent(args, MAX_REPLY_CHARS - head.length - "]}}".length);
  const pieces = [head];
  content.forEach((item, i) => {
    if (i > 0) pieces.push(",");
    pieces.push(...itemPieces(item));
  });
  pieces.push(isError ? '],"isError":true}}\n' : "]}}\n");
  return pieces;
}

function answer(message) {
  const { id, params } = message;
  switch (message.method) {
    case "initialize":
      return resultLine(id, {
        protocolVersion: params?.protocolVersion || DEFAULT_PROTOCOL_VERSION,
        capabilities: { tools: {} },
        serverInfo: { name: "pixlatch", version: "1.0.0" },
      });
    case "ping":
      return resultLine(id, {});
    case "tools/list":
      return resultLine(id, { tools: TOOLS });
    case "tools/call":
      if (params?.name === "get_latest_phone_photo") return toolCallLine(id, params.arguments);
      break;
    default:
      break;
  }
  return errorLine(id, -32601, "Method not found");
}

// Standard output takes one write at a time, the next only once the one before
// has been handed to the system whole (its callback comes after any 'drain'),
// so that however slowly the client reads, at most one piece of one reply
// waits in this process.
//
// `gone`: the client closed its end (EPIPE), or the stream was destroyed.
// Nothing can reach the client any more; the server reads its input to the end
// without working out replies.
// `lineCut`: another write failed (ENOBUFS, say), after an unknown part of it
// may have reached the client. What the client holds of that line is either
// all of it or a beginning without the closing brace, which never parses, so
// ending it with a line feed before anything else is written keeps every later
// line whole.
const output = { gone: false, lineCut: false };

// A failed write is dealt with by its callback; this listener only keeps the
// stream's error event from ending the process.
process.stdout.on("error", () => {});

// Writes `text`; resolves to true once all of it has been handed over.
function writeText(text) {
  return new Promise((resolve) => {
    try {
      process.stdout.write(text, (error) => {
        if (error?.code === "EPIPE" || error?.code === "ERR_STREAM_DESTROYED") output.gone = true;
        resolve(!error);
      });
    } catch {
      // Node 18 throws here when writing to a file fails, and its stream then
      // never completes another write.
      output.gone = true;
      resolve(false);
    }
  });
}

// The texts to write for `pieces`: strings as they are, photo chunks in base64.
function* pieceTexts(pieces) {
  for (const piece of pieces) {
    if (typeof piece === "string") yield piece;
    else for (const chunk of piece) yield chunk.toString("base64");
  }
}

// Writes one reply line; true when all of it was handed over.
async function writeLine(pieces) {
  if (output.lineCut) {
    if (!(await writeText("\n"))) return false;
    output.lineCut = false;
  }
  for (const text of pieceTexts(pieces)) {
    if (output.gone) return false;
    if (!(await writeText(text))) {
      output.lineCut = !output.gone;
      return false;
    }
  }
  return true;
}

// A reply cut by a failed write cannot be read by the client, which would wait
// for that id for good: the error reply for the same id follows it.
async function sendReply(id, pieces) {
  if ((await writeLine(pieces)) || output.gone) return;
  await writeLine(internalErrorLine(id));
}

async function handleLine(line) {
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
  let pieces;
  try {
    pieces = answer(message);
  } catch {
    // A client waiting for this id still gets an answer.
    pieces = internalErrorLine(message.id);
  }
  await sendReply(message.id, pieces);
}

// Request lines that came in and wait for their turn, oldest first. Standard
// input is paused while any wait, so that no more than the lines of one chunk
// are held, and a client that sends faster than it reads is held back by its
// own pipe.
const waiting = [];
let serving = false;
let inputEnded = false;

async function serveWaiting() {
  if (serving) return;
  serving = true;
  process.stdin.pause();
  while (waiting.length > 0) {
    const line = waiting.shift();
    // Once nobody reads the replies there is no point in working them out.
    if (!output.gone) await handleLine(line);
  }
  serving = false;
  if (!inputEnded) process.stdin.resume();
}

// Standard input split into lines at "\n" or "\r", the breaks that readline
// knows ("\r\n" leaves an empty line between them, which is ignored). A line
// over MAX_REQUEST_BYTES is dropped unread up to its end, like a line that
// does not parse, and never held in memory whole.
const pending = [];
let pendingBytes = 0;
let overlong = false;

function keep(part) {
  if (overlong || part.length === 0) return;
  if (pendingBytes + part.length > MAX_REQUEST_BYTES) {
    overlong = true;
    pending.length = 0;
    pendingBytes = 0;
    return;
  }
  pending.push(part);
  pendingBytes += part.length;
}

function endLine() {
  const dropped = overlong;
  const line = Buffer.concat(pending, pendingBytes).toString("utf8");
  pending.length = 0;
  pendingBytes = 0;
  overlong = false;
  if (!dropped && !output.gone) waiting.push(line);
}

function takeChunk(chunk) {
  // The next "\n" or "\r" from `from` on, or the chunk's end when there is none.
  const next = (byte, from) => {
    const at = chunk.indexOf(byte, from);
    return at === -1 ? chunk.length : at;
  };
  let lineFeed = next(0x0a, 0);
  let carriageReturn = next(0x0d, 0);
  for (let start = 0; ; ) {
    const end = Math.min(lineFeed, carriageReturn);
    keep(chunk.subarray(start, end));
    if (end === chunk.length) break;
    endLine();
    start = end + 1;
    if (lineFeed < start) lineFeed = next(0x0a, start);
    if (carriageReturn < start) carriageReturn = next(0x0d, start);
  }
  if (waiting.length > 0) serveWaiting();
}

process.stdin.on("data", takeChunk);
process.stdin.on("end", () => {
  inputEnded = true;
  if (pendingBytes > 0) endLine();
  serveWaiting();
});
// Input that cannot be read has ended; the process then exits on its own.
process.stdin.on("error", () => {});
