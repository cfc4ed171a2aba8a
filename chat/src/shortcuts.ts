import type { TextKey } from "./i18n";

export type ShortcutAction =
  "newChat" | "search" | "stop" | "focus" | "settings" | "shortcuts";

/** The page's keys, as the list in the page shows them (⌘ stands for Ctrl on a Mac). */
export const SHORTCUTS: {
  action: ShortcutAction | null;
  keys: string;
  label: TextKey;
}[] = [
  { action: "newChat", keys: "Ctrl+Shift+O", label: "keyNewChat" },
  { action: "search", keys: "Ctrl+K", label: "keySearch" },
  { action: "stop", keys: "Esc", label: "keyStop" },
  { action: "focus", keys: "Shift+Esc", label: "keyFocus" },
  { action: "settings", keys: "Ctrl+,", label: "keySettings" },
  { action: "shortcuts", keys: "Ctrl+/", label: "keyShortcuts" },
  { action: null, keys: "Enter", label: "keySend" },
  { action: null, keys: "Shift+Enter", label: "keyNewLine" },
];

/** The page's action for a key press, or null. Keys are read by their code where layouts differ. */
export function shortcutOf(event: KeyboardEvent): ShortcutAction | null {
  const mod = event.ctrlKey || event.metaKey;
  if (event.isComposing) return null;
  if (event.key === "Escape") {
    if (mod || event.altKey) return null;
    return event.shiftKey ? "focus" : "stop";
  }
  if (!mod || event.altKey) return null;
  if (event.shiftKey && event.code === "KeyO") return "newChat";
  if (event.shiftKey) return null;
  if (event.code === "KeyK") return "search";
  if (event.code === "Comma") return "settings";
  if (event.code === "Slash") return "shortcuts";
  return null;
}
