import { statusText } from "../status";

export function StatusIndicator({
  status,
  prefix = "",
  testId,
}: {
  status: string;
  prefix?: string;
  testId: string;
}) {
  return (
    <span class="status-indicator">
      <span class="status-dot" data-status={status} />
      <span data-testid={testId}>{prefix + statusText(status)}</span>
    </span>
  );
}
