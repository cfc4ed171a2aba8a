// The whole window under a flood: the stand-in server writes FLOOD_LINES ordinary server lines
// through the real executable into the page while the page is watched over DevTools. Every
// figure is printed beside its floor from the same run: an idle window for frames and command
// round trips, an ordinary line for readiness, the memory before the flood for the memory after.
// Then the same again while the stand-in server keeps a thread busy on every core, as a real
// server generating there does, beside the figures of the idle machine.
//
//   node bench/window/flood.mjs          (ZELVORO_DIST and ZELVORO_FIXTURE as for the e2e suites)
//   FLOOD_LINES=50000 TRACE=1 node bench/window/flood.mjs
//
// TRACE=1 also records a DevTools performance trace of each flood
// (tests/e2e/out/flood-trace-PHASE.json) and prints where the page's main thread spent its time;
// PERF=1 samples the window's processes with `perf record -e cpu-clock -g` during each flood
// (tests/e2e/out/flood-perf-PHASE.data); PROFILE=1 records the page's JavaScript CPU profile
// (tests/e2e/out/flood-PHASE.cpuprofile) and prints the functions with the most self time.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  Display,
  Zelvoro,
  cpuConfig,
  freePort,
  makePortableFolder,
  outDir,
} from "../../tests/e2e/harness.mjs";

const FLOOD_LINES = Number(process.env.FLOOD_LINES ?? 200000);
const FLOOD_TEXT =
  "slot update_slots: id  0 | task 42 | prompt processing progress, n_past = 7";
const READINESS_RUNS = Number(process.env.READINESS_RUNS ?? 5);
const STAMP_LINES = 20;
const IDLE_MS = 3000;
const SETTLE_MS = 3000;
const TRACE = process.env.TRACE === "1";
const PERF = process.env.PERF === "1";
const PROFILE = process.env.PROFILE === "1";
// LOADED=0 leaves out the second half, the same measurements while the server keeps every core
// busy.
const LOADED = process.env.LOADED !== "0";
// SHOT_DURING=1 takes a screenshot in the middle of each flood (tests/e2e/out/flood-during-*.png).
const SHOT_DURING = process.env.SHOT_DURING === "1";

const script = [
  "err main: model loaded",
  "err main: server is listening on http://{host}:{port} - starting the main loop",
  "err srv  update_slots: all slots are idle, ready-stamp {clock}",
  ...Array.from({ length: STAMP_LINES }, () => [
    "err line-stamp {clock}",
    "sleep 20",
  ]).flat(),
  "await go-flood-1",
  `flood ${FLOOD_LINES} ${FLOOD_TEXT}`,
  "err flood-end",
  // The same again while the server keeps every core busy, as one generating there does: one
  // thread for each core this run may use (a run pinned with taskset to two cores stands for a
  // two-core machine).
  "await go-burn",
  `burn ${os.availableParallelism()}`,
  "await go-stamps-2",
  ...Array.from({ length: STAMP_LINES }, () => [
    "err line-stamp {clock}",
    "sleep 20",
  ]).flat(),
  "await go-flood-2",
  `flood ${FLOOD_LINES} ${FLOOD_TEXT}`,
  "err flood-end",
];

