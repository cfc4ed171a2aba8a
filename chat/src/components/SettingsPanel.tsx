import { useEffect, useState } from "preact/hooks";
import type { ServerInfo } from "../discovery";
import { DEFAULT_SETTINGS, type ChatSettings } from "../storage";

interface SettingsPanelProps {
  settings: ChatSettings;
  server: ServerInfo | null | undefined;
  onChange: (settings: ChatSettings) => void;
  onClose: () => void;
}

type NumberKey = "temperature" | "topP" | "repeatPenalty" | "maxTokens";

interface NumberField {
  key: NumberKey;
  label: string;
  min: number;
  max: number;
  step: number;
  zelvoro: (server: ServerInfo) => number;
}

const NUMBER_FIELDS: NumberField[] = [
  {
    key: "temperature",
    label: "Temperature",
    min: 0,
    max: 2,
    step: 0.05,
    zelvoro: (s) => s.temperature,
  },
  {
    key: "topP",
    label: "Top P",
    min: 0,
    max: 1,
    step: 0.05,
    zelvoro: (s) => s.topP,
  },
  {
    key: "repeatPenalty",
    label: "Repeat Penalty",
    min: 0,
    max: 2,
    step: 0.05,
    zelvoro: (s) => s.repeatPenalty,
  },
];

/** A field's text as a setting: empty follows Zelvoro; anything unreadable changes nothing. */
function parseField(text: string, field: { min: number; max: number }) {
  if (text.trim() === "") return null;
  const value = Number(text);
  if (!Number.isFinite(value) || value < field.min || value > field.max) {
    return undefined;
  }
  return value;
}

export function SettingsPanel({
  settings,
  server,
  onChange,
  onClose,
}: SettingsPanelProps) {
  // The number fields keep what is typed (a half-typed "0." included); a reset starts them anew.
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  const set = (
    key: NumberKey,
    text: string,
    bounds: { min: number; max: number },
  ) => {
    const value = parseField(text, bounds);
    if (value !== undefined) onChange({ ...settings, [key]: value });
  };
  return (
    <>
      <div class="panel-backdrop" onClick={onClose} aria-hidden />
      <section
        class="settings-panel"
        data-testid="settings-panel"
        aria-label="对话设置"
      >
        <div class="panel-head">
          <span>对话设置</span>
          <button class="icon-button" aria-label="关闭" onClick={onClose}>
            ✕
          </button>
        </div>
        <div class="panel-body" key={generation}>
          <label class="field-label" for="system-prompt">
            系统提示词
          </label>
          <textarea
            id="system-prompt"
            class="field system-prompt"
            data-testid="system-prompt"
            rows={5}
            placeholder="例如：你是一个乐于助人的助手。"
            value={settings.systemPrompt}
            onInput={(e) =>
              onChange({ ...settings, systemPrompt: e.currentTarget.value })
            }
          />
          <div class="hint">每次提问时作为第一条消息发送给模型。</div>

          <div class="field-grid">
            {NUMBER_FIELDS.map((field) => (
              <div class="field-group" key={field.key}>
                <label class="field-label" for={`field-${field.key}`}>
                  {field.label}
                </label>
                <input
                  id={`field-${field.key}`}
                  data-testid={`field-${field.key}`}
                  class="field"
                  type="number"
                  min={field.min}
                  max={field.max}
                  step={field.step}
                  placeholder={server ? String(field.zelvoro(server)) : ""}
                  defaultValue={String(settings[field.key] ?? "")}
                  onInput={(e) => set(field.key, e.currentTarget.value, field)}
                />
              </div>
            ))}
            <div class="field-group">
              <label class="field-label" for="field-maxTokens">
                Max Tokens
              </label>
              <input
                id="field-maxTokens"
                data-testid="field-maxTokens"
                class="field"
                type="number"
                min={1}
                step={1}
                placeholder="不限"
                defaultValue={String(settings.maxTokens ?? "")}
                onInput={(e) =>
                  set("maxTokens", e.currentTarget.value, {
                    min: 1,
                    max: 1_000_000,
                  })
                }
              />
            </div>
          </div>
          <div class="hint">留空即使用 Zelvoro 设置中的值（灰色所示）。</div>
          <button
            class="btn btn-outline reset-settings"
            data-testid="reset-settings"
            onClick={() => {
              onChange({
                ...DEFAULT_SETTINGS,
                systemPrompt: settings.systemPrompt,
              });
              setGeneration((n) => n + 1);
            }}
          >
            恢复 Zelvoro 设置
          </button>
        </div>
      </section>
    </>
  );
}
