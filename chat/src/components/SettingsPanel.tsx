import { useState } from "preact/hooks";
import type { ServerInfo } from "../discovery";
import { useT, type TextKey } from "../i18n";
import type { Preset, PresetBook } from "../presets";
import {
  DEFAULT_SETTINGS,
  type ChatSettings,
  type Effort,
  type Language,
  type Preferences,
  type ThemeChoice,
  type Thinking,
} from "../storage";
import { Dialog } from "./Dialog";

interface SettingsPanelProps {
  settings: ChatSettings;
  server: ServerInfo | null | undefined;
  presets: PresetBook;
  presetId: string | null;
  model: string | null;
  preferences: Preferences;
  onChange: (settings: ChatSettings) => void;
  onChoosePreset: (preset: Preset | null) => void;
  onSavePreset: (name: string, id?: string) => void;
  onDeletePreset: (id: string) => void;
  onDefaultPreset: (model: string, id: string | null) => void;
  onPreferences: (preferences: Preferences) => void;
  onClose: () => void;
}

type NumberKey =
  "temperature" | "topP" | "repeatPenalty" | "maxTokens" | "thinkingBudget";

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

const sameSettings = (a: ChatSettings, b: ChatSettings) =>
  JSON.stringify(a) === JSON.stringify(b);

