import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import { settle, useFakeBridge } from "../test/harness";
import {
  type AppPaths,
  FileLocations,
  isAppPaths,
  UNWRITABLE_LAYOUT_TEXT,
} from "./FileLocations";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const PORTABLE: AppPaths = {
  layout: "portable",
  program_dir: "D:\\Zelvoro",
  config_file: "D:\\Zelvoro\\config.json",
  model_dirs: ["D:\\Zelvoro\\models", "D:\\Zelvoro"],
  webui_dir: "D:\\Zelvoro\\webui",
  log_dir: "D:\\Zelvoro\\logs",
  conversation_dir: "D:\\Zelvoro\\conversations",
  autostart_entry: "",
};

describe("file locations", () => {
  it("shows each file's place and the layout", async () => {
    render(<FileLocations paths={PORTABLE} />);
    expect(screen.getByTestId("location-layout").textContent).toBe(
      "便携模式：配置、模型和日志都保存在程序所在的文件夹。",
    );
    expect(screen.getByTestId("location-config").textContent).toContain(
      "D:\\Zelvoro\\config.json",
    );
    const models = screen.getByTestId("location-models");
    expect(
      [...models.querySelectorAll(".location-path")].map((e) => e.textContent),
    ).toEqual(["D:\\Zelvoro\\models", "D:\\Zelvoro"]);
    expect(screen.getByTestId("location-logs").textContent).toContain(
      "D:\\Zelvoro\\logs",
    );
    expect(screen.getByTestId("location-conversations").textContent).toBe(
      "对话记录D:\\Zelvoro\\conversations打开文件夹",
    );
  });

  it("leaves out the conversations where an older build does not name them", () => {
    const older: AppPaths = { ...PORTABLE };
    delete older.conversation_dir;
    render(<FileLocations paths={older} />);
    expect(screen.queryByTestId("location-conversations")).toBeNull();
  });

  it.each([
    [{ layout: "portable", program_dir_unwritable: false }, "便携模式"],
    [{ layout: "installed", program_dir_unwritable: false }, "安装模式"],
    [{ layout: "installed" }, "安装模式"],
    [{ layout: "installed", program_dir_unwritable: true }, "无法写入"],
  ] as const)("says why the files are where they are: %o", (layout, words) => {
    render(<FileLocations paths={{ ...PORTABLE, ...layout }} />);
    const shown = screen.getByTestId("location-layout").textContent ?? "";
    expect(shown).toContain(words);
    expect(shown === UNWRITABLE_LAYOUT_TEXT).toBe(
      "program_dir_unwritable" in layout && layout.program_dir_unwritable,
    );
  });

  it("asks the native side to open a folder by its name, never by a path", async () => {
    bridge.answerWith("open_folder", "opened");
    render(<FileLocations paths={{ ...PORTABLE, layout: "installed" }} />);
    expect(screen.getByTestId("location-layout").textContent).toContain(
      "安装模式",
    );
    for (const folder of [
      "config",
      "models",
      "webui",
      "logs",
      "conversations",
    ]) {
      fireEvent.click(screen.getByTestId(`open-folder-${folder}`));
    }
    await settle();
    expect(bridge.sent.map(({ command, args }) => [command, args])).toEqual([
      ["open_folder", { folder: "config" }],
      ["open_folder", { folder: "models" }],
      ["open_folder", { folder: "webui" }],
      ["open_folder", { folder: "logs" }],
      ["open_folder", { folder: "conversations" }],
    ]);
    expect(screen.queryByTestId("file-locations-problem")).toBeNull();
  });

  it("says when a folder cannot be opened", async () => {
    bridge.failWith("open_folder", "无法打开 /x: no application");
    render(<FileLocations paths={PORTABLE} />);
    fireEvent.click(screen.getByTestId("open-folder-logs"));
    await settle();
    expect(screen.getByTestId("file-locations-problem").textContent).toBe(
      "✗ 无法打开文件夹: 无法打开 /x: no application",
    );
  });

  it("waits for the paths", () => {
    render(<FileLocations paths={null} />);
    expect(screen.getByTestId("file-locations-loading")).toBeTruthy();
  });

  it("takes only a whole answer as paths", () => {
    expect(isAppPaths(PORTABLE)).toBe(true);
    expect(isAppPaths({ ...PORTABLE, layout: "other" })).toBe(false);
    expect(isAppPaths({ ...PORTABLE, model_dirs: "D:\\models" })).toBe(false);
    expect(isAppPaths({ ...PORTABLE, model_dirs: [1] })).toBe(false);
    expect(isAppPaths(null)).toBe(false);
    expect(isAppPaths("D:\\Zelvoro")).toBe(false);
  });
});
