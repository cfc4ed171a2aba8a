// @vitest-environment node
import { describe, expect, it } from "vitest";
import { apiKeyProblem, generateApiKey, isLoopbackHost } from "./apiKey";

describe("apiKeyProblem", () => {
  it.each([
    ["", ""],
    ["sk-abc_DEF.123", ""],
    ["k".repeat(256), ""],
    ["!~{}|\\\"'`", ""],
    ["k".repeat(257), "API Key 最长 256 个字符"],
    ["sk key", "不能有空格"],
    ["key\t", "不能有空格"],
    ["密钥", "只能包含可见的 ASCII 字符"],
    ["key\u007f", "只能包含可见的 ASCII 字符"],
    ["#key", "API Key 不能以 # 开头"],
  ])("%j: %j", (key, problemPart) => {
    const problem = apiKeyProblem(key);
    if (problemPart === "") expect(problem).toBe("");
    else expect(problem).toContain(problemPart);
  });
});

describe("generateApiKey", () => {
  it("gives 43 base64url characters of fresh randomness behind zk-, usable as they are", () => {
    const keys = new Set(Array.from({ length: 50 }, generateApiKey));
    expect(keys.size).toBe(50);
    for (const key of keys) {
      expect(key).toMatch(/^zk-[A-Za-z0-9_-]{43}$/);
      expect(apiKeyProblem(key)).toBe("");
    }
  });
});

describe("isLoopbackHost", () => {
  it.each([
    ["127.0.0.1", true],
    ["127.1.2.3", true],
    ["localhost", true],
    ["LocalHost", true],
    ["::1", true],
    ["[::1]", true],
    ["0:0:0:0:0:0:0:1", true],
    ["::ffff:127.0.0.1", true],
    ["0.0.0.0", false],
    ["", false],
    ["::", false],
    ["192.168.1.5", false],
    ["10.0.0.1", false],
    ["my-pc.local", false],
    ["127.0.0.1.example.com", false],
    ["1270.0.0.1", false],
  ])("%j: %s", (host, loopback) => {
    expect(isLoopbackHost(host)).toBe(loopback);
  });
});
