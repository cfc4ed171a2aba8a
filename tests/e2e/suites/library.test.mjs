// Library mode with the real llama-server (from the portable folder's llama/, copied into each
// test's folder so that its processes can be found by their path): the router serves every
// model of the library, the dashboard follows their states, and nothing it started outlives
// Zelvoro, however Zelvoro ends.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  distDir,
  freePort,
  makePortableFolder,
  openerStub,
  outDir,
  portIsFree,
  processEnded,
  processesRunningFrom,
  realServerDir,
  serverName,
  tinyModelPath,
  waitFor,
} from "../harness.mjs";
import {
  byTestId,
  logRows,
  waitForLogLine,
  waitForText,
} from "../page-helpers.mjs";
import { launchChromium, waitForAnswerEnd } from "../chat-browser.mjs";

// The tiny model with general.architecture renamed to one no server knows: the library lists
// it as usable (its header reads well), and its server fails while it loads.
function unknownArchitectureModel() {
  const bytes = fs.readFileSync(tinyModelPath);
  const key = Buffer.from("general.architecture");
  const at = bytes.indexOf(key);
  const lengthAt = at + key.length + 4;
  assert.equal(Number(bytes.readBigUInt64LE(lengthAt)), 5);
  const copy = Buffer.from(bytes);
  copy.write("llamb", lengthAt + 8, "utf8");
  return copy;
}

async function libraryFolder({ models, overrides = {} }) {
  const port = await freePort();
  const dir = makePortableFolder({
    server: "real",
    models,
    config: cpuConfig({ serve_mode: "library", api_port: port, ...overrides }),
  });
  return { dir, port };
}

// A connection of its own per request: the router ends a kept-alive connection that has been
// idle for a few seconds, and a request sent on it just then would meet the close instead of
// an answer (fetch keeps connections alive between requests).
function chat(port, model) {
  const body = JSON.stringify({
    model,
    messages: [{ role: "user", content: "Hello" }],
    max_tokens: 4,
  });
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: "127.0.0.1",
        port,
        path: "/v1/chat/completions",
        method: "POST",
        agent: false,
        headers: {
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(body),
        },
        timeout: 120000,
      },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (part) => (text += part));
        response.on("end", () => {
          try {
            resolve({ status: response.statusCode, body: JSON.parse(text) });
          } catch (error) {
            reject(
              new Error(`${response.statusCode}: ${text}`, { cause: error }),
            );
          }
        });
        response.on("error", reject);
      },
    );
    request.on("timeout", () =>
      request.destroy(new Error("no answer within 120 s")),
    );
    request.on("error", reject);
    request.end(body);
  });
}

// The state the dashboard shows for a model, by the name requests use.
async function shownState(page, name) {
  return page.$eval(
    `[data-served-name="${name}"]`,
    (row) => row.dataset.state ?? "",
  );
}

async function waitForShownState(page, name, state, timeout = 60000) {
  await page.waitForFunction(
    (name, state) =>
      document.querySelector(`[data-served-name="${name}"]`)?.dataset.state ===
      state,
    { timeout, polling: 50 },
    name,
    state,
  );
}

// A row's load and unload buttons come once the list has been read again after the start, a
// moment after the status says running: waited for, then clicked.
async function clickModelButton(page, name, button) {
  const selector = `[data-served-name="${name}"] ${byTestId(button)}`;
  await page.waitForSelector(selector, { visible: true, timeout: 20000 });
  await page.click(selector);
}

async function startRouter(page) {
  await page.click(byTestId("start-button"));
  await waitForText(page, "status-label", "运行中", 120000);
}

function servers(dir) {
  return processesRunningFrom(path.join(dir, "llama"));
}

