/** Where Zelvoro's WebUI server tells the page about the inference server. */
export const DISCOVERY_PATH = "/.zelvoro/server.json";

export type ServerStatus =
  "running" | "starting" | "stopping" | "stopped" | "error";

/** Zelvoro's answer: the server's state, its address as this browser reaches it, defaults. */
export interface ServerInfo {
  status: ServerStatus;
  apiBase: string;
  apiKey: string | null;
  model: string;
  temperature: number;
  topP: number;
  repeatPenalty: number;
  /** Set when Zelvoro keeps conversations itself: the token its store asks for. */
  storeToken: string | null;
}

const STATUSES: readonly ServerStatus[] = [
  "running",
  "starting",
  "stopping",
  "stopped",
  "error",
];

/** Zelvoro's own defaults, for a field the answer lacks. */
export const DEFAULT_SAMPLING = {
  temperature: 0.1,
  topP: 0.7,
  repeatPenalty: 1.05,
};

function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** The answer read as a ServerInfo; null when it is not one (then no server can be used). */
export function parseServerInfo(value: unknown): ServerInfo | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const status = record.status;
  if (
    typeof status !== "string" ||
    !STATUSES.includes(status as ServerStatus)
  ) {
    return null;
  }
  const apiBase = record.api_base;
  if (typeof apiBase !== "string" || !/^https?:\/\/[^/\s]+$/i.test(apiBase)) {
    return null;
  }
  return {
    status: status as ServerStatus,
    apiBase,
    apiKey:
      typeof record.api_key === "string" && record.api_key !== ""
        ? record.api_key
        : null,
    model: typeof record.model === "string" ? record.model : "",
    temperature: numberOr(record.temperature, DEFAULT_SAMPLING.temperature),
    topP: numberOr(record.top_p, DEFAULT_SAMPLING.topP),
    repeatPenalty: numberOr(
      record.repeat_penalty,
      DEFAULT_SAMPLING.repeatPenalty,
    ),
    storeToken:
      record.store === true &&
      typeof record.store_token === "string" &&
      /^[\x21-\x7e]{16,256}$/.test(record.store_token)
        ? record.store_token
        : null,
  };
}

/**
 * Asks the WebUI server once. Null when it cannot be reached or gives no usable answer (an
 * older Zelvoro, or a user's own folder served by something else).
 */
export async function fetchServerInfo(
  fetchImpl: typeof fetch = fetch,
): Promise<ServerInfo | null> {
  try {
    const response = await fetchImpl(DISCOVERY_PATH, { cache: "no-store" });
    if (!response.ok) return null;
    return parseServerInfo(await response.json());
  } catch {
    return null;
  }
}
