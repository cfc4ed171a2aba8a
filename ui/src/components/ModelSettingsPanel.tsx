import { useEffect, useState } from "preact/hooks";
import {
  AUTOMATIC_CONTEXT,
  AUTOMATIC_GPU_LAYERS,
  readNumberInput,
} from "../config";
import { invoke } from "../native";

/** How one of a model's own settings is set: the general one, "自动", or a number. */
type Choice = "general" | "auto" | "number";

interface OwnSetting {
  choice: Choice;
  number: string;
}

const FIELDS = [
  {
    key: "context_size",
    label: "上下文",
    automatic: AUTOMATIC_CONTEXT,
    fallback: "4096",
  },
  {
    key: "gpu_layers",
    label: "GPU 层数",
    automatic: AUTOMATIC_GPU_LAYERS,
    fallback: "99",
  },
] as const;

type Key = (typeof FIELDS)[number]["key"];

function ownSetting(value: unknown, automatic: number): OwnSetting {
  if (typeof value !== "number") return { choice: "general", number: "" };
  if (value === automatic) return { choice: "auto", number: "" };
  return { choice: "number", number: String(value) };
}

export const MODEL_SETTINGS_SAVED = "✓ 已保存，下次启动服务器时生效";

/**
 * A model's own context and GPU layers in library mode (config.json's
 * model_settings, by the name it is served under), in place of the general
 * settings. The router is given them at its next start.
 */
export function ModelSettingsPanel({
  name,
  onClose,
}: {
  name: string;
  onClose: () => void;
}) {
  const [config, setConfig] = useState<Record<string, unknown> | null>(null);
  const [own, setOwn] = useState<Record<Key, OwnSetting>>({
    context_size: { choice: "general", number: "" },
    gpu_layers: { choice: "general", number: "" },
  });
  const [message, setMessage] = useState("");

  useEffect(() => {
    let current = true;
    invoke("get_config").then(
      (answer) => {
        if (!current || answer === null || typeof answer !== "object") return;
        const record = answer as Record<string, unknown>;
        setConfig(record);
        const all = record["model_settings"];
        const mine =
          all !== null && typeof all === "object"
            ? ((all as Record<string, unknown>)[name] as
                Record<string, unknown> | undefined)
            : undefined;
        setOwn({
          context_size: ownSetting(mine?.["context_size"], AUTOMATIC_CONTEXT),
          gpu_layers: ownSetting(mine?.["gpu_layers"], AUTOMATIC_GPU_LAYERS),
        });
      },
      (error: unknown) => setMessage(`✗ 读取配置失败: ${String(error)}`),
    );
    return () => {
      current = false;
    };
  }, [name]);

  async function save() {
    if (config === null) return;
    const entry: Record<string, unknown> = {};
    for (const { key, automatic } of FIELDS) {
      const setting = own[key];
      if (setting.choice === "auto") entry[key] = automatic;
      if (setting.choice === "number")
        entry[key] = readNumberInput(setting.number);
    }
    const all = {
      ...((config["model_settings"] as Record<string, unknown> | undefined) ??
        {}),
    };
    if (Object.keys(entry).length === 0) delete all[name];
    else all[name] = entry;
    const next = { ...config, model_settings: all };
    try {
      await invoke("save_config", { configJson: next });
      setConfig(next);
      setMessage(MODEL_SETTINGS_SAVED);
    } catch (error) {
      setMessage(`✗ 保存失败: ${String(error)}`);
    }
  }

  return (
    <div class="model-settings-panel" data-testid="model-settings-panel">
      <div class="model-settings-title">
        <span class="mono">{name}</span> 的参数
        <span class="muted">（留作“跟随设置”时使用“设置”中的值）</span>
      </div>
      <div class="model-settings-fields">
        {FIELDS.map(({ key, label, fallback }) => (
          <label class="model-settings-field" key={key}>
            <span class="field-label">{label}</span>
            <select
              class="field"
              data-testid={`model-setting-${key}`}
              value={own[key].choice}
              onChange={(event) => {
                const choice = event.currentTarget.value as Choice;
                setOwn((current) => ({
                  ...current,
                  [key]: {
                    choice,
                    number:
                      choice === "number" && current[key].number === ""
                        ? fallback
                        : current[key].number,
                  },
                }));
              }}
            >
              <option value="general">跟随设置</option>
              <option value="auto">自动</option>
              <option value="number">指定</option>
            </select>
            {own[key].choice === "number" && (
              <input
                class="field"
                type="number"
                data-testid={`model-setting-${key}-number`}
                value={own[key].number}
                onInput={(event) => {
                  const number = event.currentTarget.value;
                  setOwn((current) => ({
                    ...current,
                    [key]: { choice: "number", number },
                  }));
                }}
              />
            )}
          </label>
        ))}
      </div>
      <div class="model-settings-buttons">
        <button
          type="button"
          class="btn btn-primary btn-small"
          data-testid="model-settings-save"
          disabled={config === null}
          onClick={() => void save()}
        >
          保存
        </button>
        <button
          type="button"
          class="btn btn-outline btn-small"
          data-testid="model-settings-close"
          onClick={onClose}
        >
          关闭
        </button>
        {message !== "" && (
          <span
            class={message.startsWith("✓") ? "accent" : "warning-text"}
            data-testid="model-settings-message"
          >
            {message}
          </span>
        )}
      </div>
    </div>
  );
}
