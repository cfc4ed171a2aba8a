// The server's life in the real window: a stop at any moment of a start, a stop that takes
// its time, a refused start, a server that ends with a killed Zelvoro, and a leftover server
// that a new Zelvoro offers to stop.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  Display,
  Zelvoro,
  cpuConfig,
  makePortableFolder,
  processAlive,
  processesRunningFrom,
  serverName,
  waitFor,
} from "../harness.mjs";
import {
  byTestId,
  click,
  isDisabled,
  logRows,
  waitForLogLine,
  waitForText,
} from "../page-helpers.mjs";

const readyLines = [
  "err main: model loaded",
  "err main: server is listening on http://127.0.0.1:18190 - starting the main loop",
  "err srv  update_slots: all slots are idle",
];

function setServerScript(dir, lines) {
  fs.writeFileSync(
    path.join(dir, "llama", "fake-llama.script"),
    lines.join("\n") + "\n",
  );
}

function writeConfig(dir, overrides) {
  fs.writeFileSync(
    path.join(dir, "config.json"),
    JSON.stringify(cpuConfig({ api_port: 18190, ...overrides }), null, 2),
  );
}

// What identifies a process beyond its id, as Zelvoro records it: the boot and the start time.
function startMarker(pid) {
  const boot = fs
    .readFileSync("/proc/sys/kernel/random/boot_id", "utf8")
    .trim();
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return `${boot}:${fields[19]}`;
}

// Servers started from the portable folder's llama/ (Zelvoro itself runs from the folder too).
function servers(dir) {
  return processesRunningFrom(path.join(dir, "llama"));
}

async function waitForNoServer(dir, timeout = 5000) {
  await waitFor(() => servers(dir).length === 0, {
    what: "the server to end",
    timeout,
  });
}

// The tests of one window share its log: a line an earlier test left there must not pass for
// this test's. These wait for a log line among the events recorded since `since` (a count of
// events, from eventCount).
async function eventCount(app) {
  return app.page.evaluate(() => (window.__events ?? []).length);
}

async function waitForLogEventSince(app, since, fragment, timeout = 20000) {
  try {
    await app.page.waitForFunction(
      (since, fragment) =>
        (window.__events ?? [])
          .slice(since)
          .some(
            (event) =>
              event.name === "log-event" &&
              String(event.payload).includes(fragment),
          ),
      { timeout, polling: 50 },
      since,
      fragment,
    );
  } catch (error) {
    throw new Error(
      `timed out waiting for a new log line with ${JSON.stringify(fragment)}: ${error.message}`,
    );
  }
}

