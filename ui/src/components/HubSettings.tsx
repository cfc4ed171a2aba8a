import { useState } from "preact/hooks";

/**
 * Where "下载模型" finds models, and the token for gated or private
 * repositories: masked unless the user asks to see it, kept like the API key.
 */
export function HubSettings({
  endpoint,
  token,
  onChange,
}: {
  endpoint: string;
  token: string;
  onChange: (key: "hub_endpoint" | "hub_token", value: string) => void;
}) {
  const [visible, setVisible] = useState(false);
  return (
    <>
      <div class="field-group">
        <label class="field-label" for="hub_endpoint">
          模型站地址
        </label>
        <input
          id="hub_endpoint"
          data-testid="field-hub_endpoint"
          class="field mono"
          type="text"
          spellcheck={false}
          placeholder="https://huggingface.co"
          value={endpoint}
          onInput={(event) =>
            onChange("hub_endpoint", event.currentTarget.value)
          }
        />
        <div class="hint">
          可填镜像站地址；设置了环境变量 HF_ENDPOINT 时以它为准
        </div>
      </div>
      <div class="field-group">
        <label class="field-label" for="hub_token">
          访问令牌
        </label>
        <div class="path-row">
          <input
            id="hub_token"
            data-testid="field-hub_token"
            class="field mono"
            type={visible ? "text" : "password"}
            autocomplete="off"
            spellcheck={false}
            placeholder="留空 = 匿名（或使用环境变量 HF_TOKEN）"
            value={token}
            onInput={(event) =>
              onChange("hub_token", event.currentTarget.value)
            }
          />
          <button
            type="button"
            class="btn btn-outline btn-small"
            data-testid="hub-token-toggle"
            aria-pressed={visible}
            onClick={() => setVisible((shown) => !shown)}
          >
            {visible ? "隐藏" : "显示"}
          </button>
        </div>
        <div class="hint">
          下载需要授权的模型时使用；只发送给模型站本身，不会发给它转去的下载服务器
        </div>
      </div>
    </>
  );
}
