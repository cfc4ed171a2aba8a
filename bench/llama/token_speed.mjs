// Token speed of llama-server builds side by side: each build serves the same model with the
// same threads, and requests go to them in turn (interleaved rounds, the order reversed every
// round), so a change in the machine's load falls on all of them alike. Prompt processing and
// generation are the server's own `timings`. Every figure is printed beside the baseline's
// from the same run.
//
//   node token_speed.mjs --server shipped=DIR --server native=DIR [--server NAME=DIR]...
//                        --model Q8_0=FILE [--model NAME=FILE]... [--baseline native]
//                        [--rounds 3] [--prompt 256] [--generate 64] [--threads N]
//                        [--aim 0.95]
//
// DIR holds llama-server and its libraries. Loopback only; every server started is stopped
// however the run ends, and the whole run gives up after --timeout seconds (default 3600).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { freePort } from "../../tests/e2e/free-port.mjs";

function parseArguments(argv) {
  const options = {
    servers: [],
    models: [],
    baseline: "native",
    rounds: 3,
    prompt: 256,
    generate: 64,
    threads: os.availableParallelism(),
    aim: 0.95,
    timeout: 3600,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    const named = () => {
      const at = value.indexOf("=");
      if (at <= 0) throw new Error(`${flag} takes NAME=PATH`);
      return {
        name: value.slice(0, at),
        path: path.resolve(value.slice(at + 1)),
      };
    };
    if (flag === "--server") options.servers.push(named());
    else if (flag === "--model") options.models.push(named());
    else if (flag === "--baseline") options.baseline = value;
    else if (
      flag in
      {
        "--rounds": 1,
        "--prompt": 1,
        "--generate": 1,
        "--threads": 1,
        "--aim": 1,
        "--timeout": 1,
      }
    )
      options[flag.slice(2)] = Number(value);
    else throw new Error(`unknown option ${flag}`);
  }
  if (!options.servers.some((s) => s.name === options.baseline))
    throw new Error(`no server named ${options.baseline} (the baseline)`);
  if (options.models.length === 0) throw new Error("no --model given");
  return options;
}

const started = new Set();

// A server of one build with one model, its output kept in a log file beside the others.
async function startServer(build, model, options, logDir) {
  const port = await freePort();
  const log = path.join(logDir, `${build.name}-${model.name}.log`);
  const out = fs.openSync(log, "w");
  const args = [
    "-m",
    model.path,
    "--host",
    "127.0.0.1",
    "--port",
    String(port),
    "-t",
    String(options.threads),
    "-tb",
    String(options.threads),
    "-c",
    String(Math.max(1024, options.prompt + options.generate + 64)),
    "-np",
    "1",
    "-ngl",
    "0",
  ];
  const child = spawn(path.join(build.path, "llama-server"), args, {
    stdio: ["ignore", out, out],
    detached: true,
  });
  fs.closeSync(out);
  let spawnError = null;
  child.once("error", (error) => (spawnError = error));
  started.add(child);
  child.once("exit", () => started.delete(child));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 300_000;
  for (;;) {
    if (spawnError) throw new Error(`${build.name}: ${spawnError.message}`);
    if (child.exitCode !== null || child.signalCode !== null)
      throw new Error(
        `${build.name} ended while loading ${model.name}:\n${tail(log)}`,
      );
    try {
      const answer = await fetch(`${base}/health`);
      if (answer.ok) break;
    } catch {}
    if (Date.now() > deadline)
      throw new Error(
        `${build.name} did not load ${model.name}:\n${tail(log)}`,
      );
    await sleep(200);
  }
  return { build, base, child, log, cpu: cpuBackend(build, log) };
}

// Which CPU back end a build runs here: a build with its back ends as modules names the one it
// loaded, but only at a higher verbosity than the timed run's, so it is asked once on its own.
const cpuBackends = new Map();
function cpuBackend(build, log) {
  const loaded = (text) => /loaded CPU backend from (\S+)/.exec(text)?.[1];
  let module = loaded(fs.readFileSync(log, "utf8"));
  if (!module && !cpuBackends.has(build.path)) {
    const probe = spawnSync(
      path.join(build.path, "llama-server"),
      ["-lv", "4", "--list-devices"],
      { encoding: "utf8", timeout: 30_000 },
    );
    cpuBackends.set(build.path, loaded(`${probe.stdout}${probe.stderr}`));
  }
  module ??= cpuBackends.get(build.path);
  return module ? path.basename(module) : "built in";
}

