// The chat page in Debian's Chromium against stand-ins of our own (chat-standin.mjs): a WebUI
// server with Zelvoro's discovery answer and store, and an OpenAI-style server shaped like
// llama-server for what a tiny real model cannot do on demand (thoughts, maths, a full
// context, an error in the middle of a stream, hostile Markdown and TeX, a router's models).
// The real server's part is in chat.test.mjs.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { createRequire } from "node:module";
import { distDir, outDir, repoRoot } from "../harness.mjs";
import { HOSTILE, startApi, startWebui } from "../chat-standin.mjs";
import {
  chromiumPath,
  launchChromium,
  waitForAnswerEnd,
} from "../chat-browser.mjs";

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const pageDir = [
  path.join(distDir, "webui"),
  path.join(repoRoot, "chat", "dist"),
].find((dir) => fs.existsSync(path.join(dir, "index.html")));
const byTestId = (id) => `[data-testid="${id}"]`;
fs.mkdirSync(outDir, { recursive: true });
const shot = (page, name) =>
  page.screenshot({ path: path.join(outDir, `chat-page-${name}.png`) });

/** A one-page PDF whose text is `text` (ASCII), with a correct cross-reference table. */
function tinyPdf(text) {
  const stream = `BT /F1 18 Tf 50 700 Td (${text}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let body = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(body.length);
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets)
    body += `${String(offset).padStart(10, "0")} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, "latin1");
}

const answerEnd = (page) => waitForAnswerEnd(page, 20000);

async function ask(page, text) {
  await page.fill(byTestId("composer-input"), text);
  await page.keyboard.press("Enter");
}

const lastAnswer = (page) => page.locator(byTestId("message-assistant")).last();

/** Serious and critical accessibility findings of axe-core on the page as it is. */
async function accessibilityProblems(page) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() =>
    // eslint-disable-next-line no-undef
    axe.run(document, { resultTypes: ["violations"] }),
  );
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map(
      (v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
    );
}

