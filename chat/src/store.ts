import type { Conversation } from "./conversation";
import { isFiniteNumber, isObject, readConversation } from "./documents";
import { readPresetBook, type PresetBook } from "./presets";
import {
  CONVERSATIONS_KEY,
  MOVED_KEY,
  PRESETS_KEY,
  loadConversations,
  readRecord,
  saveConversations,
  writeRecord,
} from "./storage";

/** What the list of conversations shows of one, without its messages. */
export interface Summary {
  id: string;
  title: string;
  created: number;
  updated: number;
  pinned: boolean;
  model: string | null;
  messages: number;
  /** A search's hit: a few words around the first place the text was found. */
  match?: string;
}

export interface ConversationStore {
  /** "zelvoro": files in Zelvoro's data folder; "browser": this browser's storage only. */
  readonly kind: "zelvoro" | "browser";
  list(query?: string): Promise<Summary[]>;
  load(id: string): Promise<Conversation | null>;
  /** Throws when the conversation could not be kept. */
  save(conversation: Conversation): Promise<void>;
  remove(id: string): Promise<void>;
  loadPresets(): Promise<PresetBook>;
  savePresets(book: PresetBook): Promise<void>;
}

export class StoreError extends Error {}

export function summaryOf(conversation: Conversation): Summary {
  return {
    id: conversation.id,
    title: conversation.title,
    created: conversation.created,
    updated: conversation.updated,
    pinned: conversation.pinned,
    model: conversation.model,
    messages: conversation.messages.length,
  };
}

/** Pinned first, then the most recently changed. */
export function sortSummaries<T extends Summary>(list: T[]): T[] {
  return [...list].sort(
    (a, b) => Number(b.pinned) - Number(a.pinned) || b.updated - a.updated,
  );
}

const EXCERPT_AROUND = 24;

// Case is ignored for ASCII letters only, as Zelvoro's own search does: lowering other
// scripts can change a text's length and so where a hit lies.
const foldAscii = (text: string) =>
  text.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** A few words around the first place `query` occurs in `text`, or null. */
export function excerpt(text: string, query: string): string | null {
  const at = foldAscii(text).indexOf(foldAscii(query));
  if (at < 0) return null;
  const start = Math.max(0, at - EXCERPT_AROUND);
  const end = Math.min(text.length, at + query.length + EXCERPT_AROUND);
  return (
    (start > 0 ? "…" : "") +
    text.slice(start, end).replace(/\s+/g, " ") +
    (end < text.length ? "…" : "")
  );
}

/** Whether a conversation's title or text holds `query`, and where. */
export function matchOf(
  conversation: Conversation,
  query: string,
): string | null {
  const inTitle = excerpt(conversation.title, query);
  if (inTitle !== null) return inTitle;
  for (const message of conversation.messages) {
    const hit = excerpt(message.content, query);
    if (hit !== null) return hit;
  }
  return null;
}

/** Conversations kept in this browser's storage (all read at once: they are small). */
export class BrowserStore implements ConversationStore {
  readonly kind = "browser" as const;
  private conversations: Conversation[];

  constructor(private readonly storage: Storage | null) {
    this.conversations = loadConversations(storage);
  }

  /** Reads the storage again (another tab of the page changed it). */
  reload(): void {
    this.conversations = loadConversations(this.storage);
  }

  async list(query?: string): Promise<Summary[]> {
    const q = query?.trim();
    const found: Summary[] = [];
    for (const c of this.conversations) {
      if (!q) {
        found.push(summaryOf(c));
        continue;
      }
      const match = matchOf(c, q);
      if (match !== null) found.push({ ...summaryOf(c), match });
    }
    return sortSummaries(found);
  }

  async load(id: string): Promise<Conversation | null> {
    return this.conversations.find((c) => c.id === id) ?? null;
  }

  async save(conversation: Conversation): Promise<void> {
    const next = [
      conversation,
      ...this.conversations.filter((c) => c.id !== conversation.id),
    ];
    if (!saveConversations(this.storage, next)) {
      throw new StoreError("browser storage refused the write");
    }
    this.conversations = next;
  }

  async remove(id: string): Promise<void> {
    const next = this.conversations.filter((c) => c.id !== id);
    if (!saveConversations(this.storage, next)) {
      throw new StoreError("browser storage refused the write");
    }
    this.conversations = next;
  }

  async loadPresets(): Promise<PresetBook> {
    return readPresetBook(readRecord(this.storage, PRESETS_KEY));
  }

  async savePresets(book: PresetBook): Promise<void> {
    if (!writeRecord(this.storage, PRESETS_KEY, book)) {
      throw new StoreError("browser storage refused the write");
    }
  }
}

export const STORE_PATH = "/.zelvoro/conversations";
export const PRESETS_PATH = "/.zelvoro/presets";
export const TOKEN_HEADER = "X-Zelvoro-Token";
const KEEPALIVE_LIMIT = 60 * 1024;

function readSummary(value: unknown): Summary | null {
  if (!isObject(value)) return null;
  const { id, title } = value;
  if (typeof id !== "string" || typeof title !== "string") return null;
  const updated = isFiniteNumber(value.updated) ? value.updated : 0;
  const summary: Summary = {
    id,
    title,
    created: isFiniteNumber(value.created) ? value.created : updated,
    updated,
    pinned: value.pinned === true,
    model: typeof value.model === "string" ? value.model : null,
    messages: isFiniteNumber(value.messages) ? value.messages : 0,
  };
  if (typeof value.match === "string") summary.match = value.match;
  return summary;
}

