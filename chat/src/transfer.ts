import {
  visiblePath,
  type Attachment,
  type Conversation,
  type Message,
} from "./conversation";
import {
  isFiniteNumber,
  isObject,
  readAttachment,
  readConversation,
} from "./documents";
import type { Translate } from "./i18n";

/** The largest file the page reads for an import. */
export const IMPORT_LIMIT = 64 * 1024 * 1024;
const ZIP_ENTRY_LIMIT = 32 * 1024 * 1024;

/** This page's export: a marker, a version, and the conversations as they are stored. */
export function exportJson(conversations: Conversation[]): string {
  return JSON.stringify(
    { format: "zelvoro-conversations", version: 1, conversations },
    null,
    1,
  );
}

/** The branch on show as Markdown, with the thoughts as quotes and files named. */
export function exportMarkdown(
  conversation: Conversation,
  t: Translate,
  language: "zh" | "en",
): string {
  const user = language === "zh" ? "用户" : "User";
  const assistant = language === "zh" ? "助手" : "Assistant";
  const lines = [`# ${conversation.title}`, ""];
  for (const message of visiblePath(conversation)) {
    const who =
      message.role === "user"
        ? user
        : `${assistant}${message.model ? ` (${message.model})` : ""}`;
    lines.push(`## ${who}`, "");
    if (message.reasoning) {
      lines.push(`> **${t("thinking")}**`, ">");
      for (const line of message.reasoning.split("\n")) lines.push(`> ${line}`);
      lines.push("");
    }
    lines.push(message.content, "");
    for (const file of message.attachments ?? []) {
      lines.push(`> 📎 ${file.name}`);
    }
    if (message.attachments?.length) lines.push("");
  }
  return lines.join("\n");
}

/** A name for a downloaded file: the title without characters file systems refuse. */
export function fileNameFor(title: string, extension: string): string {
  const base = title
    .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 80);
  return `${base || "conversation"}.${extension}`;
}

const EXTRA_KINDS: Record<string, Attachment["kind"]> = {
  TEXT: "text",
  LEGACY_CONTEXT: "text",
  PDF: "pdf",
  IMAGE: "image",
};

function serverPageAttachment(extra: unknown): Attachment | null {
  if (!isObject(extra) || typeof extra.type !== "string") return null;
  const kind = EXTRA_KINDS[extra.type.toUpperCase()];
  if (!kind) return null;
  return readAttachment({
    kind,
    name: extra.name,
    size: extra.size,
    text: extra.content,
    dataUrl: extra.base64Url,
  });
}

/**
 * A conversation of the llama.cpp server's own page (its tree of messages, with a root node
 * of its own and a current node) as this page's document.
 */
export function fromServerPage(
  conv: unknown,
  messages: unknown[],
): Conversation | null {
  if (!isObject(conv)) return null;
  const nodes = new Map<string, Record<string, unknown>>();
  for (const raw of messages) {
    if (isObject(raw) && typeof raw.id === "string") nodes.set(raw.id, raw);
  }
  const kept = (id: unknown): string | null => {
    // The nearest message above that this page keeps (roots and system or tool turns are not).
    const seen = new Set<string>();
    let at = typeof id === "string" ? nodes.get(id) : undefined;
    while (at && !seen.has(at.id as string)) {
      seen.add(at.id as string);
      if ((at.role === "user" || at.role === "assistant") && at.type !== "root")
        return at.id as string;
      at = typeof at.parent === "string" ? nodes.get(at.parent) : undefined;
    }
    return null;
  };
  const ordered = [...nodes.values()].sort(
    (a, b) =>
      (isFiniteNumber(a.timestamp) ? a.timestamp : 0) -
      (isFiniteNumber(b.timestamp) ? b.timestamp : 0),
  );
  const out: Record<string, unknown>[] = [];
  for (const node of ordered) {
    if (node.role !== "user" && node.role !== "assistant") continue;
    if (node.type === "root" || typeof node.content !== "string") continue;
    const reasoning =
      typeof node.reasoningContent === "string"
        ? node.reasoningContent
        : typeof node.thinking === "string"
          ? node.thinking
          : undefined;
    const attachments = Array.isArray(node.extra)
      ? node.extra.map(serverPageAttachment).filter((a) => a !== null)
      : [];
    out.push({
      id: node.id,
      parent: kept(node.parent),
      role: node.role,
      content: node.content,
      created: node.timestamp,
      reasoning,
      attachments,
      end: "done",
      model: node.model,
      timings: node.timings,
    });
  }
  const last = out.reduce<number>(
    (max, m) => (isFiniteNumber(m.created) ? Math.max(max, m.created) : max),
    0,
  );
  const modified = isFiniteNumber(conv.lastModified) ? conv.lastModified : last;
  return readConversation({
    version: 1,
    title: typeof conv.name === "string" ? conv.name : "",
    created: isFiniteNumber(out[0]?.created) ? out[0]!.created : modified,
    updated: modified,
    pinned: conv.pinned === true,
    current: kept(conv.currNode),
    messages: out,
  });
}

