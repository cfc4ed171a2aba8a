// The API key as the page handles it. The native side checks the same rules
// before it saves a key or hands it to the server; the page says it first, in
// the user's words.

export const LONGEST_API_KEY = 256;

/** Why the key cannot be used, or "" when it can (the empty key included). */
export function apiKeyProblem(key: string): string {
  if (key.length > LONGEST_API_KEY) {
    return `API Key 最长 ${LONGEST_API_KEY} 个字符`;
  }
  if (!/^[\x21-\x7e]*$/.test(key)) {
    return "API Key 只能包含可见的 ASCII 字符 (字母、数字和符号), 不能有空格";
  }
  if (key.startsWith("#")) return "API Key 不能以 # 开头";
  return "";
}

/**
 * A new key: 32 random bytes from the system's generator, base64url-encoded
 * (43 characters) behind "zk-".
 */
export function generateApiKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(32));
  const base64 = btoa(String.fromCharCode(...bytes));
  return (
    "zk-" + base64.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")
  );
}

/**
 * Whether a server listening on `host` is reachable from this machine only.
 * The empty host is not: llama-server then binds every address. Anything but
 * a loopback address or "localhost", names included, may be reachable from
 * the network.
 */
export function isLoopbackHost(host: string): boolean {
  const bare = host
    .trim()
    .toLowerCase()
    .replace(/^\[(.*)\]$/, "$1");
  if (bare === "localhost" || bare === "::1") return true;
  if (/^(0{1,4}:){7}0{0,3}1$/.test(bare)) return true;
  return /^(::ffff:)?127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(bare);
}
