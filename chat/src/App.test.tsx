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
import { SETTINGS_KEY } from "./storage";
import { POLL_INTERVAL_MS } from "./useServerInfo";
import { DONE, delta, last, streamingResponse } from "./test/streams";

const RUNNING = {
  status: "running",
  api_base: "http://127.0.0.1:58088",
  model: "tiny-random-llama.gguf",
  temperature: 0.3,
  top_p: 0.8,
  repeat_penalty: 1.1,
};

type Completion = (init: RequestInit) => Response;

/** Zelvoro's discovery answer and the server's answers, as the page fetches them. */
function fakeServer(completion: Completion) {
  const state = { discovery: RUNNING as Record<string, unknown> | null };
  const requests: Record<string, unknown>[] = [];
  const fetchImpl = vi.fn(
    async (url: RequestInfo | URL, init?: RequestInit) => {
      if (String(url) === DISCOVERY_PATH) {
        if (state.discovery === null) throw new TypeError("Failed to fetch");
        return new Response(JSON.stringify(state.discovery));
      }
      requests.push(JSON.parse(init!.body as string));
      return completion(init!);
    },
  );
  return { state, requests, fetchImpl: fetchImpl as unknown as typeof fetch };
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
    expect(screen.getAllByTestId("conversation")).toHaveLength(1);
    expect(screen.getByTestId("message-user").textContent).toBe("写一首长诗");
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
    fireEvent.click(screen.getByTestId("rename-button"));
    const field = screen.getByTestId("rename-field");
    fireEvent.input(field, { target: { value: "改过的名字" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByTestId("conversation").textContent).toContain(
      "改过的名字",
    );
    expect(screen.getByTestId("chat-title").textContent).toBe("改过的名字");

    fireEvent.click(screen.getByTestId("delete-button"));
    fireEvent.click(screen.getByTestId("confirm-delete"));
    expect(screen.queryAllByTestId("conversation")).toHaveLength(0);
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
});
