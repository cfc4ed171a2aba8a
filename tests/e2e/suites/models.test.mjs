import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  freePort,
  makePortableFolder,
  tinyModelPath,
  waitFor,
} from "../harness.mjs";
import {
  byTestId,
  click,
  text,
  typeInto,
  waitForLogLine,
  waitForText,
} from "../page-helpers.mjs";

// The rows of the model list as the user reads them, cell by cell.
async function modelRows(page) {
  return page.$$eval(byTestId("model-row"), (rows) =>
    rows.map((row) => ({
      selected: row.dataset.selected === "true",
      cells: [...row.querySelectorAll('[role="cell"]')].map(
        (cell) => cell.textContent,
      ),
    })),
  );
}

describe("the model library with the real server", () => {
  let display;
  let app;
  let dir;
  let port;

  before(async () => {
    display = await Display.start();
    port = await freePort();
    // The tiny model under two names, and a copy cut short as an interrupted download leaves it.
    const cut = fs.readFileSync(tinyModelPath).subarray(0, 1024 * 1024);
    dir = makePortableFolder({
      server: "real",
      config: cpuConfig({ api_port: port, model_path: "models/alpha.gguf" }),
      models: [
        { name: "alpha.gguf", from: tinyModelPath },
        { name: "beta.gguf", from: tinyModelPath },
        { name: "partial.gguf", bytes: cut },
      ],
    });
    app = await Zelvoro.launch({ dir, display });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("the list shows both copies with their metadata and the broken file with its reason", async () => {
    const { page } = app;
    await page.waitForSelector(byTestId("model-row"));
    const rows = await modelRows(page);
    // The last cell holds the row's delete button.
    const metadata = ["llama", "4.18M", "F16", "8.82 MB", "2K", "✕"];
    assert.deepEqual(rows, [
      {
        selected: true,
        cells: ["✓ 当前tiny-random-llamaalpha.gguf", ...metadata],
      },
      { selected: false, cells: ["tiny-random-llamabeta.gguf", ...metadata] },
      {
        selected: false,
        cells: [
          `partial.gguf${path.join(dir, "models")}`,
          "⚠ 文件不完整：只有 1.00 MB，应有 8.82 MB（下载未完成？）",
          "✕",
        ],
      },
    ]);
    assert.equal(await text(page, "model-count"), "2 个可用 · 1 个无法使用");
    await app.screenshot("model-library");
  });

  test("a click selects the other copy and writes it to config.json", async () => {
    const { page } = app;
    const [, beta] = await page.$$(byTestId("model-row"));
    await beta.click();
    await waitForText(page, "model-message", "✓ 已选择 tiny-random-llama");
    await page.waitForFunction(
      (selector) =>
        document.querySelectorAll(selector)[1]?.dataset.selected === "true",
      { timeout: 20000 },
      byTestId("model-row"),
    );
    const saved = JSON.parse(fs.readFileSync(app.configPath(), "utf8"));
    assert.equal(saved.model_path, path.join("models", "beta.gguf"));
    assert.equal(saved.api_port, port, "the rest of the record is kept");
    assert.equal(await text(page, "model-own-name"), "tiny-random-llama");
    assert.equal(await text(page, "model-name"), "beta");
    await app.screenshot("model-library-selected");
  });

  test("启动 starts the real server with the chosen model", async () => {
    const { page } = app;
    await click(page, "start-button");
    await waitForText(page, "status-label", "运行中", 60000);
    await waitForLogLine(page, "log-viewer", "[启动] llama-server -m=");
    const launched = await page.$$eval(
      `${byTestId("log-viewer")} ${byTestId("log-row")}`,
      (rows) =>
        rows
          .map((row) => row.textContent)
          .filter((line) => line.startsWith("[启动] llama-server -m=")),
    );
    assert.match(launched.at(-1), /^\[启动\] llama-server -m=\S*beta\.gguf /);
    await waitForText(page, "model-name", "beta.gguf");
    await waitForText(page, "model-own-name", "tiny-random-llama");

    // The server itself says which file it loaded and what it learnt from it.
    const answer = await waitFor(async () => {
      try {
        const response = await fetch(`http://127.0.0.1:${port}/v1/models`);
        return response.ok ? await response.json() : null;
      } catch {
        return null;
      }
    });
    const served = answer.data[0];
    assert.match(served.id, /beta\.gguf$/);
    assert.equal(served.meta.n_ctx_train, 2048);
    assert.equal(served.meta.n_params, 4178240);
    await app.screenshot("model-running");

    await click(page, "stop-button");
    await waitForText(page, "status-label", "已停止", 30000);
  });

  test("the settings know the model: trained context, layers and memory", async () => {
    const { page } = app;
    await click(page, "nav-settings");
    await waitForText(
      page,
      "model-summary",
      "✓ tiny-random-llama · llama · 4.18M · F16 · 8.82 MB · 上下文 2K",
    );
    await waitForText(page, "context-hint", "模型训练长度: 2048");
    await typeInto(page, "field-context_size", "8192");
    await waitForText(
      page,
      "context-hint",
      "⚠ 超过模型训练长度 2048，回答质量可能下降",
    );
    await page.select(byTestId("field-backend"), "vulkan");
    await typeInto(page, "field-gpu_layers", "99");
    await waitForText(page, "gpu-layers-hint", "99 = 全部 3 层");
    // 8192 tokens x 2 layers x 4 heads x 32 x 2 bytes = 4 MB of cache on top of the weights.
    await waitForText(
      page,
      "memory-needed",
      "预计需要内存 约 12.8 MB（模型 8.82 MB + KV 缓存 4.00 MB，上下文 8192）",
    );
    await waitForText(page, "memory-available", "可用内存 ");
    await app.screenshot("model-settings");
  });
});
