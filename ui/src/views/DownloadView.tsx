import { useEffect, useRef, useState } from "preact/hooks";
import {
  addSample,
  fileName,
  FIT_TEXT,
  formatCount,
  formatDay,
  formatDuration,
  isActive,
  isDownloadEvent,
  isFilesAnswer,
  isSearchAnswer,
  secondsLeft,
  speedOf,
  STATE_TEXT,
  type DownloadEvent,
  type DownloadState,
  type HubFile,
  type HubFilesAnswer,
  type HubMachine,
  type HubRepository,
  type ProgressSample,
} from "../downloads";
import { formatBytes, formatContext } from "../models";
import { invoke, listen } from "../native";
import "../downloads.css";

export interface DownloadViewProps {
  /** Back to the dashboard and its model library. */
  onBack: () => void;
  /** A download is done: the model library has a new model. */
  onDownloaded?: (download: DownloadEvent) => void;
}

function errorText(error: unknown): string {
  return String(error);
}

/**
 * "下载模型": find GGUF models on the hub, see which files fit this machine,
 * and download them into the models folder, with progress and control.
 */
export function DownloadView({ onBack, onDownloaded }: DownloadViewProps) {
  const [query, setQuery] = useState("");
  const [searching, setSearching] = useState(false);
  const [results, setResults] = useState<HubRepository[] | null>(null);
  const [endpoint, setEndpoint] = useState("");
  const [searchError, setSearchError] = useState("");
  const [entry, setEntry] = useState("");
  const [opening, setOpening] = useState("");
  const [repository, setRepository] = useState<HubFilesAnswer | null>(null);
  const [repositoryError, setRepositoryError] = useState("");
  const [downloads, setDownloads] = useState<DownloadEvent[]>([]);
  const [downloadError, setDownloadError] = useState("");
  const samples = useRef(new Map<string, ProgressSample[]>());
  const latestSearch = useRef(0);
  const latestOpen = useRef(0);
  const mounted = useRef(true);
  const downloaded = useRef(onDownloaded);
  downloaded.current = onDownloaded;

  useEffect(() => {
    mounted.current = true;
    let unsubscribe: (() => void) | null = null;
    function apply(event: DownloadEvent) {
      const kept = samples.current.get(event.id) ?? [];
      samples.current.set(
        event.id,
        event.state === "downloading"
          ? addSample(kept, { at: Date.now(), received: event.received })
          : [],
      );
      setDownloads((current) => {
        const index = current.findIndex((known) => known.id === event.id);
        if (index < 0) return [...current, event];
        const next = current.slice();
        next[index] = event;
        return next;
      });
    }
    void listen("download-event", (payload) => {
      if (!isDownloadEvent(payload)) return;
      apply(payload);
      if (payload.state === "done") downloaded.current?.(payload);
    }).then((stop) => {
      if (mounted.current) unsubscribe = stop;
      else stop();
    });
    invoke("list_downloads").then(
      (answer) => {
        if (!mounted.current || !Array.isArray(answer)) return;
        for (const event of answer) if (isDownloadEvent(event)) apply(event);
      },
      () => {},
    );
    return () => {
      mounted.current = false;
      unsubscribe?.();
    };
  }, []);

  async function search(event?: Event) {
    event?.preventDefault();
    const text = query.trim();
    if (text === "") return;
    const request = ++latestSearch.current;
    setSearching(true);
    setSearchError("");
    try {
      const answer = await invoke("hub_search", { query: text });
      if (!mounted.current || request !== latestSearch.current) return;
      if (!isSearchAnswer(answer)) throw new Error("模型站的回答无法识别");
      setResults(answer.repositories);
      setEndpoint(answer.endpoint);
    } catch (error) {
      if (mounted.current && request === latestSearch.current) {
        setResults(null);
        setSearchError(errorText(error));
      }
    } finally {
      if (mounted.current && request === latestSearch.current)
        setSearching(false);
    }
  }

  async function open(reference: string) {
    const text = reference.trim();
    if (text === "") return;
    const request = ++latestOpen.current;
    setOpening(text);
    setRepositoryError("");
    try {
      const answer = await invoke("hub_files", { repo: text });
      if (!mounted.current || request !== latestOpen.current) return;
      if (!isFilesAnswer(answer)) throw new Error("模型站的回答无法识别");
      setRepository(answer);
    } catch (error) {
      if (mounted.current && request === latestOpen.current) {
        setRepository(null);
        setRepositoryError(errorText(error));
      }
    } finally {
      if (mounted.current && request === latestOpen.current) setOpening("");
    }
  }

  async function download(file: HubFile) {
    if (!repository) return;
    setDownloadError("");
    try {
      await invoke("download_model", {
        repo: repository.repository,
        file: file.file,
        revision: repository.revision,
      });
    } catch (error) {
      if (mounted.current) setDownloadError(errorText(error));
    }
  }

  function control(command: string, id: string) {
    invoke(command, { id }).catch((error) => {
      if (mounted.current) setDownloadError(errorText(error));
    });
  }

  const filesWhere = (test: (state: DownloadState) => boolean) =>
    new Set(
      downloads
        .filter((item) => test(item.state))
        .map((item) => `${item.repo}\n${item.file}`),
    );
  const downloading = filesWhere(isActive);
  // Files downloaded since the repository's list was fetched: on disk now.
  const finished = filesWhere((state) => state === "done");

  return (
    <div class="downloads" data-testid="download-view">
      <div class="downloads-heading">
        <button
          type="button"
          class="btn btn-outline btn-small"
          data-testid="download-back"
          onClick={onBack}
        >
          ← 返回模型库
        </button>
        <h2 class="downloads-title">下载模型</h2>
        {endpoint !== "" && (
          <span class="muted mono downloads-endpoint">{endpoint}</span>
        )}
      </div>

      <section class="card">
        <h2 class="card-title">搜索模型站</h2>
        <form class="path-row" onSubmit={(event) => void search(event)}>
          <input
            class="field"
            data-testid="hub-query"
            placeholder="模型名称，例如 qwen2.5 7b instruct"
            value={query}
            onInput={(event) => setQuery(event.currentTarget.value)}
          />
          <button
            type="submit"
            class="btn btn-primary btn-small"
            data-testid="hub-search"
            disabled={searching || query.trim() === ""}
          >
            {searching ? "搜索中…" : "搜索"}
          </button>
        </form>
        {searchError !== "" && (
          <div class="hint warning-text" data-testid="hub-search-error">
            {`✗ ${searchError}`}
          </div>
        )}
        {results !== null && results.length === 0 && (
          <div class="hint" data-testid="hub-no-results">
            没有找到包含 GGUF 文件的模型仓库
          </div>
        )}
        {results !== null && results.length > 0 && (
          <SearchResults
            results={results}
            opening={opening}
            onOpen={(id) => void open(id)}
          />
        )}
      </section>

      <section class="card">
        <h2 class="card-title">直接输入</h2>
        <form
          class="path-row"
          onSubmit={(event) => {
            event.preventDefault();
            void open(entry);
          }}
        >
          <input
            class="field mono"
            data-testid="hub-entry"
            placeholder="owner/repo、owner/repo:Q4_K_M 或 …/resolve/main/文件.gguf"
            spellcheck={false}
            value={entry}
            onInput={(event) => setEntry(event.currentTarget.value)}
          />
          <button
            type="submit"
            class="btn btn-outline btn-small"
            data-testid="hub-entry-open"
            disabled={opening !== "" || entry.trim() === ""}
          >
            打开
          </button>
        </form>
      </section>

      {(opening !== "" || repository !== null || repositoryError !== "") && (
        <section class="card" data-testid="hub-repository">
          {opening !== "" && (
            <div class="hint" data-testid="hub-opening">
              {`正在读取 ${opening} 的文件列表和模型信息…`}
            </div>
          )}
          {opening === "" && repositoryError !== "" && (
            <div
              class="warning-text downloads-error"
              data-testid="hub-files-error"
            >
              {`✗ ${repositoryError}`}
            </div>
          )}
          {opening === "" && repository !== null && (
            <RepositoryFiles
              answer={repository}
              downloading={downloading}
              finished={finished}
              onDownload={(file) => void download(file)}
            />
          )}
        </section>
      )}

      <section class="card" data-testid="download-list">
        <h2 class="card-title">下载列表</h2>
        {downloadError !== "" && (
          <div
            class="warning-text downloads-error"
            data-testid="download-error"
          >
            {`✗ ${downloadError}`}
          </div>
        )}
        {downloads.length === 0 ? (
          <div class="hint" data-testid="download-empty">
            还没有下载。下载的模型保存在模型文件夹中，完成并校验后出现在模型库里。
          </div>
        ) : (
          downloads.map((item) => (
            <DownloadRow
              key={item.id}
              download={item}
              speed={speedOf(samples.current.get(item.id) ?? [])}
              onControl={(command) => control(command, item.id)}
            />
          ))
        )}
      </section>
    </div>
  );
}