/**
 * Conversations kept by Zelvoro as files in the user's data folder, through its WebUI server.
 * Every request carries the token that only a page reading Zelvoro's answer can know.
 */
export class ZelvoroStore implements ConversationStore {
  readonly kind = "zelvoro" as const;

  constructor(
    private readonly token: string,
    private readonly fetchImpl: typeof fetch = (...args) => fetch(...args),
  ) {}

  private async request(
    path: string,
    init: RequestInit = {},
  ): Promise<Response> {
    const response = await this.fetchImpl(path, {
      ...init,
      cache: "no-store",
      headers: {
        ...(init.body ? { "Content-Type": "application/json" } : {}),
        [TOKEN_HEADER]: this.token,
      },
    });
    return response;
  }

  private async expect(
    path: string,
    init: RequestInit,
    ok: number[],
  ): Promise<Response> {
    const response = await this.request(path, init);
    if (!ok.includes(response.status)) {
      throw new StoreError(
        `${init.method ?? "GET"} ${path}: ${response.status}`,
      );
    }
    return response;
  }

  async list(query?: string): Promise<Summary[]> {
    const q = query?.trim();
    const path = q ? `${STORE_PATH}?q=${encodeURIComponent(q)}` : STORE_PATH;
    const response = await this.expect(path, {}, [200]);
    const body: unknown = await response.json();
    if (!Array.isArray(body)) throw new StoreError("not a list");
    return sortSummaries(
      body.map(readSummary).filter((s): s is Summary => s !== null),
    );
  }

  async load(id: string): Promise<Conversation | null> {
    const response = await this.expect(
      `${STORE_PATH}/${encodeURIComponent(id)}`,
      {},
      [200, 404],
    );
    if (response.status === 404) return null;
    return readConversation(await response.json());
  }

  async save(conversation: Conversation): Promise<void> {
    const body = JSON.stringify(conversation);
    await this.expect(
      `${STORE_PATH}/${encodeURIComponent(conversation.id)}`,
      // A write sent as the page goes away outlives it only as a keepalive request, which
      // browsers allow up to 64 KiB; a larger one is sent as usual (and may be cut short).
      {
        method: "PUT",
        body,
        keepalive: new TextEncoder().encode(body).length < KEEPALIVE_LIMIT,
      },
      [200, 204],
    );
  }

  async remove(id: string): Promise<void> {
    await this.expect(
      `${STORE_PATH}/${encodeURIComponent(id)}`,
      { method: "DELETE" },
      [200, 204, 404],
    );
  }

  async loadPresets(): Promise<PresetBook> {
    const response = await this.expect(PRESETS_PATH, {}, [200]);
    return readPresetBook(await response.json());
  }

  async savePresets(book: PresetBook): Promise<void> {
    await this.expect(
      PRESETS_PATH,
      { method: "PUT", body: JSON.stringify(book) },
      [200, 204],
    );
  }
}

/**
 * Moves the conversations and presets kept in this browser into Zelvoro's store, once. Each
 * conversation leaves the browser's list only after Zelvoro has it, and is kept aside under
 * another key rather than deleted; what could not be moved stays for the next time. Returns
 * how many conversations moved.
 */
export async function moveBrowserConversations(
  storage: Storage | null,
  store: ConversationStore,
): Promise<number> {
  const local = loadConversations(storage);
  if (local.length === 0) {
    await movePresets(storage, store);
    return 0;
  }
  const movedAside = readRecord(storage, MOVED_KEY);
  const aside: unknown[] = Array.isArray(movedAside) ? movedAside : [];
  const left: Conversation[] = [];
  let moved = 0;
  for (const conversation of local) {
    try {
      const there = await store.load(conversation.id);
      // The same id already in Zelvoro's store: an earlier move whose last step failed.
      if (!there) await store.save(conversation);
      aside.push(conversation);
      moved++;
    } catch {
      left.push(conversation);
    }
  }
  // The copy aside first: if the browser refuses it, nothing is removed from the list.
  if (writeRecord(storage, MOVED_KEY, aside)) {
    if (left.length) saveConversations(storage, left);
    else storage?.removeItem(CONVERSATIONS_KEY);
  }
  await movePresets(storage, store);
  return moved;
}

async function movePresets(
  storage: Storage | null,
  store: ConversationStore,
): Promise<void> {
  const local = readPresetBook(readRecord(storage, PRESETS_KEY));
  if (local.presets.length === 0) return;
  try {
    const there = await store.loadPresets();
    const ids = new Set(there.presets.map((p) => p.id));
    await store.savePresets({
      presets: [
        ...there.presets,
        ...local.presets.filter((p) => !ids.has(p.id)),
      ],
      defaults: { ...local.defaults, ...there.defaults },
    });
    storage?.setItem(PRESETS_KEY + ".moved", JSON.stringify(local));
    storage?.removeItem(PRESETS_KEY);
  } catch {
    // kept in the browser; the next start tries again
  }
}
