// Starts the real Zelvoro executable in a throw-away portable folder under Xvfb, connects to
// its page over the DevTools protocol and always ends what it started.
//
// What the harness starts is ended however a start, a test or the test file ends: a start that
// fails half-way stops what it had started before throwing; whatever is still running when the
// file's tests are over is stopped by a hook of the harness's own; a test file that is ended
// from outside (the runner's time limit, Ctrl-C) ends it on its way out. Suites still stop what
// they start in their `after` hooks, so that one suite's display is gone before the next starts.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import puppeteer from "puppeteer-core";
import { freePort } from "./free-port.mjs";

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
// What the started programs wrote (Xvfb, the tray host): read it when a start fails.
export const logDir = path.join(outDir, "logs");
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

export { freePort };

// True when nothing listens on the loopback port any more.
export function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
  });
}

// Polls `condition` until it gives a true value. A condition that itself never answers (a page
// that no longer runs its scripts) still ends the wait at the deadline.
export async function waitFor(
  condition,
  { timeout = 20000, interval = 50, what = "condition" } = {},
) {
  const deadline = Date.now() + timeout;
  const expired = Symbol("expired");
  for (;;) {
    let timer;
    const call = Promise.resolve().then(condition);
    const value = await Promise.race([
      call,
      new Promise((resolve) => {
        timer = setTimeout(
          resolve,
          Math.max(0, deadline - Date.now()),
          expired,
        );
      }),
    ]).finally(() => clearTimeout(timer));
    if (value === expired) {
      call.catch(() => {});
      throw new Error(`timed out waiting for ${what}`);
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// Everything the harness starts: each program runs in a process group of its own (so that what
// it starts in turn is ended with it) and is noted here until it has exited.
const running = new Set();
// Displays and Zelvoros not yet stopped, in the order they were started.
const owners = new Set();
// Portable folders a Zelvoro ran from: a server started from one may have left the group.
const launchedDirs = new Set();
let harnessClosed = false;
let startCount = 0;

// A line for every program started, for a check from outside that none is left behind.
function noteProcess(record) {
  const file = process.env.ZELVORO_E2E_PROCESS_LOG;
  if (file)
    fs.appendFileSync(
      file,
      JSON.stringify({ ...record, owner: process.pid }) + "\n",
    );
}

function startProcess(program, args, options) {
  if (harnessClosed)
    throw new Error(
      `the test file's tests are over: not starting ${program} any more`,
    );
  const child = spawn(program, args, { ...options, detached: true });
  running.add(child);
  const forget = () => running.delete(child);
  child.once("exit", forget);
  child.once("error", (error) => {
    child.startError = error;
    forget();
  });
  if (child.pid !== undefined) noteProcess({ pid: child.pid, program });
  return child;
}

function killGroup(child, signal) {
  if (child.pid === undefined) return;
  try {
    process.kill(-child.pid, signal);
  } catch {}
}

function hasExited(child) {
  return (
    child.pid === undefined ||
    child.exitCode !== null ||
    child.signalCode !== null
  );
}

// How a program ended, for a message.
function howItEnded(child) {
  if (child.startError)
    return `could not be started (${child.startError.message})`;
  return `exited with ${child.exitCode ?? child.signalCode}`;
}

function exitOf(child) {
  if (hasExited(child)) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", resolve);
    child.once("error", resolve);
  });
}

// Ends a program and everything in its group, and waits until it is gone: the next suite
// starts with nothing of this one left.
async function endProcess(child) {
  killGroup(child, "SIGKILL");
  const gone = await Promise.race([
    exitOf(child).then(() => true),
    // A timer that does not hold the file open once the program is gone.
    sleep(10000, false, { ref: false }),
  ]);
  if (!gone)
    throw new Error(
      `${child.spawnfile} (${child.pid}) did not end after SIGKILL`,
    );
}

// The last resort, synchronous so that it also works on the way out of the process.
function killEverything() {
  for (const child of running) killGroup(child, "SIGKILL");
  for (const dir of launchedDirs)
    for (const pid of processesRunningFrom(dir)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
}

// Stops what is still running, newest first; called once the file's tests are over.
export async function stopEverything() {
  const left = [...owners].reverse();
  for (const owner of left) {
    console.log(`# the harness stops what the suite left running: ${owner}`);
    try {
      await owner.stopAll();
    } catch (error) {
      console.log(`# ${error.message}`);
    }
  }
  killEverything();
  await Promise.all([...running].map(exitOf));
}

// Portable folders are a few hundred MB each with the real server in them: a passing file
// removes its own; a failing one keeps them for their logs (ZELVORO_E2E_KEEP keeps them always).
const madeFolders = new Set();
process.on("exit", (code) => {
  killEverything();
  if (code !== 0 || process.env.ZELVORO_E2E_KEEP) return;
  for (const dir of madeFolders) {
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 3 });
    } catch (error) {
      console.log(`# could not remove ${dir}: ${error.message}`);
    }
  }
});
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  const onSignal = () => {
    killEverything();
    process.removeListener(signal, onSignal);
    // Die of the same signal, unless someone else (the test runner) handles it.
    if (process.listenerCount(signal) === 0) process.kill(process.pid, signal);
  };
  process.on(signal, onSignal);
}

