import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import { settle, useFakeBridge } from "../test/harness";
import { CrashDialog } from "./CrashDialog";
import { LogFileActions } from "./LogFileActions";
import { LogPanel } from "./LogPanel";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const message = () => screen.queryByTestId("log-file-message")?.textContent;

describe("the kept log's buttons", () => {
  it("open the newest log file", async () => {
    bridge.answerWith("open_log_file", "opened");
    render(<LogFileActions />);
    fireEvent.click(screen.getByTestId("open-log-file"));
    await settle();
    expect(bridge.commands()).toEqual(["open_log_file"]);
    expect(message()).toBeUndefined();
  });

  it("say where the log was exported, and nothing when the user cancels", async () => {
    bridge.answerWith("export_log", "/home/u/zelvoro-server-1.log");
    render(<LogFileActions />);
    fireEvent.click(screen.getByTestId("export-log"));
    await settle();
    expect(message()).toBe("✓ 日志已导出到 /home/u/zelvoro-server-1.log");

    bridge.answerWith("export_log", null);
    fireEvent.click(screen.getByTestId("export-log"));
    await settle();
    expect(message()).toBeUndefined();
  });

  it("show the native side's reason when there is no log", async () => {
    bridge.failWith("open_log_file", "还没有日志文件: /home/u/logs");
    render(<LogFileActions />);
    fireEvent.click(screen.getByTestId("open-log-file"));
    await settle();
    expect(message()).toBe("✗ 还没有日志文件: /home/u/logs");
  });

  it("are offered by the crash dialog and the open log panel", () => {
    render(
      <>
        <CrashDialog visible message="exit code 1" onDismiss={() => {}} />
        <LogPanel
          logs={[]}
          open
          autoScroll
          onToggle={() => {}}
          onAutoScrollChange={() => {}}
        />
      </>,
    );
    expect(
      screen
        .getByTestId("crash-dialog")
        .querySelector("[data-testid=open-log-file]"),
    ).not.toBeNull();
    expect(
      screen.getByTestId("log-panel").querySelector("[data-testid=export-log]"),
    ).not.toBeNull();
  });
});