function SearchResults({
  results,
  opening,
  onOpen,
}: {
  results: HubRepository[];
  opening: string;
  onOpen: (id: string) => void;
}) {
  return (
    <div class="hub-table hub-results" role="table" data-testid="hub-results">
      <div class="hub-row hub-header" role="row">
        <span role="columnheader">仓库</span>
        <span role="columnheader">下载量</span>
        <span role="columnheader">点赞</span>
        <span role="columnheader">更新</span>
        <span role="columnheader">许可证</span>
      </div>
      {results.map((result) => (
        <div
          key={result.id}
          class={`hub-row${opening === result.id ? " opening" : ""}`}
          role="row"
          tabIndex={0}
          data-testid="hub-result"
          title="查看文件"
          onClick={() => onOpen(result.id)}
          onKeyDown={(event) => {
            if (event.key === "Enter") onOpen(result.id);
          }}
        >
          <span class="hub-repo mono" role="cell">
            {result.id}
            {result.gated && (
              <span class="hub-badge gated" title="需要在模型站同意使用条款">
                需授权
              </span>
            )}
          </span>
          <span role="cell">{formatCount(result.downloads)}</span>
          <span role="cell">{formatCount(result.likes)}</span>
          <span role="cell">{formatDay(result.last_modified)}</span>
          <span role="cell" class="hub-license">
            {result.license || "—"}
          </span>
        </div>
      ))}
    </div>
  );
}

