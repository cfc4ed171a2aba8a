/** Pieces of llama-server's answer stream, shaped as its chat endpoint sends them. */
export function chunk(fields: Record<string, unknown>): string {
  return `data: ${JSON.stringify({
    id: "chatcmpl-1",
    object: "chat.completion.chunk",
    created: 1765960000,
    model: "tiny-random-llama.gguf",
    ...fields,
  })}\n\n`;
}

export const delta = (content: string) =>
  chunk({
    choices: [{ index: 0, finish_reason: null, delta: { content } }],
  });

export const TIMINGS = {
  prompt_n: 12,
  prompt_ms: 30.5,
  prompt_per_token_ms: 2.54,
  prompt_per_second: 393.4,
  predicted_n: 3,
  predicted_ms: 20,
  predicted_per_token_ms: 6.67,
  predicted_per_second: 150,
};

export const last = (finishReason = "stop") =>
  chunk({
    choices: [{ index: 0, finish_reason: finishReason, delta: {} }],
    usage: { completion_tokens: 3, prompt_tokens: 12, total_tokens: 15 },
    timings: TIMINGS,
  });

export const DONE = "data: [DONE]\n\n";

/**
 * A fetch Response whose body gives these pieces one by one, then ends (or fails with
 * `failWith`); it fails with an AbortError when the request's signal is aborted, as a
 * browser's does.
 */
export function streamingResponse(
  pieces: (string | Uint8Array)[],
  {
    signal,
    failWith,
    holdOpen = false,
    status = 200,
  }: {
    signal?: AbortSignal | null;
    failWith?: Error;
    holdOpen?: boolean;
    status?: number;
  } = {},
): Response {
  const encoder = new TextEncoder();
  let index = 0;
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      signal?.addEventListener("abort", () => {
        try {
          controller.error(new DOMException("aborted", "AbortError"));
        } catch {
          // already closed
        }
      });
    },
    pull(controller) {
      if (index < pieces.length) {
        const piece = pieces[index++]!;
        controller.enqueue(
          typeof piece === "string" ? encoder.encode(piece) : piece,
        );
        return;
      }
      if (failWith) controller.error(failWith);
      else if (!holdOpen) controller.close();
      // held open: the next read waits until the request is aborted
      return new Promise<void>(() => undefined);
    },
  });
  return new Response(body, {
    status,
    headers: { "Content-Type": "text/event-stream" },
  });
}
