// The harness itself: a start that fails, a hook that never ends and a test file ended from
// outside all end the run with a failure that names the cause, and leave no process behind.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { waitFor } from "../harness.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const e2eDir = path.resolve(here, "..");

// Alive, and not a zombie waiting for its parent.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return (
      stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z"
    );
  } catch {
    return false;
  }
}

// Processes whose group is the given one.
function groupMembers(group) {
  const members = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || !running(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === group) members.push(Number(entry));
    } catch {}
  }
  return members;
}

// True when nothing accepts connections on the X display's socket any more.
function displayGone(name) {
  return new Promise((resolve) => {
    const socket = net.connect({ path: `\0/tmp/.X11-unix/X${name.slice(1)}` });
    socket.once("connect", () => {
      socket.destroy();
      resolve(false);
    });
    socket.once("error", () => resolve(true));
  });
}

// A test file started from a test runs as a test run of its own, not as a file of this one.
function withoutRunnerContext(env) {
  const { NODE_TEST_CONTEXT, ...rest } = env;
  return rest;
}

// Runs one file of fixtures/ as the end-to-end runs do, in a process group of its own; `whileRunning`
// gets the path of the list of processes the harness started.
async function runFixture(name, { env = {}, whileRunning } = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-harness-"));
  const processLog = path.join(work, "processes.jsonl");
  const child = spawn(
    process.execPath,
    [
      "--import",
      "./bounded/register.mjs",
      "--test",
      "--test-reporter=dot",
      `fixtures/${name}`,
    ],
    {
      cwd: e2eDir,
      detached: true,
      env: {
        ...withoutRunnerContext(process.env),
        ZELVORO_E2E_PROCESS_LOG: processLog,
        // A failing harness keeps its portable folders for their logs: these failures are
        // meant, so their folders go where this test removes everything.
        TMPDIR: work,
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const started = () =>
    fs.existsSync(processLog)
      ? fs
          .readFileSync(processLog, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((line) => JSON.parse(line))
      : [];
  try {
    await whileRunning?.(started);
    // A failure must end the run within minutes; this one has nothing slow to wait for.
    let timer;
    const code = await Promise.race([
      exited,
      new Promise((resolve) => (timer = setTimeout(resolve, 180000, "hung"))),
    ]).finally(() => clearTimeout(timer));
    assert.notEqual(code, "hung", `the fixture did not end:\n${output}`);
    return { code, output, started: started() };
  } finally {
    // Whatever happened, nothing of the fixture outlives this test: its runner, and what its
    // harness started in groups of their own (left behind only if that harness failed).
    for (const pid of [child.pid, ...started().map((p) => p.pid)]) {
      try {
        process.kill(-pid, "SIGKILL");
      } catch {}
    }
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Everything the harness started, and the display it ran, is gone.
async function assertNothingLeft(started) {
  await waitFor(
    () =>
      started.every(
        ({ pid }) => !running(pid) && groupMembers(pid).length === 0,
      ),
    {
      timeout: 10000,
      what: `the end of ${started.map((p) => `${p.program} (${p.pid})`).join(", ")}`,
    },
  );
  for (const { display } of started.filter((p) => p.display))
    assert.ok(await displayGone(display), `display ${display} still answers`);
}

const trayStub = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-trayer-"));
fs.writeFileSync(
  path.join(trayStub, "trayer"),
  "#!/bin/sh\necho 'stand-in tray host: no panel today' >&2\nexit 1\n",
  { mode: 0o755 },
);
const withBrokenTray = { PATH: `${trayStub}:${process.env.PATH}` };
after(() => fs.rmSync(trayStub, { recursive: true, force: true }));

describe("the harness ends what it started, however a file ends", () => {
  const cases = [
    {
      name: "a display whose tray host never comes up fails its suite",
      fixture: "tray-never-up.test.mjs",
      env: withBrokenTray,
      says: /the tray host did not come up on :\d+ in 3 attempts[^]*exited with 1[^]*no panel today/,
      programs: ["Xvfb", "trayer"],
    },
    {
      name: "a hook that never ends fails at the default hook limit",
      fixture: "hook-never-ends.test.mjs",
      env: { ZELVORO_E2E_HOOK_TIMEOUT: "5000" },
      says: /timed out after 5000ms/,
      programs: ["Xvfb", "zelvoro"],
    },
    {
      name: "a test file ended from outside takes its display and program along",
      fixture: "ended-from-outside.test.mjs",
      env: {},
      programs: ["Xvfb", "trayer", "zelvoro"],
      // The runner ends a file that outlasts --test-timeout with SIGTERM.
      whileRunning: async (started) => {
        const app = await waitFor(
          () => started().find((p) => path.basename(p.program) === "zelvoro"),
          { timeout: 120000, what: "the fixture's zelvoro" },
        );
        process.kill(app.owner, "SIGTERM");
      },
    },
  ];
  for (const { name, fixture, env, says, programs, whileRunning } of cases) {
    test(name, async () => {
      const { code, output, started } = await runFixture(fixture, {
        env,
        whileRunning,
      });
      assert.notEqual(code, 0, output);
      if (says) assert.match(output, says);
      for (const program of programs)
        assert.ok(
          started.some((p) => path.basename(p.program) === program),
          `the fixture did not start ${program}:\n${output}`,
        );
      await assertNothingLeft(started);
    });
  }
});
