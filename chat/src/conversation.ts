import type { AnswerFailure, AnswerTimings } from "./completion";

/** A file given with a question: its text (text files and PDFs) or its picture. */
export interface Attachment {
  kind: "text" | "pdf" | "image";
  name: string;
  size: number;
  /** The file's text (text and PDF). */
  text?: string;
  /** PDFs: how many pages the text came from, and how many the file has. */
  pages?: number;
  pageCount?: number;
  /** Images: a data: URL, sent to the server as it is. */
  dataUrl?: string;
}

export interface Message {
  id: string;
  /** The message this one follows; null for the first of the conversation. */
  parent: string | null;
  role: "user" | "assistant";
  content: string;
  created: number;
  attachments?: Attachment[];
  /** Answers only: the model's thoughts, and how long it thought. */
  reasoning?: string;
  reasoningMs?: number;
  /** Answers only: how the answer ended; absent while it is being written. */
  end?: "done" | "stopped" | "error";
  finishReason?: string;
  failure?: AnswerFailure;
  /** A failure as text, from records written before failures were kept as facts. */
  error?: string;
  model?: string;
  timings?: AnswerTimings;
}

/**
 * A conversation is a tree: an edited question or a regenerated answer is a sibling of the
 * message it replaces, and `current` names the last message of the branch on show.
 */
export interface Conversation {
  version: 1;
  id: string;
  title: string;
  created: number;
  updated: number;
  pinned: boolean;
  model: string | null;
  preset: string | null;
  current: string | null;
  /** Every message of every branch, in the order they were written. */
  messages: Message[];
}

export const TEXT_INTERRUPTED = "回答未完成：页面在回答途中关闭或重新加载";

export function newId(): string {
  // randomUUID exists only in secure contexts, and a page reached over the LAN is not one.
  if (typeof crypto !== "undefined" && "randomUUID" in crypto) {
    return crypto.randomUUID();
  }
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** Ids name files in Zelvoro's store: only what its rule accepts. */
export const ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;

export function emptyConversation(now: number, title: string): Conversation {
  return {
    version: 1,
    id: newId(),
    title,
    created: now,
    updated: now,
    pinned: false,
    model: null,
    preset: null,
    current: null,
    messages: [],
  };
}

function byId(conversation: Conversation): Map<string, Message> {
  return new Map(conversation.messages.map((m) => [m.id, m]));
}

/** The messages of the branch on show, first to last. */
export function visiblePath(conversation: Conversation): Message[] {
  const messages = byId(conversation);
  const path: Message[] = [];
  const seen = new Set<string>();
  let at = conversation.current
    ? messages.get(conversation.current)
    : undefined;
  while (at && !seen.has(at.id)) {
    seen.add(at.id);
    path.push(at);
    at = at.parent === null ? undefined : messages.get(at.parent);
  }
  return path.reverse();
}

/** The versions of a message: it and every message that answers the same turn. */
export function siblingsOf(conversation: Conversation, id: string): Message[] {
  const message = conversation.messages.find((m) => m.id === id);
  if (!message) return [];
  return conversation.messages.filter(
    (m) => m.parent === message.parent && m.role === message.role,
  );
}

/** The last message of a branch: from this one, the newest follower each step down. */
export function leafFrom(conversation: Conversation, id: string): string {
  const children = new Map<string, Message[]>();
  for (const m of conversation.messages) {
    if (m.parent === null) continue;
    const list = children.get(m.parent) ?? [];
    list.push(m);
    children.set(m.parent, list);
  }
  let at = id;
  const seen = new Set<string>([at]);
  for (;;) {
    const next = children.get(at);
    if (!next || next.length === 0) return at;
    const newest = next[next.length - 1]!;
    if (seen.has(newest.id)) return at;
    seen.add(newest.id);
    at = newest.id;
  }
}

/** Shows another version of a message (and the branch that follows it). */
export function showVersion(
  conversation: Conversation,
  id: string,
): Conversation {
  return { ...conversation, current: leafFrom(conversation, id) };
}

/** An answer about to be written after `parent`. */
export function newAnswer(parent: string | null, now: number): Message {
  return { id: newId(), parent, role: "assistant", content: "", created: now };
}

/** Adds messages after `parent` (null: at the start) and shows the branch they end. */
export function addMessages(
  conversation: Conversation,
  added: Message[],
  now: number,
): Conversation {
  return {
    ...conversation,
    updated: now,
    messages: [...conversation.messages, ...added],
    current: added.length ? added[added.length - 1]!.id : conversation.current,
  };
}

export function changeMessage(
  conversation: Conversation,
  id: string,
  change: Partial<Message>,
): Conversation {
  return {
    ...conversation,
    messages: conversation.messages.map((m) =>
      m.id === id ? { ...m, ...change } : m,
    ),
  };
}

/**
 * Deletes a message with everything that followed it. The branch on show moves to another
 * version of it where there is one, else ends at the message before it.
 */
export function deleteMessage(
  conversation: Conversation,
  id: string,
  now: number,
): Conversation {
  const target = conversation.messages.find((m) => m.id === id);
  if (!target) return conversation;
  const gone = new Set<string>([id]);
  // Messages are kept in the order they were written, so a follower comes after its parent.
  for (const m of conversation.messages) {
    if (m.parent !== null && gone.has(m.parent)) gone.add(m.id);
  }
  const kept = conversation.messages.filter((m) => !gone.has(m.id));
  const next: Conversation = { ...conversation, messages: kept, updated: now };
  const shown = visiblePath(conversation).map((m) => m.id);
  if (!shown.includes(id)) return next;
  const sibling = kept
    .filter((m) => m.parent === target.parent && m.role === target.role)
    .pop();
  next.current = sibling
    ? leafFrom(next, sibling.id)
    : target.parent !== null && kept.some((m) => m.id === target.parent)
      ? target.parent
      : null;
  return next;
}

const TITLE_LENGTH = 30;

/** A conversation's first title: the start of its first question, on one line. */
export function titleFrom(text: string, fallback = "新对话"): string {
  const line = text.replace(/\s+/g, " ").trim();
  const characters = Array.from(line);
  if (characters.length <= TITLE_LENGTH) return line || fallback;
  return characters.slice(0, TITLE_LENGTH).join("") + "…";
}

/** One message as Markdown, for the clipboard and the export. */
export function messageMarkdown(message: Message): string {
  const files = (message.attachments ?? [])
    .map((a) => `\n\n> ${a.kind === "image" ? "🖼" : "📎"} ${a.name}`)
    .join("");
  return message.content + files;
}
