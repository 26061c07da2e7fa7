// Test harness for the browser tests: a fresh server instance with a small published corpus,
// served on a free loopback port, and Debian's headless Chromium driven by playwright-core.
import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CRV_CHROMIUM || "/usr/bin/chromium";

function sha256(data) {
  return createHash("sha256").update(data).digest("hex");
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Beijing time in RFC 3339 for a fixed instant, as the store writes it.
function beijing(date) {
  const shifted = new Date(date.getTime() + 8 * 3600 * 1000);
  return shifted.toISOString().replace(/\.\d+Z$/, "+08:00");
}

// Writes one publication straight into the data directory: the paper under crv/ and a receipt
// in receipts/ linked the way the store leaves it (indented JSON, no final newline).
export function publish(dataDir, prefix, html, publishedAt) {
  const bytes = Buffer.from(html, "utf8");
  const hash = sha256(bytes);
  const name = `${prefix}-${hash.slice(0, 6)}.html`;
  fs.writeFileSync(path.join(dataDir, "crv", name), bytes, { mode: 0o644 });
  const receipt = { version: 3, paper: name, published_at: beijing(publishedAt), files: { [name]: hash } };
  fs.writeFileSync(path.join(dataDir, "receipts", `${prefix}.json`), JSON.stringify(receipt, null, 2), {
    mode: 0o644,
  });
  return { name, hash };
}

// Waits until the server answers on its port; a fresh server binds right after its start line.
async function waitUntilServing(base, child, deadlineMs) {
  const deadline = Date.now() + deadlineMs;
  let exited = null;
  child.once("exit", (code) => {
    exited = code;
  });
  for (;;) {
    if (exited !== null) throw new Error(`crv-server exited with status ${exited}`);
    try {
      const response = await fetch(`${base}/login`);
      await response.arrayBuffer();
      return;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`crv-server did not start: ${error.message}`);
      // The start line comes just before the bind, so a refused connection is retried briefly.
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

// `settings` are further server.json members, e.g. { reader_extras: true }.
export async function startServer(fill, settings = {}) {
  const binary = process.env.CRV_SERVER_BIN;
  if (!binary) throw new Error("CRV_SERVER_BIN must name the built crv-server");
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "crv-browser-"));
  const instance = path.join(root, "instance");
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  execFileSync(binary, ["--init", instance, "--origin", origin], { stdio: "pipe" });
  const configPath = path.join(instance, "server.json");
  const config = JSON.parse(fs.readFileSync(configPath, "utf8"));
  config.listen = `127.0.0.1:${port}`;
  Object.assign(config, settings);
  // Lets the assets be edited and retried without rebuilding the server.
  if (process.env.CRV_ASSETS_DIR) config.assets_dir = process.env.CRV_ASSETS_DIR;
  fs.writeFileSync(configPath, JSON.stringify(config, null, 2));
  const token = JSON.parse(fs.readFileSync(path.join(instance, "client.json"), "utf8")).token;
  const corpus = fill(config.data_dir);
  const child = spawn(binary, ["--config", configPath], { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  try {
    await waitUntilServing(origin, child, 30000);
  } catch (error) {
    child.kill("SIGKILL");
    throw new Error(`${error.message}\n${stderr}`);
  }
  return {
    origin,
    token,
    corpus,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A browser context that is logged in through the session cookie the login form would set.
export async function loggedInContext(browser, server, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  await context.addCookies([{ name: "crv_session", value: server.token, url: server.origin }]);
  return context;
}
