import { useEffect, useRef, useState } from "preact/hooks";
import {
  formatBytes,
  formatContext,
  formatParameters,
  isLibraryAnswer,
  isModelEntry,
  isProjectorEntry,
  modelTitle,
  type ModelEntry,
  type ProjectorEntry,
} from "../models";
import {
  parseModelState,
  progressText,
  STATE_LABELS,
  type ModelState,
  type ModelStates,
} from "../modelStates";
import { copyWithFallback } from "../clipboard";
import { ModelSettingsPanel } from "./ModelSettingsPanel";
import { invoke } from "../native";
import { DeleteModelDialog } from "./DeleteModelDialog";
import "../models.css";

export interface ModelLibraryProps {
  status: string;
  /** A model was chosen with a click and is now the configured one. */
  onSelected?: (model: ModelEntry) => void;
  /** Library mode: the models' states as the events told them, by name. */
  states?: ModelStates;
  /** Library mode: the states the list came with, by name. */
  onStatesListed?: (states: ModelStates) => void;
  /** Opens "下载模型". */
  onOpenDownloads?: () => void;
}

const COLUMNS = ["模型", "架构", "参数", "量化", "大小", "上下文"];
// The last column holds the delete button of each row.
const SINGLE_COLUMNS = [...COLUMNS, ""];
const LIBRARY_COLUMNS = [...COLUMNS, "状态"];

/**
 * The models in the model folders, read from their headers. Listed when the
 * dashboard is shown, again whenever the window gets the focus back (a model
 * may have been copied in meanwhile) and on "刷新"; a click on a usable model
 * makes it the configured one.
 */
