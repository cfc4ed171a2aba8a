import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { App, TEXT_NOT_RUNNING } from "./App";
import { DISCOVERY_PATH } from "./discovery";
import { CONVERSATIONS_KEY, SETTINGS_KEY } from "./storage";
import { POLL_INTERVAL_MS } from "./useServerInfo";
import { DONE, chunk, delta, last, streamingResponse } from "./test/streams";

const RUNNING = {
  status: "running",
  api_base: "http://127.0.0.1:58088",
  model: "tiny-random-llama.gguf",
  temperature: 0.3,
  top_p: 0.8,
  repeat_penalty: 1.1,
};

type Completion = (init: RequestInit) => Response;

const TOKEN = "0123456789abcdef0123456789abcdef";

/**
 * Zelvoro's discovery answer (and, when it offers one, its store), and the server's answers, as
 * the page fetches them.
 */
function fakeServer(completion: Completion) {
  const state = {
    discovery: RUNNING as Record<string, unknown> | null,
    vision: false,
  };
  const requests: Record<string, unknown>[] = [];
  const stored = new Map<string, string>();
  const storeCalls: { method: string; path: string; token: string }[] = [];
  const fetchImpl = vi.fn(
    async (url: RequestInfo | URL, init?: RequestInit) => {
      const path = String(url);
      if (path === DISCOVERY_PATH) {
        if (state.discovery === null) throw new TypeError("Failed to fetch");
        return new Response(JSON.stringify(state.discovery));
      }
      if (path.startsWith("/.zelvoro/")) {
        const headers = (init?.headers ?? {}) as Record<string, string>;
        const method = init?.method ?? "GET";
        storeCalls.push({ method, path, token: headers["X-Zelvoro-Token"]! });
        if (headers["X-Zelvoro-Token"] !== TOKEN)
          return new Response("", { status: 403 });
        if (path === "/.zelvoro/presets")
          return Response.json({ presets: [], defaults: {} });
        if (path === "/.zelvoro/conversations")
          return Response.json(
            [...stored.values()].map((text) => {
              const doc = JSON.parse(text);
              return { ...doc, messages: doc.messages.length };
            }),
          );
        const id = path.split("/").pop()!;
        if (method === "PUT") {
          stored.set(id, init!.body as string);
          return new Response(null, { status: 204 });
        }
        return stored.has(id)
          ? new Response(stored.get(id))
          : new Response("", { status: 404 });
      }
      if (path.endsWith("/v1/models"))
        return Response.json({ data: [{ id: "tiny-random-llama.gguf" }] });
      if (path.endsWith("/props"))
        return Response.json({
          default_generation_settings: { n_ctx: 4096 },
          modalities: { vision: state.vision },
        });
      requests.push(JSON.parse(init!.body as string));
      return completion(init!);
    },
  );
  return {
    state,
    requests,
    stored,
    storeCalls,
    fetchImpl: fetchImpl as unknown as typeof fetch,
  };
}

const answer = (pieces: string[]) => (init: RequestInit) =>
  streamingResponse(pieces, { signal: init.signal });

const sendButton = () => screen.getByTestId("send-button") as HTMLButtonElement;

async function ask(text: string) {
  fireEvent.input(screen.getByTestId("composer-input"), {
    target: { value: text },
  });
  await waitFor(() => expect(sendButton().disabled).toBe(false));
  fireEvent.click(sendButton());
}

const lastAnswer = () => screen.getAllByTestId("message-assistant").at(-1)!;

