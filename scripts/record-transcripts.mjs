// Records what our built llama-server writes in the situations Zelvoro must recognise, as test
// data for the readiness, back-end and failure tests:
//
//   node scripts/record-transcripts.mjs [LLAMA_DIR] [OUT_DIR]
//
// LLAMA_DIR defaults to dist/llama, OUT_DIR to tests/data/llama-server-output. Every case starts
// the server with Zelvoro's arguments at default verbosity on loopback and keeps its standard
// error (standard output stays empty); model paths are rewritten to /home/user/zelvoro/models/
// so that the files do not depend on where they were recorded.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { freePort } from "../tests/e2e/free-port.mjs";

const repo = path.resolve(
  path.dirname(new URL(import.meta.url).pathname),
  "..",
);
const llamaDir = path.resolve(process.argv[2] ?? path.join(repo, "dist/llama"));
const outDir = path.resolve(
  process.argv[3] ?? path.join(repo, "tests/data/llama-server-output"),
);
const server = path.join(llamaDir, "llama-server");
const tinyModel = path.join(
  repo,
  "dist-template/models/tiny-random-llama.gguf",
);
const prefix = "built";

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-record-"));
const models = path.join(scratch, "models");
fs.mkdirSync(models);
fs.copyFileSync(tinyModel, path.join(models, "tiny.gguf"));
fs.writeFileSync(
  path.join(models, "not-a-model.gguf"),
  "this is not a model\n".repeat(8),
);

function zelvoroArgs({ model, port, extra = [] }) {
  return [
    "-m",
    model,
    "--host",
    "127.0.0.1",
    "--port",
    String(port),
    "-c",
    "256",
    "-b",
    "32",
    "--temp",
    "0.1",
    "--top-p",
    "0.7",
    "--repeat-penalty",
    "1.05",
    "--threads",
    "2",
    ...extra,
  ];
}

// Runs one case: `drive` gets the child and a way to wait for a line, and ends it when it has
// seen what the case is about (or lets it exit by itself).
async function record(name, { args, env = {}, drive }) {
  const child = spawn(server, args, {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  let stdout = "";
  const waiters = [];
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
    for (const waiter of [...waiters]) {
      if (stderr.includes(waiter.text)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve();
      }
    }
  });
  child.stdout.on("data", (chunk) => (stdout += chunk));
  const exited = new Promise((resolve) =>
    child.once("exit", (code, signal) => resolve({ code, signal })),
  );
  const waitForLine = (text, timeout = 60000) =>
    stderr.includes(text)
      ? Promise.resolve()
      : new Promise((resolve, reject) => {
          waiters.push({ text, resolve });
          setTimeout(
            () => reject(new Error(`${name}: no "${text}" in\n${stderr}`)),
            timeout,
          );
        });
  const started = Date.now();
  if (drive) await drive({ child, waitForLine });
  const { code, signal } = await exited;
  const text = stderr
    .split(scratch + "/models/")
    .join("/home/user/zelvoro/models/");
  fs.writeFileSync(path.join(outDir, `${prefix}-${name}.stderr`), text);
  if (stdout.trim())
    fs.writeFileSync(path.join(outDir, `${prefix}-${name}.stdout`), stdout);
  const ending = signal ? `signal ${signal}` : `exit ${code}`;
  console.log(
    `${name}: ${ending} after ${Date.now() - started} ms, ${text.split("\n").length - 1} lines`,
  );
  return { code, signal };
}

async function chat(port) {
  const answer = await fetch(`http://127.0.0.1:${port}/v1/chat/completions`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      messages: [{ role: "user", content: "Hello" }],
      max_tokens: 8,
    }),
  });
  await answer.text();
}

async function untilReadyThenStop({ child, waitForLine }, requests = 0) {
  await waitForLine("listening on");
  for (let i = 0; i < requests; i++) await chat(child.port);
  child.kill("SIGTERM");
}

fs.mkdirSync(outDir, { recursive: true });
const tiny = path.join(models, "tiny.gguf");

{
  const port = await freePort();
  await record("cpu-start-request-sigterm", {
    args: zelvoroArgs({ model: tiny, port }),
    drive: async (run) => {
      run.child.port = port;
      await untilReadyThenStop(run, 1);
    },
  });
}
{
  // The Vulkan back end compiled in, the loader pointed at no driver.
  const port = await freePort();
  await record("vulkan-no-device", {
    args: zelvoroArgs({ model: tiny, port, extra: ["-ngl", "99"] }),
    env: { VK_ICD_FILENAMES: "/nonexistent", VK_DRIVER_FILES: "/nonexistent" },
    drive: async (run) => {
      run.child.port = port;
      await untilReadyThenStop(run, 1);
    },
  });
}
{
  // Mesa's software device, which ggml skips unless asked for it by number.
  const port = await freePort();
  await record("vulkan-software-device", {
    args: zelvoroArgs({ model: tiny, port, extra: ["-ngl", "99"] }),
    env: { GGML_VK_VISIBLE_DEVICES: "0" },
    drive: async (run) => {
      run.child.port = port;
      await untilReadyThenStop(run, 1);
    },
  });
}
{
  const holder = net.createServer();
  const port = await new Promise((resolve) =>
    holder.listen(0, "127.0.0.1", () => resolve(holder.address().port)),
  );
  await record("port-taken", { args: zelvoroArgs({ model: tiny, port }) });
  holder.close();
}
await record("missing-model", {
  args: zelvoroArgs({
    model: path.join(models, "missing.gguf"),
    port: await freePort(),
  }),
});
await record("not-a-model", {
  args: zelvoroArgs({
    model: path.join(models, "not-a-model.gguf"),
    port: await freePort(),
  }),
});
await record("unknown-flag", {
  args: zelvoroArgs({
    model: tiny,
    port: await freePort(),
    extra: ["--no-such-flag"],
  }),
});
{
  // A context far beyond memory: the KV cache cannot be allocated.
  const args = zelvoroArgs({ model: tiny, port: await freePort() });
  args[args.indexOf("-c") + 1] = "1000000000";
  await record("context-too-large", { args });
}

fs.rmSync(scratch, { recursive: true, force: true });
