import { useRef } from "preact/hooks";
import { usePresence } from "../hooks";
import { DIALOG_LEAVE_MS } from "./CrashDialog";

/** A llama-server that an earlier Zelvoro left running, as the core names it. */
export interface LeftoverServer {
  pid: number;
  port: number;
}

export function isLeftoverServer(value: unknown): value is LeftoverServer {
  if (value === null || typeof value !== "object") return false;
  const { pid, port } = value as Record<string, unknown>;
  return Number.isInteger(pid) && Number.isInteger(port);
}

export function LeftoverServerDialog({
  server,
  onStop,
  onKeep,
}: {
  server: LeftoverServer | null;
  onStop: () => void;
  onKeep: () => void;
}) {
  const visible = server !== null;
  const { mounted, leaving } = usePresence(visible, DIALOG_LEAVE_MS);
  // Closing empties the server at once; keep showing it while fading out.
  const shown = useRef(server);
  if (server) shown.current = server;
  if (!mounted || !shown.current) return null;
  const { pid, port } = shown.current;

  return (
    <div
      class={`crash-backdrop${leaving ? " crash-leaving" : ""}`}
      data-testid="leftover-backdrop"
      data-state={leaving ? "closing" : "open"}
    >
      <div
        class="crash-dialog leftover-dialog"
        data-testid="leftover-dialog"
        role="alertdialog"
      >
        <header class="crash-header">
          <span class="crash-icon">⚠</span>
          <span class="crash-title">发现遗留的 llama-server</span>
        </header>
        <div class="crash-body">
          <p class="leftover-text" data-testid="leftover-text">
            {`上次运行的 Zelvoro 未正常退出，它启动的 llama-server (PID: ${pid}，端口 ${port}) 仍在运行，占用着端口和内存。`}
            <br />
            {"是否停止该进程？"}
          </p>
        </div>
        <footer class="crash-footer">
          <button
            type="button"
            class="btn btn-outline"
            data-testid="leftover-keep"
            disabled={leaving}
            onClick={onKeep}
          >
            暂不处理
          </button>
          <button
            type="button"
            class="btn btn-danger"
            data-testid="leftover-stop"
            disabled={leaving}
            onClick={onStop}
          >
            停止该进程
          </button>
        </footer>
      </div>
    </div>
  );
}