function serverPageJsonl(text: string): Conversation[] {
  const sessions: { conv: Record<string, unknown>; messages: unknown[] }[] = [];
  for (const line of text.split("\n")) {
    if (!line.trim()) continue;
    const record: unknown = JSON.parse(line);
    if (!isObject(record)) continue;
    if (record.type === "session") {
      sessions.push({ conv: record, messages: [] });
    } else if (record.type === "message" && sessions.length) {
      sessions[sessions.length - 1]!.messages.push(record.message);
    }
  }
  return sessions
    .map((s) => fromServerPage(s.conv, s.messages))
    .filter((c): c is Conversation => c !== null);
}

function fromJson(value: unknown): Conversation[] {
  const list = Array.isArray(value)
    ? value
    : isObject(value) && Array.isArray(value.conversations)
      ? value.conversations
      : [value];
  const found: Conversation[] = [];
  for (const item of list) {
    // The server page's older export: { conv, messages }.
    if (isObject(item) && isObject(item.conv) && Array.isArray(item.messages)) {
      const c = fromServerPage(item.conv, item.messages);
      if (c) found.push(c);
      continue;
    }
    const c = readConversation(item);
    if (c) found.push(c);
  }
  return found;
}

async function fromZip(bytes: Uint8Array): Promise<Conversation[]> {
  const { unzipSync, strFromU8 } = await import("fflate");
  let total = 0;
  const entries = unzipSync(bytes, {
    filter: (file) => {
      // A bomb (a tiny file that unpacks to gigabytes) is refused before it unpacks.
      if (!file.name.toLowerCase().endsWith(".jsonl")) return false;
      if (file.originalSize > ZIP_ENTRY_LIMIT) return false;
      total += file.originalSize;
      return total <= IMPORT_LIMIT;
    },
  });
  return Object.values(entries).flatMap((entry) =>
    serverPageJsonl(strFromU8(entry)),
  );
}

/**
 * The conversations in an imported file: this page's JSON (or one of its documents, or a list
 * of them), the server page's JSONL, its ZIP of JSONL files, or its older JSON. Each gets a
 * new id, so an import never replaces a conversation already kept. Throws when the file is
 * none of these.
 */
export async function importFile(
  bytes: Uint8Array,
  now: () => string,
): Promise<Conversation[]> {
  if (bytes.length > IMPORT_LIMIT) throw new Error("too large");
  let found: Conversation[];
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) {
    found = await fromZip(bytes);
  } else {
    const text = new TextDecoder().decode(bytes).replace(/^\uFEFF/, "");
    const first = text.trimStart().split("\n", 1)[0] ?? "";
    let jsonl = false;
    try {
      const head: unknown = JSON.parse(first);
      jsonl = isObject(head) && head.type === "session";
    } catch {
      // not one record per line
    }
    found = jsonl ? serverPageJsonl(text) : fromJson(JSON.parse(text));
  }
  return found.map((c) => ({ ...c, id: now() }));
}

export type { Message };
