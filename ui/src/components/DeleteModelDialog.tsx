import { useRef } from "preact/hooks";
import { usePresence } from "../hooks";
import { modelTitle, type ModelEntry } from "../models";
import { DIALOG_LEAVE_MS } from "./CrashDialog";

/** Asks before a model file (every part of a split model) leaves the disk. */
export function DeleteModelDialog({
  model,
  onConfirm,
  onCancel,
}: {
  model: ModelEntry | null;
  onConfirm: (model: ModelEntry) => void;
  onCancel: () => void;
}) {
  const { mounted, leaving } = usePresence(model !== null, DIALOG_LEAVE_MS);
  // Closing empties the model at once; keep showing it while fading out.
  const shown = useRef(model);
  if (model) shown.current = model;
  if (!mounted || !shown.current) return null;
  const target = shown.current;
  const name = target.usable ? modelTitle(target) : target.file;
  const parts =
    target.split_count > 1 ? `（共 ${target.split_count} 个分卷文件）` : "";

  return (
    <div
      class={`crash-backdrop${leaving ? " crash-leaving" : ""}`}
      data-testid="delete-backdrop"
    >
      <div
        class="crash-dialog leftover-dialog"
        data-testid="delete-dialog"
        role="alertdialog"
      >
        <header class="crash-header">
          <span class="crash-icon">🗑</span>
          <span class="crash-title">删除模型</span>
        </header>
        <div class="crash-body">
          <p class="leftover-text" data-testid="delete-text">
            {`确定要删除 ${name} 吗？`}
            <br />
            <span class="mono">{`${target.file}${parts}`}</span>
            <br />
            {"文件将从磁盘上删除，无法恢复。"}
          </p>
        </div>
        <footer class="crash-footer">
          <button
            type="button"
            class="btn btn-outline"
            data-testid="delete-cancel"
            disabled={leaving}
            onClick={onCancel}
          >
            取消
          </button>
          <button
            type="button"
            class="btn btn-danger"
            data-testid="delete-confirm"
            disabled={leaving}
            onClick={() => onConfirm(target)}
          >
            删除
          </button>
        </footer>
      </div>
    </div>
  );
}
