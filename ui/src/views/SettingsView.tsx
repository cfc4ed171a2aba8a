import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import {
  AUTOMATIC_CONTEXT,
  AUTOMATIC_GPU_LAYERS,
  AUTOMATIC_MODELS_MAX,
  PAGE_DEFAULTS,
  readNumberInput,
  type NumberOrText,
  type ServerConfig,
} from "../config";
import { apiKeyProblem } from "../apiKey";
import { ApiKeyField } from "../components/ApiKeyField";
import {
  ContextHint,
  GpuLayersHint,
  MemoryEstimateLine,
  ModelSummary,
  useModelFacts,
} from "../components/ModelHints";
import { FileLocations, useAppPaths } from "../components/FileLocations";
import { LaunchSettings } from "../components/LaunchSettings";
import { invoke } from "../native";

export const SAVE_MESSAGE_MS = 3000;
const SAVED_TEXT = "✓ 配置已保存";

type NumberKey =
  | "context_size"
  | "batch_size"
  | "gpu_layers"
  | "temperature"
  | "top_p"
  | "repeat_penalty"
  | "api_port"
  | "cpu_threads";

interface NumberFieldInfo {
  key: NumberKey;
  label: string;
  min: number;
  max: number;
  step: number;
}

const INFERENCE_ROWS: ReadonlyArray<
  readonly [NumberFieldInfo, NumberFieldInfo | null]
> = [
  [
    {
      key: "context_size",
      label: "Context Size",
      min: 256,
      max: 32768,
      step: 1,
    },
    { key: "batch_size", label: "Batch Size", min: 1, max: 4096, step: 1 },
  ],
  [
    {
      key: "gpu_layers",
      label: "GPU Layers (ngl)",
      min: 0,
      max: 999,
      step: 1,
    },
    { key: "cpu_threads", label: "CPU 线程数", min: 1, max: 64, step: 1 },
  ],
  [
    { key: "temperature", label: "Temperature", min: 0, max: 2, step: 0.05 },
    { key: "top_p", label: "Top P", min: 0, max: 1, step: 0.05 },
  ],
  [
    {
      key: "repeat_penalty",
      label: "Repeat Penalty",
      min: 1,
      max: 2,
      step: 0.05,
    },
    null,
  ],
];

// The numbers the server can choose itself: what "自动" stores, and the number
// the field offers when "自动" is switched off.
const AUTOMATIC: Partial<
  Record<NumberKey, { value: number; manual: number; title: string }>
> = {
  context_size: {
    value: AUTOMATIC_CONTEXT,
    manual: 4096,
    title: "由服务器决定：模型训练长度，内存不足时自动缩小",
  },
  gpu_layers: {
    value: AUTOMATIC_GPU_LAYERS,
    manual: 99,
    title: "由服务器按显存决定放到 GPU 的层数",
  },
};

export const SERVE_MODE_HINTS: Readonly<Record<string, string>> = {
  single:
    "启动时加载一个模型（模型路径中的模型，或模型文件夹中的第一个）。换模型需要重新启动。",
  library:
    '启动时提供模型库中的所有模型，按请求中的 "model" 加载，无需重新启动；超出同时加载上限时卸载最久未用的模型。',
};

const MODEL_FILTERS = [{ name: "GGUF Model", extensions: ["gguf"] }];
const EXECUTABLE_FILTERS = [{ name: "Executable", extensions: ["exe"] }];

/**
 * A number input that leaves the user's text alone while it already reads as
 * the bound value, so typing "1.0" on the way to "1.05" is not rewritten to "1".
 */
function NumberInput({
  id,
  value,
  min,
  max,
  step,
  disabled = false,
  onValue,
}: {
  id: string;
  value: NumberOrText;
  min: number;
  max: number;
  step: number;
  disabled?: boolean;
  onValue: (value: NumberOrText) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const element = input.current;
    if (element && !Object.is(readNumberInput(element.value), value)) {
      element.value = String(value);
    }
  }, [value]);
  return (
    <input
      ref={input}
      id={id}
      data-testid={`field-${id}`}
      class="field"
      type="number"
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      onInput={(event) => onValue(readNumberInput(event.currentTarget.value))}
    />
  );
}

// The "自动" switch beside a number the server can choose itself.
function AutoSwitch({
  id,
  on,
  title,
  onChange,
}: {
  id: string;
  on: boolean;
  title: string;
  onChange: (on: boolean) => void;
}) {
  return (
    <label class="auto-switch" title={title}>
      <input
        type="checkbox"
        data-testid={`auto-${id}`}
        checked={on}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      自动
    </label>
  );
}

// A path typed in, or picked with the file dialog behind "浏览".
function PathField({
  id,
  label,
  placeholder,
  value,
  browseTestId,
  onInput,
  onBrowse,
}: {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  browseTestId: string;
  onInput: (value: string) => void;
  onBrowse: () => void;
}) {
  return (
    <FieldGroup id={id} label={label}>
      <div class="path-row">
        <input
          id={id}
          data-testid={`field-${id}`}
          class="field"
          type="text"
          placeholder={placeholder}
          value={value}
          onInput={(event) => onInput(event.currentTarget.value)}
        />
        <button
          type="button"
          class="btn btn-outline btn-small"
          data-testid={browseTestId}
          onClick={onBrowse}
        >
          浏览
        </button>
      </div>
    </FieldGroup>
  );
}

