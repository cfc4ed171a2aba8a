import { describe, expect, it } from "vitest";
import {
  loadedCount,
  parseModelState,
  parseModelStateEvent,
  progressText,
} from "./modelStates";

describe("model states", () => {
  it.each([
    [
      { name: "a", state: "loaded" },
      { name: "a", state: { state: "loaded" } },
    ],
    [
      { name: "a", state: "loading", progress: 0.5 },
      { name: "a", state: { state: "loading", progress: 0.5 } },
    ],
    [
      { name: "a", state: "loading", progress: 7 },
      { name: "a", state: { state: "loading", progress: 1 } },
    ],
    [
      { name: "a", state: "loading", progress: "half" },
      { name: "a", state: { state: "loading" } },
    ],
    [
      { name: "a", state: "loaded", progress: 0.5, reason: "x" },
      { name: "a", state: { state: "loaded" } },
    ],
    [
      { name: "a", state: "failed", reason: "内存不足" },
      { name: "a", state: { state: "failed", reason: "内存不足" } },
    ],
    [{ name: "a", state: "sleeping" }, null],
    [{ name: "", state: "loaded" }, null],
    [{ state: "loaded" }, null],
    [["a", "loaded"], null],
    [null, null],
    ["loaded", null],
  ])("reads %j as %j", (payload, expected) => {
    expect(parseModelStateEvent(payload)).toEqual(expected);
  });

  it("counts the loaded ones and shows progress as a percentage", () => {
    expect(
      loadedCount({
        a: { state: "loaded" },
        b: { state: "loading" },
        c: { state: "loaded" },
        d: { state: "failed" },
      }),
    ).toBe(2);
    expect(progressText(0.425)).toBe("43%");
    expect(progressText(undefined)).toBe("");
    expect(parseModelState({ state: "unloaded" })).toEqual({
      state: "unloaded",
    });
  });
});
