import { act, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useLogBuffer } from "./useLogBuffer";

let push: (line: string) => void;
let renders = 0;

function Probe() {
  const [logs, pushLine] = useLogBuffer();
  push = pushLine;
  renders++;
  return (
    <div data-testid="probe">{logs.map((line) => line.text).join(",")}</div>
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
});
