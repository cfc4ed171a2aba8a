import { EventStreamParser, type ServerSentEvent } from "./sse";

export interface ChatTurn {
  role: "system" | "user" | "assistant";
  content: string;
}

export interface Sampling {
  temperature: number;
  top_p: number;
  repeat_penalty: number;
  max_tokens: number | null;
}

/** What llama-server reports about an answer in its last chunk. */
export interface AnswerTimings {
  prompt_n?: number;
  prompt_ms?: number;
  prompt_per_second?: number;
  predicted_n?: number;
  predicted_ms?: number;
  predicted_per_second?: number;
}

/** How an answer ended: complete, stopped by the user, or cut short by a failure. */
export type AnswerEnd =
  | { kind: "done"; finishReason: string | null }
  | { kind: "stopped" }
  | { kind: "error"; message: string };

export interface AnswerResult {
  content: string;
  model: string | null;
  timings: AnswerTimings | null;
  end: AnswerEnd;
}

export interface CompletionRequest {
  apiBase: string;
  apiKey?: string;
  messages: ChatTurn[];
  sampling: Sampling;
  signal: AbortSignal;
  /** Called with the answer so far each time a piece of it arrives. */
  onText: (content: string) => void;
  fetchImpl?: typeof fetch;
}

export const TEXT_CONNECTION_LOST = "连接中断：服务器没有发完回答";

function messageOf(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (typeof record.message === "string") return record.message;
    if ("error" in record) return messageOf(record.error);
  }
  return null;
}

/** The error text of a failed answer's body (JSON with an error message, or plain text). */
export function errorTextOf(body: string): string {
  try {
    const message = messageOf(JSON.parse(body));
    if (message) return message;
  } catch {
    // not JSON: the text itself is the best there is
  }
  return body.trim().slice(0, 500);
}

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return (
    signal.aborted ||
    (error instanceof DOMException && error.name === "AbortError")
  );
}

/**
 * Streams one answer from llama-server's OpenAI-compatible chat endpoint. Never throws: a
 * stop, a server error or a dropped connection is the answer's end, with the text so far.
 */
export async function streamAnswer(
  request: CompletionRequest,
): Promise<AnswerResult> {
  const result: AnswerResult = {
    content: "",
    model: null,
    timings: null,
    end: { kind: "error", message: TEXT_CONNECTION_LOST },
  };
  const { sampling } = request;
  const body: Record<string, unknown> = {
    messages: request.messages,
    stream: true,
    temperature: sampling.temperature,
    top_p: sampling.top_p,
    repeat_penalty: sampling.repeat_penalty,
  };
  if (sampling.max_tokens !== null) body.max_tokens = sampling.max_tokens;
  const headers: Record<string, string> = {
    "Content-Type": "application/json",
  };
  if (request.apiKey) headers.Authorization = `Bearer ${request.apiKey}`;

  const doFetch = request.fetchImpl ?? fetch;
  let response: Response;
  try {
    response = await doFetch(
      `${request.apiBase.replace(/\/+$/, "")}/v1/chat/completions`,
      {
        method: "POST",
        headers,
        body: JSON.stringify(body),
        signal: request.signal,
        cache: "no-store",
      },
    );
  } catch (error) {
    result.end = isAbort(error, request.signal)
      ? { kind: "stopped" }
      : { kind: "error", message: `无法连接服务器：${String(error)}` };
    return result;
  }

  if (!response.ok || !response.body) {
    let text = "";
    try {
      text = await response.text();
    } catch {
      // the status alone still says what happened
    }
    const detail = errorTextOf(text);
    result.end = {
      kind: "error",
      message: `服务器错误 (HTTP ${response.status})${detail ? `：${detail}` : ""}`,
    };
    return result;
  }

  const parser = new EventStreamParser();
  const reader = response.body.getReader();
  // Set once the stream has said it is complete ([DONE], or a finish reason before the end).
  let finished: AnswerEnd | null = null;
  let failure: string | null = null;

  const take = (events: ServerSentEvent[]) => {
    for (const event of events) {
      if (failure !== null) return;
      if (event.event === "error") {
        failure = `服务器错误：${errorTextOf(event.data)}`;
        return;
      }
      if (event.data === "[DONE]") {
        if (!finished) finished = { kind: "done", finishReason: null };
        continue;
      }
      let parsed: unknown;
      try {
        parsed = JSON.parse(event.data);
      } catch {
        continue;
      }
      if (!parsed || typeof parsed !== "object") continue;
      const chunk = parsed as Record<string, unknown>;
      if (chunk.error !== undefined) {
        failure = `服务器错误：${messageOf(chunk.error) ?? event.data}`;
        return;
      }
      if (typeof chunk.model === "string" && chunk.model) {
        result.model = chunk.model;
      }
      if (
        chunk.timings &&
        typeof chunk.timings === "object" &&
        !Array.isArray(chunk.timings)
      ) {
        result.timings = chunk.timings as AnswerTimings;
      }
      const choices = Array.isArray(chunk.choices) ? chunk.choices : [];
      const choice = choices[0] as Record<string, unknown> | null | undefined;
      const delta = choice?.delta as Record<string, unknown> | null | undefined;
      if (delta && typeof delta.content === "string" && delta.content) {
        result.content += delta.content;
        request.onText(result.content);
      }
      if (typeof choice?.finish_reason === "string") {
        finished = { kind: "done", finishReason: choice.finish_reason };
      }
    }
  };

  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      take(parser.push(value));
      if (failure !== null) break;
    }
    if (failure === null) take(parser.finish());
  } catch (error) {
    if (isAbort(error, request.signal)) {
      result.end = { kind: "stopped" };
      return result;
    }
    failure ??= TEXT_CONNECTION_LOST;
  }
  if (failure !== null) {
    void reader.cancel().catch(() => undefined);
    result.end = { kind: "error", message: failure };
  } else if (finished) {
    result.end = finished;
  } else if (request.signal.aborted) {
    result.end = { kind: "stopped" };
  }
  return result;
}
