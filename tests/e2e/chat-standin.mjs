// Stand-ins for the chat page's browser tests, all on 127.0.0.1:
// - a WebUI server: the built page, Zelvoro's discovery answer and its conversation store
//   (as the contract between the page and Zelvoro's core describes them: token, Host check,
//   no cross-origin header, files written whole);
// - an OpenAI-style server shaped like llama-server: its chat stream (thoughts, timings per
//   token, prompt progress, its context-overflow error, an error in the middle of a stream),
//   /v1/models and /props, and for router mode /models/load and /models/sse.
// What the model "says" is chosen by the question's first word (see ANSWERS).
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "application/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

function listen(server) {
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server.address().port));
  });
}

function json(response, status, body, headers = {}) {
  const text = JSON.stringify(body);
  response.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(text),
    ...headers,
  });
  response.end(text);
}

function readBody(request, limit = 40 * 1024 * 1024) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    request.on("data", (part) => {
      size += part.length;
      if (size > limit) {
        reject(new Error("too large"));
        request.destroy();
      } else parts.push(part);
    });
    request.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    request.on("error", reject);
  });
}

const ID = /^[A-Za-z0-9_-]{1,64}$/;

/** The WebUI server's stand-in: the page's files, server.json and the store. */
export async function startWebui({
  pageDir,
  apiBase,
  store = true,
  status = "running",
  model = "tiny-random-llama.gguf",
  apiKey = null,
}) {
  const dataDir = fs.mkdtempSync(
    path.join(process.env.TMPDIR ?? "/tmp", "zelvoro-store-"),
  );
  const token = crypto.randomBytes(16).toString("hex");
  const state = { status, store, requests: [], apiBase, model };
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://x");
    state.requests.push({
      method: request.method,
      path: url.pathname,
      headers: request.headers,
    });
    const hostOk = /^(127\.0\.0\.1|localhost):\d+$/.test(
      request.headers.host ?? "",
    );
    if (url.pathname === "/.zelvoro/server.json") {
      if (!hostOk) return json(response, 403, { error: "host" });
      const answer = {
        status: state.status,
        api_base: state.apiBase,
        model: state.model,
        temperature: 0.1,
        top_p: 0.7,
        repeat_penalty: 1.05,
      };
      if (apiKey) answer.api_key = apiKey;
      if (state.store) {
        answer.store = true;
        answer.store_token = token;
      }
      return json(response, 200, answer, { "Cache-Control": "no-store" });
    }
    if (url.pathname.startsWith("/.zelvoro/")) {
      if (!hostOk) return json(response, 403, { error: "host" });
      if (!state.store || request.headers["x-zelvoro-token"] !== token) {
        return json(response, 403, { error: "token" });
      }
      return storeAnswer(request, response, url, dataDir);
    }
    // Static files, as Zelvoro serves them: the name as written, no listing.
    const name = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = path.join(
      pageDir,
      path.normalize(name).replace(/^(\.\.[/\\])+/, ""),
    );
    if (
      !file.startsWith(pageDir) ||
      !fs.existsSync(file) ||
      fs.statSync(file).isDirectory()
    ) {
      response.writeHead(404);
      return response.end("Not Found");
    }
    response.writeHead(200, {
      "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
    });
    fs.createReadStream(file).pipe(response);
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    token,
    dataDir,
    state,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => {
          fs.rmSync(dataDir, { recursive: true, force: true });
          resolve();
        });
      }),
  };
}

function writeWhole(file, text) {
  const temporary = `${file}.tmp-${process.pid}-${crypto.randomBytes(4).toString("hex")}`;
  fs.writeFileSync(temporary, text);
  fs.renameSync(temporary, file);
}

function contents(value, into) {
  if (Array.isArray(value)) value.forEach((v) => contents(v, into));
  else if (value && typeof value === "object") {
    for (const [key, v] of Object.entries(value)) {
      if (key === "content" && typeof v === "string") into.push(v);
      else contents(v, into);
    }
  }
  return into;
}