export function ModelLibrary({
  status,
  onSelected,
  states = {},
  onStatesListed,
  onOpenDownloads,
}: ModelLibraryProps) {
  const [models, setModels] = useState<ModelEntry[] | null>(null);
  const [deleting, setDeleting] = useState<ModelEntry | null>(null);
  const [folders, setFolders] = useState<string[]>([]);
  const [projectors, setProjectors] = useState<ProjectorEntry[]>([]);
  const [libraryMode, setLibraryMode] = useState(false);
  // The model whose own settings are open, by its served name.
  const [editing, setEditing] = useState<string | null>(null);
  const [serving, setServing] = useState(false);
  const [message, setMessage] = useState("");
  const [selecting, setSelecting] = useState(false);
  const latest = useRef(0);
  const mounted = useRef(true);

  async function refresh() {
    const request = ++latest.current;
    try {
      const answer = await invoke("list_models");
      if (!mounted.current || request !== latest.current) return;
      if (!isLibraryAnswer(answer)) return;
      const entries = answer.models.filter(isModelEntry);
      setModels(entries);
      setFolders(answer.folders);
      setProjectors((answer.projectors ?? []).filter(isProjectorEntry));
      setLibraryMode(answer.serve_mode === "library");
      setServing(answer.serving === true);
      const listed: Record<string, ModelState> = {};
      for (const entry of entries) {
        const state = parseModelState(entry);
        if (typeof entry.served_name === "string" && state !== null)
          listed[entry.served_name] = state;
      }
      onStatesListed?.(listed);
    } catch (error) {
      if (!mounted.current || request !== latest.current) return;
      setMessage(`✗ 读取模型列表失败: ${String(error)}`);
    }
  }

  // A start or a stop changes what the list says about the models (not the
  // status the view opened with: the first listing is under way).
  const listedStatus = useRef(status);
  useEffect(() => {
    if (listedStatus.current === status) return;
    listedStatus.current = status;
    if (status === "running" || status === "stopped") void refresh();
  }, [status]);

  // A model that has loaded has chosen its context: the list says which.
  const loadedNames = Object.entries(states)
    .filter(([, told]) => told.state === "loaded")
    .map(([name]) => name)
    .sort()
    .join("\n");
  const listedLoaded = useRef(loadedNames);
  useEffect(() => {
    if (listedLoaded.current === loadedNames) return;
    listedLoaded.current = loadedNames;
    if (loadedNames !== "") void refresh();
  }, [loadedNames]);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, []);

  async function select(model: ModelEntry) {
    if (!model.usable || model.selected || selecting) return;
    setSelecting(true);
    setMessage("");
    try {
      const answer = await invoke("select_model", { path: model.path });
      if (!mounted.current) return;
      const chosen = isModelEntry(answer) ? answer : model;
      const running = status === "running" || status === "starting";
      setMessage(
        running
          ? `✓ 已选择 ${modelTitle(chosen)}，重新启动服务器后生效`
          : `✓ 已选择 ${modelTitle(chosen)}`,
      );
      onSelected?.(chosen);
      await refresh();
    } catch (error) {
      if (mounted.current) setMessage(`✗ ${String(error)}`);
    } finally {
      if (mounted.current) setSelecting(false);
    }
  }

  // Loads and unloads answer at once; how they go comes as events.
  async function changeModel(
    command: "load_model" | "unload_model",
    name: string,
  ) {
    setMessage("");
    try {
      await invoke(command, { name });
    } catch (error) {
      if (mounted.current) setMessage(`✗ ${String(error)}`);
    }
  }

  async function remove(model: ModelEntry) {
    setDeleting(null);
    setMessage("");
    try {
      await invoke("delete_model", { path: model.path });
      if (!mounted.current) return;
      setMessage(`✓ 已删除 ${model.usable ? modelTitle(model) : model.file}`);
      await refresh();
    } catch (error) {
      if (mounted.current) setMessage(`✗ 删除失败: ${String(error)}`);
    }
  }

  const usableCount = models?.filter((model) => model.usable).length ?? 0;
  const routerUp = serving && status === "running";
  const columns = libraryMode ? LIBRARY_COLUMNS : SINGLE_COLUMNS;

  return (
    <section class="card model-library" data-testid="model-library">
      <div class="card-heading">
        <h2 class="card-title">模型库</h2>
        {models !== null && (
          <span class="muted model-count" data-testid="model-count">
            {`${usableCount} 个可用`}
            {models.length > usableCount &&
              ` · ${models.length - usableCount} 个无法使用`}
          </span>
        )}
        <span class="model-library-actions">
          {onOpenDownloads && (
            <button
              type="button"
              class="btn btn-primary btn-small"
              data-testid="open-downloads"
              onClick={onOpenDownloads}
            >
              下载模型
            </button>
          )}
          <button
            type="button"
            class="btn btn-outline btn-small"
            data-testid="model-refresh"
            onClick={() => void refresh()}
          >
            刷新
          </button>
        </span>
      </div>

      {models !== null && models.length === 0 && (
        <div class="model-empty muted" data-testid="model-empty">
          {`没有找到 .gguf 模型文件。把模型放进 ${folders[0] ?? "models"} 文件夹后点“刷新”。`}
        </div>
      )}

      {libraryMode && models !== null && models.length > 0 && (
        <div class="hint library-hint" data-testid="library-hint">
          {routerUp
            ? '模型库模式：请求中的 "model" 填写下面的名称，未加载的模型会在收到请求时自动加载。'
            : '模型库模式：启动服务器后，所有模型都可通过 API 使用，请求中的 "model" 填写下面的名称。'}
        </div>
      )}

      {models !== null && models.length > 0 && (
        <div
          class={`model-table${libraryMode ? " library-mode" : ""}`}
          role="table"
          data-testid="model-table"
        >
          <div class="model-row model-header" role="row">
            {columns.map((column) => (
              <span role="columnheader" key={column}>
                {column}
              </span>
            ))}
          </div>
          {models.map((model) =>
            libraryMode ? (
              <LibraryRow
                key={model.path}
                model={model}
                state={libraryState(model, states)}
                routerUp={routerUp}
                onLoad={(name) => void changeModel("load_model", name)}
                onUnload={(name) => void changeModel("unload_model", name)}
                onEdit={setEditing}
              />
            ) : (
              <ModelRow
                key={model.path}
                model={model}
                disabled={selecting}
                onSelect={() => void select(model)}
                onDelete={() => setDeleting(model)}
              />
            ),
          )}
        </div>
      )}

      {libraryMode && editing !== null && (
        <ModelSettingsPanel
          key={editing}
          name={editing}
          onClose={() => setEditing(null)}
        />
      )}

      {message !== "" && (
        <div
          class={`model-message ${message.startsWith("✓") ? "accent" : "warning-text"}`}
          data-testid="model-message"
        >
          {message}
        </div>
      )}
      {projectors.length > 0 && (
        <div class="hint model-projectors" data-testid="model-projectors">
          {`视觉投影文件: ${projectors
            .map(
              (projector) =>
                `${projector.file}（${projector.models.length > 0 ? `配给 ${projector.models.join("、")}` : "未配对：同一文件夹里找不到名字相符的模型"}）`,
            )
            .join(" · ")}`}
        </div>
      )}
      {folders.length > 0 && (
        <div class="hint model-folders" data-testid="model-folders">
          {`模型文件夹: ${folders.join(" · ")}`}
        </div>
      )}
      <DeleteModelDialog
        model={deleting}
        onConfirm={(model) => void remove(model)}
        onCancel={() => setDeleting(null)}
      />
    </section>
  );
}