function FieldGroup({
  id,
  label,
  children,
}: {
  id: string;
  label: string;
  children: ComponentChildren;
}) {
  return (
    <div class="field-group">
      <label class="field-label" for={id}>
        {label}
      </label>
      {children}
    </div>
  );
}

function Section({
  title,
  children,
}: {
  title: string;
  children: ComponentChildren;
}) {
  return (
    <section class="settings-section">
      <h2 class="section-title">{title}</h2>
      <div class="card">{children}</div>
    </section>
  );
}

export function SettingsView({ apiPort }: { apiPort: number }) {
  const [form, setForm] = useState<ServerConfig>({ ...PAGE_DEFAULTS });
  const [saving, setSaving] = useState(false);
  const [saveMessage, setSaveMessage] = useState("");
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { model, memory } = useModelFacts(form.model_path);
  const appPaths = useAppPaths();

  function setField<K extends keyof ServerConfig>(
    key: K,
    value: ServerConfig[K],
  ) {
    setForm((current) => ({ ...current, [key]: value }));
  }

  useEffect(() => {
    invoke("get_config").then(
      (answer) => {
        if (answer !== null && typeof answer === "object") {
          setForm(answer as ServerConfig);
        }
      },
      (error: unknown) => console.error("Failed to load config:", error),
    );
    return () => {
      if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    };
  }, []);

  // A port the server announces wins over the form, also over an unsaved
  // edit; the value at the time the view opens is not copied.
  const shownPort = useRef(apiPort);
  useEffect(() => {
    if (shownPort.current === apiPort) return;
    shownPort.current = apiPort;
    setField("api_port", apiPort);
  }, [apiPort]);

  async function save() {
    if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    clearTimer.current = null;
    const keyProblem = apiKeyProblem(form.api_key ?? "");
    if (keyProblem !== "") {
      setSaveMessage(`✗ 保存失败: ${keyProblem}`);
      return;
    }
    setSaving(true);
    setSaveMessage("");
    try {
      await invoke("save_config", { configJson: form });
      setSaveMessage(SAVED_TEXT);
      clearTimer.current = setTimeout(() => {
        clearTimer.current = null;
        setSaveMessage("");
      }, SAVE_MESSAGE_MS);
    } catch (error) {
      // The native side's refusals say that the save failed themselves.
      const reason = String(error);
      setSaveMessage(
        reason.startsWith("保存配置失败")
          ? `✗ ${reason}`
          : `✗ 保存失败: ${reason}`,
      );
    } finally {
      setSaving(false);
    }
  }

  // The key stays with the paths: restoring the parameters must not open the
  // API again.
  function restoreDefaults() {
    // Restoring the inference defaults leaves the paths and the start-up
    // choices as they are.
    setForm((current) => ({
      ...PAGE_DEFAULTS,
      model_path: current.model_path,
      llama_path: current.llama_path,
      api_key: current.api_key ?? "",
      start_with_session: current.start_with_session,
      start_server_on_launch: current.start_server_on_launch,
      serve_mode: current.serve_mode ?? "single",
      model_settings: current.model_settings ?? {},
    }));
  }

  async function pickFile(
    key: "model_path" | "llama_path",
    filters: typeof MODEL_FILTERS,
  ) {
    try {
      const chosen = await invoke("open_file_dialog", {
        multiple: false,
        filters,
      });
      if (typeof chosen === "string") setField(key, chosen);
    } catch (error) {
      console.error("File dialog error:", error);
    }
  }

  function numberGroup({ key, label, min, max, step }: NumberFieldInfo) {
    const automatic = AUTOMATIC[key];
    const isAutomatic =
      automatic !== undefined && form[key] === automatic.value;
    const input = (
      <NumberInput
        id={key}
        min={min}
        max={max}
        step={step}
        value={isAutomatic ? "" : form[key]}
        disabled={isAutomatic}
        onValue={(value) => setField(key, value)}
      />
    );
    return (
      <FieldGroup id={key} label={label}>
        {automatic === undefined ? (
          input
        ) : (
          <div class="auto-row">
            {input}
            <AutoSwitch
              id={key}
              on={isAutomatic}
              title={automatic.title}
              onChange={(on) =>
                setField(key, on ? automatic.value : automatic.manual)
              }
            />
          </div>
        )}
        {key === "context_size" && (
          <ContextHint value={form.context_size} model={model} />
        )}
        {key === "gpu_layers" && (
          <GpuLayersHint
            value={form.gpu_layers}
            model={model}
            backend={form.backend}
          />
        )}
      </FieldGroup>
    );
  }

  const hintHost = form.host === "" ? "0.0.0.0" : form.host;
  const serveMode = form.serve_mode === "library" ? "library" : "single";
  const modelsMaxAutomatic =
    (form.models_max ?? AUTOMATIC_MODELS_MAX) === AUTOMATIC_MODELS_MAX;

  return (
    <div class="settings" data-testid="settings-view">
      <Section title="模型与路径">
        <PathField
          id="model_path"
          label="GGUF 模型路径"
          placeholder="选择 .gguf 模型文件"
          value={form.model_path}
          browseTestId="browse-model"
          onInput={(value) => setField("model_path", value)}
          onBrowse={() => void pickFile("model_path", MODEL_FILTERS)}
        />
        <ModelSummary model={model} />
        <PathField
          id="llama_path"
          label="llama-server 路径"
          placeholder="选择 llama-server.exe"
          value={form.llama_path}
          browseTestId="browse-llama"
          onInput={(value) => setField("llama_path", value)}
          onBrowse={() => void pickFile("llama_path", EXECUTABLE_FILTERS)}
        />
      </Section>

      <Section title="服务方式">
        <div class="field-row">
          <FieldGroup id="serve_mode" label="服务方式">
            <select
              id="serve_mode"
              data-testid="field-serve_mode"
              class="field"
              value={serveMode}
              onChange={(event) =>
                setField("serve_mode", event.currentTarget.value)
              }
            >
              <option value="single">单个模型</option>
              <option value="library">模型库</option>
            </select>
            <div class="hint" data-testid="serve-mode-hint">
              {SERVE_MODE_HINTS[serveMode] ?? ""}
            </div>
          </FieldGroup>
          {serveMode === "library" ? (
            <FieldGroup id="models_max" label="最多同时加载的模型数">
              <div class="auto-row">
                <NumberInput
                  id="models_max"
                  min={1}
                  max={64}
                  step={1}
                  value={modelsMaxAutomatic ? "" : (form.models_max ?? "")}
                  disabled={modelsMaxAutomatic}
                  onValue={(value) => setField("models_max", value)}
                />
                <AutoSwitch
                  id="models_max"
                  on={modelsMaxAutomatic}
                  title="按启动时的可用内存决定，最多 4 个"
                  onChange={(on) =>
                    setField("models_max", on ? AUTOMATIC_MODELS_MAX : 2)
                  }
                />
              </div>
              <div class="hint">
                自动 = 按启动时的可用内存和模型大小决定（1 到 4 个）
              </div>
            </FieldGroup>
          ) : (
            <div class="field-group" />
          )}
        </div>
      </Section>

      <Section title="推理参数">
        {INFERENCE_ROWS.map(([left, right]) => (
          <div class="field-row" key={left.key}>
            {numberGroup(left)}
            {right ? (
              numberGroup(right)
            ) : (
              <FieldGroup id="backend" label="Backend">
                <select
                  id="backend"
                  data-testid="field-backend"
                  class="field"
                  value={form.backend}
                  onChange={(event) =>
                    setField("backend", event.currentTarget.value)
                  }
                >
                  <option value="vulkan">Vulkan (GPU)</option>
                  <option value="cpu">CPU</option>
                </select>
              </FieldGroup>
            )}
          </div>
        ))}
        <MemoryEstimateLine
          model={model}
          contextSize={form.context_size}
          memory={memory}
          offloading={form.backend === "vulkan" && form.gpu_layers !== 0}
        />
      </Section>

      <Section title="网络设置">
        <div class="field-row">
          <FieldGroup id="host" label="监听地址">
            <input
              id="host"
              data-testid="field-host"
              class="field"
              type="text"
              placeholder="0.0.0.0"
              value={form.host}
              onInput={(event) => setField("host", event.currentTarget.value)}
            />
            <div class="hint">0.0.0.0 = 局域网可访问, 127.0.0.1 = 仅本机</div>
          </FieldGroup>
          <FieldGroup id="api_port" label="API 端口">
            <NumberInput
              id="api_port"
              min={1024}
              max={65535}
              step={1}
              value={form.api_port}
              onValue={(value) => setField("api_port", value)}
            />
            <div class="hint" data-testid="address-hint">
              {`API 地址: http://${hintHost}:${String(form.api_port)}/v1`}
            </div>
          </FieldGroup>
        </div>
        <ApiKeyField
          value={form.api_key ?? ""}
          host={form.host}
          onInput={(value) => setField("api_key", value)}
        />
      </Section>

      <Section title="启动">
        <LaunchSettings
          value={form}
          autostartEntry={appPaths?.autostart_entry ?? ""}
          onChange={(key, on) => setField(key, on)}
        />
      </Section>

      <div class="button-row">
        <button
          type="button"
          class="btn btn-primary"
          data-testid="save-button"
          disabled={saving}
          onClick={() => void save()}
        >
          {saving ? "保存中..." : "保存配置"}
        </button>
        <button
          type="button"
          class="btn btn-outline"
          data-testid="restore-defaults"
          onClick={restoreDefaults}
        >
          恢复默认
        </button>
        {saveMessage !== "" && (
          <span
            class={
              saveMessage.startsWith("✓")
                ? "save-message accent"
                : "save-message muted"
            }
            data-testid="save-message"
          >
            {saveMessage}
          </span>
        )}
      </div>

      <Section title="文件位置">
        <FileLocations paths={appPaths} />
      </Section>
    </div>
  );
}
