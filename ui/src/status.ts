const STATUS_LABELS: Record<string, string> = {
  running: "运行中",
  stopped: "已停止",
  starting: "启动中",
  stopping: "正在停止...",
  error: "异常",
};

/** The label of a server status; an unknown status is shown as it is. */
export function statusText(status: string): string {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status]! : status;
}