describe("the chat page", () => {
  it("says the server is not running and recovers by itself once it runs", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const server = fakeServer(answer([DONE]));
    server.state.discovery = { ...RUNNING, status: "stopped" };
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await waitFor(() =>
      expect(screen.getByTestId("server-notice").textContent).toBe(
        TEXT_NOT_RUNNING,
      ),
    );
    expect(sendButton().disabled).toBe(true);

    server.state.discovery = null; // Zelvoro itself gone: still the same message
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    });
    expect(screen.getByTestId("server-notice").textContent).toBe(
      TEXT_NOT_RUNNING,
    );

    server.state.discovery = RUNNING;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    });
    await waitFor(() =>
      expect(screen.queryByTestId("server-notice")).toBeNull(),
    );
    expect(screen.getByTestId("model-name").textContent).toBe(
      "tiny-random-llama.gguf",
    );
  });

  it("streams an answer with Zelvoro's sampling and shows the server's figures", async () => {
    const server = fakeServer(
      answer([delta("**你好**"), delta("！"), last(), DONE]),
    );
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("打个招呼");
    await waitFor(() =>
      expect(lastAnswer().getAttribute("data-end")).toBe("done"),
    );
    expect(lastAnswer().querySelector("strong")!.textContent).toBe("你好");
    expect(screen.getByTestId("answer-stats").textContent).toBe(
      "tiny-random-llama.gguf · 生成 3 tokens · 150.0 tokens/s · 提示 12 tokens",
    );
    expect(screen.getByTestId("chat-title").textContent).toBe("打个招呼");
    expect(server.requests[0]).toEqual({
      messages: [{ role: "user", content: "打个招呼" }],
      stream: true,
      timings_per_token: true,
      return_progress: true,
      reasoning_control: true,
      temperature: 0.3,
      top_p: 0.8,
      repeat_penalty: 1.1,
    });
  });

  it("sends the system prompt, the history and the page's own settings", async () => {
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({
        systemPrompt: "只说中文",
        temperature: 0.9,
        maxTokens: 32,
      }),
    );
    const server = fakeServer(answer([delta("好"), last(), DONE]));
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("一");
    await waitFor(() =>
      expect(lastAnswer().getAttribute("data-end")).toBe("done"),
    );
    await ask("二");
    await waitFor(() => expect(server.requests).toHaveLength(2));
    expect(server.requests[1]).toMatchObject({
      messages: [
        { role: "system", content: "只说中文" },
        { role: "user", content: "一" },
        { role: "assistant", content: "好" },
        { role: "user", content: "二" },
      ],
      temperature: 0.9,
      top_p: 0.8,
      max_tokens: 32,
    });
  });

  it("stops an answer, keeps its text, and keeps the conversation after a reload", async () => {
    const server = fakeServer((init) =>
      streamingResponse([delta("写到一半")], {
        signal: init.signal,
        holdOpen: true,
      }),
    );
    const page = render(
      <App storage={localStorage} fetchImpl={server.fetchImpl} />,
    );
    await ask("写一首长诗");
    await waitFor(() => expect(lastAnswer().textContent).toContain("写到一半"));
    fireEvent.click(screen.getByTestId("stop-button"));
    await waitFor(() =>
      expect(screen.getByTestId("answer-stopped").textContent).toBe(
        "■ 已停止生成",
      ),
    );
    expect(lastAnswer().textContent).toContain("写到一半");
    expect(sendButton()).toBeTruthy();

    page.unmount(); // writes what is still waiting to be written
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await waitFor(() =>
      expect(screen.getAllByTestId("conversation")).toHaveLength(1),
    );
    await screen.findByTestId("message-user");
    expect(
      screen.getByTestId("message-user").querySelector(".bubble")!.textContent,
    ).toBe("写一首长诗");
    expect(lastAnswer().textContent).toContain("写到一半");
    expect(lastAnswer().getAttribute("data-end")).toBe("stopped");
  });

  it("shows a server error in the conversation", async () => {
    const server = fakeServer(
      () =>
        new Response('{"error":{"code":500,"message":"boom"}}', {
          status: 500,
        }),
    );
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("你好");
    await waitFor(() =>
      expect(screen.getByTestId("answer-error").textContent).toBe(
        "⚠ 服务器错误 (HTTP 500)：boom",
      ),
    );
  });

  it("renames and deletes conversations", async () => {
    const server = fakeServer(answer([delta("好"), last(), DONE]));
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("第一个");
    await waitFor(() =>
      expect(lastAnswer().getAttribute("data-end")).toBe("done"),
    );
    fireEvent.click(screen.getByTestId("conversation-menu"));
    fireEvent.click(screen.getByTestId("rename-button"));
    const field = screen.getByTestId("rename-field");
    fireEvent.input(field, { target: { value: "改过的名字" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() =>
      expect(screen.getByTestId("conversation").textContent).toContain(
        "改过的名字",
      ),
    );

    await waitFor(() =>
      expect(screen.getByTestId("chat-title").textContent).toBe("改过的名字"),
    );
    fireEvent.click(screen.getByTestId("conversation-menu"));
    fireEvent.click(screen.getByTestId("delete-button"));
    fireEvent.click(screen.getByTestId("confirm-button"));
    await waitFor(() =>
      expect(screen.queryAllByTestId("conversation")).toHaveLength(0),
    );
    expect(screen.getByTestId("welcome")).toBeTruthy();
  });

  it("copies a code block with its button", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    const server = fakeServer(
      answer([delta("```js\nlet a = 1;\n```"), last(), DONE]),
    );
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("代码");
    await waitFor(() =>
      expect(lastAnswer().getAttribute("data-end")).toBe("done"),
    );
    const button = lastAnswer().querySelector(".code-copy")!;
    fireEvent.click(button);
    await waitFor(() => expect(button.textContent).toBe("已复制"));
    expect(writeText).toHaveBeenCalledWith("let a = 1;");
  });

  it("shows the thoughts while the model thinks, folds them after, and does not send them back", async () => {
    const thought = (text: string) =>
      chunk({
        choices: [{ index: 0, delta: { reasoning_content: text } }],
      });
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const server = fakeServer((init) => {
      if (server.requests.length > 1)
        return streamingResponse([delta("好"), last(), DONE], {
          signal: init.signal,
        });
      // The answer waits until the test has seen the thinking block open.
      const body = new ReadableStream<Uint8Array>({
        async start(controller) {
          const encode = (t: string) => new TextEncoder().encode(t);
          controller.enqueue(encode(thought("先想") + thought("一想")));
          await gate;
          controller.enqueue(encode(delta("答案") + last() + DONE));
          controller.close();
        },
      });
      return new Response(body, {
        headers: { "Content-Type": "text/event-stream" },
      });
    });
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("为什么");
    const block = await screen.findByTestId("thinking");
    await waitFor(() =>
      expect(screen.getByTestId("thinking-text").textContent).toBe("先想一想"),
    );
    expect((block as HTMLDetailsElement).open).toBe(true);
    expect(screen.getByTestId("thinking-summary").textContent).toBe(
      "正在思考…",
    );
    release();
    await waitFor(() =>
      expect(lastAnswer().getAttribute("data-end")).toBe("done"),
    );
    expect((screen.getByTestId("thinking") as HTMLDetailsElement).open).toBe(
      false,
    );
    expect(screen.getByTestId("thinking-summary").textContent).toMatch(
      /^思考过程（\d+\.\d 秒）$/,
    );
    expect(screen.getByTestId("announcer").textContent).toBe("回答完成");

    await ask("再问");
    await waitFor(() => expect(server.requests).toHaveLength(2));
    expect(server.requests[1]!.messages).toEqual([
      { role: "user", content: "为什么" },
      { role: "assistant", content: "答案" },
      { role: "user", content: "再问" },
    ]);
  });

  it("keeps a regenerated answer and an edited question as versions to flip between", async () => {
    let n = 0;
    const server = fakeServer((init) =>
      streamingResponse([delta(`回答${++n}`), last(), DONE], {
        signal: init.signal,
      }),
    );
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("问题");
    await waitFor(() => expect(lastAnswer().textContent).toContain("回答1"));
    fireEvent.click(await screen.findByTestId("regenerate"));
    await waitFor(() => expect(lastAnswer().textContent).toContain("回答2"));
    expect(server.requests[1]!.messages).toEqual([
      { role: "user", content: "问题" },
    ]);
    expect(screen.getByTestId("versions").textContent).toContain("2/2");
    fireEvent.click(screen.getByTestId("previous-version"));
    await waitFor(() => expect(lastAnswer().textContent).toContain("回答1"));
    expect(screen.getByTestId("versions").textContent).toContain("1/2");

    fireEvent.click(screen.getByTestId("edit-message"));
    fireEvent.input(screen.getByTestId("edit-field"), {
      target: { value: "改过的问题" },
    });
    fireEvent.click(screen.getByTestId("edit-send"));
    await waitFor(() => expect(lastAnswer().textContent).toContain("回答3"));
    expect(server.requests[2]!.messages).toEqual([
      { role: "user", content: "改过的问题" },
    ]);
    // The question now has two versions; the first still holds both of its answers.
    const questionVersions = screen.getAllByTestId("versions")[0]!;
    expect(questionVersions.textContent).toContain("2/2");
    fireEvent.click(
      questionVersions.querySelector('[data-testid="previous-version"]')!,
    );
    await waitFor(() =>
      expect(screen.getByTestId("message-user").textContent).toContain("问题"),
    );
    expect(lastAnswer().textContent).toContain("回答2");
  });

  it("continues an answer cut off at the length limit, in the same message", async () => {
    const server = fakeServer((init) =>
      server.requests.length === 1
        ? streamingResponse([delta("床前"), last("length"), DONE], {
            signal: init.signal,
          })
        : streamingResponse([delta("明月光"), last(), DONE], {
            signal: init.signal,
          }),
    );
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("背诗");
    await screen.findByTestId("answer-cut-off");
    fireEvent.click(screen.getByTestId("continue"));
    await waitFor(() =>
      expect(lastAnswer().textContent).toContain("床前明月光"),
    );
    expect(server.requests[1]).toMatchObject({
      continue_final_message: true,
      add_generation_prompt: false,
      messages: [
        { role: "user", content: "背诗" },
        { role: "assistant", content: "床前" },
      ],
    });
    expect(screen.getAllByTestId("message-assistant")).toHaveLength(1);
  });

  it("explains a full context and offers a new chat", async () => {
    const server = fakeServer(
      () =>
        new Response(
          JSON.stringify({
            error: {
              code: 400,
              message:
                "request (5000 tokens) exceeds the available context size (4096 tokens), try increasing it",
              type: "exceed_context_size_error",
              n_prompt_tokens: 5000,
              n_ctx: 4096,
            },
          }),
          { status: 400 },
        ),
    );
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("很长的问题");
    const error = await screen.findByTestId("answer-error");
    expect(error.textContent).toContain(
      "上下文已满：这次请求有 5000 个 token，而每个对话位置只有 4096 个 token 的上下文。",
    );
    expect(screen.getByTestId("context-way-out").textContent).toContain("设置");
  });

  it("keeps conversations in Zelvoro's store with its token, moving the browser's over once", async () => {
    localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify([
        {
          id: "old",
          title: "浏览器里的",
          createdAt: 1,
          updatedAt: 2,
          messages: [{ id: "1", role: "user", content: "旧" }],
        },
      ]),
    );
    const server = fakeServer(answer([delta("好"), last(), DONE]));
    server.state.discovery = { ...RUNNING, store: true, store_token: TOKEN };
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await waitFor(() => expect(server.stored.has("old")).toBe(true));
    expect(localStorage.getItem(CONVERSATIONS_KEY)).toBeNull();
    expect(screen.getByTestId("store-note").textContent).toBe(
      "对话由 Zelvoro 保存在本机",
    );
    fireEvent.click(screen.getByTestId("new-chat"));
    await ask("新的");
    await waitFor(() =>
      expect(lastAnswer().getAttribute("data-end")).toBe("done"),
    );
    await waitFor(() => expect(server.stored.size).toBe(2));
    expect(server.storeCalls.every((c) => c.token === TOKEN)).toBe(true);
  });

  it("says so when conversations stay in this browser", async () => {
    const server = fakeServer(answer([DONE]));
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await waitFor(() =>
      expect(screen.getByTestId("store-note").textContent).toBe(
        "对话只保存在这个浏览器中",
      ),
    );
    expect(server.storeCalls).toEqual([]);
  });

  it("refuses a picture for a model without a projector, and says why", async () => {
    const server = fakeServer(answer([DONE]));
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    // Once the server's properties say the model reads no pictures.
    await waitFor(() =>
      expect(
        document.querySelector(".composer")!.getAttribute("data-vision"),
      ).toBe("false"),
    );
    const png = new File(
      [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])],
      "p.png",
    );
    const notes = new File(["要点"], "notes.md");
    await act(async () => {
      fireEvent.change(screen.getByTestId("attach-input"), {
        target: { files: [png, notes] },
      });
    });
    await waitFor(() =>
      expect(screen.getByTestId("attach-notice").textContent).toContain(
        "图片需要带视觉投影器（mmproj）的模型",
      ),
    );
    expect(screen.getByTestId("draft-attachments").textContent).toContain(
      "notes.md",
    );
    expect(screen.getByTestId("draft-attachments").textContent).not.toContain(
      "p.png",
    );
  });

  it("answers to its keys: new chat, stop, the list of shortcuts", async () => {
    const server = fakeServer((init) =>
      streamingResponse([delta("慢慢写")], {
        signal: init.signal,
        holdOpen: true,
      }),
    );
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("写");
    await waitFor(() => expect(lastAnswer().textContent).toContain("慢慢写"));
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await screen.findByTestId("answer-stopped");
    fireEvent.keyDown(window, {
      key: "O",
      code: "KeyO",
      ctrlKey: true,
      shiftKey: true,
    });
    await screen.findByTestId("welcome");
    fireEvent.keyDown(window, { key: "/", code: "Slash", ctrlKey: true });
    const dialog = await screen.findByTestId("shortcuts-dialog");
    expect(dialog.textContent).toContain("新对话");
    expect(dialog.textContent).toContain("Shift");
  });

  it("switches every text of the page to English, not the model's", async () => {
    const server = fakeServer(answer([delta("你好"), last(), DONE]));
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await ask("hi");
    await waitFor(() =>
      expect(lastAnswer().getAttribute("data-end")).toBe("done"),
    );
    fireEvent.click(screen.getByTestId("settings-button"));
    fireEvent.click(
      screen.getByTestId("choice-language").querySelector('input[value="en"]')!,
    );
    await waitFor(() =>
      expect(screen.getByTestId("new-chat").textContent).toBe("＋ New chat"),
    );
    expect(screen.getByTestId("answer-stats").textContent).toContain(
      "tokens generated",
    );
    expect(lastAnswer().textContent).toContain("你好");
    expect(document.documentElement.lang).toBe("en");
  });

  it("keeps presets, and a new chat with a model starts with the preset made its default", async () => {
    const server = fakeServer(answer([delta("好"), last(), DONE]));
    render(<App storage={localStorage} fetchImpl={server.fetchImpl} />);
    await waitFor(() =>
      expect(screen.queryByTestId("server-notice")).toBeNull(),
    );
    fireEvent.click(screen.getByTestId("settings-button"));
    fireEvent.input(screen.getByTestId("system-prompt"), {
      target: { value: "翻译成英文" },
    });
    fireEvent.click(screen.getByTestId("new-preset"));
    fireEvent.input(screen.getByTestId("preset-name"), {
      target: { value: "翻译" },
    });
    fireEvent.click(screen.getByTestId("preset-save"));
    const select = (await screen.findByTestId(
      "preset-select",
    )) as HTMLSelectElement;
    await waitFor(() =>
      expect(select.options[select.selectedIndex]!.textContent).toBe("翻译"),
    );
    fireEvent.click(await screen.findByTestId("preset-default"));
    // A change after saving marks the preset as changed; a new chat goes back to it.
    fireEvent.input(screen.getByTestId("system-prompt"), {
      target: { value: "别的" },
    });
    await screen.findByTestId("update-preset");
    fireEvent.click(screen.getByTestId("dialog-close"));
    fireEvent.click(screen.getByTestId("new-chat"));
    await ask("hello");
    await waitFor(() => expect(server.requests).toHaveLength(1));
    expect(server.requests[0]!.messages).toEqual([
      { role: "system", content: "翻译成英文" },
      { role: "user", content: "hello" },
    ]);
    const stored = JSON.parse(localStorage.getItem("zelvoro-chat.presets")!);
    expect(stored.defaults).toEqual({
      "tiny-random-llama.gguf": stored.presets[0].id,
    });
  });
});
