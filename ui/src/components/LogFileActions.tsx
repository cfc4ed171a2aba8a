import { useState } from "preact/hooks";
import { invoke } from "../native";

/**
 * "打开日志文件" and "导出日志": the kept log of the newest server session,
 * opened with the desktop's program for text files or saved where the user
 * chooses. The outcome shows beside the buttons.
 */
export function LogFileActions({ compact = false }: { compact?: boolean }) {
  const [message, setMessage] = useState("");
  const size = compact ? " btn-small" : "";

  async function openLogFile() {
    setMessage("");
    try {
      await invoke("open_log_file");
    } catch (error) {
      setMessage(`✗ ${String(error)}`);
    }
  }

  async function exportLog() {
    setMessage("");
    try {
      const saved = await invoke("export_log");
      if (typeof saved === "string") setMessage(`✓ 日志已导出到 ${saved}`);
    } catch (error) {
      setMessage(`✗ ${String(error)}`);
    }
  }

  return (
    <span class="log-file-actions" data-testid="log-file-actions">
      <button
        type="button"
        class={`btn btn-outline${size}`}
        data-testid="open-log-file"
        onClick={() => void openLogFile()}
      >
        打开日志文件
      </button>
      <button
        type="button"
        class={`btn btn-outline${size}`}
        data-testid="export-log"
        onClick={() => void exportLog()}
      >
        导出日志
      </button>
      {message !== "" && (
        <span
          class={`log-file-message ${message.startsWith("✓") ? "accent" : "muted"}`}
          data-testid="log-file-message"
          title={message}
        >
          {message}
        </span>
      )}
    </span>
  );
}
