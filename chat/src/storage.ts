import type { Conversation } from "./conversation";
import { isFiniteNumber, isObject, readConversation } from "./documents";

export {
  newId,
  titleFrom,
  TEXT_INTERRUPTED,
  type Conversation,
  type Message,
} from "./conversation";

export type Thinking = "auto" | "on" | "off";
export type Effort = "" | "low" | "medium" | "high";

/** Sampling and thinking set in the page; null follows what Zelvoro is configured with. */
export interface ChatSettings {
  systemPrompt: string;
  temperature: number | null;
  topP: number | null;
  repeatPenalty: number | null;
  maxTokens: number | null;
  /** Thinking on or off for models that can do both; auto leaves it to the model. */
  thinking: Thinking;
  reasoningEffort: Effort;
  /** The most tokens a model may think; null leaves it to the server (--reasoning-budget). */
  thinkingBudget: number | null;
  /** Earlier answers' thoughts go back to the model with the next question. */
  sendReasoning: boolean;
}

export const DEFAULT_SETTINGS: ChatSettings = {
  systemPrompt: "",
  temperature: null,
  topP: null,
  repeatPenalty: null,
  maxTokens: null,
  thinking: "auto",
  reasoningEffort: "",
  thinkingBudget: null,
  sendReasoning: false,
};

export const CONVERSATIONS_KEY = "zelvoro-chat.conversations";
/** Where conversations that moved into Zelvoro's store are kept aside, never read again. */
export const MOVED_KEY = "zelvoro-chat.conversations.moved";
export const SETTINGS_KEY = "zelvoro-chat.settings";
export const PRESETS_KEY = "zelvoro-chat.presets";
export const PREFERENCES_KEY = "zelvoro-chat.preferences";
/** Where an unreadable record is moved before a new one replaces it. */
export const BACKUP_SUFFIX = ".unreadable";

/** The browser's storage, or null where the page may not use it (a privacy setting). */
export function browserStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readRecord(storage: Storage | null, key: string): unknown {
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

export function writeRecord(
  storage: Storage | null,
  key: string,
  value: unknown,
): boolean {
  if (!storage) return false;
  try {
    storage.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

/** The conversations kept in this browser, newest first; entries that cannot be read are left out. */
export function loadConversations(storage: Storage | null): Conversation[] {
  const record = readRecord(storage, CONVERSATIONS_KEY);
  if (!Array.isArray(record)) return [];
  return record
    .map(readConversation)
    .filter((c): c is Conversation => c !== null)
    .sort((a, b) => b.updated - a.updated);
}

/** Writes the conversations; false when the browser refused (no storage, or it is full). */
export function saveConversations(
  storage: Storage | null,
  conversations: Conversation[],
): boolean {
  return writeRecord(storage, CONVERSATIONS_KEY, conversations);
}

function nullableNumber(value: unknown): number | null {
  return isFiniteNumber(value) ? value : null;
}

/** Settings as stored by the page or in a preset; what does not fit follows the defaults. */
export function readSettings(record: unknown): ChatSettings {
  if (!isObject(record)) return { ...DEFAULT_SETTINGS };
  const thinking = record.thinking;
  const effort = record.reasoningEffort;
  return {
    systemPrompt:
      typeof record.systemPrompt === "string" ? record.systemPrompt : "",
    temperature: nullableNumber(record.temperature),
    topP: nullableNumber(record.topP),
    repeatPenalty: nullableNumber(record.repeatPenalty),
    maxTokens: nullableNumber(record.maxTokens),
    thinking: thinking === "on" || thinking === "off" ? thinking : "auto",
    reasoningEffort:
      effort === "low" || effort === "medium" || effort === "high"
        ? effort
        : "",
    thinkingBudget: nullableNumber(record.thinkingBudget),
    sendReasoning: record.sendReasoning === true,
  };
}

export function loadSettings(storage: Storage | null): ChatSettings {
  return readSettings(readRecord(storage, SETTINGS_KEY));
}

export function saveSettings(
  storage: Storage | null,
  settings: ChatSettings,
): boolean {
  return writeRecord(storage, SETTINGS_KEY, settings);
}

/** The request fields that carry the thinking settings, as the server reads them. */
export function thinkingFields(
  settings: ChatSettings,
): Record<string, unknown> {
  const fields: Record<string, unknown> = {};
  if (settings.thinking !== "auto") {
    fields.chat_template_kwargs = {
      enable_thinking: settings.thinking === "on",
    };
  }
  if (settings.reasoningEffort)
    fields.reasoning_effort = settings.reasoningEffort;
  if (settings.thinkingBudget !== null)
    fields.thinking_budget_tokens = settings.thinkingBudget;
  return fields;
}

export type ThemeChoice = "system" | "light" | "dark";
export type Language = "zh" | "en";

export interface Preferences {
  theme: ThemeChoice;
  language: Language;
}

export function loadPreferences(storage: Storage | null): Preferences {
  const record = readRecord(storage, PREFERENCES_KEY);
  const theme = isObject(record) ? record.theme : undefined;
  const language = isObject(record) ? record.language : undefined;
  return {
    theme: theme === "light" || theme === "dark" ? theme : "system",
    language: language === "en" ? "en" : "zh",
  };
}

export function savePreferences(
  storage: Storage | null,
  preferences: Preferences,
): boolean {
  return writeRecord(storage, PREFERENCES_KEY, preferences);
}