describe("stopping the server at any moment", () => {
  let display;
  let app;
  let dir;

  before(async () => {
    display = await Display.start();
    dir = makePortableFolder({ config: cpuConfig({ api_port: 18190 }) });
    app = await Zelvoro.launch({ dir, display });
    await app.recordEvents(["log-event", "status-event"]);
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("停止 during the Vulkan start-up watch ends the server, and no success follows", async () => {
    const { page } = app;
    writeConfig(dir, { backend: "vulkan" });
    setServerScript(dir, [...readyLines, "stay"]);
    const clicked = Date.now();
    await click(page, "start-button");
    // The server answers within the six-second watch: the page says it runs.
    await waitForText(page, "status-label", "运行中");
    assert.equal(await isDisabled(page, "stop-button"), false);
    assert.equal(servers(dir).length, 1);

    await click(page, "stop-button");
    await waitForText(page, "status-label", "已停止");
    await waitForLogLine(page, "log-viewer", "[进程] llama-server 已优雅退出");
    await waitForNoServer(dir);

    // The watch would have ended six seconds after the start; nothing of it may follow.
    await sleep(Math.max(0, clicked + 7000 - Date.now()));
    const rows = await logRows(page, "log-viewer");
    assert.ok(
      !rows.includes("[Vulkan] Vulkan GPU 后端启动成功"),
      rows.join("\n"),
    );
    assert.ok(!rows.some((row) => row.includes("已自动切换为 CPU 模式")));
    await waitForText(page, "status-label", "已停止");
    assert.equal(servers(dir).length, 0);
    const statuses = (await app.events())
      .filter((event) => event.name === "status-event")
      .map((event) => event.payload);
    assert.deepEqual(statuses, ["starting", "running", "stopping", "stopped"]);
  });

  // The page says 正在停止... at the click, whatever the native side is doing, and never
  // 运行中 after it. The server here gets ready just after the request, in the moment in
  // which llama-server forgets it: it is asked again instead of being forced ten seconds later.
  test("停止 as the server gets ready: stopping at once, never running after it, and no forced end", async () => {
    const { page } = app;
    writeConfig(dir, { backend: "cpu" });
    const release = path.join(dir, "llama", "ready-now");
    fs.rmSync(release, { force: true });
    setServerScript(dir, [
      "forget-stop",
      readyLines[0],
      "await ready-now",
      ...readyLines.slice(1),
      "stay",
    ]);
    const since = await eventCount(app);
    await click(page, "start-button");
    await waitForLogEventSince(app, since, "[stderr] main: model loaded");
    const shownAtTheClick = await page.evaluate(async (selector) => {
      const label = document.querySelector('[data-testid="status-label"]');
      window.__labels = [];
      new MutationObserver(() =>
        window.__labels.push(label.textContent),
      ).observe(label, { childList: true, characterData: true, subtree: true });
      document.querySelector(selector).click();
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      return label.textContent;
    }, byTestId("stop-button"));
    assert.equal(shownAtTheClick, "正在停止...");
    const clicked = Date.now();
    // The request has reached the server (and been forgotten) before it says it is ready.
    await waitForLogEventSince(
      app,
      since,
      "[停止] 停止信号已发送 (后台处理中...)",
    );
    fs.writeFileSync(release, "");
    await waitForText(page, "status-label", "已停止", 20000);
    const took = Date.now() - clicked;
    const labels = await page.evaluate(() => window.__labels);
    assert.ok(!labels.includes("运行中"), labels.join(" → "));
    await waitForLogEventSince(app, since, "[进程] llama-server 已优雅退出");
    const rows = await logRows(page, "log-viewer");
    assert.ok(!rows.some((row) => row.includes("已强制结束")), rows.join("\n"));
    assert.ok(took < 9000, `stopped ${took} ms after the click`);
    await waitForNoServer(dir);
  });

  test("停止 while the server is still loading ends it", async () => {
    const { page } = app;
    writeConfig(dir, { backend: "cpu" });
    setServerScript(dir, ["err loading the model", "stay"]);
    await click(page, "start-button");
    await waitForText(page, "status-label", "启动中");
    await waitForLogLine(page, "log-viewer", "[stderr] loading the model");
    await click(page, "stop-button");
    await waitForText(page, "status-label", "已停止");
    await waitForNoServer(dir);
  });

  test("a server that needs two seconds to end is given them while the page says it is stopping", async () => {
    const { page } = app;
    setServerScript(dir, ["on-stop-delay 2000", ...readyLines, "stay"]);
    const since = await eventCount(app);
    await click(page, "start-button");
    await waitForText(page, "status-label", "运行中");
    await click(page, "stop-button");
    await waitForText(page, "status-label", "正在停止...");
    await waitForText(page, "statusbar-status", "正在停止...");
    assert.equal(await isDisabled(page, "start-button"), true);
    assert.equal(await isDisabled(page, "stop-button"), true);
    await app.screenshot("lifecycle-stopping");
    await waitForText(page, "status-label", "已停止", 20000);
    await waitForLogEventSince(app, since, "[进程] llama-server 已优雅退出");
    const rows = await logRows(page, "log-viewer");
    assert.ok(!rows.some((row) => row.includes("已强制结束")));
  });

  test("a start refused while the server runs leaves 运行中 as it is", async () => {
    const { page } = app;
    setServerScript(dir, [...readyLines, "stay"]);
    await click(page, "start-button");
    await waitForText(page, "status-label", "运行中");
    const answer = await app.invoke("start_server");
    assert.deepEqual(answer.ok, false);
    assert.match(answer.error, /Server is already running/);
    await waitForLogLine(
      page,
      "log-viewer",
      "[启动错误] Server is already running",
    );
    assert.match(
      await page.$eval(byTestId("status-label"), (e) => e.textContent),
      /运行中/,
    );
    assert.deepEqual(await app.invoke("get_status"), {
      ok: true,
      value: "running",
    });
    await click(page, "stop-button");
    await waitForText(page, "status-label", "已停止");
  });
});

describe("a Zelvoro that dies", () => {
  let display;

  before(async () => {
    display = await Display.start();
  });

  after(async () => {
    await display?.stop();
  });

  test("takes its server along, and the next one finds nothing left", async () => {
    const dir = makePortableFolder({ config: cpuConfig({ api_port: 18191 }) });
    setServerScript(dir, [...readyLines, "stay"]);
    const first = await Zelvoro.launch({ dir, display });
    let second;
    try {
      await click(first.page, "start-button");
      await waitForText(first.page, "status-label", "运行中");
      const [server] = servers(dir);
      assert.ok(server);
      assert.ok(fs.existsSync(path.join(dir, "server-process.json")));

      process.kill(first.process.pid, "SIGKILL"); // Zelvoro alone, not its process group
      await first.exited;
      await waitFor(() => !processAlive(server), {
        what: "the server to end with Zelvoro",
        timeout: 5000,
      });

      second = await Zelvoro.launch({ dir, display });
      await waitForText(second.page, "status-label", "已停止");
      await waitFor(
        () => !fs.existsSync(path.join(dir, "server-process.json")),
        {
          what: "the stale record to go",
        },
      );
      assert.equal(await second.page.$(byTestId("leftover-dialog")), null);
    } finally {
      await first.close();
      await second?.close();
    }
  });

  test("a server it left running is offered for stopping, and stopping it ends it", async () => {
    const dir = makePortableFolder({ config: cpuConfig({ api_port: 18192 }) });
    setServerScript(dir, [...readyLines, "stay"]);
    // A server of an earlier Zelvoro that could not take it along (an older version).
    const leftover = spawn(path.join(dir, "llama", serverName), [], {
      detached: true,
      stdio: "ignore",
    });
    leftover.unref();
    let app;
    try {
      await waitFor(() => fs.existsSync(`/proc/${leftover.pid}/stat`));
      fs.writeFileSync(
        path.join(dir, "server-process.json"),
        JSON.stringify({
          pid: leftover.pid,
          start_marker: startMarker(leftover.pid),
          port: 18192,
        }),
      );
      app = await Zelvoro.launch({ dir, display });
      const { page } = app;
      await page.waitForSelector(byTestId("leftover-dialog"), {
        visible: true,
        timeout: 20000,
      });
      await waitForText(page, "leftover-text", [
        `PID: ${leftover.pid}`,
        "端口 18192",
        "仍在运行",
      ]);
      await sleep(400); // let the dialog finish fading in
      await app.screenshot("lifecycle-leftover-dialog");

      await click(page, "leftover-stop");
      await waitFor(() => !processAlive(leftover.pid), {
        what: "the leftover server to end",
        timeout: 15000,
      });
      await waitForText(page, "toast-message", "遗留的 llama-server 已停止");
      await waitForLogLine(
        page,
        "log-viewer",
        `[遗留进程] 上次遗留的 llama-server 已停止 (PID: ${leftover.pid})`,
      );
      await app.screenshot("lifecycle-leftover-stopped");
      assert.ok(!fs.existsSync(path.join(dir, "server-process.json")));
    } finally {
      try {
        process.kill(leftover.pid, "SIGKILL");
      } catch {}
      await app?.close();
    }
  });

  test("a record whose id now names another process is ignored and that process left alone", async () => {
    const dir = makePortableFolder({ config: cpuConfig({ api_port: 18193 }) });
    const other = spawn("sleep", ["60"], { stdio: "ignore" });
    let app;
    try {
      fs.writeFileSync(
        path.join(dir, "server-process.json"),
        JSON.stringify({
          pid: other.pid,
          start_marker: `${startMarker(other.pid)}0`,
          port: 18193,
        }),
      );
      app = await Zelvoro.launch({ dir, display });
      await waitFor(
        () => !fs.existsSync(path.join(dir, "server-process.json")),
        {
          what: "the stale record to go",
        },
      );
      assert.equal(await app.page.$(byTestId("leftover-dialog")), null);
      assert.ok(processAlive(other.pid));
    } finally {
      other.kill("SIGKILL");
      await app?.close();
    }
  });
});
