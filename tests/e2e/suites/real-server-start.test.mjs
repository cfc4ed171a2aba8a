// The real llama-server built into dist/llama, driven through the real window with the tiny
// real model: start, a real chat request, stop, and what the user sees when the port is taken
// or the model file is not a model; and the server's own page when an API key is set.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  distDir,
  freePort,
  makePortableFolder,
  outDir,
  portIsFree,
  processesRunningFrom,
  serverName,
  tinyModelPath,
  waitFor,
} from "../harness.mjs";
import {
  byTestId,
  click,
  logRows,
  text,
  waitForLogLine,
  waitForText,
} from "../page-helpers.mjs";
import { launchChromium } from "../chat-browser.mjs";

const realServer = path.join(distDir, "llama", serverName);
const tinyModel = { name: "tiny-random-llama.gguf", from: tinyModelPath };

function statusEvents(events) {
  return events.filter((e) => e.name === "status-event").map((e) => e.payload);
}

async function appWithRealServer(display, config, { models, env } = {}) {
  const dir = makePortableFolder({
    config,
    server: "real",
    models: models ?? [tinyModel],
  });
  const app = await Zelvoro.launch({ dir, display, env });
  await app.recordEvents(["status-event", "crash-event", "backend-event"]);
  return app;
}

describe("the real llama-server from the dashboard", () => {
  let display;

  before(async () => {
    assert.ok(
      fs.existsSync(realServer),
      `no built llama-server at ${realServer}: run make dist`,
    );
    display = await Display.start();
  });

  after(async () => {
    await display?.stop();
  });

  describe("started and stopped from the dashboard", () => {
    let app;
    let port;

    before(async () => {
      port = await freePort();
      app = await appWithRealServer(display, cpuConfig({ api_port: port }));
    });

    after(async () => {
      await app?.close();
    });

    test("启动 brings it to 运行中 once, and the address shown answers a chat request", async () => {
      const { page } = app;
      await waitForText(page, "status-label", "已停止");
      await click(page, "start-button");
      await waitForText(page, "status-label", "运行中");
      // The real server's own lines reach the log.
      await waitForLogLine(page, "log-viewer", "model loaded");
      await waitForLogLine(
        page,
        "log-viewer",
        `listening on http://127.0.0.1:${port}`,
      );
      assert.deepEqual(statusEvents(await app.events()), [
        "starting",
        "running",
      ]);

      const address = await text(page, "api-address");
      assert.equal(address, `http://127.0.0.1:${port}/v1`);
      const answer = await fetch(`${address}/chat/completions`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          messages: [{ role: "user", content: "Hello" }],
          max_tokens: 8,
        }),
      });
      assert.equal(answer.status, 200);
      const body = await answer.json();
      assert.equal(body.choices[0].message.role, "assistant");
      assert.equal(typeof body.choices[0].message.content, "string");
      assert.ok(body.usage.completion_tokens > 0, JSON.stringify(body));
      await app.screenshot("real-server-running");
    });

    test("停止 ends it by the polite request", async () => {
      const { page } = app;
      await click(page, "stop-button");
      await waitForText(page, "status-label", "已停止");
      await waitForLogLine(page, "log-viewer", "cleaning up before exit");
      await waitForLogLine(
        page,
        "log-viewer",
        "[进程] llama-server 已优雅退出",
      );
      assert.deepEqual(processesRunningFrom(path.join(app.dir, "llama")), []);
      assert.deepEqual(
        (await app.events()).filter((e) => e.name === "crash-event"),
        [],
      );
      assert.ok(await portIsFree(port), "the port is free again");
    });
  });

  describe("with an API key, the server's own page", () => {
    const key = "sk-own-page-test-key";
    let app;
    let port;
    let browser;

    before(async () => {
      port = await freePort();
      app = await appWithRealServer(
        display,
        cpuConfig({ api_port: port, api_key: key }),
      );
      await click(app.page, "start-button");
      await waitForText(app.page, "status-label", "运行中");
    });

    after(async () => {
      await browser?.close();
      await app?.close();
    });

    test("is served to anyone, and asks for the key before it talks to the server", async () => {
      const base = `http://127.0.0.1:${port}`;
      const own = await fetch(`${base}/`);
      assert.equal(own.status, 200);
      assert.match(own.headers.get("content-type") ?? "", /text\/html/);
      assert.equal((await fetch(`${base}/props`)).status, 401);
      const withKey = await fetch(`${base}/props`, {
        headers: { Authorization: `Bearer ${key}` },
      });
      assert.equal(withKey.status, 200);

      browser = await launchChromium();
      const { page } = browser;
      await page.goto(`${base}/`);
      await page.getByText("Enter API Key").click({ timeout: 30000 });
      await page.locator("input[type=password]").first().fill(key);
      await page.keyboard.press("Enter");
      // With the key the page reaches the server and offers the loaded model.
      await page
        .getByText("tiny-random-llama")
        .first()
        .waitFor({ timeout: 30000 });
      await page.screenshot({
        path: path.join(outDir, "server-own-page-key.png"),
      });
    });
  });

  describe("when the API port is held by another program", () => {
    let app;
    let holder;
    let port;

    before(async () => {
      holder = net.createServer();
      port = await new Promise((resolve) =>
        holder.listen(0, "127.0.0.1", () => resolve(holder.address().port)),
      );
      app = await appWithRealServer(display, cpuConfig({ api_port: port }));
    });

    after(async () => {
      await app?.close();
      holder?.close();
    });

    test("the start is refused before anything is launched, and the port is named", async () => {
      const { page } = app;
      await click(page, "start-button");
      await waitForLogLine(
        page,
        "log-viewer",
        `[启动错误] API 端口 ${port} 已被其他程序占用。`,
      );
      await waitForText(page, "status-label", "已停止");
      assert.deepEqual(processesRunningFrom(path.join(app.dir, "llama")), []);
      const rows = await logRows(page, "log-viewer");
      assert.ok(!rows.some((row) => row.startsWith("[进程] PID:")));
      assert.equal(await page.$(byTestId("crash-dialog")), null);
      await app.screenshot("real-server-port-taken");
    });
  });

  describe("when the model file is not a model", () => {
    let app;

    before(async () => {
      app = await appWithRealServer(
        display,
        cpuConfig({ api_port: await freePort() }),
        {
          models: [{ name: "broken.gguf", bytes: "not a model\n".repeat(64) }],
        },
      );
    });

    after(async () => {
      await app?.close();
    });

    test("the start fails with the server's reason in the log", async () => {
      const { page } = app;
      await click(page, "start-button");
      await page.waitForSelector(byTestId("crash-dialog"), {
        visible: true,
        timeout: 30000,
      });
      await waitForText(page, "status-label", "异常");
      const report = await text(page, "crash-message");
      assert.match(report, /^llama-server 异常退出\n退出码: 1 /);
      assert.match(
        report,
        /所选文件不是有效的 GGUF 模型 \(gguf_init_from_reader: invalid magic characters/,
      );
      const rows = await logRows(page, "log-viewer");
      assert.ok(
        rows.some((row) =>
          row.startsWith("[诊断] 所选文件不是有效的 GGUF 模型"),
        ),
        rows.join("\n"),
      );
      await app.screenshot("real-server-not-a-model");
    });
  });

  describe("a Vulkan launch on a machine without a usable Vulkan device", () => {
    let app;

    before(async () => {
      app = await appWithRealServer(
        display,
        cpuConfig({ api_port: await freePort(), backend: "vulkan" }),
        {
          env: {
            VK_ICD_FILENAMES: "/nonexistent",
            VK_DRIVER_FILES: "/nonexistent",
          },
        },
      );
    });

    after(async () => {
      await app?.close();
    });

    test("the server says it found no usable GPU and serves on the CPU", async () => {
      const { page } = app;
      await click(page, "start-button");
      await waitForText(page, "status-label", "运行中");
      await waitForLogLine(page, "log-viewer", "no usable GPU found");
      await waitForLogLine(
        page,
        "log-viewer",
        "[Vulkan] llama-server 未找到可用的 GPU (no usable GPU found)",
      );
      const backends = (await app.events())
        .filter((e) => e.name === "backend-event")
        .map((e) => e.payload);
      assert.deepEqual(backends, ["cpu"]);
      assert.equal(await text(page, "statusbar-backend-label"), "CPU");
      assert.equal(await text(page, "statusbar-no-gpu"), "未使用 GPU");
      // The window's title follows the back end the server really uses.
      const titled = () => {
        try {
          return (
            app.display
              .xdotool("search", "--name", "^Zelvoro v.* CPU模式$")
              .trim() !== ""
          );
        } catch {
          return false; // xdotool exits 1 while nothing matches
        }
      };
      await waitFor(titled, { what: "the CPU title" });
      // The Vulkan watch passes after its six seconds without claiming the GPU.
      await waitForLogLine(
        page,
        "log-viewer",
        "[健康检查] Vulkan 后端启动正常",
        30000,
      );
      const rows = await logRows(page, "log-viewer");
      assert.ok(!rows.includes("[Vulkan] Vulkan GPU 后端启动成功"));
      await app.screenshot("real-server-vulkan-no-device");
    });
  });
});
