/** The small mark beside an address whose API asks for a key. */
export function ApiLock({ testId }: { testId: string }) {
  return (
    <span class="api-lock" data-testid={testId} title="需要 API Key">
      🔒
    </span>
  );
}
