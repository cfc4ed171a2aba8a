// The chat page in webui/, in a real browser (Debian's Chromium, headless), against the real
// llama-server with the tiny model, both started through Zelvoro the way its page starts them.
import assert from "node:assert/strict";
import fs from "node:fs";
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
  waitFor,
} from "../harness.mjs";
import { click, waitForText } from "../page-helpers.mjs";
import {
  chromiumPath,
  launchChromium,
  waitForAnswerEnd,
} from "../chat-browser.mjs";

const WEBUI = "http://127.0.0.1:58080";
const NOT_RUNNING = "服务器未运行 — 在 Zelvoro 中启动";
const realServer = path.join(distDir, "llama", "llama-server");
const tinyModel = path.join(distDir, "models", "tiny-random-llama.gguf");
const chatPage = path.join(distDir, "webui", "index.html");
const missing = [realServer, tinyModel, chatPage, chromiumPath].filter(
  (file) => !fs.existsSync(file),
);

const byTestId = (id) => `[data-testid="${id}"]`;

// A portable folder with the real server, the tiny model and the chat page from make dist.
function realPortableFolder(config) {
  const dir = makePortableFolder({ config, server: "none", models: [] });
  fs.cpSync(path.join(distDir, "llama"), path.join(dir, "llama"), {
    recursive: true,
  });
  fs.copyFileSync(
    tinyModel,
    path.join(dir, "models", path.basename(tinyModel)),
  );
  fs.cpSync(path.join(distDir, "webui"), path.join(dir, "webui"), {
    recursive: true,
  });
  return dir;
}

const assistantMessages = (page) => page.locator(byTestId("message-assistant"));

async function setMaxTokens(page, value) {
  await page.click(byTestId("settings-button"));
  await page.fill(byTestId("field-maxTokens"), String(value));
  await page.keyboard.press("Escape");
  await page.waitForSelector(byTestId("settings-panel"), { state: "detached" });
}

async function ask(page, text) {
  await page.fill(byTestId("composer-input"), text);
  await page.click(byTestId("send-button"));
}

