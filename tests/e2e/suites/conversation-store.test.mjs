// The conversations Zelvoro keeps for the chat page, through its WebUI server, in a real browser
// (Debian's Chromium, headless): the page of this server can keep them, a page of any other
// origin can neither read nor write them, not even one that knows the token, and not through a
// name of its own that resolves to 127.0.0.1 (DNS rebinding, stood in for by Chromium's
// host-resolver rules).
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  freePort,
  makePortableFolder,
  openerStub,
} from "../harness.mjs";
import { chromiumPath, launchChromium } from "../chat-browser.mjs";

const WEBUI = "http://127.0.0.1:58080";
const REBOUND = "http://rebind.test:58080";
const VICTIM = JSON.stringify({
  title: "私人对话",
  updated: 1,
  messages: [{ role: "user", content: "我的秘密" }],
});

describe("the conversation store in a browser", () => {
  let display;
  let app;
  let opener;
  let attacker;
  let attackerOrigin;
  let browser;
  let context;
  let token;

  const conversations = () => path.join(app.dir, "conversations");
  const storedNames = () => fs.readdirSync(conversations()).sort();

  before(async () => {
    assert.ok(fs.existsSync(chromiumPath), `no browser at ${chromiumPath}`);
    display = await Display.start();
    opener = openerStub();
    const dir = makePortableFolder({
      config: cpuConfig(),
      webui: {
        "index.html": "<!doctype html><title>own page</title><p>own</p>",
      },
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

    // Seeded the way the page would, from a client that read the discovery answer.
    const discovery = await (
      await fetch(`${WEBUI}/.zelvoro/server.json`)
    ).json();
    token = discovery.store_token;
    assert.equal(discovery.store, true);
    const seeded = await fetch(`${WEBUI}/.zelvoro/conversations/victim`, {
      method: "PUT",
      headers: { "X-Zelvoro-Token": token },
      body: VICTIM,
    });
    assert.equal(seeded.status, 204);

    // The other site: any origin but the WebUI's own, here another port on loopback.
    attacker = http.createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end("<!doctype html><title>another site</title>");
    });
    const port = await freePort();
    await new Promise((resolve) => attacker.listen(port, "127.0.0.1", resolve));
    attackerOrigin = `http://127.0.0.1:${port}`;

    browser = await launchChromium({
      args: ["--host-resolver-rules=MAP rebind.test 127.0.0.1"],
    });
    context = browser.context;
  });

  after(async () => {
    await browser?.close();
    await new Promise((resolve) =>
      attacker ? attacker.close(resolve) : resolve(),
    );
    await app?.close();
    await display?.stop();
    opener?.remove();
  });

  // Runs the attempts in a page of `origin`; each gives "blocked: …" when the browser refused
  // it or the status the server answered.
  async function attempt(origin, pagePath, token) {
    const page = await context.newPage();
    try {
      await page.goto(`${origin}${pagePath}`);
      return await page.evaluate(
        async ({ webui, token, body }) => {
          const outcome = async (request) => {
            try {
              const answer = await request();
              return answer.type === "opaque" ? "opaque" : answer.status;
            } catch (error) {
              return `blocked: ${error.name}`;
            }
          };
          const headers = { "X-Zelvoro-Token": token };
          return {
            discovery: await outcome(() =>
              fetch(`${webui}/.zelvoro/server.json`),
            ),
            list: await outcome(() =>
              fetch(`${webui}/.zelvoro/conversations`, { headers }),
            ),
            read: await outcome(() =>
              fetch(`${webui}/.zelvoro/conversations/victim`, { headers }),
            ),
            write: await outcome(() =>
              fetch(`${webui}/.zelvoro/conversations/planted`, {
                method: "PUT",
                headers,
                body,
              }),
            ),
            remove: await outcome(() =>
              fetch(`${webui}/.zelvoro/conversations/victim`, {
                method: "DELETE",
                headers,
              }),
            ),
            // What needs no preflight: a plain form-like POST, without the header.
            simplePost: await outcome(() =>
              fetch(`${webui}/.zelvoro/conversations/planted`, {
                method: "POST",
                mode: "no-cors",
                headers: { "Content-Type": "text/plain" },
                body,
              }),
            ),
          };
        },
        { webui: origin === REBOUND ? REBOUND : WEBUI, token, body: VICTIM },
      );
    } finally {
      await page.close();
    }
  }

  test("a page of another origin can neither read nor write, even knowing the token", async () => {
    const results = await attempt(attackerOrigin, "/", token);
    assert.deepEqual(results, {
      discovery: "blocked: TypeError",
      list: "blocked: TypeError",
      read: "blocked: TypeError",
      write: "blocked: TypeError",
      remove: "blocked: TypeError",
      simplePost: "opaque",
    });
    assert.deepEqual(storedNames(), ["victim.json"]);
    assert.equal(
      fs.readFileSync(path.join(conversations(), "victim.json"), "utf8"),
      VICTIM,
    );
  });

  test("a name of the attacker's that resolves to 127.0.0.1 gets 403 for everything", async () => {
    const results = await attempt(REBOUND, "/", token);
    assert.deepEqual(results, {
      discovery: 403,
      list: 403,
      read: 403,
      write: 403,
      remove: 403,
      // Same-origin for the browser, so even a no-cors request shows its status.
      simplePost: 403,
    });
    assert.deepEqual(storedNames(), ["victim.json"]);
  });

  test("the WebUI's own page keeps, finds and deletes conversations", async () => {
    const page = await context.newPage();
    try {
      await page.goto(`${WEBUI}/`);
      const results = await page.evaluate(async () => {
        const discovery = await (await fetch("/.zelvoro/server.json")).json();
        const headers = { "X-Zelvoro-Token": discovery.store_token };
        const body = JSON.stringify({
          title: "本页的对话",
          updated: 2,
          messages: [{ role: "user", content: "找得到吗" }],
        });
        const put = await fetch("/.zelvoro/conversations/own-1", {
          method: "PUT",
          headers,
          body,
        });
        const search = await fetch(
          `/.zelvoro/conversations?q=${encodeURIComponent("找得到")}`,
          { headers },
        );
        const listed = await search.json();
        const read = await (
          await fetch("/.zelvoro/conversations/own-1", { headers })
        ).text();
        const removed = await fetch("/.zelvoro/conversations/own-1", {
          method: "DELETE",
          headers,
        });
        return {
          put: put.status,
          found: listed.map((entry) => [entry.id, entry.match]),
          sameBytes: read === body,
          removed: removed.status,
        };
      });
      assert.deepEqual(results, {
        put: 204,
        found: [["own-1", "找得到吗"]],
        sameBytes: true,
        removed: 204,
      });
    } finally {
      await page.close();
    }
    assert.deepEqual(storedNames(), ["victim.json"]);
  });
});
