// Helpers for the MCP server script's tests: a child process spoken to in raw
// JSON-RPC lines, and throw-away inbox directories.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const SCRIPT =
  process.env.PIXLATCH_MCP_SCRIPT ??
  fileURLToPath(new URL("../../src/agent/mcp-server.mjs", import.meta.url));

export const MB = 1024 * 1024;

// A fresh directory, removed when the test ends.
export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pixlatch-mcp-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Writes `bytes` as `name` into `dir` with the modification time `mtimeMs`.
export function putPhoto(dir, name, bytes, mtimeMs) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  if (mtimeMs !== undefined) fs.utimesSync(file, mtimeMs / 1000, mtimeMs / 1000);
  return file;
}

// Reply lines longer than this are not kept whole: the server may send lines
// of hundreds of megabytes, which a test only needs to measure and look at the
// ends of.
const LONG_LINE_BYTES = 16 * 1024 * 1024;
const LONG_LINE_ENDS = 64 * 1024;

// One reply line gathered from stdout chunks: its text, or for a long line
// { length, head, tail } with its byte length and its first and last bytes.
class LineGatherer {
  constructor() {
    this.parts = [];
    this.length = 0;
    this.head = null;
    this.tail = null;
  }

  take(part) {
    this.length += part.length;
    if (this.head === null) {
      this.parts.push(part);
      if (this.length <= LONG_LINE_BYTES) return;
      const whole = Buffer.concat(this.parts);
      this.head = Buffer.from(whole.subarray(0, LONG_LINE_ENDS));
      this.tail = Buffer.from(whole.subarray(-LONG_LINE_ENDS));
      this.parts = [];
      return;
    }
    this.tail = Buffer.from(Buffer.concat([this.tail, part]).subarray(-LONG_LINE_ENDS));
  }

  finish() {
    const line =
      this.head === null
        ? Buffer.concat(this.parts).toString("utf8")
        : { length: this.length, head: this.head.toString("utf8"), tail: this.tail.toString("utf8") };
    this.parts = [];
    this.length = 0;
    this.head = this.tail = null;
    return line;
  }
}

// A photo of `size` bytes that takes no disk space: a sparse file of zeros.
export function putSparsePhoto(dir, name, size, mtimeMs) {
  const file = putPhoto(dir, name, Buffer.alloc(0));
  fs.truncateSync(file, size);
  if (mtimeMs !== undefined) fs.utimesSync(file, mtimeMs / 1000, mtimeMs / 1000);
  return file;
}

// The server as a child process. `env` is laid over a copy of this process's
// environment without PIXLATCH_INBOX; `nodeArgs` go before the script; `stdin`
// replaces the pipe to its standard input (a socket, say).
export class Server {
  constructor(t, { env = {}, nodeArgs = [], cwd, stdin = "pipe" } = {}) {
    const base = { ...process.env };
    delete base.PIXLATCH_INBOX;
    this.child = spawn(process.execPath, [...nodeArgs, SCRIPT], {
      env: { ...base, ...env },
      cwd,
      stdio: [stdin, "pipe", "pipe"],
    });
    this.stderr = "";
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk) => (this.stderr += chunk));
    this.lines = [];
    this.waiters = [];
    const gatherer = new LineGatherer();
    this.child.stdout.on("data", (chunk) => {
      let start = 0;
      for (let end; (end = chunk.indexOf(0x0a, start)) !== -1; start = end + 1) {
        gatherer.take(chunk.subarray(start, end));
        const line = gatherer.finish();
        const waiter = this.waiters.shift();
        if (waiter) waiter.resolve(line);
        else this.lines.push(line);
      }
      gatherer.take(chunk.subarray(start));
    });
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    // A server that dies fails the test waiting for its reply instead of
    // leaving it waiting for good.
    this.child.on("close", (code, signal) => {
      for (const waiter of this.waiters.splice(0)) {
        waiter.reject(new Error(`server ended (code ${code}, signal ${signal}) before replying; stderr: ${this.stderr}`));
      }
    });
    t.after(() => this.child.kill());
  }

  // Sends one raw line (a line feed is added).
  sendLine(line) {
    this.child.stdin.write(line + "\n");
  }

  send(message) {
    this.sendLine(JSON.stringify(message));
  }

  // The next reply line as it came, raw (or measured, when long).
  nextLine() {
    if (this.lines.length > 0) return Promise.resolve(this.lines.shift());
    if (this.child.stdout.readableEnded) return Promise.reject(new Error(`server output ended; stderr: ${this.stderr}`));
    return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
  }

  async request(message) {
    this.send({ jsonrpc: "2.0", ...message });
    return JSON.parse(await this.nextLine());
  }

  async callTool(args, id = 1) {
    const reply = await this.request({ id, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: args } });
    return reply.result.content;
  }

  // The server's resident memory in bytes as the kernel counts it: `now`
  // (VmRSS) and `peak` (VmHWM, the most it has held since it started).
  memory() {
    const status = fs.readFileSync(`/proc/${this.child.pid}/status`, "utf8");
    const bytes = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB$`, "m"))[1]) * 1024;
    return { now: bytes("VmRSS"), peak: bytes("VmHWM") };
  }

  // Closes standard input and waits for the process to end.
  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

// `promise`, or a failure naming `what` when it has not settled within `ms`
// milliseconds: a watchdog against a server that hangs, not a measure of speed.
export async function within(ms, what, promise) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

function base64Length(byteCount) {
  return 4 * Math.ceil(byteCount / 3);
}

// Checks a long reply line, measured by the test server, against the reply
// `expected` whose image items hold the byte counts of photos of zeros in
// place of their data.
export function assertLongReply(line, expected) {
  const sizes = [];
  const withoutData = JSON.parse(JSON.stringify(expected));
  for (const item of withoutData.result.content) {
    if (item.type !== "image") continue;
    sizes.push(item.data);
    item.data = "";
  }
  const text = JSON.stringify(withoutData);
  assert.equal(typeof line, "object", "a long line");
  assert.equal(line.length, text.length + sizes.reduce((sum, size) => sum + base64Length(size), 0));
  const firstData = text.indexOf('"data":"') + 8;
  assert.equal(line.head.slice(0, firstData), text.slice(0, firstData));
  assert.match(line.head.slice(firstData), /^A+$/);
  const lastSize = sizes.at(-1);
  const afterLastData = text.slice(text.lastIndexOf('"data":"') + 8);
  assert.ok(line.tail.endsWith(Buffer.alloc(3 + (lastSize % 3)).toString("base64") + afterLastData), line.tail.slice(-300));
}