function tail(file) {
  return fs.readFileSync(file, "utf8").split("\n").slice(-20).join("\n");
}

async function stopServer(server) {
  if (server.child.exitCode !== null || server.child.signalCode !== null)
    return;
  const ended = new Promise((resolve) => server.child.once("exit", resolve));
  server.child.kill("SIGTERM");
  const timer = setTimeout(() => server.child.kill("SIGKILL"), 10_000);
  await ended;
  clearTimeout(timer);
}

// One request: a fixed prompt of ordinary token ids, processed without any cached prefix, then
// a fixed number of tokens generated greedily whatever they are.
async function measure(server, options) {
  const prompt = Array.from(
    { length: options.prompt },
    (_, i) => 300 + ((i * 7919) % 20000),
  );
  const answer = await fetch(`${server.base}/completion`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      prompt,
      n_predict: options.generate,
      ignore_eos: true,
      cache_prompt: false,
      temperature: 0,
      top_k: 1,
    }),
  });
  if (!answer.ok)
    throw new Error(
      `${server.build.name}: ${answer.status} ${await answer.text()}`,
    );
  const { timings } = await answer.json();
  if (
    timings.prompt_n !== options.prompt ||
    timings.predicted_n !== options.generate
  )
    throw new Error(
      `${server.build.name}: unexpected timings ${JSON.stringify(timings)}`,
    );
  return {
    prompt: timings.prompt_per_second,
    generate: timings.predicted_per_second,
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2
    ? sorted[middle]
    : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), "token-speed-"));
  const load = () =>
    fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(
    `token speed: ${options.threads} threads, ${options.prompt}-token prompt, ${options.generate} tokens generated, ` +
      `${options.rounds} interleaved rounds; machine load (1/5/15 min) ${load()}`,
  );
  let below = false;
  for (const model of options.models) {
    const servers = [];
    for (const build of options.servers)
      servers.push(await startServer(build, model, options, logDir));
    try {
      const results = new Map(
        servers.map((s) => [s.build.name, { prompt: [], generate: [] }]),
      );
      // One request each first: the first run of a build pays for pages and caches.
      for (const server of servers) await measure(server, options);
      for (let round = 0; round < options.rounds; round++) {
        const order = round % 2 === 0 ? servers : [...servers].reverse();
        for (const server of order) {
          const { prompt, generate } = await measure(server, options);
          results.get(server.build.name).prompt.push(prompt);
          results.get(server.build.name).generate.push(generate);
        }
      }
      const base = results.get(options.baseline);
      const basePrompt = median(base.prompt);
      const baseGenerate = median(base.generate);
      console.log(`${model.name} (${path.basename(model.path)}):`);
      for (const server of servers) {
        const own = results.get(server.build.name);
        const p = median(own.prompt);
        const g = median(own.generate);
        const line =
          `  ${server.build.name.padEnd(16)} prompt ${p.toFixed(1).padStart(7)} t/s` +
          `  generation ${g.toFixed(2).padStart(6)} t/s`;
        if (server.build.name === options.baseline) {
          console.log(`${line}  (baseline; CPU back end: ${server.cpu})`);
          continue;
        }
        const [rp, rg] = [p / basePrompt, g / baseGenerate];
        if (rp < options.aim || rg < options.aim) below = true;
        console.log(
          `${line}  = ${rp.toFixed(2)} × / ${rg.toFixed(2)} × ${options.baseline} ` +
            `(aim ≥ ${options.aim}; CPU back end: ${server.cpu})`,
        );
      }
    } finally {
      for (const server of servers) await stopServer(server);
    }
  }
  console.log(`machine load at the end: ${load()}`);
  if (below) console.log(`below the aim: see the server logs in ${logDir}`);
  else fs.rmSync(logDir, { recursive: true, force: true });
}

const stopAll = () => {
  for (const child of started) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
  }
};
process.on("exit", stopAll);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    stopAll();
    process.exit(1);
  });
}

const options = (() => {
  try {
    return parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(`token_speed: ${error.message}`);
    process.exit(2);
  }
})();
const watchdog = setTimeout(() => {
  console.error(`token_speed: gave up after ${options.timeout} s`);
  process.exit(1);
}, options.timeout * 1000);
watchdog.unref();
await main().catch((error) => {
  console.error(`token_speed: ${error.message}`);
  process.exitCode = 1;
});
