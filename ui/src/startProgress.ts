// What the native side tells about a start under way (`start-stage-event`)
// and about the back end the server really runs on (`backend-detail-event`).

export const START_STAGES = [
  { stage: "launching", text: "正在启动 llama-server 进程" },
  { stage: "loading-model", text: "正在加载模型" },
  { stage: "initializing", text: "正在初始化上下文" },
  { stage: "listening", text: "正在监听端口" },
] as const;

export type StartStage = (typeof START_STAGES)[number]["stage"];

/** The stage's place in the start (0-based), or -1 for no known stage. */
export function stageIndex(value: unknown): number {
  return START_STAGES.findIndex(({ stage }) => stage === value);
}

export function isStartStage(value: unknown): value is StartStage {
  return stageIndex(value) >= 0;
}

export interface BackendDetail {
  backend: "vulkan" | "cpu";
  device?: string;
  offloaded?: number;
  total?: number;
  reason?: string;
  /** What the server chose itself, where it said. */
  slots?: number;
  contextPerSlot?: number;
}

// The device name comes from the server's output: a runaway line must not
// push the rest of the status bar out of the window. The reason is only a
// tooltip and stays whole.
const MAX_DEVICE = 80;

function text(value: unknown, limit = Infinity): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  if (trimmed === "") return undefined;
  return trimmed.length > limit ? `${trimmed.slice(0, limit - 1)}…` : trimmed;
}

function count(value: unknown): number | undefined {
  return Number.isSafeInteger(value) && (value as number) >= 0
    ? (value as number)
    : undefined;
}

/** The detail as the page uses it, or null for anything it cannot trust. */
export function parseBackendDetail(value: unknown): BackendDetail | null {
  if (value === null || typeof value !== "object" || Array.isArray(value))
    return null;
  const fields = value as Record<string, unknown>;
  const backend = fields["backend"];
  if (backend !== "vulkan" && backend !== "cpu") return null;
  const detail: BackendDetail = { backend };
  const device = text(fields["device"], MAX_DEVICE);
  if (device !== undefined) detail.device = device;
  const offloaded = count(fields["offloaded"]);
  const total = count(fields["total"]);
  // Half a layer count says nothing; so does more offloaded than there are.
  if (offloaded !== undefined && total !== undefined && offloaded <= total) {
    detail.offloaded = offloaded;
    detail.total = total;
  }
  const reason = text(fields["reason"]);
  if (reason !== undefined) detail.reason = reason;
  const slots = count(fields["slots"]);
  const contextPerSlot = count(fields["context_per_slot"]);
  if (slots !== undefined && contextPerSlot !== undefined && slots > 0) {
    detail.slots = slots;
    detail.contextPerSlot = contextPerSlot;
  }
  return detail;
}

export interface BackendLabelParts {
  name: "Vulkan" | "CPU";
  device?: string;
  layers?: string;
}

/** The parts of "Vulkan · <device> · 33/33 层"; the CPU has only its name. */
export function backendLabelParts(detail: BackendDetail): BackendLabelParts {
  if (detail.backend === "cpu") return { name: "CPU" };
  const parts: BackendLabelParts = { name: "Vulkan" };
  if (detail.device !== undefined) parts.device = detail.device;
  if (detail.offloaded !== undefined && detail.total !== undefined)
    parts.layers = `${detail.offloaded}/${detail.total} 层`;
  return parts;
}

export function backendLabel(detail: BackendDetail): string {
  const { name, device, layers } = backendLabelParts(detail);
  return [name, device, layers]
    .filter((part) => part !== undefined)
    .join(" · ");
}

/**
 * What the server chose at its start, as it told: the context of each slot and,
 * on Vulkan, the layers on the GPU, or that it did not say.
 */
export function serverChoices(detail: BackendDetail): string[] {
  const choices: string[] = [];
  if (detail.contextPerSlot !== undefined && detail.slots !== undefined)
    choices.push(
      `每个槽位上下文 ${detail.contextPerSlot} tokens × ${detail.slots} 个槽位`,
    );
  else choices.push("上下文: 服务器未报告");
  if (detail.backend === "vulkan" && detail.offloaded === undefined)
    choices.push("GPU 层数: 服务器未报告");
  return choices;
}