function ModelRow({
  model,
  disabled,
  onSelect,
  onDelete,
}: {
  model: ModelEntry;
  disabled: boolean;
  onSelect: () => void;
  onDelete: () => void;
}) {
  const classes = ["model-row"];
  if (model.selected) classes.push("selected");
  if (!model.usable) classes.push("unusable");
  const clickable = model.usable && !model.selected && !disabled;
  const splitNote =
    model.split_count > 1 ? ` · ${model.split_count} 个分卷` : "";
  return (
    <div
      class={classes.join(" ")}
      role="row"
      data-testid="model-row"
      data-selected={model.selected ? "true" : "false"}
      aria-selected={model.selected ? "true" : "false"}
      aria-disabled={clickable ? undefined : "true"}
      title={clickable ? "点击选择这个模型" : undefined}
      tabIndex={clickable ? 0 : -1}
      onClick={clickable ? onSelect : undefined}
      onKeyDown={(event) => {
        if (clickable && (event.key === "Enter" || event.key === " ")) {
          event.preventDefault();
          onSelect();
        }
      }}
    >
      <span class="model-name-cell" role="cell">
        <span class="model-title" data-testid="model-title">
          {model.selected && (
            <span class="model-badge" data-testid="model-selected-badge">
              ✓ 当前
            </span>
          )}
          {/* Before the name, which a narrow window cuts short. */}
          {model.usable && model.projector && (
            <span
              class="model-badge model-vision-badge"
              data-testid="model-vision-badge"
              title={`视觉投影: ${model.projector}（可以读图片）`}
            >
              视觉
            </span>
          )}
          {model.usable ? modelTitle(model) : model.file}
        </span>
        <span class="model-file mono" data-testid="model-file">
          {model.usable ? `${model.file}${splitNote}` : model.folder}
        </span>
      </span>
      {model.usable ? (
        <>
          <ModelFactCells model={model} />
        </>
      ) : (
        <span class="model-problem" role="cell" data-testid="model-problem">
          {`⚠ ${model.problem}`}
        </span>
      )}
      <span role="cell" class="model-delete-cell">
        <button
          type="button"
          class="model-delete"
          data-testid="model-delete"
          title="删除这个模型文件"
          aria-label="删除"
          onClick={(event) => {
            event.stopPropagation();
            onDelete();
          }}
          onKeyDown={(event) => event.stopPropagation()}
        >
          ✕
        </button>
      </span>
    </div>
  );
}

/** A model's state: what the events told, else what the list said. */
function libraryState(
  model: ModelEntry,
  states: ModelStates,
): ModelState | null {
  if (typeof model.served_name === "string") {
    const told = states[model.served_name];
    if (told !== undefined) return told;
  }
  return parseModelState(model);
}