describe("library mode with the real llama-server", () => {
  let display;

  before(async () => {
    assert.ok(
      fs.existsSync(path.join(realServerDir, serverName)),
      `no built llama-server in ${realServerDir}: run make dist`,
    );
    display = await Display.start();
  });

  after(async () => {
    await display?.stop();
  });

  test("a chat names one model, then another loads with its progress; an unload; a polite stop of all", async () => {
    const { dir, port } = await libraryFolder({
      models: [
        { name: "tiny.gguf", from: tinyModelPath },
        { name: "other.gguf", from: tinyModelPath },
      ],
    });
    const app = await Zelvoro.launch({ dir, display });
    try {
      const { page } = app;
      await app.recordEvents(["model-state-event"]);
      await startRouter(page);
      await waitForText(page, "statusbar-model", ["模型库", "已加载 0 个"]);
      await waitForShownState(page, "tiny", "unloaded");
      assert.equal(await shownState(page, "other"), "unloaded");

      const first = await chat(port, "tiny");
      assert.equal(first.status, 200, JSON.stringify(first.body));
      assert.ok(Array.isArray(first.body.choices));
      await waitForShownState(page, "tiny", "loaded");
      await waitForText(page, "statusbar-model", "已加载 1 个");

      const second = await chat(port, "other");
      assert.equal(second.status, 200, JSON.stringify(second.body));
      await waitForShownState(page, "other", "loaded");
      const told = (await app.events())
        .filter((event) => event.payload.name === "other")
        .map((event) => event.payload);
      const loadingAt = told.findIndex(
        (payload) => payload.state === "loading",
      );
      const progressAt = told.findIndex((payload) => "progress" in payload);
      const loadedAt = told.findIndex((payload) => payload.state === "loaded");
      assert.ok(
        loadingAt >= 0 && progressAt > loadingAt && loadedAt > progressAt,
        JSON.stringify(told),
      );
      await waitForText(page, "statusbar-model", "已加载 2 个");
      await page.waitForSelector(
        `[data-served-name="other"] ${byTestId("model-context-per-slot")}`,
        { timeout: 20000 },
      );
      await app.screenshot("library-two-loaded");

      await clickModelButton(page, "tiny", "model-unload");
      await waitForShownState(page, "tiny", "unloaded");
      await waitForText(page, "statusbar-model", "已加载 1 个");
      await waitForLogLine(page, "log-viewer", "[stderr] [other] ");

      await page.click(byTestId("stop-button"));
      await waitForText(page, "status-label", "已停止", 30000);
      await waitForLogLine(page, "log-viewer", "[停止] llama-server 已停止");
      const rows = await logRows(page, "log-viewer");
      assert.ok(
        rows.includes("[进程] llama-server 已优雅退出"),
        rows.join("\n"),
      );
      assert.ok(
        !rows.some((row) => row.includes("已强制结束")),
        rows.join("\n"),
      );
      assert.deepEqual(servers(dir), []);
      assert.ok(await portIsFree(port));
    } finally {
      await app.close();
    }
  });

  test("a model whose server fails shows 失败 with its reason, and the others keep working", async () => {
    const { dir, port } = await libraryFolder({
      models: [
        { name: "tiny.gguf", from: tinyModelPath },
        { name: "broken.gguf", bytes: unknownArchitectureModel() },
      ],
    });
    const app = await Zelvoro.launch({ dir, display });
    try {
      const { page } = app;
      await startRouter(page);
      await waitForShownState(page, "broken", "unloaded");
      await clickModelButton(page, "broken", "model-load");
      await waitForShownState(page, "broken", "failed");
      const reason = await page.$eval(
        `[data-served-name="broken"] ${byTestId("model-state-reason")}`,
        (element) => element.textContent,
      );
      assert.match(reason, /不支持模型架构 "llamb"/);
      await waitForLogLine(page, "log-viewer", "[模型] broken 加载失败: ");
      await app.screenshot("library-model-failed");

      const answer = await chat(port, "tiny");
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      await waitForShownState(page, "tiny", "loaded");
      assert.equal(await shownState(page, "broken"), "failed");
      await waitForText(page, "status-label", "运行中");
    } finally {
      await app.close();
    }
  });

  test("the chat page picks a model and talks to it, then another, without the dashboard", async () => {
    const { dir } = await libraryFolder({
      models: [
        { name: "tiny.gguf", from: tinyModelPath },
        { name: "other.gguf", from: tinyModelPath },
      ],
    });
    fs.cpSync(path.join(distDir, "webui"), path.join(dir, "webui"), {
      recursive: true,
    });
    const opener = openerStub();
    const app = await Zelvoro.launch({
      dir,
      display,
      env: { PATH: `${opener.bin}:${process.env.PATH}` },
    });
    let browser;
    try {
      await app.recordEvents(["model-state-event"]);
      await startRouter(app.page);
      assert.deepEqual(await app.invoke("launch_webui"), {
        ok: true,
        value: "opened",
      });
      const [address] = await opener.waitForNotes(1);
      browser = await launchChromium();
      const { page } = browser;
      await page.goto(address);
      const picker = byTestId("model-select");
      await page.waitForSelector(picker, { timeout: 20000 });
      // The router's names, each with its state, and nothing loaded yet.
      const offered = await page.$$eval(`${picker} option`, (options) =>
        options
          .filter((option) => option.value)
          .map((option) => option.textContent)
          .sort(),
      );
      assert.deepEqual(offered, ["other · 未加载", "tiny · 未加载"]);

      // Short answers: the tiny model's words are noise, and a loaded machine writes them slowly.
      await page.click(byTestId("settings-button"));
      await page.fill(byTestId("field-maxTokens"), "8");
      await page.keyboard.press("Escape");
      await page.waitForSelector(byTestId("settings-panel"), {
        state: "detached",
      });

      const talkTo = async (model) => {
        await page.selectOption(picker, model);
        await page.fill(byTestId("composer-input"), `Hello, ${model}`);
        await page.click(byTestId("send-button"));
        assert.equal(await waitForAnswerEnd(page), "done");
        // The request named the model: the router loaded it, and the picker says so.
        await waitForShownState(app.page, model, "loaded");
        await page.waitForFunction(
          ([selector, model]) =>
            [...document.querySelectorAll(`${selector} option`)].some(
              (option) =>
                option.value === model && option.textContent.includes("已加载"),
            ),
          [picker, model],
          { timeout: 20000 },
        );
      };
      await talkTo("tiny");
      assert.equal(await shownState(app.page, "other"), "unloaded");
      await page.click(byTestId("new-chat"));
      await talkTo("other");
      await waitForText(app.page, "statusbar-model", "已加载 2 个");
      await page.screenshot({ path: path.join(outDir, "library-chat.png") });

      // Each load was the chat's doing, told to the dashboard as it went.
      for (const name of ["tiny", "other"]) {
        const states = (await app.events())
          .filter((event) => event.payload.name === name)
          .map((event) => event.payload.state);
        assert.ok(
          states.indexOf("loading") >= 0 &&
            states.indexOf("loaded") > states.indexOf("loading"),
          `${name}: ${states}`,
        );
      }
    } finally {
      await browser?.close();
      await app.close();
      opener.remove();
    }
  });

  // The software Vulkan device takes seconds to load even the tiny model: long enough to end
  // Zelvoro while its model server is still loading (and not yet watching its router).
  test("kill -9 of Zelvoro while a model loads leaves no llama-server after 5 s", async () => {
    const { dir } = await libraryFolder({
      models: [{ name: "tiny.gguf", from: tinyModelPath }],
      overrides: { backend: "vulkan" },
    });
    const app = await Zelvoro.launch({
      dir,
      display,
      env: { GGML_VK_VISIBLE_DEVICES: "0" },
    });
    try {
      const { page } = app;
      await app.recordEvents(["model-state-event"]);
      await startRouter(page);
      assert.ok((await app.invoke("load_model", { name: "tiny" })).ok);
      await waitFor(() => servers(dir).length >= 2, {
        what: "the model's server to start",
        timeout: 20000,
      });
      const states = (await app.events()).map((event) => event.payload.state);
      assert.ok(!states.includes("loaded"), `loaded too soon: ${states}`);

      const running = servers(dir);
      process.kill(app.process.pid, "SIGKILL"); // Zelvoro alone, not its process group
      await app.exited;
      const killed = Date.now();
      await waitFor(
        () => servers(dir).length === 0 && running.every(processEnded),
        {
          what: "every llama-server to end",
          timeout: 5000,
        },
      );
      console.log(`no llama-server ${Date.now() - killed} ms after the kill`);
    } finally {
      await app.close();
    }
  });

  test("kill -9 of Zelvoro with two models loaded leaves no llama-server after 5 s", async () => {
    const { dir, port } = await libraryFolder({
      models: [
        { name: "tiny.gguf", from: tinyModelPath },
        { name: "other.gguf", from: tinyModelPath },
      ],
    });
    const app = await Zelvoro.launch({ dir, display });
    try {
      const { page } = app;
      await startRouter(page);
      assert.equal((await chat(port, "tiny")).status, 200);
      assert.equal((await chat(port, "other")).status, 200);
      await waitForText(page, "statusbar-model", "已加载 2 个");
      assert.equal(servers(dir).length, 3, "the router and two model servers");

      const running = servers(dir);
      process.kill(app.process.pid, "SIGKILL");
      await app.exited;
      const killed = Date.now();
      await waitFor(
        () => servers(dir).length === 0 && running.every(processEnded),
        {
          what: "every llama-server to end",
          timeout: 5000,
        },
      );
      console.log(`no llama-server ${Date.now() - killed} ms after the kill`);
      // The router's answered connections outlive it for a moment (the kernel finishes closing
      // them once the client has seen the end), and may hold its port until then.
      await waitFor(() => portIsFree(port), {
        what: "the router's port to be free",
        timeout: 5000,
      });
    } finally {
      await app.close();
    }
  });
});
