// What another web site can read of the WebUI server, in a real browser (Debian's Chromium,
// headless): a page of another origin (a second loopback server of this test) may neither read
// the folder's files nor the discovery answer, which holds the API key; the WebUI's own pages
// read both.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import {
  Display,
  Zelvoro,
  cpuConfig,
  freePort,
  makePortableFolder,
  openerStub,
} from "../harness.mjs";

const WEBUI = "http://127.0.0.1:58080";
const chromiumPath = process.env.ZELVORO_CHROMIUM ?? "/usr/bin/chromium";
const SECRET = "the user's notes, not for other sites";

// The page that tries: each read either gives the text or the browser's refusal.
const READER = `<!doctype html><meta charset="utf-8"><script>
async function read(url) {
  try {
    const answer = await fetch(url);
    return "read " + answer.status + ": " + (await answer.text());
  } catch (error) {
    return "refused";
  }
}
window.reads = Promise.all([read("${WEBUI}/notes.txt"), read("${WEBUI}/.zelvoro/server.json")]);
</script>`;

describe("reads of the WebUI from other origins", () => {
  let display;
  let app;
  let opener;
  let context;
  let profile;
  let other;
  let otherUrl;

  before(async () => {
    assert.ok(fs.existsSync(chromiumPath), `${chromiumPath} is there`);
    display = await Display.start();
    opener = openerStub();
    const dir = makePortableFolder({
      config: cpuConfig({ api_port: 18191, api_key: "sk-origin-test-key" }),
      webui: { "index.html": READER, "notes.txt": SECRET },
    });
    app = await Zelvoro.launch({
      dir,
      display,
      env: { PATH: `${opener.bin}:${process.env.PATH}` },
    });
    assert.deepEqual(await app.invoke("launch_webui"), {
      ok: true,
      value: "opened",
    });

    const port = await freePort();
    other = http.createServer((request, answer) => {
      answer.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      answer.end(READER);
    });
    await new Promise((resolve) => other.listen(port, "127.0.0.1", resolve));
    otherUrl = `http://127.0.0.1:${port}/`;

    profile = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-chromium-"));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
    });
  });

  after(async () => {
    await context?.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
    await new Promise((resolve) => (other ? other.close(resolve) : resolve()));
    await app?.close();
    await display?.stop();
    opener?.remove?.();
  });

  async function readsFrom(url) {
    const page = await context.newPage();
    try {
      await page.goto(url);
      return await page.evaluate(() => window.reads);
    } finally {
      await page.close();
    }
  }

  test("a page of another origin reads neither a file nor the discovery answer", async () => {
    assert.deepEqual(await readsFrom(otherUrl), ["refused", "refused"]);
  });

  test("the WebUI's own page reads both", async () => {
    const [notes, discovery] = await readsFrom(`${WEBUI}/`);
    assert.equal(notes, `read 200: ${SECRET}`);
    assert.match(discovery, /^read 200: \{"status":"stopped"/);
    assert.match(discovery, /"api_key":"sk-origin-test-key"/);
  });
});