function machineLine(machine: HubMachine): string {
  const parts = [
    `可用内存 ${formatBytes(machine.ram_available)} / 共 ${formatBytes(machine.ram_total)}`,
  ];
  if (!machine.gpu_backend) {
    parts.push("后端为 CPU，不使用显卡");
  } else if (!machine.gpu_known) {
    parts.push(
      `显存未知${machine.gpu_problem !== "" ? `（${machine.gpu_problem}）` : ""}，只按内存判断`,
    );
  } else if (machine.devices.length === 0) {
    parts.push("没有可用的显卡，只按内存判断");
  } else {
    const names = machine.devices.map((device) => device.name).join("、");
    parts.push(`可用显存 ${formatBytes(machine.gpu_free ?? 0)}（${names}）`);
  }
  parts.push(
    machine.context_size === 0
      ? "上下文 = 模型训练长度"
      : `上下文 ${machine.context_size}`,
  );
  return parts.join(" · ");
}

function RepositoryFiles({
  answer,
  downloading,
  finished,
  onDownload,
}: {
  answer: HubFilesAnswer;
  downloading: Set<string>;
  finished: Set<string>;
  onDownload: (file: HubFile) => void;
}) {
  const { facts } = answer;
  return (
    <>
      <div class="card-heading">
        <h2 class="card-title mono" data-testid="hub-repository-name">
          {answer.repository}
        </h2>
        <span class="muted hub-page mono">{answer.page}</span>
      </div>
      <div class="hint" data-testid="hub-machine">
        {machineLine(answer.machine)}
      </div>
      <div class="hint" data-testid="hub-facts">
        {facts !== null
          ? [
              facts.name,
              facts.architecture,
              facts.size_label,
              facts.block_count !== null ? `${facts.block_count} 层` : "",
              `训练上下文 ${formatContext(facts.context_length)}`,
            ]
              .filter((part) => part !== "")
              .join(" · ")
          : `⚠ 未能读取模型头（${answer.facts_problem}），只按文件大小估算`}
      </div>
      {answer.files.length === 0 ? (
        <div class="hint warning-text" data-testid="hub-no-files">
          这个仓库里没有 .gguf 文件
        </div>
      ) : (
        <div class="hub-table hub-files" role="table" data-testid="hub-files">
          <div class="hub-file-row hub-header" role="row">
            <span role="columnheader">文件</span>
            <span role="columnheader">量化</span>
            <span role="columnheader">大小</span>
            <span role="columnheader">预计需要</span>
            <span role="columnheader">本机</span>
            <span role="columnheader" />
          </div>
          {answer.files.map((file) => (
            <FileRow
              key={file.file}
              file={file}
              busy={downloading.has(`${answer.repository}\n${file.file}`)}
              present={
                file.present ||
                finished.has(`${answer.repository}\n${file.file}`)
              }
              onDownload={() => onDownload(file)}
            />
          ))}
        </div>
      )}
    </>
  );
}