// In a test file, the harness adds a hook of its own after all of the file's tests: whatever a
// suite left running (a hook that timed out half-way through a start, an after hook that threw)
// is stopped there, so the file ends instead of waiting on a child that never exits.
const inTestFile =
  process.env.NODE_TEST_CONTEXT !== undefined ||
  /\.test\.[cm]?js$/.test(process.argv[1] ?? "");
if (inTestFile) {
  const { after } = await import("node:test");
  after(
    async () => {
      harnessClosed = true;
      await stopEverything();
    },
    { timeout: 60000 },
  );
}

function tail(file, lines = 20) {
  try {
    return fs
      .readFileSync(file, "utf8")
      .trimEnd()
      .split("\n")
      .slice(-lines)
      .join("\n");
  } catch {
    return "";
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
    owners.add(display);
    try {
      await display.#startServer();
      if (tray) await display.startTray();
      return display;
    } catch (error) {
      await display.stop().catch(() => {});
      throw error;
    }
  }

  constructor() {
    this.processes = [];
    this.name = null;
    this.logBase = `${path.basename(process.argv[1] ?? "e2e", ".mjs")}-${process.pid}-${++startCount}`;
  }

  toString() {
    return `display ${this.name ?? "(starting)"}`;
  }

  // A program on this display, its output kept in the log folder.
  #startLogged(program, args, name, { displayfd = false } = {}) {
    fs.mkdirSync(logDir, { recursive: true });
    const log = path.join(logDir, `${this.logBase}-${name}.log`);
    const fd = fs.openSync(log, "w");
    try {
      const child = startProcess(program, args, {
        env: this.name ? { ...process.env, DISPLAY: this.name } : process.env,
        stdio: displayfd ? ["ignore", fd, fd, "pipe"] : ["ignore", fd, fd],
      });
      child.log = log;
      this.processes.push(child);
      return child;
    } finally {
      fs.closeSync(fd);
    }
  }

  async #startServer() {
    // -noreset: an X server resets when its last client leaves, and a client that connects
    // during the reset is dropped (Xlib then fails to open the display, silently). The probes
    // of this harness are short-lived clients, so without it a program started beside them (the
    // tray host above all) could fail to connect now and then.
    const xvfb = this.#startLogged(
      "Xvfb",
      [
        "-displayfd",
        "3",
        "-screen",
        "0",
        "1280x800x24",
        "-nolisten",
        "tcp",
        "-noreset",
      ],
      "xvfb",
      { displayfd: true },
    );
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => (text += chunk));
    const number = await waitFor(
      () => {
        if (hasExited(xvfb))
          throw new Error(
            `Xvfb ${howItEnded(xvfb)} before it had a display:\n${tail(xvfb.log)}`,
          );
        return text.includes("\n") && text.trim();
      },
      { what: "Xvfb to report its display number" },
    );
    xvfb.stdio[3].destroy();
    this.name = `:${number}`;
    noteProcess({ pid: xvfb.pid, program: "Xvfb", display: this.name });
  }

  // The tray host is up once its panel window is mapped. It gets a few attempts, each failed
  // one reported with what the host wrote: a host that cannot start at all fails the start with
  // its own words.
  async startTray({ attempts = 3 } = {}) {
    for (let attempt = 1; ; attempt++) {
      const trayer = this.#startLogged(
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
        `trayer-${attempt}`,
      );
      const outcome = await waitFor(
        () => {
          if (hasExited(trayer)) return "exited";
          try {
            return (
              this.xdotool(
                "search",
                "--onlyvisible",
                "--name",
                "^panel$",
              ).trim() && "mapped"
            );
          } catch {
            return null; // xdotool exits 1 while nothing matches
          }
        },
        { what: `the tray host's panel on ${this.name}` },
      ).catch((error) => {
        throw new Error(
          `${error.message} (trayer is still running; it wrote:\n${tail(trayer.log)})`,
        );
      });
      if (outcome === "mapped") return;
      const cause = `the tray host (trayer) ${howItEnded(trayer)} before its panel was mapped; it wrote:\n${tail(trayer.log) || "(nothing)"}`;
      if (attempt >= attempts)
        throw new Error(
          `the tray host did not come up on ${this.name} in ${attempts} attempts; the last: ${cause}`,
        );
      console.log(
        `# attempt ${attempt}: ${cause}\n# starting the tray host again`,
      );
    }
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

  // Ends the display's programs and waits until they are gone.
  async stop() {
    owners.delete(this);
    await Promise.all(this.processes.map(endProcess));
  }

  stopAll() {
    return this.stop();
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
    // The suites' API ports (18188–18195) lie below the systems' ranges of connections' local
    // ports, so that no loopback connection of the window or a stand-in can hold one by chance.
    api_port: 18188,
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
  madeFolders.add(dir);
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
    // Its own process group (as everything the harness starts), so servers it starts are ended
    // with it.
    app.process = startProcess(program, args, {
      cwd: dir,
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
    owners.add(app);
    launchedDirs.add(dir);
    app.exited = new Promise((resolve) => {
      app.process.once("exit", (code, signal) => resolve({ code, signal }));
      app.process.once("error", (error) =>
        resolve({ code: null, signal: null, error }),
      );
    });
    app.process.stderr.on("data", (chunk) => (app.stderrText += chunk));
    app.process.stdout.on("data", (chunk) => (app.stderrText += chunk));
    if (connect) {
      try {
        await app.connect();
      } catch (error) {
        await app.close().catch(() => {});
        throw error;
      }
    }
    return app;
  }

  toString() {
    return `zelvoro in ${this.dir}`;
  }

  stopAll() {
    return this.close();
  }

  async connect() {
    this.browser = await waitFor(
      async () => {
        if (hasExited(this.process))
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
    owners.delete(this);
    try {
      await this.browser?.disconnect();
    } catch {}
    const child = this.process;
    if (!hasExited(child)) {
      killGroup(child, "SIGTERM");
      const ended = await Promise.race([
        this.exited.then(() => true),
        sleep(3000, false, { ref: false }),
      ]);
      if (!ended) await endProcess(child);
    }
    killGroup(child, "SIGKILL"); // helpers it left behind in its group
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

// Whether a process has ended: gone, or a zombie waiting for its parent. An exiting process
// loses its /proc/<pid>/exe (what processesRunningFrom reads) before it closes its files, so a
// process no longer listed may still hold its listening port for a moment; this tells.
export function processEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] === "Z";
  } catch {
    return true;
  }
}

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
    [
      "--tiny",
      tinyModelPath,
      "--big-mib",
      String(bigMiB),
      "--port-file",
      portFile,
    ],
    { stdio: ["pipe", "ignore", "inherit"] },
  );
  const exited = new Promise((resolve) => hub.once("exit", resolve));
  const line = await waitFor(
    () => {
      if (hub.exitCode !== null)
        throw new Error("the stand-in hub ended at once");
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
      if (!answer.ok)
        throw new Error(`stand-in hub: ${command}: ${answer.status}`);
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