async function storeAnswer(request, response, url, dataDir) {
  const folder = path.join(dataDir, "conversations");
  fs.mkdirSync(folder, { recursive: true });
  if (url.pathname === "/.zelvoro/presets") {
    const file = path.join(dataDir, "presets.json");
    if (request.method === "GET") {
      const text = fs.existsSync(file)
        ? fs.readFileSync(file, "utf8")
        : '{"presets":[],"defaults":{}}';
      return json(response, 200, JSON.parse(text));
    }
    if (request.method === "PUT") {
      writeWhole(file, await readBody(request));
      response.writeHead(204);
      return response.end();
    }
    return json(response, 405, {});
  }
  if (url.pathname === "/.zelvoro/conversations") {
    const q = (url.searchParams.get("q") ?? "").toLowerCase();
    const list = [];
    for (const name of fs.readdirSync(folder)) {
      if (!name.endsWith(".json")) continue;
      const doc = JSON.parse(fs.readFileSync(path.join(folder, name), "utf8"));
      const entry = {
        id: name.slice(0, -5),
        title: doc.title,
        updated: doc.updated,
        created: doc.created,
        pinned: doc.pinned === true,
        model: doc.model ?? null,
        messages: doc.messages.length,
      };
      if (q) {
        const texts = [doc.title, ...contents(doc.messages, [])];
        const hit = texts.find((t) => t.toLowerCase().includes(q));
        if (hit === undefined) continue;
        const at = hit.toLowerCase().indexOf(q);
        entry.match = hit.slice(Math.max(0, at - 20), at + q.length + 20);
      }
      list.push(entry);
    }
    list.sort((a, b) => b.updated - a.updated);
    return json(response, 200, list);
  }
  const id = url.pathname.slice("/.zelvoro/conversations/".length);
  if (!ID.test(id)) return json(response, 400, { error: "id" });
  const file = path.join(folder, `${id}.json`);
  if (request.method === "GET") {
    if (!fs.existsSync(file)) return json(response, 404, {});
    return json(response, 200, JSON.parse(fs.readFileSync(file, "utf8")));
  }
  if (request.method === "PUT") {
    let doc;
    try {
      doc = JSON.parse(await readBody(request));
    } catch {
      return json(response, 400, {});
    }
    if (
      !doc ||
      typeof doc !== "object" ||
      Array.isArray(doc) ||
      typeof doc.title !== "string" ||
      !Array.isArray(doc.messages)
    ) {
      return json(response, 400, {});
    }
    writeWhole(file, JSON.stringify(doc));
    response.writeHead(204);
    return response.end();
  }
  if (request.method === "DELETE") {
    if (!fs.existsSync(file)) return json(response, 404, {});
    fs.rmSync(file);
    response.writeHead(204);
    return response.end();
  }
  return json(response, 405, {});
}

// ---------------------------------------------------------------------------------------------

/** Hostile Markdown and TeX: each must render inert (no script, no request, no escape). */
export const HOSTILE = [
  "<script>window.__pwned = 1</script>",
  '<img src="http://127.0.0.2:9/x.png" onerror="window.__pwned = 2">',
  "[click](javascript:window.__pwned=3)",
  "![pic](http://127.0.0.2:9/pic.png)",
  '<a href="http://127.0.0.2:9/" style="position:fixed;inset:0">cover</a>',
  "<svg><script>window.__pwned=4</script></svg>",
  '<iframe src="http://127.0.0.2:9/"></iframe>',
  "<math><mtext><table><mglyph><style><img src=x onerror=window.__pwned=5>",
  "$\\href{javascript:window.__pwned=6}{x}$",
  "$\\url{javascript:window.__pwned=7}$",
  "$\\includegraphics{http://127.0.0.2:9/i.png}$",
  "$\\htmlStyle{position:fixed;inset:0;background:red}{x}$",
  "$\\htmlData{x=1}{y}$",
  "$$\\rule{1000em}{1000em}$$",
  "$\\def\\a{\\a\\a}\\a$",
  "$\\hspace{-200em}\\text{left}$",
  "$\\color{url(http://127.0.0.2:9/c)}{x}$",
  "$x</span><script>window.__pwned=8</script>$",
  "\\[\\begin{array}{c}" + "x\\\\".repeat(3000) + "\\end{array}\\]",
  '```js"><img src=x onerror=window.__pwned=9>\ncode\n```',
  '<details open><summary>s</summary><button onclick="window.__pwned=10">b</button></details>',
  '<form action="http://127.0.0.2:9/"><input name=a></form>',
  '<link rel=stylesheet href="http://127.0.0.2:9/s.css">',
  '<base href="http://127.0.0.2:9/">',
];

const MATH_ANSWER = [
  "行内公式 $E = mc^2$ 与 \\(a^2 + b^2 = c^2\\)，价格 $5 和 $10 不是公式。",
  "",
  "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$",
  "",
  "\\[\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}\\]",
  "",
  "| 列一 | 列二 | 列三 | 列四 | 列五 | 列六 | 列七 | 列八 |",
  "|---|---|---|---|---|---|---|---|",
  "| 一段很长的单元格内容 | 一段很长的单元格内容 | 一段很长的单元格内容 | 一段很长的单元格内容 | 一段很长的单元格内容 | 一段很长的单元格内容 | 一段很长的单元格内容 | 一段很长的单元格内容 |",
  "",
  "```python",
  ...Array.from({ length: 40 }, (_, i) => `print(${i})  # line ${i + 1}`),
  "```",
].join("\n");

