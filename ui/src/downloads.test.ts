import { describe, expect, it } from "vitest";
import {
  addSample,
  downloadTitle,
  formatCount,
  formatDay,
  formatDuration,
  isDownloadEvent,
  secondsLeft,
  speedOf,
} from "./downloads";

describe("names", () => {
  it.each([
    ["tiny-F16.gguf", "tiny-F16.gguf"],
    ["folder/tiny-F16.gguf", "tiny-F16.gguf"],
    ["split/tiny-F16-00001-of-00003.gguf", "tiny-F16.gguf（共 3 个分卷）"],
    ["split/tiny-F16-00002-of-00003.gguf", "tiny-F16.gguf（共 3 个分卷）"],
    ["Big-Q4_K_M-00001-of-00012.GGUF", "Big-Q4_K_M.gguf（共 12 个分卷）"],
    // Not the split pattern: kept as they are.
    ["odd-00001-of-00001.gguf", "odd-00001-of-00001.gguf"],
    ["short-1-of-3.gguf", "short-1-of-3.gguf"],
    ["-00001-of-00003.gguf", "-00001-of-00003.gguf"],
  ])("a download of %s is called %s", (path, title) => {
    expect(downloadTitle(path)).toBe(title);
  });
});

describe("figures", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [12345, "12.3K"],
    [4_560_000, "4.56M"],
  ])("count %d reads %s", (count, text) => {
    expect(formatCount(count)).toBe(text);
  });

  it.each([
    ["2026-10-01T12:00:00.000Z", "2026-10-01"],
    ["", "—"],
    ["yesterday", "—"],
  ])("day of %s is %s", (iso, day) => {
    expect(formatDay(iso)).toBe(day);
  });

  it.each([
    [0.2, "1 秒"],
    [59, "59 秒"],
    [200, "3 分 20 秒"],
    [7500, "2 小时 5 分"],
    [Infinity, "—"],
    [-1, "—"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("speed and time left", () => {
  it("measures over the last seconds only", () => {
    let samples = addSample([], { at: 0, received: 0 });
    samples = addSample(samples, { at: 1000, received: 1_000_000 });
    expect(speedOf(samples)).toBe(1_000_000);
    samples = addSample(samples, { at: 6000, received: 2_000_000 });
    samples = addSample(samples, { at: 7000, received: 4_000_000 });
    // Only the samples within five seconds of the newest count.
    expect(samples.map((s) => s.at)).toEqual([6000, 7000]);
    expect(speedOf(samples)).toBe(2_000_000);
  });

  it("starts afresh when a download went back to its start", () => {
    const samples = addSample(
      [
        { at: 0, received: 5000 },
        { at: 100, received: 9000 },
      ],
      { at: 200, received: 10 },
    );
    expect(samples).toEqual([{ at: 200, received: 10 }]);
    expect(speedOf(samples)).toBeNull();
  });

  it("tells the time left only with a speed", () => {
    expect(secondsLeft(250, 1250, 100)).toBe(10);
    expect(secondsLeft(250, 1250, null)).toBeNull();
    expect(secondsLeft(250, 1250, 0)).toBeNull();
    expect(secondsLeft(0, 0, 100)).toBeNull();
  });
});

describe("download events", () => {
  const event = {
    id: "ab",
    repo: "o/r",
    file: "m.gguf",
    received: 1,
    total: 2,
    state: "downloading",
  };
  it("takes the core's shape and no other", () => {
    expect(isDownloadEvent(event)).toBe(true);
    expect(isDownloadEvent({ ...event, error: "x", state: "failed" })).toBe(
      true,
    );
    expect(isDownloadEvent({ ...event, state: "exploded" })).toBe(false);
    expect(isDownloadEvent({ ...event, received: "1" })).toBe(false);
    expect(isDownloadEvent(null)).toBe(false);
  });
});
