// @vitest-environment node
import { describe, expect, it } from "vitest";
import { appendLines, type LogEntry, type LogLine } from "./logBuffer";

const numbered = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

function appendOneByOne(texts: string[]): LogLine[] {
  let lines: LogLine[] = [];
  texts.forEach((text, i) => {
    lines = appendLines(lines, [text], i + 1);
  });
  return lines;
}

describe("appendLines", () => {
  it("keeps lines 502 to 1001 after the 1001st line", () => {
    const lines = appendOneByOne(numbered(1, 1001));
    expect(lines).toHaveLength(500);
    expect(lines[0]).toEqual({ id: 502, text: "line 502" });
    expect(lines.at(-1)).toEqual({ id: 1001, text: "line 1001" });
  });

  it("holds all of the first 1000 lines", () => {
    const lines = appendOneByOne(numbered(1, 1000));
    expect(lines.map((line) => line.text)).toEqual(numbered(1, 1000));
  });

  it.each([
    ["a batch that stays below the bound", 10, 20],
    ["a batch that crosses the bound once", 900, 150],
    ["a batch that crosses it several times", 700, 2345],
    ["a batch ending exactly on a cut", 500, 501],
    ["a batch into an empty log", 0, 1001],
  ])("applies %s like single appends", (_name, before, batch) => {
    const history = numbered(1, before + batch);
    const start = appendOneByOne(history.slice(0, before));
    const batched = appendLines(start, history.slice(before), before + 1);
    expect(batched).toEqual(appendOneByOne(history));
  });

  it.each([
    ["a count before the last 1000 lines", 0, [5000, 1000]],
    ["a count into a part-full log", 700, [300, 1000]],
    ["a count after a cut", 500, [501, 1000]],
    ["counts between events", 999, [1, 0, 2, 1000]],
  ])("applies %s like the lines counted", (_name, before, shape: number[]) => {
    // shape: a count, then a run of lines, alternately.
    const history = numbered(1, before);
    const entries: LogEntry[] = [];
    let next = before + 1;
    shape.forEach((size, i) => {
      if (i % 2 === 0) {
        if (size > 0) entries.push(size);
        history.push(...numbered(next, next + size - 1).map(() => "gone"));
      } else {
        const texts = numbered(next, next + size - 1);
        entries.push(...texts);
        history.push(...texts);
      }
      next += size;
    });
    const start = appendOneByOne(history.slice(0, before));
    const batched = appendLines(start, entries, before + 1);
    const single = appendOneByOne(history);
    expect(batched).toEqual(single);
    expect(batched.some((line) => line.text === "gone")).toBe(false);
    expect(batched.at(-1)!.id).toBe(history.length);
  });

  it("leaves the given list untouched", () => {
    const start = appendOneByOne(numbered(1, 1000));
    const copy = [...start];
    appendLines(start, ["more"], 1001);
    expect(start).toEqual(copy);
  });
});