/** The answer for a question, chosen by its first word. */
export const ANSWERS = {
  think: {
    reasoning: ["让我", "想一想：", "先算 2+2。"],
    content: ["答案", "是 4。"],
  },
  // Thinks, then waits for the test's release() before it answers.
  ponder: {
    reasoning: ["让我", "慢慢想。"],
    hold: true,
    content: ["想好了。"],
  },
  math: { content: MATH_ANSWER.match(/[\s\S]{1,40}/g) },
  hostile: { content: [HOSTILE.join("\n\n")] },
  overflow: { overflow: true },
  midstream: { content: ["这是", "前半段"], error: "the slot was closed" },
  cut: { content: ["被", "截断"], finish: "length" },
  slow: {
    content: Array.from({ length: 400 }, (_, i) => `词${i} `),
    delay: 30,
  },
  default: { content: ["你好！", "这是", "一个回答。"] },
};

function timings(n, prompt = 20) {
  return {
    cache_n: 0,
    prompt_n: prompt,
    prompt_ms: 10,
    prompt_per_second: 2000,
    predicted_n: n,
    predicted_ms: n * 10,
    predicted_per_second: 100,
  };
}

const chunk = (fields) =>
  `data: ${JSON.stringify({ object: "chat.completion.chunk", model: "stand-in.gguf", ...fields })}\n\n`;

