import { describe, expect, it, vi } from "vitest";
import {
  endReasoning,
  failureOf,
  streamAnswer,
  type AnswerFailure,
  type CompletionRequest,
} from "./completion";
import {
  DONE,
  TIMINGS,
  chunk,
  delta,
  last,
  streamingResponse,
} from "./test/streams";

const LOST: AnswerFailure = { reason: "connection-lost" };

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
    onProgress: (progress) => texts.push(progress.content),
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
    expect(texts).toEqual(["Hel", "Hello", "Hello!", "Hello!"]);
    expect(result).toMatchObject({
      id: "chatcmpl-1",
      content: "Hello!",
      reasoning: "",
      reasoningMs: null,
      model: "tiny-random-llama.gguf",
      timings: TIMINGS,
      end: { kind: "done", finishReason: "stop" },
    });
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toBe("http://127.0.0.1:58088/v1/chat/completions");
    expect(JSON.parse(init!.body as string)).toEqual({
      messages: [{ role: "user", content: "你好" }],
      stream: true,
      timings_per_token: true,
      return_progress: true,
      reasoning_control: true,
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
      { reason: "stream", detail: "out of memory" },
    ],
    [
      "an error event",
      [delta("半"), 'event: error\ndata: {"message":"slot unavailable"}\n\n'],
      { reason: "stream", detail: "slot unavailable" },
    ],
    [
      "a chunk that carries an error",
      [delta("半"), 'data: {"error":{"code":400,"message":"bad grammar"}}\n\n'],
      { reason: "stream", detail: "bad grammar" },
    ],
    [
      "the server's context overflow in the middle of a stream",
      [
        delta("半"),
        'data: {"error":{"code":400,"message":"request (5000 tokens) exceeds the available context size (4096 tokens), try increasing it","type":"exceed_context_size_error","n_prompt_tokens":5000,"n_ctx":4096}}\n\n',
      ],
      {
        reason: "context",
        status: null,
        detail:
          "request (5000 tokens) exceeds the available context size (4096 tokens), try increasing it",
        promptTokens: 5000,
        contextSize: 4096,
      },
    ],
    ["a stream that ends early", [delta("半")], LOST],
    ["a stream cut inside an event", [delta("半"), 'data: {"choi'], LOST],
  ] as [string, string[], AnswerFailure][])(
    "keeps the half-written answer after %s",
    async (_name, pieces, failure) => {
      const { full } = request(() => streamingResponse(pieces));
      const result = await streamAnswer(full);
      expect(result.content).toBe("半");
      expect(result.end).toEqual({ kind: "error", failure });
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
    expect(result.end).toEqual({ kind: "error", failure: LOST });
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
        onProgress: () => controller.abort(),
      },
    );
    const result = await streamAnswer(full);
    expect(result.content).toBe("前半");
    expect(result.end).toEqual({ kind: "stopped" });
  });

  it.each([
    [
      "the server's context overflow",
      400,
      '{"error":{"code":400,"message":"request (5000 tokens) exceeds the available context size (4096 tokens), try increasing it","type":"exceed_context_size_error","n_prompt_tokens":5000,"n_ctx":4096}}',
      {
        reason: "context",
        status: 400,
        detail:
          "request (5000 tokens) exceeds the available context size (4096 tokens), try increasing it",
        promptTokens: 5000,
        contextSize: 4096,
      },
    ],
    [
      "an older server's overflow, told by its words only",
      400,
      '{"error":{"code":400,"message":"input (9000 tokens) is larger than the max context size (4096 tokens). skipping"}}',
      {
        reason: "context",
        status: 400,
        detail:
          "input (9000 tokens) is larger than the max context size (4096 tokens). skipping",
        promptTokens: null,
        contextSize: null,
      },
    ],
    [
      "a plain text error",
      503,
      "Loading model",
      { reason: "http", status: 503, detail: "Loading model" },
    ],
    ["an empty error", 500, "", { reason: "http", status: 500, detail: "" }],
    [
      "a wrong key",
      401,
      '{"error":{"message":"Invalid API Key"}}',
      { reason: "http", status: 401, detail: "Invalid API Key" },
    ],
  ] as [string, number, string, AnswerFailure][])(
    "reports %s from the server",
    async (_name, status, body, failure) => {
      const { full } = request(() => new Response(body, { status }));
      expect((await streamAnswer(full)).end).toEqual({
        kind: "error",
        failure,
      });
    },
  );

  it("streams the thoughts apart from the answer and times them", async () => {
    let clock = 1000;
    const reasoning = (text: string) =>
      chunk({
        choices: [
          { index: 0, finish_reason: null, delta: { reasoning_content: text } },
        ],
      });
    const progress: { content: string; reasoning: string }[] = [];
    const { full } = request(
      () =>
        streamingResponse([
          reasoning("想"),
          reasoning("一想"),
          delta("答"),
          delta("案"),
          last(),
          DONE,
        ]),
      {
        now: () => (clock += 250),
        onProgress: (p) =>
          progress.push({ content: p.content, reasoning: p.reasoning }),
      },
    );
    const result = await streamAnswer(full);
    expect(progress.slice(0, 3)).toEqual([
      { content: "", reasoning: "想" },
      { content: "", reasoning: "想一想" },
      { content: "答", reasoning: "想一想" },
    ]);
    expect(result.reasoning).toBe("想一想");
    expect(result.content).toBe("答案");
    // From the first thought to the first word of the answer: one tick of the clock.
    expect(result.reasoningMs).toBe(250);
  });

  it("passes live figures and the prompt's progress on as they come", async () => {
    const seen: unknown[] = [];
    const { full } = request(
      () =>
        streamingResponse([
          chunk({
            choices: [{ index: 0, delta: {} }],
            prompt_progress: {
              total: 100,
              cache: 40,
              processed: 30,
              time_ms: 9,
            },
          }),
          chunk({
            choices: [{ index: 0, delta: { content: "a" } }],
            timings: {
              prompt_n: 60,
              predicted_n: 1,
              predicted_per_second: 9.5,
            },
          }),
          last(),
          DONE,
        ]),
      {
        onProgress: (p) => seen.push({ prompt: p.prompt, timings: p.timings }),
      },
    );
    await streamAnswer(full);
    expect(seen[0]).toEqual({
      prompt: { total: 100, cache: 40, processed: 30 },
      timings: null,
    });
    expect(seen[1]).toMatchObject({
      timings: { prompt_n: 60, predicted_n: 1, predicted_per_second: 9.5 },
    });
  });

  it("asks the server to write on from a cut-off answer, for the chosen model, with the thinking fields", async () => {
    const { full, fetchImpl } = request(
      () => streamingResponse([delta("续"), last(), DONE]),
      {
        messages: [
          { role: "user", content: "写诗" },
          { role: "assistant", content: "床前" },
        ],
        continueLast: true,
        model: "qwen3-8b",
        extra: { chat_template_kwargs: { enable_thinking: false } },
      },
    );
    await streamAnswer(full);
    const body = JSON.parse(fetchImpl.mock.calls[0]![1]!.body as string);
    expect(body).toMatchObject({
      model: "qwen3-8b",
      continue_final_message: true,
      add_generation_prompt: false,
      chat_template_kwargs: { enable_thinking: false },
    });
    expect(body.messages.at(-1)).toEqual({
      role: "assistant",
      content: "床前",
    });
  });

  it("reports a server that cannot be reached", async () => {
    const { full } = request(() => {
      throw new TypeError("Failed to fetch");
    });
    expect((await streamAnswer(full)).end).toEqual({
      kind: "error",
      failure: {
        reason: "unreachable",
        detail: "TypeError: Failed to fetch",
      },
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

describe("endReasoning", () => {
  it("asks the server's control endpoint to end the named completion's thinking", async () => {
    const fetchImpl = vi.fn(() =>
      Promise.resolve(Response.json({ success: true })),
    );
    const ended = await endReasoning(
      {
        apiBase: "http://127.0.0.1:9/",
        apiKey: "k",
        fetchImpl: fetchImpl as never,
      },
      "chatcmpl-7",
      "qwen3",
    );
    expect(ended).toBe(true);
    const [url, init] = fetchImpl.mock.calls[0]! as unknown as [
      string,
      RequestInit,
    ];
    expect(url).toBe("http://127.0.0.1:9/v1/chat/completions/control");
    expect(JSON.parse(init.body as string)).toEqual({
      action: "reasoning_end",
      id: "chatcmpl-7",
      model: "qwen3",
    });
  });

  it.each([
    ["a server without the endpoint", () => new Response("", { status: 404 })],
    ["a completion already ended", () => Response.json({ success: false })],
  ])("reports %s as not done", async (_name, answer) => {
    const fetchImpl = vi.fn(() => Promise.resolve(answer()));
    expect(
      await endReasoning(
        {
          apiBase: "http://127.0.0.1:9",
          apiKey: null,
          fetchImpl: fetchImpl as never,
        },
        "x",
        null,
      ),
    ).toBe(false);
  });
});

describe("failureOf", () => {
  it("reads a body that is not JSON as the server's words", () => {
    expect(failureOf("  bad gateway  ", 502)).toEqual({
      reason: "http",
      status: 502,
      detail: "bad gateway",
    });
  });
});
