// The server configuration record as the page edits it. Numeric fields hold
// the entered text while it does not read as a number; the native side then
// refuses the save and the user sees why.

export type NumberOrText = number | string;

export interface ServerConfig {
  model_path: string;
  llama_path: string;
  host: string;
  context_size: NumberOrText;
  batch_size: NumberOrText;
  gpu_layers: NumberOrText;
  temperature: NumberOrText;
  top_p: NumberOrText;
  repeat_penalty: NumberOrText;
  api_port: NumberOrText;
  cpu_threads: NumberOrText;
  backend: string;
  /** Empty: the API takes every caller. */
  api_key: string;
  /** Absent in records from before these settings existed; read as off. */
  start_with_session?: boolean;
  start_server_on_launch?: boolean;
  /** "single" (also when absent) or "library". */
  serve_mode?: string;
  /** The most models loaded at once; 0 follows the machine. */
  models_max?: NumberOrText;
  /** Per model of the library, by its served name. */
  model_settings?: Record<string, unknown>;
}

/** What "自动" stores for the numbers the server can choose itself. */
export const AUTOMATIC_CONTEXT = 0;
export const AUTOMATIC_GPU_LAYERS = -1;
export const AUTOMATIC_MODELS_MAX = 0;

/** The settings form's own defaults; note the port is 8000 here. */
export const PAGE_DEFAULTS: Readonly<ServerConfig> = {
  model_path: "",
  llama_path: "",
  host: "0.0.0.0",
  context_size: AUTOMATIC_CONTEXT,
  batch_size: 512,
  gpu_layers: AUTOMATIC_GPU_LAYERS,
  temperature: 0.1,
  top_p: 0.7,
  repeat_penalty: 1.05,
  api_port: 8000,
  cpu_threads: 4,
  backend: "vulkan",
  api_key: "",
  start_with_session: false,
  start_server_on_launch: false,
  serve_mode: "single",
  models_max: AUTOMATIC_MODELS_MAX,
  model_settings: {},
};

export function apiAddressOf(host: unknown, port: unknown): string {
  return `http://${String(host)}:${String(port)}/v1`;
}

/** Whether a record (as get_config answers it) asks callers for a key. */
export function hasApiKey(config: unknown): boolean {
  if (config === null || typeof config !== "object") return false;
  const { api_key } = config as Record<string, unknown>;
  return typeof api_key === "string" && api_key !== "";
}

/** The file name of a model path without a final ".gguf" in any letter case. */
export function modelNameFromPath(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  const name = slashed.slice(slashed.lastIndexOf("/") + 1);
  return name.replace(/\.gguf$/i, "");
}

/** Turns a number field's text into the form's value. */
export function readNumberInput(raw: string): NumberOrText {
  if (raw.trim() === "") return raw;
  const value = Number(raw);
  return Number.isNaN(value) ? raw : value;
}