describe("the chat page against the real server", () => {
  let display;
  let app;
  let opener;
  let browser;
  let page;
  let apiPort;

  before(async () => {
    assert.deepEqual(missing, [], "make dist lays these out");
    display = await Display.start();
    opener = openerStub();
    apiPort = await freePort();
    const dir = realPortableFolder(
      cpuConfig({ api_port: apiPort, context_size: 4096, batch_size: 256 }),
    );
    app = await Zelvoro.launch({
      dir,
      display,
      env: { PATH: `${opener.bin}:${process.env.PATH}` },
    });
    await click(app.page, "start-button");
    await waitForText(app.page, "status-label", "运行中", 60000);
    assert.deepEqual(await app.invoke("launch_webui"), {
      ok: true,
      value: "opened",
    });
    assert.deepEqual(await opener.waitForNotes(1), [WEBUI]);
    browser = await launchChromium();
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await app?.close();
    await display?.stop();
  });

  test("finds the server by itself and streams an answer with the server's figures", async () => {
    await page.goto(`${WEBUI}/`);
    await page.waitForFunction(
      (selector) =>
        document.querySelector(selector)?.textContent ===
        "tiny-random-llama.gguf",
      byTestId("model-name"),
      { timeout: 20000 },
    );
    assert.equal(await page.locator(byTestId("server-notice")).count(), 0);

    // The tiny model may write a short answer within one frame, so how often it is drawn while
    // being written is not asserted here: the next test sees a long answer part-way.
    await setMaxTokens(page, 300);
    await ask(page, "你好，请介绍一下你自己");
    assert.equal(await waitForAnswerEnd(page), "done");

    const answer = await page
      .locator(`${byTestId("message-assistant")} ${byTestId("answer-text")}`)
      .last()
      .textContent();
    assert.ok(answer.length > 0);
    const stats = await page
      .locator(byTestId("answer-stats"))
      .last()
      .textContent();
    assert.match(
      stats,
      /^.+ · 生成 \d+ tokens · \d+\.\d tokens\/s · 提示 \d+ tokens$/,
    );
    await page.screenshot({ path: path.join(outDir, "chat-desktop.png") });
  });

  test("regenerates and continues with the real server, and shows its context in the gauge", async () => {
    await page.locator(byTestId("regenerate")).last().click();
    assert.equal(await waitForAnswerEnd(page), "done");
    assert.match(await page.textContent(byTestId("versions")), /2\/2/);
    // The slot's context from /props, and what this conversation used of it.
    assert.match(
      await page.textContent(byTestId("context-gauge")),
      /^上下文 \d+ \/ \d+$/,
    );

    await page.click(byTestId("new-chat"));
    await setMaxTokens(page, 8);
    await ask(page, "写一段很长的故事");
    assert.equal(await waitForAnswerEnd(page), "done");
    await page.waitForSelector(byTestId("answer-cut-off"));
    const cut = await assistantMessages(page)
      .last()
      .locator(byTestId("answer-text"))
      .textContent();
    await page.click(byTestId("continue"));
    assert.equal(await waitForAnswerEnd(page), "done");
    const continued = await assistantMessages(page)
      .last()
      .locator(byTestId("answer-text"))
      .textContent();
    assert.ok(continued.length > cut.length, `${cut} → ${continued}`);
    assert.equal(await assistantMessages(page).count(), 1);
  });

  test("a text file goes to the real server inlined with its name", async () => {
    await page.click(byTestId("new-chat"));
    await setMaxTokens(page, 20);
    await page.setInputFiles(byTestId("attach-input"), {
      name: "notes.md",
      mimeType: "text/markdown",
      buffer: Buffer.from("# 要点\n第一条：测试文件"),
    });
    await page.waitForSelector(byTestId("draft-attachments"));
    await ask(page, "总结这个文件");
    assert.equal(await waitForAnswerEnd(page), "done");
    assert.match(
      await page.locator(byTestId("message-attachments")).textContent(),
      /notes\.md/,
    );
    await page.screenshot({ path: path.join(outDir, "chat-file.png") });
  });

  test("stop cancels the answer on the server and keeps what was written", async () => {
    // More than the tiny model can write quickly: the answer is still going when stop comes.
    await setMaxTokens(page, 1500);
    // The random model may still write its end token early; such an answer ended by itself
    // before the click could come, and the question is asked again.
    for (let attempt = 1; ; attempt++) {
      await ask(page, "写一篇很长的文章");
      await page.waitForFunction(
        () => {
          const answers = document.querySelectorAll(
            '[data-testid="message-assistant"]',
          );
          const last = answers[answers.length - 1];
          return (
            last?.getAttribute("data-end") === "writing" &&
            last.querySelector('[data-testid="answer-text"]')?.textContent
          );
        },
        null,
        { timeout: 60000, polling: 20 },
      );
      try {
        await page.click(byTestId("stop-button"), { timeout: 5000 });
        break;
      } catch (error) {
        if (attempt === 3 || (await waitForAnswerEnd(page)) !== "done") {
          throw error;
        }
      }
    }
    assert.equal(await waitForAnswerEnd(page), "stopped");
    const last = assistantMessages(page).last();
    assert.equal(
      await last.locator(byTestId("answer-stopped")).textContent(),
      "■ 已停止生成",
    );
    const kept = await last.locator(byTestId("answer-text")).textContent();
    assert.ok(kept.length > 0);

    // The server let go of the request: its slot goes idle long before 1500 tokens.
    const slot = await waitFor(
      async () => {
        const slots = await (
          await fetch(`http://127.0.0.1:${apiPort}/slots`)
        ).json();
        return slots.every((s) => !s.is_processing) ? slots[0] : null;
      },
      { what: "the server's slot to go idle", timeout: 30000 },
    );
    // Newer servers give next_token as a list, older ones as one record.
    const next = [slot.next_token].flat()[0];
    assert.ok(next?.n_decoded < 1500, JSON.stringify(slot));
    await page.screenshot({ path: path.join(outDir, "chat-stopped.png") });
  });

  test("a reload keeps the conversation", async () => {
    const before = await assistantMessages(page).allTextContents();
    const conversations = await page.locator(byTestId("conversation")).count();
    await page.reload();
    await page.waitForSelector(byTestId("message-assistant"));
    assert.deepEqual(await assistantMessages(page).allTextContents(), before);
    assert.equal(
      await page.locator(byTestId("conversation")).count(),
      conversations,
    );
    assert.equal(
      await assistantMessages(page).last().getAttribute("data-end"),
      "stopped",
    );
  });

  test("at a phone's width", async () => {
    const phone = await browser.context.newPage();
    await phone.setViewportSize({ width: 390, height: 844 });
    await phone.goto(`${WEBUI}/`);
    await phone.waitForSelector(byTestId("message-assistant"));
    await phone.screenshot({ path: path.join(outDir, "chat-phone.png") });
    // The list of conversations is one tap away, not beside the messages.
    assert.equal(await phone.locator(byTestId("new-chat")).isVisible(), false);
    await phone.click(byTestId("menu-button"));
    await phone.waitForFunction((selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return box.left >= 0;
    }, ".sidebar");
    await phone.screenshot({
      path: path.join(outDir, "chat-phone-list.png"),
    });
    await phone.close();
  });

  test("a request too long for the context is explained, with the way out", async () => {
    await page.click(byTestId("new-chat"));
    await ask(page, "重复 ".repeat(3000));
    assert.equal(await waitForAnswerEnd(page), "error");
    const error = await assistantMessages(page)
      .last()
      .locator(byTestId("answer-error"))
      .textContent();
    // The server's own error type and figures, in the page's words.
    assert.match(
      error,
      /^⚠ 上下文已满：这次请求有 \d+ 个 token，而每个对话位置只有 \d+ 个 token 的上下文。/,
    );
    assert.match(await page.textContent(byTestId("context-way-out")), /设置/);
    await page.screenshot({ path: path.join(outDir, "chat-context-full.png") });
  });

  test("a stopped server shows the not-running message and recovers after 启动", async () => {
    await click(app.page, "stop-button");
    await waitForText(app.page, "status-label", "已停止", 30000);
    await page.waitForFunction(
      ([selector, text]) =>
        document.querySelector(selector)?.textContent === text,
      [byTestId("server-notice"), NOT_RUNNING],
      { timeout: 20000 },
    );
    assert.equal(
      await page.locator(byTestId("send-button")).isDisabled(),
      true,
    );
    await page.screenshot({
      path: path.join(outDir, "chat-not-running.png"),
    });

    await click(app.page, "start-button");
    await waitForText(app.page, "status-label", "运行中", 60000);
    await page.waitForSelector(byTestId("server-notice"), {
      state: "detached",
      timeout: 20000,
    });
    await page.click(byTestId("new-chat"));
    await setMaxTokens(page, 20);
    await ask(page, "又见面了");
    assert.equal(await waitForAnswerEnd(page), "done");
  });
});
