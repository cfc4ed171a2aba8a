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
import { invoke } from "../native";
import "../models.css";

export interface ModelLibraryProps {
  status: string;
  /** A model was chosen with a click and is now the configured one. */
  onSelected?: (model: ModelEntry) => void;
}

const COLUMNS = ["模型", "架构", "参数", "量化", "大小", "上下文"];

/**
 * The models in the model folders, read from their headers. Listed when the
 * dashboard is shown, again whenever the window gets the focus back (a model
 * may have been copied in meanwhile) and on "刷新"; a click on a usable model
 * makes it the configured one.
 */
export function ModelLibrary({ status, onSelected }: ModelLibraryProps) {
  const [models, setModels] = useState<ModelEntry[] | null>(null);
  const [folders, setFolders] = useState<string[]>([]);
  const [projectors, setProjectors] = useState<ProjectorEntry[]>([]);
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
      setModels(answer.models.filter(isModelEntry));
      setFolders(answer.folders);
      setProjectors((answer.projectors ?? []).filter(isProjectorEntry));
    } catch (error) {
      if (!mounted.current || request !== latest.current) return;
      setMessage(`✗ 读取模型列表失败: ${String(error)}`);
    }
  }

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

  const usableCount = models?.filter((model) => model.usable).length ?? 0;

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
        <button
          type="button"
          class="btn btn-outline btn-small"
          data-testid="model-refresh"
          onClick={() => void refresh()}
        >
          刷新
        </button>
      </div>

      {models !== null && models.length === 0 && (
        <div class="model-empty muted" data-testid="model-empty">
          {`没有找到 .gguf 模型文件。把模型放进 ${folders[0] ?? "models"} 文件夹后点“刷新”。`}
        </div>
      )}

      {models !== null && models.length > 0 && (
        <div class="model-table" role="table" data-testid="model-table">
          <div class="model-row model-header" role="row">
            {COLUMNS.map((column) => (
              <span role="columnheader" key={column}>
                {column}
              </span>
            ))}
          </div>
          {models.map((model) => (
            <ModelRow
              key={model.path}
              model={model}
              disabled={selecting}
              onSelect={() => void select(model)}
            />
          ))}
        </div>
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
    </section>
  );
}

function ModelRow({
  model,
  disabled,
  onSelect,
}: {
  model: ModelEntry;
  disabled: boolean;
  onSelect: () => void;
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
          <span role="cell" data-testid="model-architecture">
            {model.architecture}
          </span>
          <span role="cell" data-testid="model-parameters">
            {formatParameters(model)}
          </span>
          <span role="cell" data-testid="model-quantization">
            {model.quantization || "—"}
          </span>
          <span role="cell" data-testid="model-size">
            {formatBytes(model.file_size)}
          </span>
          <span role="cell" data-testid="model-context">
            {formatContext(model.context_length)}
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
