// The real llama-server (from the portable folder's llama/, as `make dist` lays it out) with the
// tiny real model: its polite stop, and that it ends with a Zelvoro that is killed.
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
  portIsFree,
  processEnded,
  processesRunningFrom,
  repoRoot,
  serverName,
  waitFor,
} from "../harness.mjs";
import { logRows, waitForLogLine, waitForText } from "../page-helpers.mjs";

const realServer = path.join(distDir, "llama", serverName);
const model = path.join(
  repoRoot,
  "dist-template",
  "models",
  "tiny-random-llama.gguf",
);

function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

async function realServerFolder(overrides = {}) {
  const port = await freePort();
  // The folder's own copy of the server (an empty llama_path finds it beside Zelvoro), so that
  // the processes counted are this test's alone.
  const dir = makePortableFolder({
    server: "real",
    models: [],
    config: cpuConfig({
      llama_path: "",
      model_path: model,
      api_port: port,
      context_size: 256,
      ...overrides,
    }),
  });
  return { dir, port };
}

function servers(dir) {
  return processesRunningFrom(path.join(dir, "llama"));
}

describe("the real llama-server", () => {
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

  test("is stopped politely within the window, and the page says so", async () => {
    const { dir, port } = await realServerFolder();
    const app = await Zelvoro.launch({ dir, display });
    try {
      const { page } = app;
      await page.click('[data-testid="start-button"]');
      await waitForText(page, "status-label", "运行中", 120000);
      assert.ok(await answers(port));

      await page.click('[data-testid="stop-button"]');
      await waitForText(page, "status-label", "已停止", 30000);
      await waitForLogLine(
        page,
        "log-viewer",
        "[停止] llama-server 已停止 (PID: ",
      );
      const rows = await logRows(page, "log-viewer");
      assert.ok(
        rows.includes("[进程] llama-server 已优雅退出"),
        rows.join("\n"),
      );
      assert.ok(!rows.some((row) => row.includes("已强制结束")));
      assert.ok(await portIsFree(port));
    } finally {
      await app.close();
    }
  });

  test("ends with a Zelvoro that is killed: its port is free within a few seconds", async () => {
    const { dir, port } = await realServerFolder();
    const app = await Zelvoro.launch({ dir, display });
    try {
      await app.page.click('[data-testid="start-button"]');
      await waitForText(app.page, "status-label", "运行中", 120000);
      assert.ok(await answers(port));
      const [server] = servers(dir);
      assert.ok(server, "the server runs");

      process.kill(app.process.pid, "SIGKILL"); // Zelvoro alone, not its process group
      await app.exited;
      const killed = Date.now();
      await waitFor(() => portIsFree(port), {
        what: "the server's port to be free",
        timeout: 5000,
      });
      // Ended: gone, or a zombie that its new parent has not collected yet.
      await waitFor(() => processEnded(server), {
        what: "the server to end",
        timeout: 5000,
      });
      console.log(`port free ${Date.now() - killed} ms after the kill`);
    } finally {
      await app.close();
    }
  });

  test("停止 during the Vulkan start-up watch ends it (software Vulkan device)", async () => {
    const { dir, port } = await realServerFolder({ backend: "vulkan" });
    const app = await Zelvoro.launch({
      dir,
      display,
      env: { GGML_VK_VISIBLE_DEVICES: "0" },
    });
    try {
      const { page } = app;
      await page.click('[data-testid="start-button"]');
      await waitForLogLine(page, "log-viewer", "[进程] PID: ", 30000);
      await page.click('[data-testid="stop-button"]');
      await waitForText(page, "status-label", "已停止", 30000);
      assert.ok(await portIsFree(port));
      await waitFor(() => servers(dir).length === 0, {
        what: "the server to end",
        timeout: 5000,
      });
      const rows = await logRows(page, "log-viewer");
      assert.ok(
        !rows.includes("[Vulkan] Vulkan GPU 后端启动成功"),
        rows.join("\n"),
      );
    } finally {
      await app.close();
    }
  });
});
