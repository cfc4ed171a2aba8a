// Library mode: the state of each model the router serves, as the native
// side tells it (`model-state-event`, and `list_models` for a start).

export type ModelStateName = "unloaded" | "loading" | "loaded" | "failed";

export interface ModelState {
  state: ModelStateName;
  /** While loading, 0 to 1, once the server has said how far. */
  progress?: number;
  /** When failed. */
  reason?: string;
}

export type ModelStates = Readonly<Record<string, ModelState>>;

export const STATE_LABELS: Readonly<Record<ModelStateName, string>> = {
  unloaded: "未加载",
  loading: "加载中",
  loaded: "已加载",
  failed: "失败",
};

function isStateName(value: unknown): value is ModelStateName {
  return (
    value === "unloaded" ||
    value === "loading" ||
    value === "loaded" ||
    value === "failed"
  );
}

/** The state part of a payload or a library entry, or null when it is not one. */
export function parseModelState(value: unknown): ModelState | null {
  if (value === null || typeof value !== "object" || Array.isArray(value))
    return null;
  const fields = value as Record<string, unknown>;
  if (!isStateName(fields["state"])) return null;
  const parsed: ModelState = { state: fields["state"] };
  const progress = fields["progress"];
  if (
    parsed.state === "loading" &&
    typeof progress === "number" &&
    Number.isFinite(progress)
  )
    parsed.progress = Math.min(1, Math.max(0, progress));
  const reason = fields["reason"];
  if (parsed.state === "failed" && typeof reason === "string")
    parsed.reason = reason;
  return parsed;
}

/** A `model-state-event` payload: the model's name and its state. */
export function parseModelStateEvent(
  value: unknown,
): { name: string; state: ModelState } | null {
  const state = parseModelState(value);
  if (state === null) return null;
  const name = (value as Record<string, unknown>)["name"];
  if (typeof name !== "string" || name === "") return null;
  return { name, state };
}

export function loadedCount(states: ModelStates): number {
  return Object.values(states).filter(({ state }) => state === "loaded").length;
}

/** "42%" for a progress, "" before the server has said. */
export function progressText(progress: number | undefined): string {
  return progress === undefined ? "" : `${Math.round(progress * 100)}%`;
}
