import { useEffect, useRef, useState } from "preact/hooks";
import {
  contextHint,
  contextTokensOf,
  fitsInMemory,
  formatBytes,
  formatContext,
  formatParameters,
  gpuLayersHint,
  isMemoryEstimate,
  isModelEntry,
  isSystemMemory,
  modelTitle,
  type MemoryEstimate,
  type ModelEntry,
  type SystemMemory,
} from "../models";
import { invoke } from "../native";
import "../models.css";

/**
 * The model a settings form points at, read again whenever the path changes
 * (an empty path is the model the search would find), and the machine's
 * memory, asked once. Answers that arrive after a newer question are dropped.
 */
export function useModelFacts(modelPath: string): {
  model: ModelEntry | null;
  memory: SystemMemory | null;
} {
  const [model, setModel] = useState<ModelEntry | null>(null);
  const [memory, setMemory] = useState<SystemMemory | null>(null);
  const latest = useRef(0);

  useEffect(() => {
    const request = ++latest.current;
    invoke("inspect_model", { path: modelPath }).then(
      (answer) => {
        if (request === latest.current)
          setModel(isModelEntry(answer) ? answer : null);
      },
      () => {
        if (request === latest.current) setModel(null);
      },
    );
  }, [modelPath]);

  useEffect(() => {
    let live = true;
    invoke("get_system_memory").then(
      (answer) => {
        if (live && isSystemMemory(answer)) setMemory(answer);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return { model, memory };
}

/**
 * The core's estimate for the model the path names at the context size in the
 * form, asked again whenever either changes; only the latest answer counts.
 */
export function useMemoryEstimate(
  modelPath: string,
  contextSize: unknown,
): MemoryEstimate | null {
  const [estimate, setEstimate] = useState<MemoryEstimate | null>(null);
  const latest = useRef(0);
  const tokens = contextTokensOf(contextSize);

  useEffect(() => {
    const request = ++latest.current;
    if (tokens === null) {
      setEstimate(null);
      return;
    }
    invoke("estimate_memory", { path: modelPath, context_size: tokens }).then(
      (answer) => {
        if (request === latest.current)
          setEstimate(isMemoryEstimate(answer) ? answer : null);
      },
      () => {
        if (request === latest.current) setEstimate(null);
      },
    );
  }, [modelPath, tokens]);

  return estimate;
}

/** One line under the model path: what the file is, or why it cannot be used. */
export function ModelSummary({ model }: { model: ModelEntry | null }) {
  if (!model) return null;
  if (!model.usable) {
    return (
      <div class="model-summary warning-text" data-testid="model-summary">
        {`⚠ ${model.problem}`}
      </div>
    );
  }
  const parts = [
    modelTitle(model),
    model.architecture,
    formatParameters(model),
    model.quantization,
    formatBytes(model.file_size),
    `上下文 ${formatContext(model.context_length)}`,
  ].filter((part) => part !== "");
  return (
    <div class="model-summary" data-testid="model-summary">
      {`✓ ${parts.join(" · ")}`}
    </div>
  );
}

export function ContextHint({
  value,
  model,
}: {
  value: unknown;
  model: ModelEntry | null;
}) {
  const hint = contextHint(value, model);
  if (!hint) return null;
  return (
    <div
      class={hint.warning ? "hint warning-text" : "hint"}
      data-testid="context-hint"
    >
      {hint.text}
    </div>
  );
}

export function GpuLayersHint({
  value,
  model,
  backend,
}: {
  value: unknown;
  model: ModelEntry | null;
  backend: string;
}) {
  const hint = gpuLayersHint(value, model, backend);
  if (hint === null) return null;
  return (
    <div class="hint" data-testid="gpu-layers-hint">
      {hint}
    </div>
  );
}

/** Weights plus key/value cache for the chosen context, against free memory. */
export function MemoryEstimateLine({
  estimate,
  memory,
  offloading,
}: {
  estimate: MemoryEstimate | null;
  memory: SystemMemory | null;
  /** Layers go to the GPU, whose memory is not counted here. */
  offloading: boolean;
}) {
  if (!estimate) return null;
  const cache =
    estimate.kv_cache === null
      ? "KV 缓存未知"
      : `KV 缓存 ${formatBytes(estimate.kv_cache)}`;
  const fits = memory === null || fitsInMemory(estimate, memory);
  return (
    <div
      class={fits ? "memory-estimate" : "memory-estimate warning"}
      data-testid="memory-estimate"
    >
      <div data-testid="memory-needed">
        {`预计需要内存 约 ${formatBytes(estimate.total)}（模型 ${formatBytes(estimate.weights)} + ${cache}，上下文 ${estimate.context_tokens}）`}
      </div>
      {memory !== null && (
        <div class="muted" data-testid="memory-available">
          {`可用内存 ${formatBytes(memory.available_bytes)} / 共 ${formatBytes(memory.total_bytes)}`}
        </div>
      )}
      {!fits && (
        <div class="memory-warning" data-testid="memory-warning">
          {offloading
            ? "⚠ 可用内存可能不够：放到 GPU 的层占用显存，其余的仍需内存；可减小 Context Size 或换更小的量化"
            : "⚠ 可用内存不够，启动可能失败或非常慢；可减小 Context Size 或换更小的量化"}
        </div>
      )}
    </div>
  );
}
