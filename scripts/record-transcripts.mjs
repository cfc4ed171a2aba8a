// Records what our built llama-server writes in the situations Zelvoro must recognise, as test
// data for the readiness, back-end and failure tests:
//
//   node scripts/record-transcripts.mjs [LLAMA_DIR] [OUT_DIR] [--router-only]
//
// LLAMA_DIR defaults to dist/llama, OUT_DIR to tests/data/llama-server-output. Every case starts
// the server with Zelvoro's arguments at default verbosity on loopback and keeps its standard
// error (standard output stays empty for one model); model paths are rewritten to
// /home/user/zelvoro/models/ so that the files do not depend on where they were recorded.
//
// The router cases (library mode) keep the router's standard error (its own lines), its
// standard output (its model servers' lines, "[PORT] " before each), the event stream of
// GET /models/sse as it arrived (router-*.sse) and the answers of GET /models
// (router-*.models.json, one answer per line). Ports are rewritten: the router's to 58188, each
// model server's to 41001, 41002, ... in the order they appear.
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
const positional = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const routerOnly = process.argv.includes("--router-only");
const llamaDir = path.resolve(positional[0] ?? path.join(repo, "dist/llama"));
const outDir = path.resolve(
  positional[1] ?? path.join(repo, "tests/data/llama-server-output"),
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
// A model whose header reads well but names an architecture no server knows: the library lists
// it as usable, and its server fails when it loads.
fs.writeFileSync(
  path.join(models, "unknown-arch.gguf"),
  withArchitecture(fs.readFileSync(tinyModel), "llamb"),
);

// The model's bytes with general.architecture's value replaced by a name of the same length.
function withArchitecture(bytes, name) {
  const key = Buffer.from("general.architecture");
  const at = bytes.indexOf(key);
  if (at < 0) throw new Error("no general.architecture in the model");
  // key, then the value type (u32, 8 = string), the length (u64) and the text
  const lengthAt = at + key.length + 4;
  const length = Number(bytes.readBigUInt64LE(lengthAt));
  if (length !== name.length)
    throw new Error(`architecture name must be ${length} bytes`);
  const copy = Buffer.from(bytes);
  copy.write(name, lengthAt + 8, "utf8");
  return copy;
}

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
if (routerOnly) {
  await recordRouterCases();
  fs.rmSync(scratch, { recursive: true, force: true });
  process.exit(0);
}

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

await recordRouterCases();
fs.rmSync(scratch, { recursive: true, force: true });

// --- library mode: the server as a router over a preset file, as Zelvoro writes it

function presetFile(name, entries) {
  const file = path.join(scratch, `${name}.ini`);
  let text =
    "version = 1\n\n[*]\nctx-size = 256\nbatch-size = 32\ntemp = 0.1\ntop-p = 0.7\n" +
    "repeat-penalty = 1.05\nthreads = 2\ndevice = none\n";
  for (const [model, file] of entries)
    text += `\n[${model}]\nmodel = ${file}\n`;
  fs.writeFileSync(file, text);
  return file;
}

async function routerGet(port, route) {
  const answer = await fetch(`http://127.0.0.1:${port}${route}`);
  return answer.text();
}

async function routerPost(port, route, body) {
  const answer = await fetch(`http://127.0.0.1:${port}${route}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return { status: answer.status, text: await answer.text() };
}

// Runs one router case: `drive` gets helpers to wait for a model's state from the event stream
// and to take the model list; the router is ended with SIGTERM when `drive` is done.
async function recordRouter(name, { preset, drive }) {
  const port = await freePort();
  const child = spawn(
    server,
    [
      "--models-preset",
      preset,
      "--models-max",
      "4",
      "--host",
      "127.0.0.1",
      "--port",
      String(port),
    ],
    { env: { ...process.env }, stdio: ["ignore", "pipe", "pipe"] },
  );
  let stderr = "";
  let stdout = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.stdout.on("data", (chunk) => (stdout += chunk));
  const exited = new Promise((resolve) =>
    child.once("exit", (code, signal) => resolve({ code, signal })),
  );
  const started = Date.now();
  const until = async (test, what, timeout = 60000) => {
    const end = Date.now() + timeout;
    while (!test()) {
      if (Date.now() > end)
        throw new Error(`${name}: no ${what}\n${stderr}\n${stdout}`);
      await sleep(20);
    }
  };
  await until(() => stderr.includes("listening on"), "listening line");

  // The event stream, kept byte for byte as it came.
  let sse = "";
  const controller = new AbortController();
  const stream = fetch(`http://127.0.0.1:${port}/models/sse`, {
    signal: controller.signal,
  }).then(async (answer) => {
    const reader = answer.body.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      sse += Buffer.from(value).toString("utf8");
    }
  });
  stream.catch(() => {});
  await sleep(200);
  const lists = [];
  const run = {
    port,
    state: (model, status) =>
      until(
        () =>
          sse.includes(`"model":"${model}"`) &&
          sse
            .split("\n")
            .some(
              (line) =>
                line.includes(`"model":"${model}"`) &&
                line.includes(`"status":"${status}"`),
            ),
        `${model} ${status}`,
      ),
    list: async () => lists.push(await routerGet(port, "/models")),
    post: (route, body) => routerPost(port, route, body),
    chat: async (model) => {
      const answer = await fetch(
        `http://127.0.0.1:${port}/v1/chat/completions`,
        {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({
            model,
            messages: [{ role: "user", content: "Hello" }],
            max_tokens: 8,
          }),
        },
      );
      return answer.text();
    },
  };
  await drive(run);
  child.kill("SIGTERM");
  const { code, signal } = await exited;
  controller.abort();

  // Ports in the order they appear: the router's first, then each model server's.
  const ports = new Map([[String(port), "58188"]]);
  for (const match of (stderr + stdout).matchAll(/on port (\d+)/g)) {
    if (!ports.has(match[1])) ports.set(match[1], String(41000 + ports.size));
  }
  // A model server's own port shows in the arguments the router logs for it.
  for (const match of stderr.matchAll(/load: {3}--port\n[^\n]* load: {3}(\d+)/g)) {
    if (!ports.has(match[1])) ports.set(match[1], String(41000 + ports.size));
  }
  const clean = (text) => {
    let result = text
      .split(scratch + "/models/")
      .join("/home/user/zelvoro/models/")
      .split(scratch + "/")
      .join("/home/user/zelvoro/logs/")
      .split(server)
      .join("/home/user/zelvoro/llama/llama-server");
    // Every port the router gave out, where it stands as a number of its own.
    for (const [from, to] of ports) {
      result = result
        .replaceAll(`[${from.padStart(5)}]`, `[${to.padStart(5)}]`)
        .replace(new RegExp(`(?<![0-9.])${from}(?![0-9.])`, "g"), to);
    }
    return result;
  };
  fs.writeFileSync(path.join(outDir, `router-${name}.stderr`), clean(stderr));
  fs.writeFileSync(path.join(outDir, `router-${name}.stdout`), clean(stdout));
  fs.writeFileSync(path.join(outDir, `router-${name}.sse`), clean(sse));
  if (lists.length > 0)
    fs.writeFileSync(
      path.join(outDir, `router-${name}.models.json`),
      lists.map((list) => clean(list).trim()).join("\n") + "\n",
    );
  const ending = signal ? `signal ${signal}` : `exit ${code}`;
  console.log(`router ${name}: ${ending} after ${Date.now() - started} ms`);
}

