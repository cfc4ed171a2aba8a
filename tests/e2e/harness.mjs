// Starts the real Zelvoro executable in a throw-away portable folder under Xvfb, connects to
// its page over the DevTools protocol and always ends what it started.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import puppeteer from "puppeteer-core";

const here = path.dirname(new URL(import.meta.url).pathname);
export const repoRoot = path.resolve(here, "../..");
export const distDir = process.env.ZELVORO_DIST ?? path.join(repoRoot, "dist");
export const fixturePath =
  process.env.ZELVORO_FIXTURE ??
  path.join(repoRoot, "build/release/tests/fixture/fake_llama_server");
export const outDir = path.join(here, "out");
// The stand-in model hub (tests/fixture/stand_in_hub.cpp) that HF_ENDPOINT points Zelvoro at.
export const standInHubPath =
  process.env.ZELVORO_STAND_IN_HUB ??
  path.join(path.dirname(fixturePath), "stand_in_hub");
// The real llama-server with its libraries: the one `make dist` put into the portable folder,
// unless ZELVORO_LLAMA_DIR names another folder that holds one.
export const realServerDir =
  process.env.ZELVORO_LLAMA_DIR ?? path.join(distDir, "llama");
export const tinyModelPath = path.join(
  repoRoot,
  "dist-template/models/tiny-random-llama.gguf",
);
export const exeName = process.platform === "win32" ? "zelvoro.exe" : "zelvoro";
export const serverName =
  process.platform === "win32" ? "llama-server.exe" : "llama-server";

// The version in CMakeLists.txt; a development build adds the git description to it.
export function projectVersion() {
  const text = fs.readFileSync(path.join(repoRoot, "CMakeLists.txt"), "utf8");
  return /project\(zelvoro VERSION ([0-9.]+)/.exec(text)[1];
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// True when nothing listens on the loopback port any more.
export function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
  });
}

export async function waitFor(
  condition,
  { timeout = 20000, interval = 50, what = "condition" } = {},
) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// A stand-in for the desktop's URL opener (`xdg-open` on the PATH) that notes every URL it is
// asked to open, a line each. It runs as a process of its own and may write its note a moment
// after the call that asked it: `waitForNotes(n)` waits for n whole lines and gives them.
export function openerStub() {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-opener-"));
  const log = path.join(bin, "opened.txt");
  fs.writeFileSync(
    path.join(bin, "xdg-open"),
    `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`,
    { mode: 0o755 },
  );
  const notes = () =>
    fs.existsSync(log)
      ? fs.readFileSync(log, "utf8").split("\n").slice(0, -1)
      : [];
  return {
    bin,
    waitForNotes: (count, what = "the opener to be asked") =>
      waitFor(() => notes().length >= count && notes(), { what }),
    remove: () => fs.rmSync(bin, { recursive: true, force: true }),
  };
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// One X server for a whole test file; the tray host is optional.
export class Display {
  static async start({ tray = false } = {}) {
    const display = new Display();
    const xvfb = spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
      {
        stdio: ["ignore", "ignore", "pipe", "pipe"],
      },
    );
    display.processes = [xvfb];
    const number = await new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
      xvfb.once("exit", (code) =>
        reject(new Error(`Xvfb exited with ${code}`)),
      );
    });
    display.name = `:${number}`;
    if (tray) await display.startTray();
    return display;
  }

  async startTray() {
    const trayer = spawn(
      "trayer",
      [
        "--edge",
        "top",
        "--align",
        "right",
        "--widthtype",
        "pixel",
        "--width",
        "120",
        "--height",
        "32",
      ],
      {
        env: { ...process.env, DISPLAY: this.name },
        stdio: "ignore",
      },
    );
    this.processes.push(trayer);
    // The tray is ready once its panel window is mapped.
    await waitFor(
      () => {
        try {
          return this.xdotool(
            "search",
            "--onlyvisible",
            "--name",
            "^panel$",
          ).trim();
        } catch {
          return null;
        }
      },
      { what: "the tray host" },
    );
  }

  env() {
    return { DISPLAY: this.name };
  }

  // A picture of the whole screen (the window and any dialogs over it).
  screenshot(name) {
    fs.mkdirSync(outDir, { recursive: true });
    const file = path.join(outDir, `${name}.png`);
    execFileSync("import", ["-window", "root", file], {
      env: { ...process.env, DISPLAY: this.name },
    });
    return file;
  }

  xdotool(...args) {
    return this.run("xdotool", ...args);
  }

  run(program, ...args) {
    return execFileSync(program, args, {
      env: { ...process.env, DISPLAY: this.name },
    }).toString();
  }

  async stop() {
    for (const child of this.processes.reverse()) child.kill("SIGKILL");
  }
}

