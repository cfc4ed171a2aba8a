import { describe, expect, it, vi } from "vitest";
import {
  TEXT_CONNECTION_LOST,
  streamAnswer,
  type CompletionRequest,
} from "./completion";
import { DONE, TIMINGS, delta, last, streamingResponse } from "./test/streams";

type Answer = (url: string, init: RequestInit) => Response | Promise<Response>;

function request(answer: Answer, change: Partial<CompletionRequest> = {}) {
  const texts: string[] = [];
  const fetchImpl = vi.fn((url: RequestInfo | URL, init?: RequestInit) =>
    Promise.resolve(answer(String(url), init!)),
  );
  const full: CompletionRequest = {
    apiBase: "http://127.0.0.1:58088",
    messages: [{ role: "user", content: "你好" }],
    sampling: {
      temperature: 0.1,
      top_p: 0.7,
      repeat_penalty: 1.05,
      max_tokens: null,
    },
    signal: new AbortController().signal,
    onText: (text) => texts.push(text),
    fetchImpl: fetchImpl as unknown as typeof fetch,
    ...change,
  };
  return { full, texts, fetchImpl };
}

describe("streamAnswer", () => {
  it("streams the text, then takes the model and the timings from the last chunk", async () => {
    const { full, texts, fetchImpl } = request((_url, init) =>
      streamingResponse([delta("Hel"), delta("lo"), delta("!"), last(), DONE], {
        signal: init.signal,
      }),
    );
    const result = await streamAnswer(full);
    expect(texts).toEqual(["Hel", "Hello", "Hello!"]);
    expect(result).toEqual({
      content: "Hello!",
      model: "tiny-random-llama.gguf",
      timings: TIMINGS,
      end: { kind: "done", finishReason: "stop" },
    });
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toBe("http://127.0.0.1:58088/v1/chat/completions");
    expect(JSON.parse(init!.body as string)).toEqual({
      messages: [{ role: "user", content: "你好" }],
      stream: true,
      temperature: 0.1,
      top_p: 0.7,
      repeat_penalty: 1.05,
    });
    expect(init!.headers).toEqual({ "Content-Type": "application/json" });
  });

  it("sends the API key and the token limit when there are any", async () => {
    const { full, fetchImpl } = request(
      () => streamingResponse([last(), DONE]),
      {
        apiKey: "sk-local",
        apiBase: "http://127.0.0.1:9000/",
        sampling: {
          temperature: 1,
          top_p: 1,
          repeat_penalty: 1,
          max_tokens: 64,
        },
      },
    );
    await streamAnswer(full);
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toBe("http://127.0.0.1:9000/v1/chat/completions");
    expect(init!.headers).toMatchObject({ Authorization: "Bearer sk-local" });
    expect(JSON.parse(init!.body as string).max_tokens).toBe(64);
  });

  it("ends at [DONE] even without a finish reason", async () => {
    const { full } = request(() => streamingResponse([delta("a"), DONE]));
    expect((await streamAnswer(full)).end).toEqual({
      kind: "done",
      finishReason: null,
    });
  });

  it.each([
    [
      "an error line in the stream",
      [
        delta("半"),
        'error: {"code":500,"message":"out of memory","type":"server_error"}\n\n',
      ],
      "服务器错误：out of memory",
    ],
    [
      "an error event",
      [delta("半"), 'event: error\ndata: {"message":"slot unavailable"}\n\n'],
      "服务器错误：slot unavailable",
    ],
    [
      "a chunk that carries an error",
      [delta("半"), 'data: {"error":{"code":400,"message":"bad grammar"}}\n\n'],
      "服务器错误：bad grammar",
    ],
    ["a stream that ends early", [delta("半")], TEXT_CONNECTION_LOST],
    [
      "a stream cut inside an event",
      [delta("半"), 'data: {"choi'],
      TEXT_CONNECTION_LOST,
    ],
  ])(
    "keeps the half-written answer after %s",
    async (_name, pieces, message) => {
      const { full } = request(() => streamingResponse(pieces));
      const result = await streamAnswer(full);
      expect(result.content).toBe("半");
      expect(result.end).toEqual({ kind: "error", message });
    },
  );

  it("keeps the half-written answer when the connection drops", async () => {
    const { full } = request(() =>
      streamingResponse([delta("半")], {
        failWith: new TypeError("network error"),
      }),
    );
    const result = await streamAnswer(full);
    expect(result.content).toBe("半");
    expect(result.end).toEqual({
      kind: "error",
      message: TEXT_CONNECTION_LOST,
    });
  });

  it("stops at once when aborted and keeps what came", async () => {
    const controller = new AbortController();
    const { full } = request(
      (_url, init) =>
        streamingResponse([delta("前半")], {
          signal: init.signal,
          holdOpen: true,
        }),
      {
        signal: controller.signal,
        onText: () => controller.abort(),
      },
    );
    const result = await streamAnswer(full);
    expect(result.content).toBe("前半");
    expect(result.end).toEqual({ kind: "stopped" });
  });

  it.each([
    [
      "a JSON error",
      400,
      '{"error":{"code":400,"message":"the request exceeds the available context size","type":"invalid_request_error"}}',
      "服务器错误 (HTTP 400)：the request exceeds the available context size",
    ],
    [
      "a plain text error",
      503,
      "Loading model",
      "服务器错误 (HTTP 503)：Loading model",
    ],
    ["an empty error", 500, "", "服务器错误 (HTTP 500)"],
    [
      "a wrong key",
      401,
      '{"error":{"message":"Invalid API Key"}}',
      "服务器错误 (HTTP 401)：Invalid API Key",
    ],
  ])("reports %s from the server", async (_name, status, body, message) => {
    const { full } = request(() => new Response(body, { status }));
    expect((await streamAnswer(full)).end).toEqual({ kind: "error", message });
  });

  it("reports a server that cannot be reached", async () => {
    const { full } = request(() => {
      throw new TypeError("Failed to fetch");
    });
    expect((await streamAnswer(full)).end).toEqual({
      kind: "error",
      message: "无法连接服务器：TypeError: Failed to fetch",
    });
  });

  it("counts a request aborted before the answer began as stopped", async () => {
    const controller = new AbortController();
    controller.abort();
    const { full } = request(
      () => {
        throw new DOMException("aborted", "AbortError");
      },
      { signal: controller.signal },
    );
    expect((await streamAnswer(full)).end).toEqual({ kind: "stopped" });
  });
});

describe("streamAnswer with a hostile stream", () => {
  it.each([
    [
      "JSON that is not an object",
      ["data: null\n\n", "data: 5\n\n", 'data: "x"\n\n'],
    ],
    [
      "choices of the wrong kind",
      ['data: {"choices":"x"}\n\n', 'data: {"choices":[null]}\n\n'],
    ],
    [
      "a delta of the wrong kind",
      [
        'data: {"choices":[{"delta":null}]}\n\n',
        'data: {"choices":[{"delta":{"content":7}}]}\n\n',
      ],
    ],
    [
      "timings of the wrong kind",
      ['data: {"timings":[1,2]}\n\n', 'data: {"timings":"fast"}\n\n'],
    ],
    ["lines that are not JSON", ["data: {\n\n", "data: \u0000\n\n"]],
  ])("ignores %s and reads the rest", async (_name, noise) => {
    const { full } = request(() =>
      streamingResponse([delta("前"), ...noise, delta("后"), last(), DONE]),
    );
    const result = await streamAnswer(full);
    expect(result.content).toBe("前后");
    expect(result.end).toEqual({ kind: "done", finishReason: "stop" });
  });
});