async function recordRouterCases() {
  const unknownArch = path.join(models, "unknown-arch.gguf");
  // Two names for the tiny model: one loaded on request, one by a chat that names it; an
  // unload; then a stop with a model still loaded.
  await recordRouter("load-chat-unload-stop", {
    preset: presetFile("two", [
      ["tiny", tiny],
      ["tiny-2", tiny],
    ]),
    drive: async (run) => {
      await run.list();
      const load = await run.post("/models/load", { model: "tiny" });
      if (load.status !== 200)
        throw new Error(`load: ${load.status} ${load.text}`);
      await run.state("tiny", "loaded");
      await run.list();
      await run.chat("tiny-2");
      await run.state("tiny-2", "loaded");
      await run.list();
      await run.post("/models/unload", { model: "tiny" });
      await run.state("tiny", "unloaded");
      await run.list();
    },
  });
  // A model whose server fails while loading; the other keeps working.
  await recordRouter("child-fails", {
    preset: presetFile("broken", [
      ["tiny", tiny],
      ["unknown-arch", unknownArch],
    ]),
    drive: async (run) => {
      await run.post("/models/load", { model: "unknown-arch" });
      await run.state("unknown-arch", "unloaded");
      await run.list();
      await run.chat("tiny");
      await run.state("tiny", "loaded");
    },
  });
}