// A configuration for starting the stand-in server quickly on the CPU back end.
export function cpuConfig(overrides = {}) {
  return {
    model_path: "",
    llama_path: "",
    host: "127.0.0.1",
    context_size: 256,
    batch_size: 32,
    gpu_layers: 99,
    temperature: 0.1,
    top_p: 0.7,
    repeat_penalty: 1.05,
    api_port: 58188,
    cpu_threads: 2,
    backend: "cpu",
    ...overrides,
  };
}

// A portable folder laid out as a user gets it: the executable with llama/, models/ and webui/.
export function makePortableFolder({
  config,
  server = "fixture",
  models = ["demo.gguf"],
  webui = null,
} = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-e2e-"));
  fs.copyFileSync(path.join(distDir, exeName), path.join(dir, exeName));
  fs.chmodSync(path.join(dir, exeName), 0o755);
  fs.mkdirSync(path.join(dir, "llama"));
  fs.mkdirSync(path.join(dir, "models"));
  if (server === "fixture") {
    fs.copyFileSync(fixturePath, path.join(dir, "llama", serverName));
    fs.chmodSync(path.join(dir, "llama", serverName), 0o755);
  } else if (server === "real") {
    if (!fs.existsSync(path.join(realServerDir, serverName)))
      throw new Error(
        `no real ${serverName} in ${realServerDir}: run make dist, or set ZELVORO_LLAMA_DIR`,
      );
    fs.cpSync(realServerDir, path.join(dir, "llama"), { recursive: true });
  }
  // A name alone stands for a stand-in file; { name, from } copies a real file, { name, bytes }
  // writes the given bytes.
  for (const model of models) {
    const target = path.join(dir, "models", model.name ?? model);
    if (model.from) fs.copyFileSync(model.from, target);
    else fs.writeFileSync(target, model.bytes ?? "GGUF");
  }
  if (webui) {
    for (const [name, content] of Object.entries(webui)) {
      const file = path.join(dir, "webui", name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
    }
  }
  if (config !== undefined) {
    fs.writeFileSync(
      path.join(dir, "config.json"),
      typeof config === "string" ? config : JSON.stringify(config, null, 2),
    );
  }
  return dir;
}

export class Zelvoro {
  // Starts the executable in `dir` on `display` and connects to its page.
  // `command(debugPort)` gives another way to start it (an installed copy as another user); it
  // must pass the DevTools address on.
  static async launch({ dir, display, env = {}, connect = true, command }) {
    const app = new Zelvoro();
    app.dir = dir;
    app.display = display;
    app.stderrText = "";
    app.debugPort = await freePort();
    const [program, ...args] = command
      ? command(app.debugPort)
      : [path.join(dir, exeName)];
    app.process = spawn(program, args, {
      cwd: dir,
      detached: true, // its own process group, so servers it starts are ended with it
      env: {
        ...process.env,
        ...display.env(),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${app.debugPort}`,
        QTWEBENGINE_DISABLE_SANDBOX: "1",
        QT_QPA_PLATFORM: "xcb",
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    app.exited = new Promise((resolve) =>
      app.process.once("exit", (code, signal) => resolve({ code, signal })),
    );
    app.process.stderr.on("data", (chunk) => (app.stderrText += chunk));
    app.process.stdout.on("data", (chunk) => (app.stderrText += chunk));
    if (connect) await app.connect();
    return app;
  }

  async connect() {
    this.browser = await waitFor(
      async () => {
        if (this.process.exitCode !== null)
          throw new Error(`zelvoro exited early:\n${this.stderrText}`);
        try {
          return await puppeteer.connect({
            browserURL: `http://127.0.0.1:${this.debugPort}`,
            defaultViewport: null,
          });
        } catch {
          return null;
        }
      },
      { what: "the DevTools endpoint", interval: 200 },
    );
    this.page = await waitFor(
      async () =>
        (await this.browser.pages()).find((page) =>
          page.url().startsWith("zelvoro://app/"),
        ),
      { what: "the app page" },
    );
    await this.page.waitForFunction(() => window.zelvoro !== undefined, {
      timeout: 20000,
    });
  }

  stderr() {
    return this.stderrText;
  }

  // Runs a command the way the page does; resolves to { ok, value } or { ok: false, error }.
  async invoke(command, args) {
    return this.page.evaluate(
      async (command, args) => {
        try {
          return {
            ok: true,
            value: await window.zelvoro.invoke(command, args),
          };
        } catch (error) {
          return { ok: false, error: String(error) };
        }
      },
      command,
      args,
    );
  }

  // Records the page-side events from now on in window.__events.
  async recordEvents(names) {
    await this.page.evaluate(async (names) => {
      window.__events = [];
      for (const name of names) {
        await window.zelvoro.listen(name, (payload) =>
          window.__events.push({ name, payload }),
        );
      }
    }, names);
  }

  async events() {
    return this.page.evaluate(() => window.__events);
  }

  async waitForEvent(name, payload, timeout = 20000) {
    await this.page.waitForFunction(
      (name, payload) =>
        (window.__events ?? []).some(
          (e) =>
            e.name === name &&
            JSON.stringify(e.payload) === JSON.stringify(payload),
        ),
      { timeout, polling: 50 },
      name,
      payload,
    );
  }

  async screenshot(name) {
    fs.mkdirSync(outDir, { recursive: true });
    const file = path.join(outDir, `${name}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }

  configPath() {
    return path.join(this.dir, "config.json");
  }

  // Ends Zelvoro and everything in its process group, however it is doing.
  async close() {
    try {
      await this.browser?.disconnect();
    } catch {}
    const pid = this.process.pid;
    if (this.process.exitCode === null && this.process.signalCode === null) {
      try {
        process.kill(-pid, "SIGTERM");
      } catch {}
      const ended = await Promise.race([
        this.exited.then(() => true),
        sleep(3000).then(() => false),
      ]);
      if (!ended) {
        try {
          process.kill(-pid, "SIGKILL");
        } catch {}
        await this.exited;
      }
    }
    try {
      process.kill(-pid, "SIGKILL"); // helpers it left behind in its group
    } catch {}
    for (const leftover of processesRunningFrom(this.dir)) {
      try {
        process.kill(leftover, "SIGKILL");
      } catch {}
    }
  }
}

// Processes whose executable lies in `dir` (a server started from the portable folder).
export function processesRunningFrom(dir) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`).startsWith(dir + path.sep))
        found.push(Number(entry));
    } catch {}
  }
  return found;
}

