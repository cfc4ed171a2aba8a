import type { AnswerTimings } from "./completion";

export interface Message {
  id: string;
  role: "user" | "assistant";
  content: string;
  /** Answers only: how the answer ended; absent while it is being written. */
  end?: "done" | "stopped" | "error";
  error?: string;
  model?: string;
  timings?: AnswerTimings;
}

export interface Conversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: Message[];
}

/** Sampling values set in the page; null follows what Zelvoro is configured with. */
export interface ChatSettings {
  systemPrompt: string;
  temperature: number | null;
  topP: number | null;
  repeatPenalty: number | null;
  maxTokens: number | null;
}

export const DEFAULT_SETTINGS: ChatSettings = {
  systemPrompt: "",
  temperature: null,
  topP: null,
  repeatPenalty: null,
  maxTokens: null,
};

export const CONVERSATIONS_KEY = "zelvoro-chat.conversations";
export const SETTINGS_KEY = "zelvoro-chat.settings";
/** Where an unreadable record is moved before a new one replaces it. */
export const BACKUP_SUFFIX = ".unreadable";

export const TEXT_INTERRUPTED = "回答未完成：页面在回答途中关闭或重新加载";

export function newId(): string {
  // randomUUID exists only in secure contexts, and a page reached over the LAN is not one.
  if (typeof crypto !== "undefined" && "randomUUID" in crypto) {
    return crypto.randomUUID();
  }
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** The browser's storage, or null where the page may not use it (a privacy setting). */
export function browserStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value);

const isFiniteNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

function readMessage(value: unknown): Message | null {
  if (!isObject(value)) return null;
  const { id, role, content } = value;
  if (typeof id !== "string" || typeof content !== "string") return null;
  if (role !== "user" && role !== "assistant") return null;
  const message: Message = { id, role, content };
  if (role === "assistant") {
    const end = value.end;
    if (end === "done" || end === "stopped" || end === "error") {
      message.end = end;
      if (typeof value.error === "string") message.error = value.error;
    } else {
      // Written down while it streamed, and the page went away before it ended.
      message.end = "error";
      message.error = TEXT_INTERRUPTED;
    }
    if (typeof value.model === "string") message.model = value.model;
    if (isObject(value.timings)) {
      const timings: AnswerTimings = {};
      for (const [key, number] of Object.entries(value.timings)) {
        if (isFiniteNumber(number)) {
          (timings as Record<string, number>)[key] = number;
        }
      }
      message.timings = timings;
    }
  }
  return message;
}

function readConversation(value: unknown): Conversation | null {
  if (!isObject(value)) return null;
  const { id, title, createdAt, updatedAt, messages } = value;
  if (typeof id !== "string" || typeof title !== "string") return null;
  if (!isFiniteNumber(createdAt) || !isFiniteNumber(updatedAt)) return null;
  if (!Array.isArray(messages)) return null;
  return {
    id,
    title,
    createdAt,
    updatedAt,
    messages: messages.map(readMessage).filter((m): m is Message => m !== null),
  };
}

function readRecord(storage: Storage | null, key: string): unknown {
  const text = storage?.getItem(key);
  if (text == null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    // Kept aside rather than overwritten by the next save: it may be the user's only copy.
    try {
      storage!.setItem(key + BACKUP_SUFFIX, text);
    } catch {
      // no room even for that: nothing more can be done here
    }
    return undefined;
  }
}

/** The stored conversations, newest first; entries that cannot be read are left out. */
export function loadConversations(storage: Storage | null): Conversation[] {
  const record = readRecord(storage, CONVERSATIONS_KEY);
  if (!Array.isArray(record)) return [];
  return record
    .map(readConversation)
    .filter((c): c is Conversation => c !== null)
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

/** Writes the conversations; false when the browser refused (no storage, or it is full). */
export function saveConversations(
  storage: Storage | null,
  conversations: Conversation[],
): boolean {
  if (!storage) return false;
  try {
    storage.setItem(CONVERSATIONS_KEY, JSON.stringify(conversations));
    return true;
  } catch {
    return false;
  }
}

function nullableNumber(value: unknown): number | null {
  return isFiniteNumber(value) ? value : null;
}

export function loadSettings(storage: Storage | null): ChatSettings {
  const record = readRecord(storage, SETTINGS_KEY);
  if (!isObject(record)) return { ...DEFAULT_SETTINGS };
  return {
    systemPrompt:
      typeof record.systemPrompt === "string" ? record.systemPrompt : "",
    temperature: nullableNumber(record.temperature),
    topP: nullableNumber(record.topP),
    repeatPenalty: nullableNumber(record.repeatPenalty),
    maxTokens: nullableNumber(record.maxTokens),
  };
}

export function saveSettings(
  storage: Storage | null,
  settings: ChatSettings,
): boolean {
  if (!storage) return false;
  try {
    storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    return true;
  } catch {
    return false;
  }
}

const TITLE_LENGTH = 30;

/** A conversation's first title: the start of its first question, on one line. */
export function titleFrom(text: string): string {
  const line = text.replace(/\s+/g, " ").trim();
  const characters = Array.from(line);
  if (characters.length <= TITLE_LENGTH) return line || "新对话";
  return characters.slice(0, TITLE_LENGTH).join("") + "…";
}
