import { EventStreamParser, type ServerSentEvent } from "./sse";

export type ChatContentPart =
  | { type: "text"; text: string }
  | { type: "image_url"; image_url: { url: string } };

export interface ChatTurn {
  role: "system" | "user" | "assistant";
  content: string | ChatContentPart[];
  /** An earlier answer's thoughts, sent back only when the user asked for that. */
  reasoning_content?: string;
}

export interface Sampling {
  temperature: number;
  top_p: number;
  repeat_penalty: number;
  max_tokens: number | null;
}

/** What llama-server reports about an answer: with every piece while it streams, and at the end. */
export interface AnswerTimings {
  cache_n?: number;
  prompt_n?: number;
  prompt_ms?: number;
  prompt_per_second?: number;
  predicted_n?: number;
  predicted_ms?: number;
  predicted_per_second?: number;
}

/** How far the server has read a long prompt before the answer begins. */
export interface PromptProgress {
  total: number;
  cache: number;
  processed: number;
}

/** Why an answer failed, kept as facts so that the page can say it in either language. */
export type AnswerFailure =
  | { reason: "unreachable"; detail: string }
  | { reason: "connection-lost" }
  | { reason: "http"; status: number; detail: string }
  | { reason: "stream"; detail: string }
  | { reason: "load"; model: string; exitCode: number | null; detail: string }
  | {
      reason: "context";
      status: number | null;
      detail: string;
      promptTokens: number | null;
      contextSize: number | null;
    };

/** How an answer ended: complete, stopped by the user, or cut short by a failure. */
export type AnswerEnd =
  | { kind: "done"; finishReason: string | null }
  | { kind: "stopped" }
  | { kind: "error"; failure: AnswerFailure };

export interface AnswerProgress {
  /** The server's id of this completion, which its control endpoint takes. */
  id: string | null;
  content: string;
  reasoning: string;
  timings: AnswerTimings | null;
  prompt: PromptProgress | null;
  /** How long the model thought, once it began to answer (or ended while thinking). */
  reasoningMs: number | null;
}

export interface AnswerResult extends AnswerProgress {
  model: string | null;
  end: AnswerEnd;
}

export interface CompletionRequest {
  apiBase: string;
  apiKey?: string;
  messages: ChatTurn[];
  sampling: Sampling;
  /** The model to answer, for a server that serves several; absent for one that serves one. */
  model?: string | null;
  /** Fields of the request the server reads beyond sampling (thinking options). */
  extra?: Record<string, unknown>;
  /** The last turn is an answer that was cut off: the server writes on from its end. */
  continueLast?: boolean;
  signal: AbortSignal;
  /** Called with the answer so far each time a piece of it arrives. */
  onProgress: (progress: AnswerProgress) => void;
  fetchImpl?: typeof fetch;
  now?: () => number;
}

function messageOf(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (typeof record.message === "string") return record.message;
    if ("error" in record) return messageOf(record.error);
  }
  return null;
}

function errorRecordOf(value: unknown): Record<string, unknown> | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (record.error && typeof record.error === "object") {
    return errorRecordOf(record.error);
  }
  return record;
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

const count = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

/**
 * The failure a server's error describes. A prompt larger than the slot's context is told
 * apart (its type, or for servers that give no type, its words), because the page can say what
 * to do about it.
 */
export function failureOf(body: string, status: number | null): AnswerFailure {
  let parsed: unknown = undefined;
  try {
    parsed = JSON.parse(body);
  } catch {
    // plain text
  }
  const record = errorRecordOf(parsed);
  const detail = errorTextOf(body);
  const overflow =
    record?.type === "exceed_context_size_error" ||
    /exceeds the available context size|larger than the max context size/i.test(
      detail,
    );
  if (overflow) {
    return {
      reason: "context",
      status,
      detail,
      promptTokens: count(record?.n_prompt_tokens),
      contextSize: count(record?.n_ctx),
    };
  }
  return status === null
    ? { reason: "stream", detail }
    : { reason: "http", status, detail };
}

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return (
    signal.aborted ||
    (error instanceof DOMException && error.name === "AbortError")
  );
}

export function authHeaders(apiKey: string | null | undefined) {
  const headers: Record<string, string> = {};
  if (apiKey) headers.Authorization = `Bearer ${apiKey}`;
  return headers;
}

/** The request body for llama-server's chat endpoint. */
export function requestBody(request: CompletionRequest) {
  const { sampling } = request;
  const body: Record<string, unknown> = {
    messages: request.messages,
    stream: true,
    // Live figures while it streams, and how far a long prompt has been read.
    timings_per_token: true,
    return_progress: true,
    // Lets the thinking be ended while it runs (endReasoning below).
    reasoning_control: true,
    temperature: sampling.temperature,
    top_p: sampling.top_p,
    repeat_penalty: sampling.repeat_penalty,
    ...request.extra,
  };
  if (request.model) body.model = request.model;
  if (sampling.max_tokens !== null) body.max_tokens = sampling.max_tokens;
  if (request.continueLast) {
    body.continue_final_message = true;
    body.add_generation_prompt = false;
  }
  return body;
}

