// The chat page in Chromium, served by Zelvoro's own WebUI server (zelvoro_webui_serve): how
// long the page takes to load and draw, beside an empty page served the same way in the same
// run, and how smoothly a conversation of 500 messages scrolls (frames longer than 1.5 frame
// times counted as dropped), beside the same scroll over an empty page; the jump from the
// conversation's end to its start, which draws what was never drawn there, is given apart.
//
//   node bench/chat/page.mjs   (ZELVORO_DIST as for the e2e suites; ZELVORO_WEBUI_SERVE names
//                               the server, by default build/release/bench/zelvoro_webui_serve)
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { distDir, repoRoot } from "../../tests/e2e/harness.mjs";

const require = createRequire(path.join(repoRoot, "tests/e2e/package.json"));
const { chromium } = require("playwright-core");
const RUNS = Number(process.env.RUNS ?? 10);
const MESSAGES = 500;
const serve =
  process.env.ZELVORO_WEBUI_SERVE ??
  path.join(repoRoot, "build/release/bench/zelvoro_webui_serve");

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// The page's files beside an empty page, served from one folder by one server.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-chat-bench-"));
fs.cpSync(path.join(distDir, "webui"), folder, { recursive: true });
fs.writeFileSync(
  path.join(folder, "empty.html"),
  '<!doctype html><html style="height:100%"><head><meta charset="utf-8"><title>empty</title></head>' +
    '<body style="height:100%;margin:0"><div id="app" style="height:100%;overflow:auto">' +
    '<div id="tall"></div></div></body></html>',
);

const server = spawn(serve, [folder, "0"], {
  stdio: ["pipe", "pipe", "inherit"],
});
const port = await new Promise((resolve, reject) => {
  server.on("error", reject);
  server.on("exit", (code) =>
    reject(new Error(`the WebUI server ended (${code})`)),
  );
  let seen = "";
  server.stdout.on("data", (part) => {
    seen += part;
    const match = /serving on (\d+)/.exec(seen);
    if (match) resolve(Number(match[1]));
  });
});
const base = `http://127.0.0.1:${port}`;
const profile = fs.mkdtempSync(
  path.join(os.tmpdir(), "zelvoro-chat-bench-profile-"),
);
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.ZELVORO_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--no-first-run", "--disable-background-networking"],
  viewport: { width: 1280, height: 800 },
});