// Page side: frames, command round trips, when lines and the status appear, and the count of
// lines the page has accounted for (shown or counted).
function instrumentPage() {
  const b = (window.__bench = {
    frames: [],
    trips: [],
    stamps: [],
    readiness: [],
    accounted: 0,
    tripsOn: false,
  });
  const wall = () => performance.timeOrigin + performance.now();
  const total = () => {
    const element = document.querySelector('[data-testid="log-total"]');
    if (!element) return b.accounted;
    return Number(element.getAttribute("data-total"));
  };
  // Without a total on the page, every delivered line counts. The readiness
  // line's stamp is taken when it arrives, since "运行中" may be drawn first.
  window.zelvoro.listen("log-event", (line) => {
    b.accounted++;
    const match = /ready-stamp (\d+)/.exec(line);
    if (match) b.lastReadyStamp = Number(match[1]) / 1000;
  });
  const frame = (t) => {
    b.frames.push([t, total()]);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);

  const seen = (text, at) => {
    for (const match of text.matchAll(/line-stamp (\d+)/g))
      b.stamps.push(at - Number(match[1]) / 1000);
  };
  b.observer = new MutationObserver((records) => {
    const at = wall();
    for (const record of records) {
      for (const node of record.addedNodes) seen(node.textContent ?? "", at);
      if (record.type === "characterData") seen(record.target.data, at);
    }
    const label = document.querySelector('[data-testid="status-label"]');
    const running = label?.textContent.includes("运行中") ?? false;
    if (running && !b.wasRunning && b.lastReadyStamp !== undefined) {
      b.readiness.push(at - b.lastReadyStamp);
      b.lastReadyStamp = undefined;
    }
    b.wasRunning = running;
  });
  b.observer.observe(document.body, {
    childList: true,
    subtree: true,
    characterData: true,
  });

  b.startTrips = async () => {
    b.tripsOn = true;
    while (b.tripsOn) {
      const start = performance.now();
      await window.zelvoro.invoke("get_status");
      b.trips.push([start, performance.now() - start]);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
}

// Zelvoro and its web engine processes, without the server.
function windowPids(rootPid, serverDir) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const pids = [];
  const visit = (pid) => {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`).startsWith(serverDir)) return;
    } catch {
      return;
    }
    pids.push(pid);
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(rootPid);
  return pids;
}

// Proportional set size of those processes, in MB.
function memoryMb(rootPid, serverDir) {
  let kb = 0;
  for (const pid of windowPids(rootPid, serverDir)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      kb += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {}
  }
  return kb / 1024;
}

async function pageHeapMb(session) {
  await session.send("HeapProfiler.collectGarbage");
  const { usedSize } = await session.send("Runtime.getHeapUsage");
  return usedSize / 1024 / 1024;
}

const stats = (values) => {
  if (values.length === 0) return { n: 0, median: NaN, p95: NaN, max: NaN };
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) =>
    sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return {
    n: values.length,
    median: at(0.5),
    p95: at(0.95),
    max: sorted.at(-1),
  };
};
const fmt = (s) =>
  `median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms (n=${s.n})`;

function frameGaps(frames, from, to) {
  const gaps = [];
  for (let i = 1; i < frames.length; i++) {
    if (frames[i - 1][0] >= from && frames[i][0] <= to)
      gaps.push(frames[i][0] - frames[i - 1][0]);
  }
  return gaps;
}

// Main-thread time of the renderer by trace event name (complete events, nested ones counted
// in their parents too).
function summariseTrace(file) {
  const trace = JSON.parse(fs.readFileSync(file, "utf8"));
  const events = trace.traceEvents ?? trace;
  const main = events.find(
    (e) => e.name === "thread_name" && e.args?.name === "CrRendererMain",
  );
  const totals = new Map();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid !== main.tid) continue;
    if (e.ph !== "X" || e.dur === undefined) continue;
    totals.set(e.name, (totals.get(e.name) ?? 0) + e.dur / 1000);
  }
  return [...totals.entries()].sort((a, b) => b[1] - a[1]).slice(0, 20);
}

function summariseProfile(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i]);
    const { functionName, url, lineNumber } = node.callFrame;
    const name = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  }
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
}

// One flood with its floors: an idle window first (frames and command round trips), then the
// flood itself. `stamps` are the line-stamp delays measured for this phase. Phase 2 runs with
// every core busy.
async function floodPhase({ app, session, dir, phase, stamps }) {
  const { page } = app;
  const llamaDir = path.join(dir, "llama");
  const idleFrom = await page.evaluate(() => performance.now());
  await page.evaluate(() => void window.__bench.startTrips());
  await sleep(IDLE_MS);
  const idleTo = await page.evaluate(() => performance.now());
  const heapBefore = await pageHeapMb(session);
  const memBefore = memoryMb(app.process.pid, llamaDir);
  const totalBefore = await page.evaluate(
    () => window.__bench.frames.at(-1)[1],
  );

  if (TRACE) {
    await page.tracing.start({
      path: path.join(outDir, `flood-trace-${phase}.json`),
      categories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
        "v8.execute",
        "blink",
      ],
    });
  }
  let perf = null;
  if (PERF) {
    const pids = windowPids(app.process.pid, llamaDir);
    fs.mkdirSync(outDir, { recursive: true });
    perf = spawn(
      "perf",
      [
        "record",
        "-e",
        "cpu-clock",
        "-F",
        "499",
        "-g",
        "-o",
        path.join(outDir, `flood-perf-${phase}.data`),
        "-p",
        pids.join(","),
      ],
      { stdio: "ignore" },
    );
    await sleep(1000);
  }
  if (PROFILE) {
    await session.send("Profiler.enable");
    await session.send("Profiler.setSamplingInterval", { interval: 500 });
    await session.send("Profiler.start");
  }
  // Readiness and line stamps are measured before the flood; watching every row the flood
  // adds would only add to the page's work.
  await page.evaluate(() => window.__bench.observer.disconnect());
  fs.writeFileSync(path.join(llamaDir, `go-flood-${phase}`), "");
  console.error(`flood ${phase} started; zelvoro pid ${app.process.pid}`);
  const expected = totalBefore + FLOOD_LINES + 1;
  await page.waitForFunction(
    (half) => window.__bench.frames.at(-1)[1] >= half,
    { timeout: 600000, polling: 20 },
    totalBefore + FLOOD_LINES / 2,
  );
  // A screenshot stops the page and its compositor for a while: taken only when asked for, it
  // would otherwise show up in the frames and round trips measured.
  if (SHOT_DURING) await app.screenshot(`flood-during-${phase}`);
  await page.waitForFunction(
    (expected) => window.__bench.frames.at(-1)[1] >= expected,
    { timeout: 600000, polling: 200 },
    expected,
  );
  if (TRACE) await page.tracing.stop();
  let profile = null;
  if (PROFILE) {
    ({ profile } = await session.send("Profiler.stop"));
    fs.writeFileSync(
      path.join(outDir, `flood-${phase}.cpuprofile`),
      JSON.stringify(profile),
    );
  }
  if (perf) {
    perf.kill("SIGINT");
    await new Promise((resolve) => perf.once("exit", resolve));
  }
  await sleep(SETTLE_MS);
  await page.evaluate(() => (window.__bench.tripsOn = false));
  const heapAfter = await pageHeapMb(session);
  const memAfter = memoryMb(app.process.pid, llamaDir);
  await app.screenshot(`flood-after-${phase}`);

  const b = await page.evaluate(() => window.__bench);
  const first = b.frames.find(
    ([t, total]) => t > idleTo && total > totalBefore,
  );
  const last = b.frames.find(([t, total]) => t > idleTo && total >= expected);
  if (process.env.FRAMES === "1") {
    for (const [t, total] of b.frames.filter(
      ([t]) => t >= first[0] - 100 && t <= last[0] + 100,
    ))
      console.log(`  frame ${(t - first[0]).toFixed(1)} ms: ${total}`);
  }
  const tripsIn = (from, to) =>
    b.trips.filter(([at]) => at >= from && at <= to).map(([, ms]) => ms);
  const rows = await page.$$eval(
    '[data-testid="log-viewer"] [data-testid="log-row"]',
    (rows) => rows.map((row) => row.textContent),
  );
  const serverTail = [
    ...Array.from(
      { length: FLOOD_LINES },
      (_, i) => `[stderr] ${FLOOD_TEXT} ${i}`,
    ).slice(-1000),
    "[stderr] flood-end",
  ].slice(-rows.length);
  return {
    load: fs
      .readFileSync("/proc/loadavg", "utf8")
      .split(" ")
      .slice(0, 3)
      .join(" "),
    floodSeconds: (last[0] - first[0]) / 1000,
    idleFrames: stats(frameGaps(b.frames, idleFrom, idleTo)),
    wholeFloodFrames: stats(frameGaps(b.frames, first[0], last[0])),
    floodFrames: stats(frameGaps(b.frames, first[0] + 1000, last[0])),
    idleTrips: stats(tripsIn(idleFrom, idleTo)),
    floodTrips: stats(tripsIn(first[0], last[0])),
    stamps: stats(stamps),
    memBefore,
    memAfter,
    heapBefore,
    heapAfter,
    rows: rows.length,
    tailExact: rows.every((row, i) => row === serverTail[i]),
    profile,
    trace: TRACE ? path.join(outDir, `flood-trace-${phase}.json`) : null,
  };
}

function report({ idle, loaded, readiness }) {
  console.log(`Zelvoro window under a ${FLOOD_LINES}-line flood`);
  const show = (label, key) => {
    console.log(`${label.padEnd(29)}${fmt(idle[key])}`);
    if (loaded)
      console.log(`${"  every core busy:".padEnd(29)}${fmt(loaded[key])}`);
  };
  for (const [name, phase] of [
    ["idle machine", idle],
    ["every core busy", loaded],
  ]) {
    if (!phase) continue;
    console.log(
      `${name}: machine load (1/5/15 min) ${phase.load}; lines accounted in the page: ` +
        `${(FLOOD_LINES / phase.floodSeconds).toFixed(0)} lines/s (${phase.floodSeconds.toFixed(2)} s); ` +
        `last ${phase.rows} rows are the server's last lines in order: ${phase.tailExact}`,
    );
  }
  show("frames, idle window:", "idleFrames");
  show("frames, whole flood:", "wholeFloodFrames");
  show("frames, flood after 1 s:", "floodFrames");
  show("get_status, idle window:", "idleTrips");
  show("get_status, during flood:", "floodTrips");
  show("line shown, before flood:", "stamps");
  console.log(
    `${'"运行中" after readiness:'.padEnd(29)}${fmt(stats(readiness))}`,
  );
  if (loaded) {
    const aim = (value) => (value <= 50 ? "met" : "missed");
    // A flood over within its first second has no frame after it (FLOOD_LINES makes it longer).
    const frames =
      loaded.floodFrames.n === 0
        ? "no frame after 1 s (the flood ended within it)"
        : `longest frame after 1 s ${loaded.floodFrames.max.toFixed(1)} ms ≤ 50 ms ` +
          `(${aim(loaded.floodFrames.max)})`;
    console.log(
      `aim with every core busy: get_status p95 ${loaded.floodTrips.p95.toFixed(1)} ms ≤ 50 ms ` +
        `(${aim(loaded.floodTrips.p95)}), ${frames}`,
    );
  }
  for (const [name, phase] of [
    ["idle machine", idle],
    ["every core busy", loaded],
  ]) {
    if (!phase) continue;
    console.log(
      `memory (PSS, window + engine), ${name}: before ${phase.memBefore.toFixed(1)} MB, after ` +
        `${phase.memAfter.toFixed(1)} MB, change ${(phase.memAfter - phase.memBefore).toFixed(1)} MB; ` +
        `page JS heap after GC ${phase.heapBefore.toFixed(1)} → ${phase.heapAfter.toFixed(1)} MB`,
    );
    if (phase.profile) {
      console.log(`page JavaScript, ${name}, self time by function (ms):`);
      for (const [fn, ms] of summariseProfile(phase.profile))
        console.log(`  ${ms.toFixed(0).padStart(8)}  ${fn}`);
    }
    if (phase.trace) {
      console.log(
        `page main thread, ${name}, by trace event (ms, nested counted in parents):`,
      );
      for (const [event, ms] of summariseTrace(phase.trace))
        console.log(`  ${ms.toFixed(0).padStart(8)}  ${event}`);
    }
  }
}

