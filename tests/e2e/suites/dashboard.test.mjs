import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  Display,
  Zelvoro,
  makePortableFolder,
  serverName,
  waitFor,
  cpuConfig,
} from "../harness.mjs";
import {
  byTestId,
  click,
  isDisabled,
  logRows,
  text,
  typeInto,
  waitForLogLine,
  waitForText,
} from "../page-helpers.mjs";

const config = cpuConfig({ temperature: 1 });

// The stand-in server reads its script from this file beside itself.
function setServerScript(dir, lines) {
  fs.writeFileSync(
    path.join(dir, "llama", "fake-llama.script"),
    lines.join("\n") + "\n",
  );
}

describe("the dashboard with a server", () => {
  let display;
  let app;
  let dir;

  before(async () => {
    display = await Display.start();
    dir = makePortableFolder({ config, models: ["demo-7b.Q4.gguf"] });
    app = await Zelvoro.launch({ dir, display });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("start brings the server up: log, status, API address and model name follow", async () => {
    const { page } = app;
    await waitForText(page, "status-label", "已停止");
    assert.equal(await isDisabled(page, "stop-button"), true);

    await click(page, "start-button");
    await waitForText(page, "status-label", "运行中");
    await waitForLogLine(page, "log-viewer", "[启动] 使用 CPU 后端");
    const rows = await logRows(page, "log-viewer");
    assert.ok(
      rows.includes("[启动] 正在后台启动 llama-server..."),
      rows.join("\n"),
    );
    assert.ok(
      rows.some(
        (row) =>
          row.startsWith("[启动] llama-server -m=") &&
          row.includes("--port=18188") &&
          row.includes("--temp=1 "),
      ),
    );
    assert.ok(rows.some((row) => /^\[进程\] PID: \d+$/.test(row)));
    assert.ok(rows.includes("[stderr] main: model loaded"));

    assert.equal(await text(page, "api-address"), "http://127.0.0.1:18188/v1");
    assert.equal(
      await text(page, "statusbar-api-address"),
      "http://127.0.0.1:18188/v1",
    );
    assert.equal(await text(page, "model-name"), "demo-7b.Q4.gguf");
    assert.match(await text(page, "statusbar-status"), /运行中/);
    assert.equal(await isDisabled(page, "start-button"), true);
    assert.equal(await isDisabled(page, "stop-button"), false);
    await app.screenshot("dashboard-running");
  });

  test("the floating panel shows the same log", async () => {
    const { page } = app;
    const count = (await logRows(page, "log-viewer")).length;
    assert.equal(await text(page, "log-button"), `📋 日志 (${count})`);
    await click(page, "log-button");
    await page.waitForSelector(byTestId("log-panel"), { visible: true });
    assert.equal(await text(page, "log-panel-title"), `全局日志 (${count})`);
    assert.deepEqual(
      await logRows(page, "log-panel-body"),
      await logRows(page, "log-viewer"),
    );
    await app.screenshot("log-panel");
    await click(page, "log-panel-close");
  });

  test("stop brings the status back to stopped", async () => {
    const { page } = app;
    await click(page, "stop-button");
    await waitForText(page, "status-label", "已停止");
    await waitForLogLine(
      page,
      "log-viewer",
      "[停止] 停止信号已发送 (后台处理中...)",
    );
    await waitForLogLine(page, "log-viewer", "[进程] llama-server 已优雅退出");
    await waitForLogLine(
      page,
      "log-viewer",
      "[停止] llama-server 已停止 (PID: ",
    );
    assert.equal(await isDisabled(page, "start-button"), false);
  });

  test("a crash opens the dialog with the three-line report and the toast", async () => {
    const { page } = app;
    setServerScript(dir, ["err main: model loaded", "sleep 300", "exit 3"]);
    await click(page, "start-button");
    await page.waitForSelector(byTestId("crash-dialog"), {
      visible: true,
      timeout: 20000,
    });
    assert.equal(
      await text(page, "crash-message"),
      "llama-server 异常退出\n退出码: 3 (0x00000003)\n请检查模型兼容性或切换到 CPU 模式。",
    );
    await waitForText(
      page,
      "toast-message",
      "⚠ llama-server 异常崩溃，详情见弹窗",
    );
    await waitForText(page, "status-label", "异常");
    await waitForLogLine(
      page,
      "log-viewer",
      "[崩溃] llama-server 异常退出! code: 3 (0x00000003)",
    );
    await sleep(400); // let the dialog finish fading in
    await app.screenshot("crash-dialog");

    await click(page, "crash-dismiss");
    await page.waitForSelector(byTestId("crash-dialog"), { hidden: true });
    await page.waitForFunction(
      (selector) => {
        const toast = document.querySelector(selector);
        return !toast || toast.dataset.state === "closing";
      },
      {},
      byTestId("toast"),
    );
    fs.rmSync(path.join(dir, "llama", "fake-llama.script"));
  });

  test("settings load from config.json, save back to it and come back after a switch", async () => {
    const { page } = app;
    await click(page, "nav-settings");
    await page.waitForSelector(byTestId("settings-view"));
    await page.waitForFunction(
      (selector) => document.querySelector(selector).value === "18188",
      {},
      byTestId("field-api_port"),
    );
    assert.equal(
      await page.$eval(byTestId("field-host"), (field) => field.value),
      "127.0.0.1",
    );
    assert.equal(
      await page.$eval(byTestId("field-backend"), (field) => field.value),
      "cpu",
    );
    await app.screenshot("settings");

    await typeInto(page, "field-api_port", "9001");
    await typeInto(page, "field-host", "0.0.0.0");
    await waitForText(page, "address-hint", "API 地址: http://0.0.0.0:9001/v1");
    await click(page, "save-button");
    await waitForText(page, "save-message", "✓ 配置已保存");
    const saved = JSON.parse(
      fs.readFileSync(path.join(dir, "config.json"), "utf8"),
    );
    assert.equal(saved.api_port, 9001);
    assert.equal(saved.host, "0.0.0.0");
    assert.equal(saved.temperature, 1);
    assert.match(
      fs.readFileSync(path.join(dir, "config.json"), "utf8"),
      /"temperature": 1\.0,/,
    );

    await click(page, "nav-dashboard");
    await click(page, "nav-settings");
    await page.waitForFunction(
      (selector) => document.querySelector(selector).value === "9001",
      {},
      byTestId("field-api_port"),
    );
  });

  test("a file dialog choice fills the model path", async () => {
    const { page } = app;
    const chosen = path.join(dir, "models", "demo-7b.Q4.gguf");
    await click(page, "browse-model");
    const dialog = await waitFor(
      () =>
        display
          .xdotool("search", "--onlyvisible", "--name", "^Open|打开")
          .trim(),
      {
        what: "the file dialog",
        timeout: 15000,
      },
    ).catch(() =>
      waitFor(
        () =>
          display
            .xdotool("search", "--onlyvisible", "--class", "zelvoro")
            .trim()
            .split("\n")
            .slice(-1)[0],
      ),
    );
    display.xdotool("windowfocus", "--sync", dialog.split("\n")[0]);
    display.xdotool("type", "--delay", "20", chosen);
    display.xdotool("key", "Return");
    await page.waitForFunction(
      (selector, chosen) => document.querySelector(selector).value === chosen,
      { timeout: 15000 },
      byTestId("field-model_path"),
      chosen,
    );
  });
});