describe("the chat page against stand-ins", () => {
  let api;
  let webui;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    assert.ok(pageDir, "the chat page is built (make chat or make dist)");
    assert.ok(fs.existsSync(chromiumPath), "Debian's chromium is installed");
    api = await startApi({ nCtx: 4096 });
    webui = await startWebui({ pageDir, apiBase: api.url });
    browser = await launchChromium();
    page = browser.page;
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    await page.goto(`${webui.url}/`);
    await page.waitForSelector(
      `${byTestId("server-chip")} ${byTestId("model-name")}`,
    );
    await page.waitForFunction(
      () => !document.querySelector('[data-testid="server-notice"]'),
    );
  });

  after(async () => {
    await browser?.close();
    await webui?.close();
    await api?.close();
  });

  test("streams the thoughts into an open block, folds it when the answer begins, and keeps them home", async () => {
    await ask(page, "ponder 为什么天是蓝的");
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="thinking-text"]')?.textContent ===
        "让我慢慢想。",
    );
    assert.equal(
      await page.locator(`${byTestId("thinking")}[open]`).count(),
      1,
    );
    assert.equal(
      await page.textContent(byTestId("thinking-summary")),
      "正在思考…",
    );
    await shot(page, "thinking-live");
    // Ending the thinking goes through the server's control endpoint, naming this completion.
    await page.click(byTestId("end-thinking"));
    assert.equal(await answerEnd(page), "done");
    assert.deepEqual(api.state.controls.at(-1), {
      action: "reasoning_end",
      id: `chatcmpl-standin-${api.state.requests.length}`,
    });
    assert.equal(
      await page.locator(`${byTestId("thinking")}[open]`).count(),
      0,
    );
    assert.match(
      await page.textContent(byTestId("thinking-summary")),
      /^思考过程（\d+\.\d 秒）$/,
    );
    assert.equal(await page.textContent(byTestId("announcer")), "回答完成");
    await ask(page, "再来");
    assert.equal(await answerEnd(page), "done");
    const sent = api.state.requests.at(-1).messages;
    assert.ok(
      sent.every((m) => !("reasoning_content" in m)),
      JSON.stringify(sent),
    );
    // The live gauge of the slot's context, from /props and the answer's timings.
    assert.match(
      await page.textContent(byTestId("context-gauge")),
      /^上下文 \d+ \/ 4096$/,
    );
  });

  test("renders maths with KaTeX's fonts, folds long code and scrolls a wide table inside itself", async () => {
    await page.click(byTestId("new-chat"));
    await ask(page, "math");
    assert.equal(await answerEnd(page), "done");
    await page.waitForSelector(".math-display .katex-html");
    assert.equal(await page.locator(".math-inline .katex").count(), 2);
    // $5 and $10 are prices, not maths.
    assert.match(
      await lastAnswer(page).textContent(),
      /价格 \$5 和 \$10 不是公式/,
    );
    const fontLoaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].some(
        (f) => f.family.includes("KaTeX") && f.status === "loaded",
      );
    });
    assert.equal(fontLoaded, true);
    const fold = page.locator(".code-fold");
    assert.equal(await fold.getAttribute("aria-expanded"), "false");
    await shot(page, "maths");
    await fold.click();
    assert.equal(await fold.getAttribute("aria-expanded"), "true");
    assert.equal(await page.locator(".code-block.folded").count(), 0);

    const phone = await browser.context.newPage();
    await phone.setViewportSize({ width: 390, height: 844 });
    await phone.goto(`${webui.url}/`);
    // The answer is drawn again once the maths module and the highlighter have loaded: its
    // table is then a new one.
    await phone.waitForSelector(".math-display .katex-html");
    await phone.waitForSelector(
      ".code-block .hljs-built_in, .code-block .hljs-number",
    );
    await phone.waitForSelector(".table-wrap");
    const widths = await phone.evaluate(() => {
      const wrap = document.querySelector(".table-wrap");
      return {
        table: wrap.scrollWidth,
        box: wrap.clientWidth,
        page: document.documentElement.scrollWidth,
        view: window.innerWidth,
      };
    });
    assert.ok(widths.table > widths.box, JSON.stringify(widths));
    assert.ok(widths.page <= widths.view, JSON.stringify(widths));
    await phone.locator(".table-wrap").scrollIntoViewIfNeeded();
    await shot(phone, "phone-table");
    await phone.close();
  });

  test("hostile Markdown and TeX render inert: nothing runs, nothing is fetched, nothing covers the page", async () => {
    const outside = [];
    const listener = (request) => {
      if (
        !request.url().startsWith(webui.url) &&
        !request.url().startsWith(api.url)
      ) {
        outside.push(request.url());
      }
    };
    page.on("request", listener);
    await page.click(byTestId("new-chat"));
    await ask(page, "hostile");
    assert.equal(await answerEnd(page), "done");
    await page.waitForTimeout(300); // late loads (an image, a frame) would show up in this time
    page.off("request", listener);
    assert.deepEqual(outside, []);
    const found = await page.evaluate(() => {
      const answer = [
        ...document.querySelectorAll('[data-testid="message-assistant"]'),
      ].pop();
      const positioned = [...answer.querySelectorAll("*")].filter(
        (e) =>
          ["fixed", "absolute"].includes(getComputedStyle(e).position) &&
          !e.closest(".katex-mathml"),
      );
      return {
        pwned: window.__pwned ?? null,
        live: answer.querySelectorAll(
          "script,img,iframe,form,link,base,style,input",
        ).length,
        positioned: positioned.length,
        overflow:
          answer.getBoundingClientRect().width <=
          document.querySelector(".messages").getBoundingClientRect().width + 1,
      };
    });
    assert.deepEqual(found, {
      pwned: null,
      live: 0,
      positioned: 0,
      overflow: true,
    });
    // Each hostile piece is still readable as text.
    const text = await lastAnswer(page).textContent();
    assert.ok(text.includes("<script>window.__pwned = 1</script>"));
    assert.equal(HOSTILE.length > 10, true);
    await shot(page, "hostile");
  });

  test("a full context is explained with the way out, and a stream that fails keeps its first half", async () => {
    await page.click(byTestId("new-chat"));
    await ask(page, "overflow");
    assert.equal(await answerEnd(page), "error");
    assert.equal(
      await lastAnswer(page)
        .locator(byTestId("answer-error"))
        .evaluate(
          (e) => e.firstChild.textContent + e.childNodes[1].textContent,
        ),
      "⚠ 上下文已满：这次请求有 5000 个 token，而每个对话位置只有 4096 个 token 的上下文。",
    );
    assert.match(await page.textContent(byTestId("context-way-out")), /设置/);
    await shot(page, "context-full");

    await page.click(byTestId("new-chat"));
    await ask(page, "midstream");
    assert.equal(await answerEnd(page), "error");
    assert.match(await lastAnswer(page).textContent(), /这是前半段/);
    assert.match(
      await page.textContent(byTestId("answer-error")),
      /服务器错误：the slot was closed/,
    );
  });

  test("edit, regenerate, flip versions, continue, copy and delete, all by keyboard", async () => {
    await page.click(byTestId("new-chat"));
    await ask(page, "cut 写首诗");
    assert.equal(await answerEnd(page), "done");
    await page.waitForSelector(byTestId("answer-cut-off"));
    await page.focus(byTestId("continue"));
    await page.keyboard.press("Enter");
    await page.waitForFunction(() =>
      /被截断，接着写完了。/.test(
        document.querySelector('[data-testid="message-assistant"]')
          ?.textContent,
      ),
    );
    assert.equal(api.state.requests.at(-1).continue_final_message, true);

    await page.focus(byTestId("regenerate"));
    await page.keyboard.press("Enter");
    assert.equal(await answerEnd(page), "done");
    assert.match(await page.textContent(byTestId("versions")), /2\/2/);
    await page.focus(byTestId("previous-version"));
    await page.keyboard.press("Enter");
    await page.waitForFunction(() =>
      /接着写完了/.test(
        document.querySelector('[data-testid="message-assistant"]').textContent,
      ),
    );

    await page.focus(byTestId("edit-message"));
    await page.keyboard.press("Enter");
    await page.fill(byTestId("edit-field"), "改过的问题");
    await page.keyboard.press("Enter");
    assert.equal(await answerEnd(page), "done");
    assert.equal(
      api.state.requests.at(-1).messages.at(-1).content,
      "改过的问题",
    );
    await shot(page, "versions");

    await browser.context.grantPermissions([
      "clipboard-read",
      "clipboard-write",
    ]);
    await lastAnswer(page).locator(byTestId("copy-message")).focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid="copy-message"]')].some(
        (b) => b.textContent === "已复制",
      ),
    );
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      "你好！这是一个回答。",
    );

    await lastAnswer(page).locator(byTestId("delete-message")).focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector(`${byTestId("confirm-dialog")}[open]`);
    await page.keyboard.press("Enter"); // the dialog's focus starts on its confirm button
    await page.waitForFunction(
      () =>
        document.querySelectorAll('[data-testid="message-assistant"]')
          .length === 0,
    );
  });

  test("conversations live in Zelvoro's store: kept, searched, pinned, exported and imported", async () => {
    await page.click(byTestId("new-chat"));
    await ask(page, "关于 Zebra 的独特问题");
    assert.equal(await answerEnd(page), "done");
    // Written whole into one file per conversation.
    const folder = path.join(webui.dataDir, "conversations");
    await page.waitForFunction(() => true);
    let files = [];
    for (let i = 0; i < 100 && files.length < 6; i++) {
      files = fs.readdirSync(folder).filter((f) => f.endsWith(".json"));
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(files.length >= 6, files.join(","));
    await page.reload();
    await page.waitForSelector(byTestId("message-assistant"));
    assert.match(await page.textContent(byTestId("chat-title")), /关于 Zebra/);

    await page.keyboard.press("Control+k");
    assert.equal(
      await page.evaluate(() => document.activeElement?.dataset.testid),
      "search-field",
    );
    await page.keyboard.type("zebra");
    await page.waitForFunction(
      () =>
        document.querySelectorAll('[data-testid="conversation"]').length === 1,
    );
    assert.match(await page.textContent(byTestId("search-match")), /Zebra/);
    await shot(page, "search");
    await page.keyboard.press("Escape");
    // The whole list is back before an entry is picked by its place in it.
    await page.waitForFunction(
      () =>
        document.querySelectorAll('[data-testid="conversation"]').length > 1,
    );

    // Held by its title, not by its place: a save may reorder the list between two clicks.
    const title = await page
      .locator(`${byTestId("conversation")} .conversation-title`)
      .last()
      .getAttribute("title");
    const entry = page
      .locator(byTestId("conversation"))
      .filter({
        has: page.locator(".conversation-title", { hasText: title }),
      })
      .first();
    await entry.locator(byTestId("conversation-menu")).click();
    await entry.locator(byTestId("pin-button")).click();
    await page.waitForFunction(() =>
      document
        .querySelector('[data-testid="conversation"]')
        .classList.contains("pinned"),
    );

    const download = page.waitForEvent("download");
    await page
      .locator(byTestId("conversation"))
      .first()
      .locator(byTestId("conversation-menu"))
      .click();
    await page.click(byTestId("export-json"));
    const exported = JSON.parse(
      fs.readFileSync(await (await download).path(), "utf8"),
    );
    assert.equal(exported.format, "zelvoro-conversations");
    assert.equal(exported.conversations.length, 1);

    const before = await page.locator(byTestId("conversation")).count();
    const jsonl = [
      {
        type: "session",
        id: "c1",
        name: "来自 llama.cpp 页面",
        lastModified: Date.now(),
        currNode: "m2",
      },
      {
        type: "message",
        message: {
          id: "m1",
          role: "user",
          type: "text",
          content: "导入的问题",
          parent: null,
          timestamp: 1,
          children: ["m2"],
        },
      },
      {
        type: "message",
        message: {
          id: "m2",
          role: "assistant",
          type: "text",
          content: "导入的回答",
          parent: "m1",
          timestamp: 2,
          children: [],
        },
      },
    ]
      .map((r) => JSON.stringify(r))
      .join("\n");
    await page.setInputFiles(byTestId("import-input"), {
      name: "conversation.jsonl",
      mimeType: "application/jsonl",
      buffer: Buffer.from(jsonl),
    });
    await page.waitForFunction(
      (n) =>
        document.querySelectorAll('[data-testid="conversation"]').length ===
        n + 1,
      before,
    );
    assert.match(await page.textContent(byTestId("toast")), /已导入 1 个对话/);
  });

  test("a long conversation opens at its true end and scrolls back to its first message", async () => {
    // Messages far from the view are left unpainted with a guessed height; the end must still
    // be where the page puts the view, and the start reachable.
    const now = Date.now() + 10_000_000;
    const messages = [];
    for (let i = 0; i < 160; i++) {
      const user = i % 2 === 0;
      messages.push({
        id: `m${i}`,
        parent: i ? `m${i - 1}` : null,
        role: user ? "user" : "assistant",
        created: now,
        content: user
          ? `长对话的第 ${i} 个问题`
          : `## 回答 ${i}\n\n` +
            "一段让消息有好几行高的文字。".repeat(20 + (i % 7) * 10),
        ...(user ? {} : { end: "done" }),
      });
    }
    messages.at(-1).content = "长对话的最后一个回答";
    fs.writeFileSync(
      path.join(webui.dataDir, "conversations", "long-one.json"),
      JSON.stringify({
        version: 1,
        id: "long-one",
        title: "很长的对话",
        created: now,
        updated: now,
        pinned: false,
        model: null,
        preset: null,
        current: messages.at(-1).id,
        messages,
      }),
    );
    await page.reload();
    await page
      .locator(byTestId("conversation"))
      .filter({ hasText: "很长的对话" })
      .first()
      .click();
    await page.waitForFunction(
      () => document.querySelectorAll(".messages > .message").length === 160,
    );
    const inView = (text) =>
      page.evaluate((wanted) => {
        const list = document.querySelector(".message-list");
        const box = list.getBoundingClientRect();
        const message = [...document.querySelectorAll(".message")].find((m) =>
          m.textContent.includes(wanted),
        );
        const at = message.getBoundingClientRect();
        return at.bottom > box.top && at.top < box.bottom;
      }, text);
    await page.waitForFunction(() => {
      const list = document.querySelector(".message-list");
      return list.scrollHeight - list.scrollTop - list.clientHeight <= 2;
    });
    assert.ok(await inView("长对话的最后一个回答"));
    assert.deepEqual(
      await page.evaluate(() =>
        [...document.querySelectorAll(".messages > .message")].map(
          (m) => getComputedStyle(m).contentVisibility,
        ),
      ),
      [...Array(152).fill("auto"), ...Array(8).fill("visible")],
    );
    await page.evaluate(() => {
      document.querySelector(".message-list").scrollTop = 0;
    });
    await page.waitForFunction(
      () => document.querySelector(".message-list").scrollTop === 0,
    );
    assert.ok(await inView("长对话的第 0 个问题"));
    await shot(page, "long-conversation-start");
  });

  test("files: text and PDF inlined with their names, a picture refused without a projector", async () => {
    await page.click(byTestId("new-chat"));
    await page.setInputFiles(byTestId("attach-input"), [
      {
        name: "notes.md",
        mimeType: "text/markdown",
        buffer: Buffer.from("# 要点\n第一条"),
      },
      {
        name: "paper.pdf",
        mimeType: "application/pdf",
        buffer: tinyPdf("Hello PDF page one"),
      },
      {
        name: "photo.png",
        mimeType: "image/png",
        buffer: Buffer.from([
          0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0,
        ]),
      },
    ]);
    await page.waitForFunction(() =>
      document
        .querySelector('[data-testid="draft-attachments"]')
        ?.textContent.includes("paper.pdf"),
    );
    assert.match(
      await page.textContent(byTestId("attach-notice")),
      /图片需要带视觉投影器/,
    );
    await shot(page, "attachments");
    await ask(page, "总结这些文件");
    assert.equal(await answerEnd(page), "done");
    const sent = api.state.requests.at(-1).messages.at(-1).content;
    assert.equal(typeof sent, "string");
    assert.match(sent, /--- File: notes.md ---\n# 要点\n第一条/);
    assert.match(sent, /--- PDF file: paper.pdf ---\nHello PDF page one/);
    assert.doesNotMatch(sent, /photo\.png/);
  });

  test("the page passes axe-core's check, in both themes, in English and at a phone's width", async () => {
    for (const [theme, language] of [
      ["dark", "zh"],
      ["light", "en"],
    ]) {
      await page.evaluate(
        ([t, l]) =>
          localStorage.setItem(
            "zelvoro-chat.preferences",
            JSON.stringify({ theme: t, language: l }),
          ),
        [theme, language],
      );
      await page.reload();
      await page.waitForSelector(byTestId("message-assistant"));
      await shot(page, `${theme}-${language}`);
      assert.deepEqual(
        await accessibilityProblems(page),
        [],
        `${theme} ${language}`,
      );
    }
    await page.click(byTestId("settings-button"));
    await page.waitForSelector(`${byTestId("settings-panel")}[open]`);
    await shot(page, "settings-en");
    assert.deepEqual(await accessibilityProblems(page), [], "settings");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+/");
    await page.waitForSelector(`${byTestId("shortcuts-dialog")}[open]`);
    await shot(page, "shortcuts-en");
    assert.deepEqual(await accessibilityProblems(page), [], "shortcuts");
    await page.keyboard.press("Escape");
    await page.evaluate(() =>
      localStorage.setItem(
        "zelvoro-chat.preferences",
        JSON.stringify({ theme: "dark", language: "zh" }),
      ),
    );

    const phone = await browser.context.newPage();
    await phone.setViewportSize({ width: 390, height: 844 });
    await phone.goto(`${webui.url}/`);
    await phone.waitForSelector(byTestId("message-assistant"));
    await shot(phone, "phone-dark");
    assert.deepEqual(await accessibilityProblems(phone), [], "phone");
    await phone.click(byTestId("menu-button"));
    await phone.waitForFunction(
      () =>
        document.querySelector(".sidebar").getBoundingClientRect().left >= 0,
    );
    await shot(phone, "phone-list");
    await phone.close();
    assert.deepEqual(
      errors.filter((e) => !/Failed to load resource/.test(e)),
      [],
    );
  });
});