function LibraryRow({
  model,
  state,
  routerUp,
  onLoad,
  onUnload,
  onEdit,
}: {
  model: ModelEntry;
  state: ModelState | null;
  routerUp: boolean;
  onLoad: (name: string) => void;
  onUnload: (name: string) => void;
  onEdit: (name: string) => void;
}) {
  const classes = ["model-row"];
  if (!model.usable) classes.push("unusable");
  const name = typeof model.served_name === "string" ? model.served_name : null;
  const splitNote =
    model.split_count > 1 ? ` · ${model.split_count} 个分卷` : "";
  const shown = state ?? { state: "unloaded" as const };
  return (
    <div
      class={classes.join(" ")}
      role="row"
      data-testid="model-row"
      data-served-name={name ?? undefined}
      data-state={name !== null ? shown.state : undefined}
    >
      <span class="model-name-cell" role="cell">
        <span class="model-title" data-testid="model-title">
          {model.usable ? modelTitle(model) : model.file}
        </span>
        {name !== null && (
          <span
            class="model-served-name mono"
            data-testid="model-served-name"
            title="请求中的 model 名称，点击复制"
            onClick={() => void copyWithFallback(name)}
          >
            {`"model": "${name}"`}
          </span>
        )}
        {name !== null && (
          <button
            type="button"
            class="model-settings-link"
            data-testid="model-settings-open"
            title="这个模型自己的上下文和 GPU 层数"
            onClick={() => onEdit(name)}
          >
            参数
          </button>
        )}
        <span class="model-file mono" data-testid="model-file">
          {model.usable ? `${model.file}${splitNote}` : model.folder}
        </span>
      </span>
      {model.usable ? (
        <>
          <ModelFactCells model={model} />
          <span role="cell" class="model-state-cell">
            <ModelStateView
              state={shown}
              contextPerSlot={
                typeof model.context_per_slot === "number"
                  ? model.context_per_slot
                  : undefined
              }
              gpuModelBytes={
                typeof model.gpu_model_bytes === "number"
                  ? model.gpu_model_bytes
                  : undefined
              }
              canChange={routerUp && name !== null}
              onLoad={() => name !== null && onLoad(name)}
              onUnload={() => name !== null && onUnload(name)}
            />
          </span>
        </>
      ) : (
        <span class="model-problem" role="cell" data-testid="model-problem">
          {`⚠ ${model.problem}`}
        </span>
      )}
    </div>
  );
}

function ModelStateView({
  state,
  contextPerSlot,
  gpuModelBytes,
  canChange,
  onLoad,
  onUnload,
}: {
  state: ModelState;
  contextPerSlot?: number;
  gpuModelBytes?: number;
  canChange: boolean;
  onLoad: () => void;
  onUnload: () => void;
}) {
  const running = state.state === "loading" || state.state === "loaded";
  return (
    <span class="model-state" data-testid="model-state">
      <span class="model-state-line">
        <span
          class={`model-state-badge state-${state.state}`}
          data-testid="model-state-label"
          title={state.reason}
        >
          {STATE_LABELS[state.state]}
          {state.state === "loading" && state.progress !== undefined
            ? ` ${progressText(state.progress)}`
            : ""}
        </span>
        {canChange &&
          (running ? (
            <button
              type="button"
              class="btn btn-outline btn-tiny"
              data-testid="model-unload"
              onClick={onUnload}
            >
              卸载
            </button>
          ) : (
            <button
              type="button"
              class="btn btn-outline btn-tiny"
              data-testid="model-load"
              onClick={onLoad}
            >
              加载
            </button>
          ))}
      </span>
      {state.state === "loading" && (
        <span
          class={`model-progress${state.progress === undefined ? " waiting" : ""}`}
          data-testid="model-progress"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={
            state.progress === undefined
              ? undefined
              : Math.round(state.progress * 100)
          }
        >
          <span
            class="model-progress-fill"
            style={{ width: `${Math.round((state.progress ?? 0) * 100)}%` }}
          />
        </span>
      )}
      {state.state === "loaded" && contextPerSlot !== undefined && (
        <span
          class="model-state-choice muted"
          data-testid="model-context-per-slot"
        >
          {`每槽上下文 ${contextPerSlot}`}
          {gpuModelBytes !== undefined &&
            (gpuModelBytes > 0
              ? ` · GPU ${formatBytes(gpuModelBytes)}`
              : " · CPU")}
        </span>
      )}
      {state.state === "failed" && state.reason !== undefined && (
        <span
          class="model-state-reason"
          data-testid="model-state-reason"
          title={state.reason}
        >
          {state.reason}
        </span>
      )}
    </span>
  );
}

/** A usable model's facts from its header, one cell each. */
function ModelFactCells({ model }: { model: ModelEntry }) {
  const facts: Array<[string, string]> = [
    ["model-architecture", model.architecture],
    ["model-parameters", formatParameters(model)],
    ["model-quantization", model.quantization || "—"],
    ["model-size", formatBytes(model.file_size)],
    ["model-context", formatContext(model.context_length)],
  ];
  return (
    <>
      {facts.map(([testId, text]) => (
        <span
          key={testId}
          role="cell"
          class="model-fact"
          data-testid={testId}
          title={text}
        >
          {text}
        </span>
      ))}
    </>
  );
}
