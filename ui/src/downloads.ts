// What the native side answers about the model hub (`hub_search`,
// `hub_files`) and the downloads (`download-event`, `list_downloads`), and the
// figures the download page derives from them.

export interface HubRepository {
  id: string;
  downloads: number;
  likes: number;
  last_modified: string;
  license: string;
  gated: boolean;
}

export interface HubSearchAnswer {
  endpoint: string;
  repositories: HubRepository[];
}

export type Fit = "gpu" | "ram" | "too_large";

export interface HubFile {
  file: string;
  name: string;
  quantization: string;
  size: number;
  parts: number;
  projector: boolean;
  problem: string;
  fit: Fit;
  needed: number;
  context_tokens: number;
  cache_known: boolean;
  recommended: boolean;
  asked: boolean;
  present: boolean;
}

export interface GpuDevice {
  name: string;
  description: string;
  total_bytes: number;
  free_bytes: number;
}

export interface HubMachine {
  ram_available: number;
  ram_total: number;
  gpu_backend: boolean;
  gpu_known: boolean;
  gpu_free: number | null;
  gpu_problem: string;
  devices: GpuDevice[];
  context_size: number;
}

export interface HubFacts {
  name: string;
  architecture: string;
  size_label: string;
  block_count: number | null;
  context_length: number | null;
  kv_cache_bytes_per_token: number | null;
}

export interface HubFilesAnswer {
  repository: string;
  revision: string;
  page: string;
  machine: HubMachine;
  facts: HubFacts | null;
  facts_problem: string;
  files: HubFile[];
  recommended: string | null;
  asked: string | null;
}

export type DownloadState =
  | "queued"
  | "downloading"
  | "paused"
  | "verifying"
  | "done"
  | "failed"
  | "cancelled";

export interface DownloadEvent {
  id: string;
  repo: string;
  file: string;
  received: number;
  total: number;
  state: DownloadState;
  error?: string;
}

const STATES: readonly string[] = [
  "queued",
  "downloading",
  "paused",
  "verifying",
  "done",
  "failed",
  "cancelled",
];

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object";
}

export function isSearchAnswer(value: unknown): value is HubSearchAnswer {
  return (
    isObject(value) &&
    typeof value.endpoint === "string" &&
    Array.isArray(value.repositories)
  );
}

export function isFilesAnswer(value: unknown): value is HubFilesAnswer {
  return (
    isObject(value) &&
    typeof value.repository === "string" &&
    Array.isArray(value.files) &&
    isObject(value.machine)
  );
}

export function isDownloadEvent(value: unknown): value is DownloadEvent {
  return (
    isObject(value) &&
    typeof value.id === "string" &&
    typeof value.repo === "string" &&
    typeof value.file === "string" &&
    typeof value.received === "number" &&
    typeof value.total === "number" &&
    typeof value.state === "string" &&
    STATES.includes(value.state)
  );
}

/** Whether a download still holds a place in the queue. */
export function isActive(state: DownloadState): boolean {
  return (
    state === "queued" ||
    state === "downloading" ||
    state === "verifying" ||
    state === "paused"
  );
}

export const STATE_TEXT: Record<DownloadState, string> = {
  queued: "排队中",
  downloading: "下载中",
  paused: "已暂停",
  verifying: "校验中",
  done: "已完成",
  failed: "失败",
  cancelled: "已取消",
};

export const FIT_TEXT: Record<Fit, string> = {
  gpu: "可放入显存",
  ram: "内存运行（CPU）",
  too_large: "太大",
};

/** The file's name without its folder inside the repository. */
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/**
 * What a finished download is called: the file's name, or for a split model
 * (`name-00001-of-00003.gguf`, any of its parts) the model's name and its
 * number of parts.
 */
export function downloadTitle(path: string): string {
  const name = fileName(path);
  const split = /^(.+)-\d{5}-of-(\d{5})\.gguf$/i.exec(name);
  if (split === null || Number(split[2]) < 2) return name;
  return `${split[1]}.gguf（共 ${Number(split[2])} 个分卷）`;
}

/** A count as the hub's pages show downloads and likes: 950, 12.3K, 4.5M. */
export function formatCount(count: number): string {
  if (count < 1000) return String(count);
  if (count < 1_000_000) return `${Number((count / 1000).toPrecision(3))}K`;
  return `${Number((count / 1_000_000).toPrecision(3))}M`;
}

/** The day of an ISO 8601 time: "2026-10-01"; "—" when there is none. */
export function formatDay(iso: string): string {
  const day = /^\d{4}-\d{2}-\d{2}/.exec(iso);
  return day ? day[0] : "—";
}

/** Seconds left as people read them: "45 秒", "3 分 20 秒", "2 小时 5 分". */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "—";
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole} 秒`;
  const minutes = Math.floor(whole / 60);
  if (minutes < 60) return `${minutes} 分 ${whole % 60} 秒`;
  const hours = Math.floor(minutes / 60);
  return `${hours} 小时 ${minutes % 60} 分`;
}

/** A sample of a download's progress: when, and how many bytes it had. */
export interface ProgressSample {
  at: number;
  received: number;
}

/** How far back the speed looks: long enough to smooth, short enough to follow. */
export const SPEED_WINDOW_MS = 5000;

/**
 * The samples kept for the speed: the new one, and those within the window
 * before it. A download that went back (it started over) starts afresh.
 */
export function addSample(
  samples: readonly ProgressSample[],
  sample: ProgressSample,
): ProgressSample[] {
  const last = samples[samples.length - 1];
  if (last !== undefined && sample.received < last.received) return [sample];
  return [
    ...samples.filter((kept) => sample.at - kept.at <= SPEED_WINDOW_MS),
    sample,
  ];
}

/** Bytes per second over the samples; null until there are two apart in time. */
export function speedOf(samples: readonly ProgressSample[]): number | null {
  if (samples.length < 2) return null;
  const first = samples[0];
  const last = samples[samples.length - 1];
  const seconds = (last.at - first.at) / 1000;
  if (seconds <= 0) return null;
  return (last.received - first.received) / seconds;
}

/** Seconds until the download ends at this speed; null when it cannot tell. */
export function secondsLeft(
  received: number,
  total: number,
  speed: number | null,
): number | null {
  if (speed === null || speed <= 0 || total <= 0) return null;
  return Math.max(0, total - received) / speed;
}
