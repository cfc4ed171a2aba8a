import type { AnswerFailure, AnswerTimings } from "./completion";
import {
  ID_PATTERN,
  TEXT_INTERRUPTED,
  newId,
  type Attachment,
  type Conversation,
  type Message,
} from "./conversation";

// Everything here reads what came from outside the page's own memory: the browser's storage,
// Zelvoro's store, a file the user imports. Whatever does not fit is left out, never trusted.

export const isObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value);

export const isFiniteNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

const IMAGE_DATA_URL =
  /^data:image\/(png|jpeg|gif|webp|bmp);base64,[A-Za-z0-9+/=]+$/;

export const MAX_TITLE = 500;

function readTimings(value: unknown): AnswerTimings | undefined {
  if (!isObject(value)) return undefined;
  const timings: Record<string, number> = {};
  for (const [key, number] of Object.entries(value)) {
    if (isFiniteNumber(number)) timings[key] = number;
  }
  return timings as AnswerTimings;
}

const FAILURE_REASONS = [
  "unreachable",
  "connection-lost",
  "http",
  "stream",
  "context",
  "load",
];

function readFailure(value: unknown): AnswerFailure | undefined {
  if (!isObject(value) || !FAILURE_REASONS.includes(value.reason as string)) {
    return undefined;
  }
  const text = (v: unknown) => (typeof v === "string" ? v.slice(0, 2000) : "");
  const number = (v: unknown) => (isFiniteNumber(v) ? v : null);
  switch (value.reason) {
    case "connection-lost":
      return { reason: "connection-lost" };
    case "unreachable":
    case "stream":
      return { reason: value.reason, detail: text(value.detail) };
    case "load":
      return {
        reason: "load",
        model: text(value.model),
        exitCode: number(value.exitCode),
        detail: text(value.detail),
      };
    case "http":
      return {
        reason: "http",
        status: number(value.status) ?? 0,
        detail: text(value.detail),
      };
    default:
      return {
        reason: "context",
        status: number(value.status),
        detail: text(value.detail),
        promptTokens: number(value.promptTokens),
        contextSize: number(value.contextSize),
      };
  }
}

export function readAttachment(value: unknown): Attachment | null {
  if (!isObject(value)) return null;
  const { kind, name } = value;
  if (kind !== "text" && kind !== "pdf" && kind !== "image") return null;
  if (typeof name !== "string") return null;
  const attachment: Attachment = {
    kind,
    name: name.slice(0, 300),
    size: isFiniteNumber(value.size) ? value.size : 0,
  };
  if (kind === "image") {
    if (
      typeof value.dataUrl !== "string" ||
      !IMAGE_DATA_URL.test(value.dataUrl)
    )
      return null;
    attachment.dataUrl = value.dataUrl;
  } else {
    if (typeof value.text !== "string") return null;
    attachment.text = value.text;
    if (isFiniteNumber(value.pages)) attachment.pages = value.pages;
    if (isFiniteNumber(value.pageCount)) attachment.pageCount = value.pageCount;
  }
  return attachment;
}

function readMessage(value: unknown, fallbackTime: number): Message | null {
  if (!isObject(value)) return null;
  const { id, role, content } = value;
  if (typeof id !== "string" || !id || typeof content !== "string") return null;
  if (role !== "user" && role !== "assistant") return null;
  const message: Message = {
    id,
    parent: typeof value.parent === "string" ? value.parent : null,
    role,
    content,
    created: isFiniteNumber(value.created) ? value.created : fallbackTime,
  };
  if (Array.isArray(value.attachments)) {
    const attachments = value.attachments
      .map(readAttachment)
      .filter((a): a is Attachment => a !== null);
    if (attachments.length) message.attachments = attachments;
  }
  if (role === "assistant") {
    if (typeof value.reasoning === "string" && value.reasoning)
      message.reasoning = value.reasoning;
    if (isFiniteNumber(value.reasoningMs))
      message.reasoningMs = value.reasoningMs;
    const end = value.end;
    if (end === "done" || end === "stopped" || end === "error") {
      message.end = end;
      const failure = readFailure(value.failure);
      if (failure) message.failure = failure;
      if (typeof value.error === "string") message.error = value.error;
    } else {
      // Written down while it streamed, and the page went away before it ended.
      message.end = "error";
      message.error = TEXT_INTERRUPTED;
    }
    if (typeof value.finishReason === "string")
      message.finishReason = value.finishReason;
    if (typeof value.model === "string") message.model = value.model;
    const timings = readTimings(value.timings);
    if (timings) message.timings = timings;
  }
  return message;
}

/**
 * A stored or imported conversation as the page uses it, or null when it is none. Reads this
 * page's documents and the records of its earlier versions (one branch, no parents).
 */
export function readConversation(value: unknown): Conversation | null {
  if (!isObject(value)) return null;
  const { title, messages } = value;
  if (typeof title !== "string" || !Array.isArray(messages)) return null;
  const created = isFiniteNumber(value.created)
    ? value.created
    : isFiniteNumber(value.createdAt)
      ? value.createdAt
      : null;
  const updated = isFiniteNumber(value.updated)
    ? value.updated
    : isFiniteNumber(value.updatedAt)
      ? value.updatedAt
      : created;
  if (created === null || updated === null) return null;
  const id =
    typeof value.id === "string" && ID_PATTERN.test(value.id)
      ? value.id
      : newId();

  const earlier = value.version !== 1;
  const read: Message[] = [];
  const known = new Set<string>();
  let previous: string | null = null;
  for (const raw of messages) {
    const message = readMessage(raw, created);
    if (!message || known.has(message.id)) continue;
    if (earlier) {
      // Earlier pages kept one list in order: each message follows the one before it.
      message.parent = previous;
    } else if (message.parent !== null && !known.has(message.parent)) {
      // A follower whose message is missing (or comes later) cannot be placed.
      continue;
    }
    known.add(message.id);
    read.push(message);
    previous = message.id;
  }
  const current =
    !earlier && typeof value.current === "string" && known.has(value.current)
      ? value.current
      : (read[read.length - 1]?.id ?? null);
  return {
    version: 1,
    id,
    title: title.slice(0, MAX_TITLE),
    created,
    updated,
    pinned: value.pinned === true,
    model: typeof value.model === "string" ? value.model : null,
    preset: typeof value.preset === "string" ? value.preset : null,
    current,
    messages: read,
  };
}