/**
 * Asks the server to end a running answer's thinking now: the model goes on to its answer.
 * True when the server did; a server without the control endpoint answers 404.
 */
export async function endReasoning(
  api: { apiBase: string; apiKey: string | null; fetchImpl?: typeof fetch },
  id: string,
  model: string | null,
): Promise<boolean> {
  const body: Record<string, unknown> = { action: "reasoning_end", id };
  if (model) body.model = model;
  try {
    const response = await (api.fetchImpl ?? fetch)(
      `${api.apiBase.replace(/\/+$/, "")}/v1/chat/completions/control`,
      {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          ...authHeaders(api.apiKey),
        },
        body: JSON.stringify(body),
      },
    );
    const answer: unknown = await response.json().catch(() => null);
    return (
      response.ok &&
      !!answer &&
      typeof answer === "object" &&
      (answer as Record<string, unknown>).success === true
    );
  } catch {
    return false;
  }
}

/**
 * Streams one answer from llama-server's OpenAI-compatible chat endpoint. Never throws: a
 * stop, a server error or a dropped connection is the answer's end, with the text so far.
 */
export async function streamAnswer(
  request: CompletionRequest,
): Promise<AnswerResult> {
  const now = request.now ?? Date.now;
  const result: AnswerResult = {
    id: null,
    content: "",
    reasoning: "",
    timings: null,
    prompt: null,
    reasoningMs: null,
    model: null,
    end: { kind: "error", failure: { reason: "connection-lost" } },
  };
  let reasoningStart: number | null = null;
  const endReasoning = () => {
    if (reasoningStart !== null && result.reasoningMs === null) {
      result.reasoningMs = Math.max(0, now() - reasoningStart);
    }
  };

  const doFetch = request.fetchImpl ?? fetch;
  let response: Response;
  try {
    response = await doFetch(
      `${request.apiBase.replace(/\/+$/, "")}/v1/chat/completions`,
      {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          ...authHeaders(request.apiKey),
        },
        body: JSON.stringify(requestBody(request)),
        signal: request.signal,
        cache: "no-store",
      },
    );
  } catch (error) {
    result.end = isAbort(error, request.signal)
      ? { kind: "stopped" }
      : {
          kind: "error",
          failure: { reason: "unreachable", detail: String(error) },
        };
    return result;
  }

  if (!response.ok || !response.body) {
    let text = "";
    try {
      text = await response.text();
    } catch {
      // the status alone still says what happened
    }
    result.end = { kind: "error", failure: failureOf(text, response.status) };
    return result;
  }

  const parser = new EventStreamParser();
  const reader = response.body.getReader();
  // Set once the stream has said it is complete ([DONE], or a finish reason before the end).
  let finished: AnswerEnd | null = null;
  let failure: AnswerFailure | null = null;

  const take = (events: ServerSentEvent[]) => {
    let changed = false;
    for (const event of events) {
      if (failure !== null) break;
      if (event.event === "error") {
        failure = failureOf(event.data, null);
        break;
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
        failure = failureOf(event.data, null);
        break;
      }
      if (typeof chunk.model === "string" && chunk.model) {
        result.model = chunk.model;
      }
      if (typeof chunk.id === "string" && chunk.id && result.id === null) {
        result.id = chunk.id;
        changed = true;
      }
      if (
        chunk.timings &&
        typeof chunk.timings === "object" &&
        !Array.isArray(chunk.timings)
      ) {
        result.timings = chunk.timings as AnswerTimings;
        changed = true;
      }
      const progress = chunk.prompt_progress as
        Record<string, unknown> | undefined;
      if (progress && typeof progress === "object") {
        const total = count(progress.total);
        const processed = count(progress.processed);
        if (total !== null && processed !== null) {
          result.prompt = {
            total,
            processed,
            cache: count(progress.cache) ?? 0,
          };
          changed = true;
        }
      }
      const choices = Array.isArray(chunk.choices) ? chunk.choices : [];
      const choice = choices[0] as Record<string, unknown> | null | undefined;
      const delta = choice?.delta as Record<string, unknown> | null | undefined;
      if (
        delta &&
        typeof delta.reasoning_content === "string" &&
        delta.reasoning_content
      ) {
        reasoningStart ??= now();
        result.reasoning += delta.reasoning_content;
        changed = true;
      }
      if (delta && typeof delta.content === "string" && delta.content) {
        endReasoning();
        result.content += delta.content;
        changed = true;
      }
      if (typeof choice?.finish_reason === "string") {
        finished = { kind: "done", finishReason: choice.finish_reason };
      }
    }
    if (changed) request.onProgress({ ...result });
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
      endReasoning();
      result.end = { kind: "stopped" };
      return result;
    }
    failure ??= { reason: "connection-lost" };
  }
  endReasoning();
  if (failure !== null) {
    void reader.cancel().catch(() => undefined);
    result.end = { kind: "error", failure };
  } else if (finished) {
    result.end = finished;
  } else if (request.signal.aborted) {
    result.end = { kind: "stopped" };
  }
  return result;
}
