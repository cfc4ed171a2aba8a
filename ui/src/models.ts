// What the native side tells about models (`list_models`, `inspect_model`,
// `get_system_memory`) and the figures the page derives from it.

export interface ModelEntry {
  path: string;
  file: string;
  folder: string;
  usable: boolean;
  problem: string;
  name: string;
  architecture: string;
  size_label: string;
  quantization: string;
  parameter_count: number;
  context_length: number | null;
  block_count: number | null;
  embedding_length: number | null;
  head_count: number | null;
  head_count_kv: number | null;
  chat_template: boolean;
  file_size: number;
  split_count: number;
  kv_cache_bytes_per_token: number | null;
  offloadable_layers: number | null;
  /** The file name of the vision projector the server gets with it. */
  projector?: string | null;
  selected?: boolean;
  /** Library mode: what requests put in "model"; null when it cannot be served. */
  served_name?: string | null;
  /** Library mode: its state ("state", "progress", "reason"). */
  state?: string;
  progress?: number;
  reason?: string;
  /** Library mode, when loaded: the context of each slot its server chose. */
  context_per_slot?: number;
  /** Library mode, when loaded: the model's bytes on GPU devices. */
  gpu_model_bytes?: number;
}

/** A vision projector ("mmproj") in a model folder: no model of its own. */
export interface ProjectorEntry {
  path: string;
  file: string;
  folder: string;
  file_size: number;
  /** The file names of the models that get it. */
  models: string[];
}

export interface ModelLibraryAnswer {
  folders: string[];
  /** "single" or "library"; absent from older answers. */
  serve_mode?: string;
  /** Whether a router serves the library now. */
  serving?: boolean;
  models: ModelEntry[];
  projectors?: ProjectorEntry[];
}

export function isProjectorEntry(value: unknown): value is ProjectorEntry {
  if (value === null || typeof value !== "object") return false;
  const entry = value as Partial<ProjectorEntry>;
  return (
    typeof entry.file === "string" &&
    Array.isArray(entry.models) &&
    entry.models.every((model) => typeof model === "string")
  );
}

export interface SystemMemory {
  total_bytes: number;
  available_bytes: number;
}

export function isModelEntry(value: unknown): value is ModelEntry {
  if (value === null || typeof value !== "object") return false;
  const entry = value as Partial<ModelEntry>;
  return typeof entry.path === "string" && typeof entry.usable === "boolean";
}

export function isLibraryAnswer(value: unknown): value is ModelLibraryAnswer {
  if (value === null || typeof value !== "object") return false;
  const answer = value as Partial<ModelLibraryAnswer>;
  return Array.isArray(answer.folders) && Array.isArray(answer.models);
}

export function isSystemMemory(value: unknown): value is SystemMemory {
  if (value === null || typeof value !== "object") return false;
  const memory = value as Partial<SystemMemory>;
  return (
    typeof memory.total_bytes === "number" &&
    typeof memory.available_bytes === "number"
  );
}

/** The name to show: the model's own, else its file name without ".gguf". */
export function modelTitle(model: ModelEntry): string {
  if (model.name !== "") return model.name;
  return model.file.replace(/\.gguf$/i, "");
}

const BYTE_UNITS = ["KB", "MB", "GB", "TB", "PB", "EB"];

/** A byte count as file sizes are read: "512 B", "8.82 MB", "47.0 GB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1023.5 && unit + 1 < BYTE_UNITS.length) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  return `${value.toFixed(decimals)} ${BYTE_UNITS[unit]}`;
}

/** The size label the model gives ("8x7B"), else its counted parameters. */
export function formatParameters(model: ModelEntry): string {
  if (model.size_label !== "") return model.size_label;
  const count = model.parameter_count;
  if (count <= 0) return "—";
  const steps: Array<[number, string]> = [
    [1e12, "T"],
    [1e9, "B"],
    [1e6, "M"],
    [1e3, "K"],
  ];
  for (const [size, suffix] of steps) {
    if (count >= size)
      return `${Number((count / size).toPrecision(3))}${suffix}`;
  }
  return String(count);
}

/** A context length the way models are advertised: 4096 is "4K", 131072 "128K". */
export function formatContext(tokens: number | null): string {
  if (tokens === null || tokens <= 0) return "—";
  if (tokens % 1024 === 0) return `${tokens / 1024}K`;
  return String(tokens);
}

/** A number field's value as a count, or null while it does not hold one. */
function countOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0
    ? Math.floor(value)
    : null;
}

/**
 * The hint under "Context Size": the model's trained length, and a warning
 * when the setting goes beyond it. 0 lets the server take the trained length.
 */
export function contextHint(
  contextSize: unknown,
  model: ModelEntry | null,
): { text: string; warning: boolean } | null {
  if (!model || model.context_length === null) return null;
  const trained = model.context_length;
  const size = countOf(contextSize);
  if (size === 0)
    return {
      text: `自动 = 模型训练长度 ${trained}，内存不足时由服务器缩小`,
      warning: false,
    };
  if (size !== null && size > trained) {
    return {
      text: `⚠ 超过模型训练长度 ${trained}，回答质量可能下降`,
      warning: true,
    };
  }
  return { text: `模型训练长度: ${trained}`, warning: false };
}

/** The hint under "GPU Layers": how many of the model's layers that means. */
export function gpuLayersHint(
  gpuLayers: unknown,
  model: ModelEntry | null,
  backend: string,
): string | null {
  if (!model || model.offloadable_layers === null) return null;
  const total = model.offloadable_layers;
  if (backend !== "vulkan") return `CPU 后端不使用此项（模型共 ${total} 层）`;
  if (gpuLayers === -1)
    return `自动 = 由服务器按显存决定放到 GPU 的层数（模型共 ${total} 层）`;
  const layers = countOf(gpuLayers);
  if (layers === null) return `模型共 ${total} 层`;
  if (layers === 0) return `0 = 全部在 CPU 上运行（模型共 ${total} 层）`;
  if (layers >= total) return `${layers} = 全部 ${total} 层`;
  return `${layers} / ${total} 层放到 GPU`;
}

/**
 * What the server needs in memory for a model at a context size, as the core
 * figures it (`estimate_memory`): the weights as they are stored plus the
 * key/value cache at 16 bits per element. The download page judges files by
 * the same figure.
 */
export interface MemoryEstimate {
  weights: number;
  kv_cache: number | null;
  total: number;
  context_tokens: number;
}

export function isMemoryEstimate(value: unknown): value is MemoryEstimate {
  if (value === null || typeof value !== "object") return false;
  const estimate = value as Partial<MemoryEstimate>;
  return (
    typeof estimate.weights === "number" &&
    typeof estimate.total === "number" &&
    typeof estimate.context_tokens === "number" &&
    (estimate.kv_cache === null || typeof estimate.kv_cache === "number")
  );
}

/** The context size field as a count to ask about, or null while it is none. */
export function contextTokensOf(value: unknown): number | null {
  return countOf(value);
}

export function fitsInMemory(
  estimate: MemoryEstimate,
  memory: SystemMemory,
): boolean {
  return estimate.total <= memory.available_bytes;
}
