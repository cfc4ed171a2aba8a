import { useRef } from "preact/hooks";
import { usePresence } from "../hooks";
import { LogFileActions } from "./LogFileActions";

/** Matches the fade-out animation in the stylesheet. */
export const DIALOG_LEAVE_MS = 250;

/**
 * The native side explains a crash whose cause the server printed (a taken
 * port, a missing model, not enough memory) with its own fix in place of the
 * general advice; the CPU-mode tip would then point the wrong way.
 */
export function offersCpuTip(message: string): boolean {
  const nativeReport = /^llama-server 异常退出\n退出码: /.test(message);
  return !nativeReport || message.includes("切换到 CPU 模式");
}

export function CrashDialog({
  visible,
  message,
  onDismiss,
}: {
  visible: boolean;
  message: string;
  onDismiss: () => void;
}) {
  const { mounted, leaving } = usePresence(visible, DIALOG_LEAVE_MS);
  // Dismissal empties the message at once; keep showing it while fading out.
  const shownMessage = useRef(message);
  if (visible) shownMessage.current = message;
  if (!mounted) return null;

  return (
    <div
      class={`crash-backdrop${leaving ? " crash-leaving" : ""}`}
      data-testid="crash-backdrop"
      data-state={leaving ? "closing" : "open"}
      onClick={(event) => {
        if (!leaving && event.target === event.currentTarget) onDismiss();
      }}
    >
      <div class="crash-dialog" data-testid="crash-dialog" role="alertdialog">
        <header class="crash-header">
          <span class="crash-icon">💥</span>
          <span class="crash-title">进程异常崩溃</span>
        </header>
        <div class="crash-body">
          <pre class="crash-message" data-testid="crash-message">
            {shownMessage.current}
          </pre>
          {offersCpuTip(shownMessage.current) && (
            <p class="crash-hint" data-testid="crash-hint">
              {" 💡 建议：切换到 CPU 模式可以避免此问题。"}
              <br />
              {" 请前往 "}
              <strong>设置 → Backend</strong>
              {" 选择 CPU。 "}
            </p>
          )}
        </div>
        <footer class="crash-footer">
          <LogFileActions />
          <button
            type="button"
            class="btn btn-primary"
            data-testid="crash-dismiss"
            disabled={leaving}
            onClick={onDismiss}
          >
            我知道了
          </button>
        </footer>
      </div>
    </div>
  );
}
