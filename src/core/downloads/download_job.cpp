/*
 * Takes one download from its record to files in the model folder: it plans the parts, checks for
 * name clashes and disk space, transfers and verifies part after part, and renames them at the
 * end. The record is changed in place and carries all progress, so a later run with the same
 * record skips planning and the parts already verified. Callbacks in JobEvents run on the calling
 * thread and may be left empty.
 */
#include "core/downloads/download_job.h"

#include <algorithm>

#include "core/downloads/part_file.h"
#include "core/hub/hub_browser.h"
#include "core/hub/model_choices.h"
#include "core/models/model_file_name.h"
#include "core/models/size_text.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

JobOutcome failed(std::string error) { return JobOutcome{JobEnd::failed, std::move(error)}; }

// The repository's parts for the file asked for; the file may name any part of a split model.
Result<std::vector<DownloadPart>> plan_parts(net::HttpClient& client, const HubAccess& access,
                                             DownloadRecord& record,
                                             const std::atomic<bool>& stop) {
  auto files = repository_files(client, access, record.repository, record.revision, &stop);
  if (!files) return fail(files.error());
  for (const auto& choice : model_choices(*files)) {
    bool asked = std::any_of(choice.parts.begin(), choice.parts.end(),
                             [&](const RepositoryFile& part) { return part.path == record.file; });
    if (!asked) continue;
    // Only the problem of the choice asked for matters; a broken model elsewhere in the repository
    // does not stop this one.
    if (!choice.problem.empty()) return fail(choice.problem);
    std::vector<DownloadPart> parts;
    for (const auto& file : choice.parts) {
      DownloadPart part;
      part.path = file.path;
      part.file_name = file_name_of(file.path);
      part.size = file.size;
      part.sha256 = file.sha256;
      // The names come from the repository and become local file names, so one unusable name
      // refuses the whole plan before anything is written.
      if (!file_name_ok(part.file_name) || !is_gguf_file_name(part.file_name)) {
        return fail("模型站上的文件名无法使用：" + file.path);
      }
      parts.push_back(std::move(part));
    }
    // The choice's own name replaces the one asked for, which may have been that of any part.
    record.file = choice.file;
    return parts;
  }
  return fail("仓库 " + record.repository + " 中没有 " + record.file);
}

std::uint64_t existing_size(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

bool present(const fs::path& file) {
  std::error_code error;
  // The link itself is looked at, not its target, so a dangling link still counts as taking the
  // name.
  return fs::exists(fs::symlink_status(file, error));
}

}  // namespace

std::uint64_t space_margin(const JobSettings& settings, std::uint64_t bytes) {
  // Dividing first keeps the product from overflowing. With the default 5 percent, 10,000,000,000
  // bytes give 500,000,000; below about 1.34 GB the 64 MiB floor is larger and wins.
  return std::max(settings.space_margin_floor, bytes / 100 * settings.space_margin_percent);
}

fs::path part_file_of(const DownloadRecord& record, const DownloadPart& part) {
  return record.folder / platform::path_from_utf8(part.file_name + ".part");
}

void remove_partial_files(const DownloadRecord& record) {
  std::error_code error;
  for (const auto& part : record.parts) fs::remove(part_file_of(record, part), error);
}