async function main() {
  const display = await Display.start();
  const dir = makePortableFolder({
    config: cpuConfig({ api_port: await freePort() }),
  });
  fs.writeFileSync(
    path.join(dir, "llama", "fake-llama.script"),
    script.join("\n") + "\n",
  );
  const app = await Zelvoro.launch({ dir, display });
  const { page } = app;
  const session = await page.target().createCDPSession();
  try {
    await page.waitForSelector('[data-testid="status-label"]');
    await page.evaluate(instrumentPage);
    const running = (yes) =>
      page.waitForFunction(
        (yes) =>
          document
            .querySelector('[data-testid="status-label"]')
            .textContent.includes(yes ? "运行中" : "已停止"),
        { timeout: 60000, polling: 50 },
        yes,
      );
    const stampsSeen = (count) =>
      page.waitForFunction(
        (count) => window.__bench.stamps.length >= count,
        { timeout: 60000, polling: 50 },
        count,
      );

    for (let run = 1; run <= READINESS_RUNS; run++) {
      await app.invoke("start_server");
      await running(true);
      await stampsSeen(run * STAMP_LINES);
      if (run < READINESS_RUNS) {
        await app.invoke("stop_server");
        await running(false);
      }
    }

    // The log view with its count in sight, as the screenshots show it.
    await page.$eval('[data-testid="log-total"]', (count) =>
      count.scrollIntoView({ block: "end" }),
    );
    const floors = { stamps: await page.evaluate(() => window.__bench.stamps) };
    const idle = await floodPhase({ app, session, dir, phase: 1, ...floors });
    let loaded = null;
    if (LOADED) {
      // The stand-in server Zelvoro started burns a thread per core from now on: the window
      // competes with it as with a real server, started the same way.
      fs.writeFileSync(path.join(dir, "llama", "go-burn"), "");
      // Line stamps again, now that every core is busy.
      const before = await page.evaluate(() => {
        window.__bench.observer.observe(document.body, {
          childList: true,
          subtree: true,
          characterData: true,
        });
        return window.__bench.stamps.length;
      });
      await sleep(1000);
      fs.writeFileSync(path.join(dir, "llama", "go-stamps-2"), "");
      await stampsSeen(before + STAMP_LINES);
      const stamps = await page.evaluate(
        (before) => window.__bench.stamps.slice(before),
        before,
      );
      loaded = await floodPhase({ app, session, dir, phase: 2, stamps });
    }
    report({
      idle,
      loaded,
      readiness: await page.evaluate(() => window.__bench.readiness),
    });
  } finally {
    await app.close();
    await display.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

await main();