try {
  const page = context.pages()[0] ?? (await context.newPage());
  // Load: from the start of navigation to the page's first drawing of its own (an empty page:
  // its load event). Fresh caches each time, as for a first visit.
  const client = await context.newCDPSession(page);
  async function loadTime(url, ready) {
    await client.send("Network.clearBrowserCache");
    await page.goto("about:blank");
    await page.goto(url, { waitUntil: "load" });
    if (ready) await page.waitForSelector(ready);
    return page.evaluate(() => performance.now());
  }
  const empty = [];
  const chat = [];
  for (let i = 0; i < RUNS; i++) {
    empty.push(await loadTime(`${base}/empty.html`, null));
    chat.push(await loadTime(`${base}/`, ".chat-app .composer"));
  }

  // Scrolling: 500 messages (questions and Markdown answers with code) kept in this browser.
  const now = Date.now();
  const messages = [];
  for (let i = 0; i < MESSAGES; i++) {
    const user = i % 2 === 0;
    messages.push({
      id: `m${i}`,
      parent: i ? `m${i - 1}` : null,
      role: user ? "user" : "assistant",
      created: now,
      content: user
        ? `第 ${i} 个问题：请解释一下这段代码做了什么？`
        : `## 回答 ${i}\n\n这是**第 ${i} 个**回答，包含一个列表：\n\n- 第一点\n- 第二点\n\n` +
          "```python\nfor i in range(10):\n    print(i * i)\n```\n\n以及一段较长的文字，" +
          "用来让每条消息有几行高度，这样滚动时才有足够的内容需要绘制。".repeat(
            3,
          ),
      ...(user ? {} : { end: "done" }),
    });
  }
  const doc = {
    version: 1,
    id: "bench",
    title: "500 条消息",
    created: now,
    updated: now,
    pinned: false,
    model: null,
    preset: null,
    current: `m${MESSAGES - 1}`,
    messages,
  };
  await page.goto(`${base}/`);
  await page.evaluate((record) => {
    localStorage.setItem(
      "zelvoro-chat.conversations",
      JSON.stringify([record]),
    );
  }, doc);

  async function scrollFrames(selector) {
    return page.evaluate(async (target) => {
      const list = document.querySelector(target);
      // The jump from the end to the start is timed apart from the scroll: its frames draw
      // what was never drawn there.
      const frameTimes = (count) =>
        new Promise((resolve) => {
          const times = [performance.now()];
          const step = (time) => {
            times.push(time);
            if (times.length > count) resolve(times);
            else requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        });
      list.scrollTop = 0;
      const settling = await frameTimes(10);
      const jump = Math.max(
        ...settling.slice(1).map((t, i) => t - settling[i]),
      );
      const intervals = [];
      let last = performance.now();
      return new Promise((resolve) => {
        const step = (time) => {
          intervals.push(time - last);
          last = time;
          list.scrollTop += 60;
          if (
            list.scrollTop + list.clientHeight >= list.scrollHeight - 1 ||
            intervals.length > 3000
          ) {
            resolve({ jump, frames: intervals.slice(1) });
          } else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
    }, selector);
  }
  const opened = Date.now();
  await page.reload();
  await page.waitForFunction(
    (n) => document.querySelectorAll(".message").length === n,
    MESSAGES,
    { timeout: 60000 },
  );
  const drawn = Date.now() - opened;
  const { jump: chatJump, frames: chatFrames } =
    await scrollFrames(".message-list");

  await page.goto(`${base}/empty.html`);
  await page.evaluate(() => {
    document.getElementById("tall").style.height = "200000px";
  });
  const { jump: emptyJump, frames: emptyFrames } = await scrollFrames("#app");

  const frame = median(emptyFrames);
  const summary = (frames) => ({
    frames: frames.length,
    dropped: frames.filter((f) => f > frame * 1.5).length,
    longest: Math.max(...frames),
  });
  const c = summary(chatFrames);
  const e = summary(emptyFrames);
  const size = (dir) =>
    fs
      .readdirSync(dir, { recursive: true })
      .map((name) => path.join(dir, name))
      .filter((file) => fs.statSync(file).isFile())
      .reduce((sum, file) => sum + fs.statSync(file).size, 0);
  console.log("Chat page, served by Zelvoro's WebUI server, in Chromium");
  console.log(
    `  load and first drawing (median of ${RUNS}): ${median(chat).toFixed(0)} ms` +
      `   empty page: ${median(empty).toFixed(0)} ms   (${(median(chat) / median(empty)).toFixed(1)}×)`,
  );
  console.log(
    `  a conversation of ${MESSAGES} messages opened and drawn: ${drawn} ms`,
  );
  console.log(
    `  scrolling it: ${c.frames} frames, ${c.dropped} dropped, longest ${c.longest.toFixed(1)} ms` +
      `   empty page: ${e.frames} frames, ${e.dropped} dropped, longest ${e.longest.toFixed(1)} ms` +
      `   (frame time ${frame.toFixed(1)} ms)`,
  );
  console.log(
    `  the jump from its end to its start: longest frame ${chatJump.toFixed(1)} ms` +
      `   empty page: ${emptyJump.toFixed(1)} ms`,
  );
  console.log(
    `  the page's folder: ${(size(path.join(distDir, "webui")) / 1024).toFixed(0)} KiB`,
  );
} finally {
  await context.close();
  server.stdin.end();
  server.kill();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(folder, { recursive: true, force: true });
}