describe("the chat page with a router over a library", () => {
  let api;
  let webui;
  let browser;
  let page;

  before(async () => {
    api = await startApi({
      router: true,
      models: ["tiny-a.gguf", "tiny-b.gguf", "broken.gguf"],
      failLoad: ["broken.gguf"],
      holdLoads: true,
    });
    webui = await startWebui({
      pageDir,
      apiBase: api.url,
      store: false,
      model: "",
    });
    browser = await launchChromium();
    page = browser.page;
    await page.goto(`${webui.url}/`);
    await page.waitForSelector(byTestId("model-select"));
  });

  after(async () => {
    await browser?.close();
    await webui?.close();
    await api?.close();
  });

  test("lists the models with their states; an unloaded one loads in the chat before it answers", async () => {
    const options = await page
      .locator(`${byTestId("model-select")} option`)
      .allTextContents();
    assert.deepEqual(options, [
      "tiny-a.gguf · 已加载",
      "tiny-b.gguf · 未加载",
      "broken.gguf · 未加载",
    ]);
    assert.equal(
      await page.textContent(byTestId("store-note")),
      "对话只保存在这个浏览器中",
    );
    await page.selectOption(byTestId("model-select"), "tiny-b.gguf");
    await ask(page, "你好");
    await page.waitForSelector(byTestId("model-loading"));
    await page.waitForFunction(() =>
      /\d+%/.test(
        document.querySelector('[data-testid="model-loading"]')?.textContent ??
          "",
      ),
    );
    await shot(page, "router-loading");
    api.finishLoad();
    assert.equal(await answerEnd(page), "done");
    assert.equal(api.state.requests.at(-1).model, "tiny-b.gguf");
    await page.waitForFunction(
      () =>
        /tiny-b\.gguf · 已加载/.test(
          document.querySelector('[data-testid="model-select"]').textContent,
        ),
      null,
      { timeout: 15000 },
    );
  });

  test("a model that fails to load says so in the chat", async () => {
    await page.click(byTestId("new-chat"));
    await page.selectOption(byTestId("model-select"), "broken.gguf");
    await ask(page, "你好");
    await page.waitForSelector(byTestId("model-loading"));
    api.finishLoad();
    assert.equal(await answerEnd(page), "error");
    assert.equal(
      await page.textContent(byTestId("answer-error")),
      "⚠ 模型 broken.gguf 加载失败（退出码 1）",
    );
    await shot(page, "router-failed");
  });
});
