import { isLoopbackHost } from "../apiKey";

export const OPEN_API_WARNING =
  "⚠ API 对网络开放且未设置 API Key: 同一网络中的任何人都能调用此服务器。请在 设置 中设置 API Key, 或把监听地址改为 127.0.0.1。";

/**
 * Shown while a server runs (or is starting) that other machines can reach
 * and that asks no key.
 */
export function OpenApiWarning({
  status,
  host,
  apiKeySet,
}: {
  status: string;
  host: string;
  apiKeySet: boolean;
}) {
  const serving = status === "running" || status === "starting";
  if (!serving || apiKeySet || isLoopbackHost(host)) return null;
  return (
    <div class="open-api-warning" role="alert" data-testid="open-api-warning">
      {OPEN_API_WARNING}
    </div>
  );
}