/** The OpenAI-style server shaped like llama-server. */
export async function startApi({
  router = false,
  models = ["tiny-a.gguf", "tiny-b.gguf"],
  vision = false,
  nCtx = 4096,
  loadSteps = 5,
  failLoad = [],
  // Loads stop half-way until the test calls finishLoad().
  holdLoads = false,
} = {}) {
  let finishLoad = () => undefined;
  let loadGate = new Promise((resolve) => (finishLoad = resolve));
  let release = () => undefined;
  let gate = new Promise((resolve) => (release = resolve));
  const state = {
    requests: [],
    controls: [],
    held: null,
    loaded: new Set(router ? [models[0]] : models),
    loading: new Set(),
    sse: new Set(),
  };
  const cors = (request) => ({
    "Access-Control-Allow-Origin": request.headers.origin ?? "*",
    "Access-Control-Allow-Headers": "Content-Type, Authorization",
    "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  });
  const broadcast = (record) => {
    for (const client of state.sse)
      client.write(`data: ${JSON.stringify(record)}\n\n`);
  };
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://x");
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors(request));
      return response.end();
    }
    const headers = cors(request);
    if (url.pathname === "/v1/models" || url.pathname === "/models") {
      const data = models.map((id) => {
        const entry = {
          id,
          object: "model",
          architecture: {
            input_modalities: vision ? ["text", "image"] : ["text"],
          },
        };
        if (router) {
          const value = state.loaded.has(id)
            ? "loaded"
            : state.loading.has(id)
              ? "loading"
              : "unloaded";
          entry.status = { value, args: [] };
        }
        return entry;
      });
      return json(
        response,
        200,
        { object: "list", data: router ? data : data.slice(0, 1) },
        headers,
      );
    }
    if (url.pathname === "/props") {
      return json(
        response,
        200,
        {
          default_generation_settings: { n_ctx: nCtx, params: {} },
          total_slots: 1,
          modalities: { vision, audio: false, video: false },
        },
        headers,
      );
    }
    if (url.pathname === "/models/sse") {
      response.writeHead(200, {
        ...headers,
        "Content-Type": "text/event-stream",
      });
      response.write(": hello\n\n");
      state.sse.add(response);
      request.on("close", () => state.sse.delete(response));
      return;
    }
    if (url.pathname === "/models/load" && request.method === "POST") {
      const body = JSON.parse(await readBody(request));
      const name = body.model;
      if (!models.includes(name))
        return json(
          response,
          404,
          {
            error: {
              code: 404,
              message: "model is not found",
              type: "not_found_error",
            },
          },
          headers,
        );
      if (state.loaded.has(name) || state.loading.has(name)) {
        return json(
          response,
          400,
          {
            error: {
              code: 400,
              message: "model is already running",
              type: "invalid_request_error",
            },
          },
          headers,
        );
      }
      state.loading.add(name);
      json(response, 200, { success: true }, headers);
      for (let step = 1; step <= loadSteps; step++) {
        await new Promise((r) => setTimeout(r, 60));
        if (holdLoads && step === Math.ceil(loadSteps / 2) + 1) {
          await loadGate;
          loadGate = new Promise((resolve) => (finishLoad = resolve));
        }
        broadcast({
          model: name,
          event: "status_change",
          data: {
            status: "loading",
            progress: {
              stages: ["text_model"],
              current: "text_model",
              value: step / loadSteps,
            },
          },
        });
      }
      state.loading.delete(name);
      if (failLoad.includes(name)) {
        broadcast({
          model: name,
          event: "status_change",
          data: { status: "unloaded", exit_code: 1 },
        });
      } else {
        state.loaded.add(name);
        broadcast({
          model: name,
          event: "status_change",
          data: { status: "loaded" },
        });
      }
      return;
    }
    if (
      url.pathname === "/v1/chat/completions/control" &&
      request.method === "POST"
    ) {
      const body = JSON.parse(await readBody(request));
      state.controls.push(body);
      const ends = body.action === "reasoning_end" && body.id === state.held;
      if (ends) release();
      return json(response, 200, { success: ends }, headers);
    }
    if (url.pathname === "/v1/chat/completions" && request.method === "POST") {
      const body = JSON.parse(await readBody(request));
      state.requests.push(body);
      const completionId = `chatcmpl-standin-${state.requests.length}`;
      if (router && !state.loaded.has(body.model)) {
        return json(
          response,
          400,
          {
            error: {
              code: 400,
              message: "model not loaded",
              type: "invalid_request_error",
            },
          },
          headers,
        );
      }
      const lastUser = [...body.messages]
        .reverse()
        .find((m) => m.role === "user");
      const text =
        typeof lastUser?.content === "string"
          ? lastUser.content
          : (lastUser?.content?.find?.((p) => p.type === "text")?.text ?? "");
      const word = text.trim().split(/\s+/)[0]?.toLowerCase() ?? "";
      const script = body.continue_final_message
        ? { content: ["，接着", "写完了。"] }
        : (ANSWERS[word] ?? ANSWERS.default);
      if (script.overflow) {
        return json(
          response,
          400,
          {
            error: {
              code: 400,
              message: `request (5000 tokens) exceeds the available context size (${nCtx} tokens), try increasing it`,
              type: "exceed_context_size_error",
              n_prompt_tokens: 5000,
              n_ctx: nCtx,
            },
          },
          headers,
        );
      }
      response.writeHead(200, {
        ...headers,
        "Content-Type": "text/event-stream",
      });
      let closed = false;
      request.on("close", () => (closed = true));
      response.on("close", () => (closed = true));
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      response.write(
        chunk({
          id: completionId,
          choices: [{ index: 0, delta: { role: "assistant", content: null } }],
          prompt_progress: { total: 20, cache: 0, processed: 20, time_ms: 5 },
        }),
      );
      let n = 0;
      for (const piece of script.reasoning ?? []) {
        if (closed) return;
        n++;
        response.write(
          chunk({
            id: completionId,
            choices: [{ index: 0, delta: { reasoning_content: piece } }],
            timings: timings(n),
          }),
        );
        await wait(script.delay ?? 40);
      }
      if (script.hold) {
        state.held = completionId;
        await gate;
        state.held = null;
        gate = new Promise((resolve) => (release = resolve));
      }
      for (const piece of script.content ?? []) {
        if (closed) return;
        n++;
        response.write(
          chunk({
            id: completionId,
            choices: [{ index: 0, delta: { content: piece } }],
            timings: timings(n),
          }),
        );
        await wait(script.delay ?? 20);
      }
      if (script.error) {
        response.end(
          `data: ${JSON.stringify({ error: { code: 500, message: script.error, type: "server_error" } })}\n\n`,
        );
        return;
      }
      response.write(
        chunk({
          id: completionId,
          choices: [
            { index: 0, delta: {}, finish_reason: script.finish ?? "stop" },
          ],
          timings: timings(n),
        }),
      );
      response.end("data: [DONE]\n\n");
      return;
    }
    json(
      response,
      404,
      {
        error: {
          code: 404,
          message: "File Not Found",
          type: "not_found_error",
        },
      },
      headers,
    );
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}`,
    state,
    /** Lets an answer that holds (ponder) go on. */
    release: () => release(),
    /** Lets a load held half-way (holdLoads) go on. */
    finishLoad: () => finishLoad(),
    close: () =>
      new Promise((resolve) => {
        release();
        finishLoad();
        for (const client of state.sse) client.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
