import { ID_PATTERN, newId } from "./conversation";
import { isObject } from "./documents";
import { readSettings, type ChatSettings } from "./storage";

/** A named set of a system prompt, sampling and thinking settings. */
export interface Preset {
  id: string;
  name: string;
  settings: ChatSettings;
}

/** The presets, and which one a new conversation with a model starts with. */
export interface PresetBook {
  presets: Preset[];
  defaults: Record<string, string>;
}

export const EMPTY_BOOK: PresetBook = { presets: [], defaults: {} };

export function readPresetBook(value: unknown): PresetBook {
  if (!isObject(value)) return { presets: [], defaults: {} };
  const presets: Preset[] = [];
  const ids = new Set<string>();
  for (const raw of Array.isArray(value.presets) ? value.presets : []) {
    if (!isObject(raw) || typeof raw.name !== "string") continue;
    const id =
      typeof raw.id === "string" && ID_PATTERN.test(raw.id) ? raw.id : newId();
    if (ids.has(id)) continue;
    ids.add(id);
    presets.push({
      id,
      name: raw.name.slice(0, 100),
      settings: readSettings(raw.settings),
    });
  }
  const defaults: Record<string, string> = {};
  if (isObject(value.defaults)) {
    for (const [model, id] of Object.entries(value.defaults)) {
      if (typeof id === "string" && ids.has(id)) defaults[model] = id;
    }
  }
  return { presets, defaults };
}

export function savePreset(
  book: PresetBook,
  name: string,
  settings: ChatSettings,
  id: string = newId(),
): PresetBook {
  const preset = { id, name, settings };
  const exists = book.presets.some((p) => p.id === id);
  return {
    ...book,
    presets: exists
      ? book.presets.map((p) => (p.id === id ? preset : p))
      : [...book.presets, preset],
  };
}

export function removePreset(book: PresetBook, id: string): PresetBook {
  const defaults = Object.fromEntries(
    Object.entries(book.defaults).filter(([, preset]) => preset !== id),
  );
  return { presets: book.presets.filter((p) => p.id !== id), defaults };
}

/** Makes a preset the default for a model, or (null) leaves the model without one. */
export function setDefaultPreset(
  book: PresetBook,
  model: string,
  id: string | null,
): PresetBook {
  const defaults = { ...book.defaults };
  if (id === null) delete defaults[model];
  else defaults[model] = id;
  return { ...book, defaults };
}

export function defaultPresetFor(
  book: PresetBook,
  model: string | null | undefined,
): Preset | null {
  if (!model) return null;
  const id = book.defaults[model];
  return book.presets.find((p) => p.id === id) ?? null;
}
