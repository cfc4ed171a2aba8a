import { useState } from "preact/hooks";
import { apiKeyProblem, generateApiKey, isLoopbackHost } from "../apiKey";

/**
 * The API key of the settings form: masked unless the user asks to see it,
 * with a button that puts a fresh random key in its place.
 */
export function ApiKeyField({
  value,
  host,
  onInput,
}: {
  value: string;
  host: string;
  onInput: (value: string) => void;
}) {
  const [visible, setVisible] = useState(false);
  const problem = apiKeyProblem(value);
  const open = value === "" && !isLoopbackHost(host);

  return (
    <div class="field-group">
      <label class="field-label" for="api_key">
        API Key
      </label>
      <div class="path-row">
        <input
          id="api_key"
          data-testid="field-api_key"
          class="field mono"
          type={visible ? "text" : "password"}
          autocomplete="off"
          spellcheck={false}
          placeholder="留空 = 不需要密钥"
          value={value}
          onInput={(event) => onInput(event.currentTarget.value)}
        />
        <button
          type="button"
          class="btn btn-outline btn-small"
          data-testid="api-key-toggle"
          aria-pressed={visible}
          onClick={() => setVisible((shown) => !shown)}
        >
          {visible ? "隐藏" : "显示"}
        </button>
        <button
          type="button"
          class="btn btn-outline btn-small"
          data-testid="api-key-generate"
          onClick={() => onInput(generateApiKey())}
        >
          生成
        </button>
      </div>
      {problem !== "" ? (
        <div class="hint api-key-problem" data-testid="api-key-problem">
          {problem}
        </div>
      ) : open ? (
        <div class="hint api-key-open" data-testid="api-key-hint">
          ⚠ 监听地址对网络开放, 建议设置 API Key
        </div>
      ) : (
        <div class="hint" data-testid="api-key-hint">
          {value === ""
            ? "不设置时, 任何能连到此端口的程序都能调用 API"
            : "调用 API 时需带上请求头 Authorization: Bearer <API Key>"}
        </div>
      )}
    </div>
  );
}