function Choice<T extends string>({
  name,
  label,
  value,
  options,
  onChange,
}: {
  name: string;
  label: string;
  value: T;
  options: { value: T; text: TextKey }[];
  onChange: (value: T) => void;
}) {
  const t = useT();
  return (
    <fieldset class="choice" data-testid={`choice-${name}`}>
      <legend class="field-label">{label}</legend>
      {options.map((option) => (
        <label class="choice-option" key={option.value}>
          <input
            type="radio"
            name={name}
            value={option.value}
            checked={value === option.value}
            onChange={() => onChange(option.value)}
          />
          {t(option.text)}
        </label>
      ))}
    </fieldset>
  );
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { settings, server, presets, presetId, model, onChange } = props;
  const t = useT();
  // The number fields keep what is typed (a half-typed "0." included); a reset starts them anew.
  const [generation, setGeneration] = useState(0);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const preset = presets.presets.find((p) => p.id === presetId) ?? null;
  const changed = preset !== null && !sameSettings(preset.settings, settings);
  const set = (
    key: NumberKey,
    text: string,
    bounds: { min: number; max: number },
  ) => {
    const value = parseField(text, bounds);
    if (value !== undefined) onChange({ ...settings, [key]: value });
  };

  return (
    <Dialog
      label={t("chatSettings")}
      onClose={props.onClose}
      className="settings-panel"
      testId="settings-panel"
    >
      <div class="panel-body" key={generation}>
        <section class="settings-section">
          <label class="field-label" for="preset-select">
            {t("presets")} {changed && t("modified")}
          </label>
          <div class="preset-row">
            <select
              id="preset-select"
              class="field"
              data-testid="preset-select"
              value={presetId ?? ""}
              onChange={(e) => {
                const id = e.currentTarget.value;
                props.onChoosePreset(
                  presets.presets.find((p) => p.id === id) ?? null,
                );
                setGeneration((n) => n + 1);
              }}
            >
              <option value="">{t("noPreset")}</option>
              {presets.presets.map((p) => (
                <option value={p.id} key={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          </div>
          <div class="preset-actions">
            {preset && changed && (
              <button
                type="button"
                class="btn btn-outline btn-small"
                data-testid="update-preset"
                onClick={() => props.onSavePreset(preset.name, preset.id)}
              >
                {t("updatePreset")}
              </button>
            )}
            {preset && (
              <button
                type="button"
                class="btn btn-outline btn-small"
                data-testid="delete-preset"
                onClick={() => props.onDeletePreset(preset.id)}
              >
                {t("deletePreset")}
              </button>
            )}
            {!naming && (
              <button
                type="button"
                class="btn btn-outline btn-small"
                data-testid="new-preset"
                onClick={() => {
                  setName("");
                  setNaming(true);
                }}
              >
                {t("saveAsPreset")}
              </button>
            )}
          </div>
          {naming && (
            <form
              class="preset-name-row"
              onSubmit={(e) => {
                e.preventDefault();
                if (!name.trim()) return;
                props.onSavePreset(name.trim());
                setNaming(false);
              }}
            >
              <input
                class="field"
                data-testid="preset-name"
                aria-label={t("presetName")}
                placeholder={t("presetName")}
                value={name}
                maxLength={100}
                ref={(element) => element?.focus()}
                onInput={(e) => setName(e.currentTarget.value)}
              />
              <button
                type="submit"
                class="btn btn-primary btn-small"
                data-testid="preset-save"
              >
                {t("saveAsPreset")}
              </button>
            </form>
          )}
          {preset && model && (
            <label class="check-row">
              <input
                type="checkbox"
                data-testid="preset-default"
                checked={presets.defaults[model] === preset.id}
                onChange={(e) =>
                  props.onDefaultPreset(
                    model,
                    e.currentTarget.checked ? preset.id : null,
                  )
                }
              />
              {t("defaultForModel", { model })}
            </label>
          )}
        </section>

        <section class="settings-section">
          <label class="field-label" for="system-prompt">
            {t("systemPrompt")}
          </label>
          <textarea
            id="system-prompt"
            class="field system-prompt"
            data-testid="system-prompt"
            rows={5}
            placeholder={t("systemPromptPlaceholder")}
            value={settings.systemPrompt}
            onInput={(e) =>
              onChange({ ...settings, systemPrompt: e.currentTarget.value })
            }
          />
          <div class="hint">{t("systemPromptHint")}</div>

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
                placeholder={t("unlimited")}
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
          <div class="hint">{t("followZelvoro")}</div>
        </section>

        <section class="settings-section">
          <Choice<Thinking>
            name="thinking"
            label={t("thinkingMode")}
            value={settings.thinking}
            options={[
              { value: "auto", text: "auto" },
              { value: "on", text: "on" },
              { value: "off", text: "off" },
            ]}
            onChange={(thinking) => onChange({ ...settings, thinking })}
          />
          <div class="field-grid">
            <div class="field-group">
              <label class="field-label" for="field-effort">
                {t("reasoningEffort")}
              </label>
              <select
                id="field-effort"
                class="field"
                data-testid="field-effort"
                value={settings.reasoningEffort}
                onChange={(e) =>
                  onChange({
                    ...settings,
                    reasoningEffort: e.currentTarget.value as Effort,
                  })
                }
              >
                <option value="">{t("serverDefault")}</option>
                <option value="low">{t("effortLow")}</option>
                <option value="medium">{t("effortMedium")}</option>
                <option value="high">{t("effortHigh")}</option>
              </select>
            </div>
            <div class="field-group">
              <label class="field-label" for="field-thinkingBudget">
                {t("thinkingBudget")}
              </label>
              <input
                id="field-thinkingBudget"
                data-testid="field-thinkingBudget"
                class="field"
                type="number"
                min={0}
                step={1}
                placeholder={t("serverDefault")}
                defaultValue={String(settings.thinkingBudget ?? "")}
                onInput={(e) =>
                  set("thinkingBudget", e.currentTarget.value, {
                    min: 0,
                    max: 1_000_000,
                  })
                }
              />
            </div>
          </div>
          <label class="check-row">
            <input
              type="checkbox"
              data-testid="send-reasoning"
              checked={settings.sendReasoning}
              onChange={(e) =>
                onChange({
                  ...settings,
                  sendReasoning: e.currentTarget.checked,
                })
              }
            />
            {t("sendReasoning")}
          </label>
          <div class="hint">{t("thinkingHint")}</div>
        </section>

        <button
          type="button"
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
          {t("resetSettings")}
        </button>

        <section class="settings-section">
          <h3 class="section-title">{t("appearance")}</h3>
          <Choice<ThemeChoice>
            name="theme"
            label={t("theme")}
            value={props.preferences.theme}
            options={[
              { value: "system", text: "themeSystem" },
              { value: "light", text: "themeLight" },
              { value: "dark", text: "themeDark" },
            ]}
            onChange={(theme) =>
              props.onPreferences({ ...props.preferences, theme })
            }
          />
          <fieldset class="choice" data-testid="choice-language">
            <legend class="field-label">{t("language")}</legend>
            {(
              [
                ["zh", "中文"],
                ["en", "English"],
              ] as [Language, string][]
            ).map(([value, text]) => (
              <label class="choice-option" key={value} lang={value}>
                <input
                  type="radio"
                  name="language"
                  value={value}
                  checked={props.preferences.language === value}
                  onChange={() =>
                    props.onPreferences({
                      ...props.preferences,
                      language: value,
                    })
                  }
                />
                {text}
              </label>
            ))}
          </fieldset>
        </section>
      </div>
    </Dialog>
  );
}
