import { useEffect, useState } from "preact/hooks";
import { invoke } from "../native";

/** What `get_app_paths` answers. */
export interface AppPaths {
  layout: "portable" | "installed";
  /** Installed only because the program's folder cannot be written. */
  program_dir_unwritable?: boolean;
  program_dir: string;
  config_file: string;
  model_dirs: string[];
  webui_dir: string;
  log_dir: string;
  /** Where the chat page's conversations are kept (absent from older builds). */
  conversation_dir?: string;
  autostart_entry: string;
}

export function isAppPaths(value: unknown): value is AppPaths {
  if (value === null || typeof value !== "object") return false;
  const paths = value as Record<string, unknown>;
  return (
    (paths.layout === "portable" || paths.layout === "installed") &&
    typeof paths.config_file === "string" &&
    Array.isArray(paths.model_dirs) &&
    paths.model_dirs.every((dir) => typeof dir === "string") &&
    typeof paths.webui_dir === "string" &&
    typeof paths.log_dir === "string"
  );
}

const LAYOUT_TEXT: Record<AppPaths["layout"], string> = {
  portable: "便携模式：配置、模型和日志都保存在程序所在的文件夹。",
  installed:
    "安装模式：配置、模型和日志保存在用户文件夹，程序所在的文件夹不会被写入。",
};

// A portable folder that cannot be written keeps its settings in the user's
// folder from then on; the config.json beside the program was taken over once.
export const UNWRITABLE_LAYOUT_TEXT =
  "程序所在的文件夹无法写入：设置从现在起保存在下面的配置文件中（程序文件夹里原有的 config.json 已在首次使用时读入），模型和日志保存在用户文件夹。";

type FolderName = "config" | "models" | "webui" | "logs" | "conversations";

/** Loads where this copy keeps its files; null until known. */
export function useAppPaths(): AppPaths | null {
  const [paths, setPaths] = useState<AppPaths | null>(null);
  useEffect(() => {
    let live = true;
    invoke("get_app_paths").then(
      (answer) => {
        if (live && isAppPaths(answer)) setPaths(answer);
      },
      (error: unknown) => console.error("Failed to get app paths:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return paths;
}

function LocationRow({
  label,
  paths,
  folder,
  onOpen,
}: {
  label: string;
  paths: readonly string[];
  folder: FolderName;
  onOpen: (folder: FolderName) => void;
}) {
  return (
    <div class="location-row" data-testid={`location-${folder}`}>
      <span class="location-label">{label}</span>
      <span class="location-paths">
        {paths.map((path) => (
          <span class="location-path mono" key={path} title={path}>
            {path}
          </span>
        ))}
      </span>
      <button
        type="button"
        class="btn btn-outline btn-small"
        data-testid={`open-folder-${folder}`}
        onClick={() => onOpen(folder)}
      >
        打开文件夹
      </button>
    </div>
  );
}

/** Where each file of this copy is, with a button that opens its folder. */
export function FileLocations({ paths }: { paths: AppPaths | null }) {
  const [problem, setProblem] = useState("");

  async function openFolder(folder: FolderName) {
    setProblem("");
    try {
      await invoke("open_folder", { folder });
    } catch (error) {
      setProblem(`✗ 无法打开文件夹: ${String(error)}`);
    }
  }

  if (paths === null) {
    return (
      <div class="hint" data-testid="file-locations-loading">
        正在读取文件位置...
      </div>
    );
  }
  return (
    <div class="file-locations" data-testid="file-locations">
      <div class="hint location-layout" data-testid="location-layout">
        {paths.layout === "installed" && paths.program_dir_unwritable === true
          ? UNWRITABLE_LAYOUT_TEXT
          : LAYOUT_TEXT[paths.layout]}
      </div>
      <LocationRow
        label="配置文件"
        paths={[paths.config_file]}
        folder="config"
        onOpen={(folder) => void openFolder(folder)}
      />
      <LocationRow
        label="模型文件夹"
        paths={paths.model_dirs}
        folder="models"
        onOpen={(folder) => void openFolder(folder)}
      />
      <LocationRow
        label="WebUI 文件夹"
        paths={[paths.webui_dir]}
        folder="webui"
        onOpen={(folder) => void openFolder(folder)}
      />
      <LocationRow
        label="日志文件夹"
        paths={[paths.log_dir]}
        folder="logs"
        onOpen={(folder) => void openFolder(folder)}
      />
      {typeof paths.conversation_dir === "string" && (
        <LocationRow
          label="对话记录"
          paths={[paths.conversation_dir]}
          folder="conversations"
          onOpen={(folder) => void openFolder(folder)}
        />
      )}
      {problem !== "" && (
        <div class="save-message muted" data-testid="file-locations-problem">
          {problem}
        </div>
      )}
    </div>
  );
}
