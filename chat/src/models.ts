import { authHeaders } from "./completion";
import { isFiniteNumber, isObject } from "./documents";
import { EventStreamParser } from "./sse";

export type ModelState =
  "unloaded" | "loading" | "loaded" | "sleeping" | "failed" | "unavailable";

export interface ModelEntry {
  id: string;
  state: ModelState;
  exitCode?: number;
  /** It reads pictures (its projector is loaded with it). */
  vision: boolean;
}

/** The models the server answers with: one, or (a router over a library) several. */
export interface ModelList {
  router: boolean;
  models: ModelEntry[];
}

function stateOf(status: Record<string, unknown>): ModelState {
  if (status.failed === true) return "failed";
  switch (status.value) {
    case "loaded":
    case "loading":
    case "unloaded":
    case "sleeping":
      return status.value;
    default:
      return "unavailable";
  }
}

function visionOf(entry: Record<string, unknown>): boolean {
  const architecture = entry.architecture;
  return (
    isObject(architecture) &&
    Array.isArray(architecture.input_modalities) &&
    architecture.input_modalities.includes("image")
  );
}

/** The server's answer to GET /v1/models, read as a list of models with their states. */
export function readModelList(body: unknown): ModelList {
  const data = isObject(body) && Array.isArray(body.data) ? body.data : [];
  const models: ModelEntry[] = [];
  let router = false;
  for (const raw of data) {
    if (!isObject(raw) || typeof raw.id !== "string" || !raw.id) continue;
    const entry: ModelEntry = {
      id: raw.id,
      state: "loaded",
      vision: visionOf(raw),
    };
    // Only a router reports a state for each model; a server of one model has it loaded.
    if (isObject(raw.status)) {
      router = true;
      entry.state = stateOf(raw.status);
      if (isFiniteNumber(raw.status.exit_code))
        entry.exitCode = raw.status.exit_code;
    }
    models.push(entry);
  }
  return { router, models };
}

interface Api {
  apiBase: string;
  apiKey: string | null;
  fetchImpl?: typeof fetch;
}

const base = (api: Api) => api.apiBase.replace(/\/+$/, "");
const doFetch = (api: Api) => api.fetchImpl ?? fetch;

export async function fetchModels(api: Api): Promise<ModelList> {
  const response = await doFetch(api)(`${base(api)}/v1/models`, {
    headers: authHeaders(api.apiKey),
    cache: "no-store",
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return readModelList(await response.json());
}

/** The slot's context size and whether the model reads pictures, from GET /props. */
export interface ServerProps {
  contextSize: number | null;
  vision: boolean;
}

export function readProps(body: unknown): ServerProps {
  if (!isObject(body)) return { contextSize: null, vision: false };
  const settings = body.default_generation_settings;
  const nCtx = isObject(settings) ? settings.n_ctx : undefined;
  const modalities = body.modalities;
  return {
    contextSize: isFiniteNumber(nCtx) && nCtx > 0 ? nCtx : null,
    vision: isObject(modalities) && modalities.vision === true,
  };
}

export async function fetchProps(
  api: Api,
  model: string | null,
): Promise<ServerProps> {
  const query = model ? `?model=${encodeURIComponent(model)}` : "";
  const response = await doFetch(api)(`${base(api)}/props${query}`, {
    headers: authHeaders(api.apiKey),
    cache: "no-store",
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return readProps(await response.json());
}

export class LoadFailed extends Error {
  constructor(readonly exitCode: number | null) {
    super(`load failed${exitCode === null ? "" : ` (exit code ${exitCode})`}`);
  }
}

/**
 * Asks a router to load a model and follows the load on its event stream until the model is
 * loaded (resolves) or has failed (rejects with LoadFailed). `onProgress` gets 0..1 as the
 * server reports it, across its stages.
 */
export async function loadModel(
  api: Api,
  model: string,
  signal: AbortSignal,
  onProgress: (fraction: number) => void,
): Promise<void> {
  const events = await doFetch(api)(`${base(api)}/models/sse`, {
    headers: authHeaders(api.apiKey),
    cache: "no-store",
    signal,
  });
  if (!events.ok || !events.body) throw new Error(`HTTP ${events.status}`);
  const reader = events.body.getReader();
  try {
    // After the stream is open, so that no change of state can pass unseen.
    const asked = await doFetch(api)(`${base(api)}/models/load`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        ...authHeaders(api.apiKey),
      },
      body: JSON.stringify({ model }),
      signal,
    });
    // 400 "already running": loading or loaded already, which the list tells.
    if (!asked.ok && asked.status !== 400) {
      throw new Error(`HTTP ${asked.status}`);
    }
    const now = (await fetchModels(api)).models.find((m) => m.id === model);
    if (now?.state === "loaded") return;
    if (now?.state === "failed") throw new LoadFailed(now.exitCode ?? null);

    const parser = new EventStreamParser();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) throw new Error("the server ended the event stream");
      for (const event of parser.push(value)) {
        let record: unknown;
        try {
          record = JSON.parse(event.data);
        } catch {
          continue;
        }
        if (!isObject(record) || record.model !== model) continue;
        const data = record.data;
        if (!isObject(data)) continue;
        const progress = data.progress;
        if (isObject(progress) && isFiniteNumber(progress.value)) {
          const stages = Array.isArray(progress.stages)
            ? progress.stages.length
            : 1;
          const index = Array.isArray(progress.stages)
            ? Math.max(0, progress.stages.indexOf(progress.current))
            : 0;
          onProgress(
            Math.min(1, (index + progress.value) / Math.max(1, stages)),
          );
        }
        if (data.status === "loaded") return;
        if (data.status === "failed") {
          throw new LoadFailed(
            isFiniteNumber(data.exit_code) ? data.exit_code : null,
          );
        }
        if (data.status === "unloaded") {
          const code = isFiniteNumber(data.exit_code) ? data.exit_code : null;
          throw new LoadFailed(code);
        }
      }
    }
  } finally {
    void reader.cancel().catch(() => undefined);
  }
}
