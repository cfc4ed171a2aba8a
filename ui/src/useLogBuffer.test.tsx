import { act, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useLogBuffer } from "./useLogBuffer";

let push: (line: string) => void;
let skip: (count: number) => void;
let renders = 0;

function Probe() {
  const [logs, pushLine, skipLines] = useLogBuffer();
  push = pushLine;
  skip = skipLines;
  renders++;
  return (
    <div data-testid="probe" data-last-id={logs.at(-1)?.id ?? 0}>
      {logs.map((line) => line.text).join(",")}
    </div>
  );
}

const shown = () => screen.getByTestId("probe").textContent;

beforeEach(() => {
  vi.useFakeTimers();
  renders = 0;
});

describe("useLogBuffer", () => {
  it("applies the lines of several messages together at the next frame", () => {
    render(<Probe />);
    act(() => {
      push("a");
      push("b");
    });
    act(() => push("c"));
    expect(shown()).toBe("");

    const before = renders;
    act(() => void vi.advanceTimersToNextFrame());
    expect(shown()).toBe("a,b,c");
    expect(renders - before).toBe(1);
  });

  it("still applies lines when no frame comes", () => {
    vi.stubGlobal("requestAnimationFrame", () => 0);
    render(<Probe />);
    act(() => push("while hidden"));
    act(() => void vi.advanceTimersByTime(249));
    expect(shown()).toBe("");
    act(() => void vi.advanceTimersByTime(1));
    expect(shown()).toBe("while hidden");
  });

  it("applies a backlog of 1000 lines at once and cuts it like single appends", () => {
    render(<Probe />);
    act(() => {
      for (let i = 1; i <= 1001; i++) push(`${i}`);
    });
    expect(shown()!.split(",")).toHaveLength(1000);
    act(() => void vi.advanceTimersToNextFrame());
    const lines = shown()!.split(",");
    expect(lines).toHaveLength(500);
    expect(lines[0]).toBe("502");
  });

  it("counts skipped lines without showing them", () => {
    render(<Probe />);
    act(() => {
      push("first");
      skip(200000);
      for (let i = 1; i <= 1000; i++) push(`${i}`);
      skip(0);
    });
    act(() => void vi.advanceTimersToNextFrame());
    const lines = shown()!.split(",");
    expect(lines).toHaveLength(500 + ((200001 + 1000 - 1001) % 501));
    expect(lines.at(-1)).toBe("1000");
    expect(screen.getByTestId("probe").dataset["lastId"]).toBe("201001");
  });
});