function FileRow({
  file,
  busy,
  present,
  onDownload,
}: {
  file: HubFile;
  busy: boolean;
  present: boolean;
  onDownload: () => void;
}) {
  const classes = ["hub-file-row"];
  if (file.recommended) classes.push("recommended");
  if (file.asked) classes.push("asked");
  const label = present ? "已下载" : busy ? "下载中" : "下载";
  return (
    <div
      class={classes.join(" ")}
      role="row"
      data-testid="hub-file"
      data-file={file.file}
      data-fit={file.fit}
    >
      <span class="hub-file-name" role="cell">
        <span class="hub-file-title">
          {file.recommended && (
            <span class="hub-badge recommended" data-testid="hub-recommended">
              推荐
            </span>
          )}
          {file.projector && <span class="hub-badge projector">视觉投影</span>}
          <span class="mono">{fileName(file.file)}</span>
        </span>
        {file.parts > 1 && (
          <span class="muted hub-file-note">{`${file.parts} 个分卷`}</span>
        )}
        {file.problem !== "" && (
          <span class="warning-text hub-file-note">{`⚠ ${file.problem}`}</span>
        )}
      </span>
      <span role="cell">{file.quantization || "—"}</span>
      <span role="cell">{formatBytes(file.size)}</span>
      <span
        role="cell"
        title={
          file.cache_known
            ? `模型 + 上下文 ${file.context_tokens} 的 KV 缓存`
            : "只按文件大小估算"
        }
      >
        {file.projector ? "—" : `约 ${formatBytes(file.needed)}`}
      </span>
      <span role="cell">
        {file.projector ? (
          <span class="muted">配合视觉模型</span>
        ) : (
          <span class={`hub-fit ${file.fit}`} data-testid="hub-fit">
            {FIT_TEXT[file.fit]}
          </span>
        )}
      </span>
      <span role="cell" class="hub-file-action">
        <button
          type="button"
          class={`btn btn-small ${file.recommended ? "btn-primary" : "btn-outline"}`}
          data-testid="hub-download"
          disabled={present || busy || file.problem !== ""}
          onClick={onDownload}
        >
          {label}
        </button>
      </span>
    </div>
  );
}

function DownloadRow({
  download,
  speed,
  onControl,
}: {
  download: DownloadEvent;
  speed: number | null;
  onControl: (command: string) => void;
}) {
  const { state, received, total } = download;
  const share = total > 0 ? Math.min(1, received / total) : 0;
  const left = secondsLeft(received, total, speed);
  const figures = [
    total > 0
      ? `${formatBytes(received)} / ${formatBytes(total)}`
      : formatBytes(received),
  ];
  if (state === "downloading") {
    if (speed !== null) figures.push(`${formatBytes(Math.round(speed))}/s`);
    if (left !== null) figures.push(`剩余 ${formatDuration(left)}`);
  }
  return (
    <div
      class={`download-row ${state}`}
      data-testid="download-row"
      data-state={state}
      data-id={download.id}
      data-file={download.file}
    >
      <div class="download-top">
        <span class="download-name">
          <span class="mono" data-testid="download-file">
            {fileName(download.file)}
          </span>
          <span class="muted mono download-repo">{download.repo}</span>
        </span>
        <span class={`download-state ${state}`} data-testid="download-state">
          {STATE_TEXT[state]}
        </span>
      </div>
      <div
        class="download-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(share * 100)}
      >
        <div class="download-bar-fill" style={{ width: `${share * 100}%` }} />
      </div>
      <div class="download-bottom">
        <span class="muted download-figures" data-testid="download-figures">
          {figures.join(" · ")}
        </span>
        <span class="download-actions">
          {(state === "downloading" ||
            state === "queued" ||
            state === "verifying") && (
            <button
              type="button"
              class="btn btn-outline btn-small"
              data-testid="download-pause"
              onClick={() => onControl("pause_download")}
            >
              暂停
            </button>
          )}
          {(state === "paused" || state === "failed") && (
            <button
              type="button"
              class="btn btn-outline btn-small"
              data-testid="download-resume"
              onClick={() => onControl("resume_download")}
            >
              {state === "failed" ? "重试" : "继续"}
            </button>
          )}
          {isActive(state) || state === "failed" ? (
            <button
              type="button"
              class="btn btn-outline btn-small"
              data-testid="download-cancel"
              onClick={() => onControl("cancel_download")}
            >
              取消
            </button>
          ) : null}
        </span>
      </div>
      {download.error !== undefined && download.error !== "" && (
        <div
          class="warning-text download-error"
          data-testid="download-error-text"
        >
          {`✗ ${download.error}`}
        </div>
      )}
    </div>
  );
}