export { processAlive };

// Starts the stand-in model hub on loopback and gives its address, a way to switch its faults
// (`control("faults?file=…&stall_at=…")`, `control("release")`) and its stop. It ends with the
// process that started it, as its input closes.
export async function startStandInHub({ bigMiB = 64 } = {}) {
  const portFile = path.join(
    fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-hub-")),
    "ports",
  );
  const hub = spawn(
    standInHubPath,
    ["--tiny", tinyModelPath, "--big-mib", String(bigMiB), "--port-file", portFile],
    { stdio: ["pipe", "ignore", "inherit"] },
  );
  const exited = new Promise((resolve) => hub.once("exit", resolve));
  const line = await waitFor(
    () => {
      if (hub.exitCode !== null) throw new Error("the stand-in hub ended at once");
      return fs.existsSync(portFile) && fs.readFileSync(portFile, "utf8");
    },
    { what: "the stand-in hub's ports", timeout: 60000 },
  );
  const [, hubPort] = /hub (\d+)/.exec(line);
  const endpoint = `http://127.0.0.1:${hubPort}`;
  return {
    endpoint,
    async control(command) {
      const answer = await fetch(`${endpoint}/_stand_in/${command}`, {
        method: command === "sent" || command === "stalls" ? "GET" : "POST",
      });
      if (!answer.ok) throw new Error(`stand-in hub: ${command}: ${answer.status}`);
      return answer.text();
    },
    async stop() {
      hub.stdin.end();
      const ended = await Promise.race([exited.then(() => true), sleep(3000)]);
      if (!ended) hub.kill("SIGKILL");
      await exited;
      fs.rmSync(path.dirname(portFile), { recursive: true, force: true });
    },
  };
}