JobOutcome run_download(net::HttpClient& client, const HubAccess& access, DownloadRecord& record,
                        const JobSettings& settings, const std::atomic<bool>& stop,
                        const JobEvents& events) {
  auto set_state = [&](DownloadState state) {
    if (record.state == state) return;
    record.state = state;
    if (events.state) events.state(state);
  };
  set_state(DownloadState::downloading);

  if (record.parts.empty()) {
    auto parts = plan_parts(client, access, record, stop);
    // Asked before the error, so a stop during planning ends as stopped whatever the listing
    // returned, and no parts are recorded.
    if (stop.load()) return JobOutcome{JobEnd::stopped, {}};
    if (!parts) return failed(parts.error());
    record.parts = std::move(*parts);
    record.total = 0;
    for (const auto& part : record.parts) record.total += part.size;
    if (events.changed) events.changed(record);
  }

  std::error_code error;
  fs::create_directories(record.folder, error);
  std::uint64_t have = 0;
  for (const auto& part : record.parts) {
    const fs::path final_file = record.folder / platform::path_from_utf8(part.file_name);
    // A verified part without its partial file was renamed by an earlier run that did not finish;
    // its final file is this download's own and no clash.
    const bool moved_already = part.verified && !present(part_file_of(record, part));
    if (present(final_file) && !moved_already) {
      return failed("模型文件夹中已有同名文件 " + part.file_name + "，未下载");
    }
    // The cap keeps a partial file that is too long from counting for more than its part.
    have +=
        part.verified ? part.size : std::min(part.size, existing_size(part_file_of(record, part)));
  }
  record.received = have;
  if (events.progress) events.progress(have);

  // The inner minimum keeps the unsigned subtraction from wrapping. With 4 of 10 GB present, 6 GB
  // remain, and the margin is 5 percent of the full 10 GB, so 6.5 GB must be free. If the free
  // space cannot be read, the download goes ahead.
  const std::uint64_t remaining = record.total - std::min(record.total, have);
  if (remaining > 0) {
    auto space = fs::space(record.folder, error);
    const std::uint64_t margin = space_margin(settings, record.total);
    if (!error && space.available < remaining + margin) {
      return failed("磁盘空间不足：还需下载 " + format_byte_count(remaining) + "（另需保留 " +
                    format_byte_count(margin) + " 余量），" +
                    platform::display_path(record.folder) + " 所在磁盘只剩 " +
                    format_byte_count(space.available));
    }
  }

  // Bytes of the parts already finished, added to each report of the current one: after a 3 GB
  // part, 1 GB of the next is reported as 4 GB.
  std::uint64_t before = 0;
  for (auto& part : record.parts) {
    if (part.verified) {
      before += part.size;
      continue;
    }
    TransferTarget target;
    target.repository = record.repository;
    target.url = resolve_url(access, record.repository, record.revision, part.path);
    target.part_file = part_file_of(record, part);
    target.size = part.size;
    target.sha256 = part.sha256;
    target.validator = part.validator;
    TransferEvents transfer_events;
    transfer_events.progress = [&](std::uint64_t bytes) {
      record.received = before + bytes;
      // Brings the state back from verifying when the next part's bytes arrive; set_state ignores
      // repeats, so calling it on every report costs no event.
      set_state(DownloadState::downloading);
      if (events.progress) events.progress(record.received);
    };
    transfer_events.verifying = [&] { set_state(DownloadState::verifying); };
    // The validator and checksum go into the record before it is announced, so that what the queue
    // saves can be used to continue this part.
    transfer_events.state_changed = [&] {
      part.validator = target.validator;
      part.sha256 = target.sha256;
      if (events.changed) events.changed(record);
    };
    auto outcome = transfer_file(client, access, target, settings.retry, stop, transfer_events);
    // Copied again for every outcome: a stop returns without a changed event, and the caller then
    // takes these values from the record.
    part.validator = target.validator;
    part.sha256 = target.sha256;
    switch (outcome.end) {
      case TransferEnd::stopped:
        return JobOutcome{JobEnd::stopped, {}};
      case TransferEnd::failed:
        if (events.changed) events.changed(record);
        return failed(outcome.error);
      case TransferEnd::verified:
        part.verified = true;
        before += part.size;
        record.received = before;
        if (events.changed) events.changed(record);
        break;
    }
  }

  // Every part is verified: all of them go into place, or none does.
  std::vector<const DownloadPart*> moved;
  for (const auto& part : record.parts) {
    const fs::path from = part_file_of(record, part);
    const fs::path to = record.folder / platform::path_from_utf8(part.file_name);
    // Already put in place by an earlier run. It does not join `moved`, so a rollback undoes only
    // the renames of this run.
    if (!present(from) && present(to)) continue;
    if (auto renamed = rename_new_file(from, to); !renamed) {
      // Going back to the partial names lets the next run find verified parts with nothing in
      // their final places, and it only has to rename them again.
      for (const DownloadPart* back : moved) {
        fs::rename(record.folder / platform::path_from_utf8(back->file_name),
                   part_file_of(record, *back), error);
      }
      return failed("无法把 " + part.file_name + " 放入模型文件夹：" + renamed.error());
    }
    moved.push_back(&part);
  }
  (void)platform::sync_folder(record.folder);
  record.received = record.total;
  return JobOutcome{JobEnd::done, {}};
}

}  // namespace zelvoro
