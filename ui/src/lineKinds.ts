export type LineKind = "error" | "warn" | "info" | "server" | "plain";

type Rules = ReadonlyArray<readonly [LineKind, readonly string[]]>;

// Case-sensitive substring tests; the first matching rule wins.
const PANEL_RULES: Rules = [
  ["error", ["error", "Error", "ERR", "崩溃", "异常"]],
  ["warn", ["warn", "Warn", "WARN", "Vulkan"]],
  ["info", ["INFO", "info", "启动"]],
  ["server", ["llama", "server", "stderr"]],
];

// The dashboard's viewer knows fewer words, so one line can differ in kind
// between the two lists.
const VIEWER_RULES: Rules = [
  ["error", ["error", "Error", "ERR"]],
  ["warn", ["warn", "Warn", "WARN"]],
  ["info", ["INFO", "info"]],
  ["server", ["llama", "server"]],
];

function classify(rules: Rules, line: string): LineKind {
  for (const [kind, words] of rules) {
    if (words.some((word) => line.includes(word))) return kind;
  }
  return "plain";
}

/** Kind of a line in the floating global log panel. */
export function panelLineKind(line: string): LineKind {
  return classify(PANEL_RULES, line);
}

/** Kind of a line in the dashboard's log viewer. */
export function viewerLineKind(line: string): LineKind {
  return classify(VIEWER_RULES, line);
}
