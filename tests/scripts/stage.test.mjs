// scripts/stage.py: the timer and last guard of every stage of make test.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

const stage = path.resolve(
  path.dirname(new URL(import.meta.url).pathname),
  "../../scripts/stage.py",
);

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
}

function run(args, env = {}) {
  // These stages are the test's own: they stay out of the summary of the make test running it.
  const inherited = { ...process.env };
  delete inherited.ZELVORO_STAGE_LOG;
  const result = spawnSync("python3", [stage, ...args], {
    encoding: "utf8",
    timeout: 120000,
    env: { ...inherited, ...env },
  });
  assert.equal(result.error, undefined, String(result.error));
  return result;
}

test("a program that left its parent is collected as soon as it ends, not at the stage's end", () => {
  // kill -0 finds a zombie alive: a test waiting for such a program to end would wait in vain.
  const result = run([
    "collects",
    "--",
    "bash",
    "-c",
    "(sleep 0.2 & echo $! >&3) 3>&1 | { read -r pid; " +
      "for i in $(seq 100); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.1; done; exit 1; }",
  ]);
  assert.equal(result.status, 0, result.stdout + result.stderr);
});

test("a stage past its limit is ended whole and fails with 124", () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-stage-"));
  const pids = path.join(work, "pids");
  const result = run([
    "--limit",
    "1",
    "slow",
    "--",
    "bash",
    "-c",
    `sleep 600 & echo $! > ${pids}; sleep 600`,
  ]);
  assert.equal(result.status, 124);
  assert.match(result.stderr, /slow: still running after 1(\.0)? s: ending it/);
  assert.match(result.stdout, /\[stage\] slow: timed out/);
  assert.equal(alive(Number(fs.readFileSync(pids, "utf8"))), false);
  fs.rmSync(work, { recursive: true, force: true });
});

test("what a stage leaves running is named and ended, and its status and times are kept", () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-stage-"));
  const log = path.join(work, "stages.tsv");
  const pids = path.join(work, "pids");
  const result = run(
    [
      "leaves one",
      "--",
      "bash",
      "-c",
      // Waits until setsid has become sleep, so that the name it is ended by is known.
      `(setsid sleep 600 & p=$!; echo $p > ${pids}; for i in $(seq 200); do ` +
        `[ "$(tr '\\0' ' ' < /proc/$p/cmdline)" = "sleep 600 " ] && break; sleep 0.05; done); exit 3`,
    ],
    { ZELVORO_STAGE_LOG: log },
  );
  assert.equal(result.status, 3);
  const pid = Number(fs.readFileSync(pids, "utf8"));
  assert.match(
    result.stderr,
    new RegExp(
      `leaves one: still running after the stage, ended: ${pid} sleep 600`,
    ),
  );
  assert.equal(alive(pid), false);
  const [name, wall, user, system, outcome] = fs
    .readFileSync(log, "utf8")
    .trim()
    .split("\t");
  assert.equal(name, "leaves one");
  assert.equal(outcome, "failed (3)");
  for (const seconds of [wall, user, system]) assert.ok(Number(seconds) >= 0);
  fs.rmSync(work, { recursive: true, force: true });
});

test("a whole run lists each stage run inside it, also after a failure", () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-stage-"));
  const log = path.join(work, "stages.tsv");
  const result = run([
    "--all",
    log,
    "--",
    "bash",
    "-c",
    `python3 ${stage} first -- true && python3 ${stage} second -- false`,
  ]);
  assert.equal(result.status, 1);
  assert.match(result.stdout, /^first +\d+ +\d+$/m);
  assert.match(result.stdout, /^second +\d+ +\d+ +failed \(1\)$/m);
  assert.match(result.stdout, /^whole run +\d+ +\d+$/m);
  fs.rmSync(work, { recursive: true, force: true });
});
