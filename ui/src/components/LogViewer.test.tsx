import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { appendLines, type LogLine } from "../logBuffer";
import { setScrollGeometry } from "../test/harness";
import { LogRows } from "./LogRows";
import { LogViewer } from "./LogViewer";

// Counts how often rows work out their kind, i.e. how often a row renders.
const classified = vi.hoisted(() => ({ count: 0 }));
vi.mock("../lineKinds", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../lineKinds")>();
  return {
    ...actual,
    viewerLineKind: (line: string) => {
      classified.count++;
      return actual.viewerLineKind(line);
    },
  };
});

const lines = (texts: string[], firstId = 1): LogLine[] =>
  appendLines([], texts, firstId);

describe("LogViewer", () => {
  it("colours rows by the viewer's own rule set", () => {
    render(
      <LogViewer
        logs={lines(["[stderr] Vulkan device", "llama_model_loader", "Error!"])}
      />,
    );
    const kinds = screen
      .getAllByTestId("log-row")
      .map((row) => row.className.replace("log-line ", ""));
    expect(kinds).toEqual(["log-plain", "log-server", "log-error"]);
  });

  it("shows the waiting row while empty", () => {
    render(<LogViewer logs={[]} />);
    expect(screen.getByTestId("log-viewer").textContent).toBe(
      " ── 等待日志输出 ── ",
    );
    expect(screen.queryAllByTestId("log-row")).toHaveLength(0);
  });

  it("draws only the new row when a line is appended", () => {
    const before = lines(Array.from({ length: 300 }, (_, i) => `line ${i}`));
    const { rerender } = render(<LogViewer logs={before} />);
    const firstRow = screen.getAllByTestId("log-row")[0];
    classified.count = 0;

    rerender(<LogViewer logs={appendLines(before, ["new"], 301)} />);
    expect(classified.count).toBe(1);
    expect(screen.getAllByTestId("log-row")[0]).toBe(firstRow);
  });

  it("starts at the top and follows the end from the next line until scrolled away", () => {
    const start = lines(["a", "b"]);
    const { rerender } = render(<LogViewer logs={start} />);
    const box = screen.getByTestId("log-viewer");
    const checkbox = screen.getByTestId(
      "log-viewer-autoscroll",
    ) as HTMLInputElement;
    setScrollGeometry(box, 800, 300);
    expect(box.scrollTop).toBe(0);
    expect(checkbox.checked).toBe(true);

    const next = appendLines(start, ["c"], 3);
    rerender(<LogViewer logs={next} />);
    expect(box.scrollTop).toBe(800);

    box.scrollTop = 471; // 29 px from the end still follows
    fireEvent.scroll(box);
    expect(checkbox.checked).toBe(true);
    box.scrollTop = 470;
    fireEvent.scroll(box);
    expect(checkbox.checked).toBe(false);

    const later = appendLines(next, ["d"], 4);
    rerender(<LogViewer logs={later} />);
    expect(box.scrollTop).toBe(470);

    fireEvent.click(checkbox);
    rerender(<LogViewer logs={appendLines(later, ["e"], 5)} />);
    expect(box.scrollTop).toBe(800);
  });

  it.each([
    ["nothing while empty", [], null],
    ["the count of a short log", ["a", "b", "c"], "共 3 行"],
    [
      "how many of a flood it shows",
      [200000, ...Array.from({ length: 1000 }, (_, i) => `${i}`)],
      "共 201,000 行，显示最近 600 行",
    ],
  ])("shows %s", (_name, entries, expected) => {
    render(<LogViewer logs={appendLines([], entries, 1)} />);
    const count = screen.queryByTestId("log-total");
    expect(count?.textContent ?? null).toBe(expected);
  });
});

describe("LogRows", () => {
  it("redraws its rows when the rule set changes", () => {
    const logs = lines(["a", "b"]);
    const { rerender } = render(
      <LogRows lines={logs} classify={() => "info"} />,
    );
    rerender(<LogRows lines={logs} classify={() => "warn"} />);
    expect(
      screen.getAllByTestId("log-row").map((row) => row.className),
    ).toEqual(["log-line log-warn", "log-line log-warn"]);
  });
});
