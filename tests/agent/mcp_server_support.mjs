// Helpers for the MCP server script's tests: a child process spoken to in raw
// JSON-RPC lines, and throw-away inbox directories.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const SCRIPT =
  process.env.PIXLATCH_MCP_SCRIPT ??
  fileURLToPath(new URL("../../src/agent/mcp-server.mjs", import.meta.url));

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

// The server as a child process. `env` is laid over a copy of this process's
// environment without PIXLATCH_INBOX; `nodeArgs` go before the script.
export class Server {
  constructor(t, { env = {}, nodeArgs = [], cwd } = {}) {
    const base = { ...process.env };
    delete base.PIXLATCH_INBOX;
    this.child = spawn(process.execPath, [...nodeArgs, SCRIPT], {
      env: { ...base, ...env },
      cwd,
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.stderr = "";
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk) => (this.stderr += chunk));
    this.lines = [];
    this.waiters = [];
    let pending = "";
    this.child.stdout.setEncoding("utf8");
    this.child.stdout.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        const waiter = this.waiters.shift();
        if (waiter) waiter(line);
        else this.lines.push(line);
      }
    });
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    t.after(() => this.child.kill());
  }

  // Sends one raw line (a line feed is added).
  sendLine(line) {
    this.child.stdin.write(line + "\n");
  }

  send(message) {
    this.sendLine(JSON.stringify(message));
  }

  // The next reply line as it came, raw.
  nextLine() {
    if (this.lines.length > 0) return Promise.resolve(this.lines.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  async request(message) {
    this.send({ jsonrpc: "2.0", ...message });
    return JSON.parse(await this.nextLine());
  }

  async callTool(args, id = 1) {
    const reply = await this.request({ id, method: "tools/call", params: { name: "get_latest_phone_photo", arguments: args } });
    return reply.result.content;
  }

  // Closes standard input and waits for the process to end.
  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}
