/*
 * Runs queued downloads from one list of entries, each active one on its own thread, with the
 * shared state under mutex_. A change puts its event into outbox_, and flush_outbox() sends it
 * with mutex_ released; where the change is also saved, the save comes first. pause() and cancel()
 * only raise flags on a running entry, and run() settles its final state when the job returns.
 * restore() brings back unfinished records, and shutdown() ends the threads.
 */
#include "core/downloads/download_queue.h"

#include <algorithm>
#include <random>

#include "core/config/temporary_files.h"
#include "core/config/whole_file.h"
#include "core/hub/hub_answers.h"
#include "core/hub/model_choices.h"
#include "core/hub/model_reference.h"
#include "core/models/model_file_name.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Takes 64 random bits four at a time, lowest first, and gives 16 hex digits: bits ending in 0x2f
// start the id with "f2". The generator is shared between threads, hence the mutex.
std::string new_id() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  std::uint64_t bits = generator();
  for (int i = 0; i < 16; ++i) {
    id.push_back(kDigits[bits & 15]);
    bits >>= 4;
  }
  return id;
}

bool is_finished(DownloadState state) {
  return state == DownloadState::done || state == DownloadState::cancelled;
}

// Compares the paths as text: "models/./a" equals "models/a", but symbolic links are not followed.
bool same_folder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// A verified part counts in full, any other by its partial file, capped at the part's size; a
// missing file counts as zero. One verified part of 100 bytes and 40 bytes of a second give 140.
std::uint64_t bytes_on_disk(const DownloadRecord& record) {
  std::uint64_t total = 0;
  for (const auto& part : record.parts) {
    if (part.verified) {
      total += part.size;
      continue;
    }
    std::error_code error;
    auto size = fs::file_size(part_file_of(record, part), error);
    if (!error) total += std::min(size, part.size);
  }
  return total;
}

}  // namespace

DownloadQueue::DownloadQueue(std::shared_ptr<net::HttpClient> client, Access access, Emit emit,
                             DownloadQueueSettings settings)
    : client_(std::move(client)),
      access_(std::move(access)),
      emit_(std::move(emit)),
      settings_(std::move(settings)) {
  // With zero, schedule() would find the limit reached at once and start nothing.
  settings_.most_at_once = std::max<std::size_t>(1, settings_.most_at_once);
}

DownloadQueue::~DownloadQueue() { shutdown(); }

void DownloadQueue::shutdown() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& entry : entries_) entry->stop = true;
  }
  // The threads end their transfers within a fraction of a second (the client looks at the
  // stop flag every 100 ms) and may still add threads of their own until closing_ is seen.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // The handles are moved out under the mutex and joined without it, because a finishing run()
      // needs mutex_ to settle its entry.
      threads.splice(threads.end(), threads_);
    }
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
}

void DownloadQueue::restore() {
  if (settings_.state_file.empty()) return;
  remove_stale_temporaries(settings_.state_file);
  auto text = read_whole_file(settings_.state_file);
  if (!text) return;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  auto records = records_from_json(value);
  std::unique_lock lock(mutex_);
  for (auto& record : records) {
    if (find(record.id)) continue;
    bool allowed =
        std::any_of(settings_.allowed_folders.begin(), settings_.allowed_folders.end(),
                    [&](const fs::path& folder) { return same_folder(folder, record.folder); });
    if (!allowed || is_finished(record.state)) continue;
    // The states downloading and verifying describe a thread that no longer exists, so such
    // records wait for a slot again. Paused and failed ones stay as they are until resume().
    if (record.state != DownloadState::paused && record.state != DownloadState::failed) {
      record.state = DownloadState::queued;
      record.error.clear();
    }
    record.received = bytes_on_disk(record);
    auto entry = std::make_shared<Entry>();
    entry->record = std::move(record);
    entries_.push_back(entry);
    emit_entry(entry);
  }
  schedule();
  flush_outbox(lock);
}

Result<std::string> DownloadQueue::add(const std::string& repository, const std::string& revision,
                                       const std::string& file, const fs::path& folder) {
  if (!repository_id_ok(repository)) return fail("仓库名无效：" + repository);
  if (!revision_ok(revision)) return fail("版本名无效：" + revision);
  const std::string name = file_name_of(file);
  if (!repository_path_ok(file) || !is_gguf_file_name(name))
    return fail("不是可下载的 .gguf 文件：" + file);
  std::error_code error;
  if (fs::exists(folder / platform::path_from_utf8(name), error)) {
    return fail("模型文件夹中已有同名文件 " + name);
  }
  std::unique_lock lock(mutex_);
  if (closing_) return fail("Zelvoro 正在退出");
  for (const auto& entry : entries_) {
    const auto& record = entry->record;
    if (is_finished(record.state) || record.repository != repository) continue;
    // Any known part of a split model stands for the whole download; until the parts are known,
    // only record.file can match. A paused or failed download matches too: its id is returned and
    // it is not restarted.
    bool same = record.file == file ||
                std::any_of(record.parts.begin(), record.parts.end(),
                            [&](const DownloadPart& part) { return part.path == file; });
    if (same) return record.id;
  }
  auto entry = std::make_shared<Entry>();
  entry->record.id = new_id();
  entry->record.repository = repository;
  entry->record.revision = revision;
  entry->record.file = file;
  entry->record.folder = folder;
  entry->record.state = DownloadState::queued;
  entries_.push_back(entry);
  std::string id = entry->record.id;
  emit_entry(entry);
  schedule();
  save_locked();
  flush_outbox(lock);
  return id;
}

Status DownloadQueue::pause(const std::string& id) {
  std::unique_lock lock(mutex_);
  auto entry = find(id);
  if (!entry) return fail("没有这个下载：" + id);
  auto& record = entry->record;
  // Only its own thread can end a running download, so success here means that the request was
  // taken, not that the transfer has ended. Clearing resume_requested lets the last call win in a
  // pause, resume, pause sequence.
  if (entry->running) {
    entry->stop = true;  // the thread sets "paused" when it has stopped
    entry->resume_requested = false;
    return {};
  }
  if (record.state != DownloadState::queued) return {};
  record.state = DownloadState::paused;
  emit_entry(entry);
  save_locked();
  flush_outbox(lock);
  return {};
}

Status DownloadQueue::resume(const std::string& id) {
  std::unique_lock lock(mutex_);
  auto entry = find(id);
  if (!entry) return fail("没有这个下载：" + id);
  auto& record = entry->record;
  if (entry->running) {
    // Still winding down from a pause: it is queued again once its thread has ended.
    if (entry->stop.load() && !entry->cancel_requested) entry->resume_requested = true;
    return {};
  }
  if (record.state != DownloadState::paused && record.state != DownloadState::failed) return {};
  record.state = DownloadState::queued;
  record.error.clear();
  emit_entry(entry);
  schedule();
  save_locked();
  flush_outbox(lock);
  return {};
}

Status DownloadQueue::cancel(const std::string& id) {
  std::unique_lock lock(mutex_);
  auto entry = find(id);
  if (!entry) return fail("没有这个下载：" + id);
  auto& record = entry->record;
  if (is_finished(record.state)) return {};
  entry->cancel_requested = true;
  if (entry->running) {
    entry->stop = true;  // the thread removes the partial files when it has stopped
    return {};
  }
  // No thread writes these files while running is false and mutex_ is held, so they can go at
  // once. The entry stays listed as cancelled, and save_locked() leaves it out of the file.
  remove_partial_files(record);
  record.state = DownloadState::cancelled;
  record.received = 0;
  emit_entry(entry);
  save_locked();
  flush_outbox(lock);
  return {};
}

std::vector<DownloadRecord> DownloadQueue::list() const {
  std::lock_guard lock(mutex_);
  std::vector<DownloadRecord> records;
  for (const auto& entry : entries_) records.push_back(entry->record);
  return records;
}

std::shared_ptr<DownloadQueue::Entry> DownloadQueue::find(const std::string& id) const {
  for (const auto& entry : entries_) {
    if (entry->record.id == id) return entry;
  }
  return nullptr;
}

// Starts queued entries in the order they were added until the limit is reached. The running flag
// is set here under the mutex, not in the new thread, so a second call cannot start the same entry
// twice and running_ counts the slot at once.
void DownloadQueue::schedule() {
  if (closing_) return;
  for (auto& entry : entries_) {
    if (running_ >= settings_.most_at_once) return;
    if (entry->running || entry->record.state != DownloadState::queued) continue;
    entry->running = true;
    // Clears the stop left by an earlier pause, which would otherwise end the new run at once.
    entry->stop = false;
    entry->resume_requested = false;
    ++running_;
    threads_.emplace_back([this, entry] { run(entry); });
  }
}

void DownloadQueue::emit_entry(const std::shared_ptr<Entry>& entry) {
  outbox_.push_back(download_event_payload(entry->record));
}

// Entered and left with mutex_ held, but the mutex is free while events are sent, so entries may
// have changed on return. emit_ must not call back into the queue: another thread may hold mutex_
// while it waits for emit_mutex_.
void DownloadQueue::flush_outbox(std::unique_lock<std::mutex>& lock) {
  if (outbox_.empty()) return;
  std::vector<nlohmann::json> events;
  events.swap(outbox_);
  // Taken before mutex_ is let go, so that events leave in the order they were made; let go
  // before mutex_ is taken again, so the two are never waited for the other way round.
  std::unique_lock emitting(emit_mutex_);
  lock.unlock();
  if (emit_) {
    for (const auto& event : events) emit_(event);
  }
  emitting.unlock();
  lock.lock();
}

void DownloadQueue::save_locked() {
  // Written with mutex_ held and before the events of the change are flushed: saves cannot
  // overtake one another, and the file is never behind what the page has been told (a download
  // reported done is no longer in it, even if Zelvoro stops at once). The file is small and
  // written only when a download changes state, never for progress.
  if (settings_.state_file.empty()) return;
  std::vector<DownloadRecord> records;
  for (const auto& entry : entries_) {
    if (!is_finished(entry->record.state)) records.push_back(entry->record);
  }
  // A failed write keeps the file as it was, and the next change tries again.
  (void)replace_whole_file(settings_.state_file, records_to_json(records).dump(2) + "\n");
}

void DownloadQueue::run(std::shared_ptr<Entry> entry) {
  DownloadRecord record;
  {
    std::lock_guard lock(mutex_);
    // run_download() works on a private copy, so list() and the other calls do not see a
    // half-changed record; the callbacks carry its results over under mutex_.
    record = entry->record;
  }
  HubAccess access = access_ ? access_() : HubAccess{};

  JobEvents events;
  // Saves without sending an event. The state is not copied, because the entry holds the current
  // one, set through events.state.
  events.changed = [&](const DownloadRecord& changed) {
    std::lock_guard lock(mutex_);
    entry->record.parts = changed.parts;
    entry->record.file = changed.file;
    entry->record.total = changed.total;
    entry->record.received = changed.received;
    save_locked();
  };
  events.progress = [&](std::uint64_t received) {
    std::unique_lock lock(mutex_);
    // The count is kept even when no event goes out. With an interval of 250 ms, calls at 100 and
    // 260 ms after a state change send an event only for the second.
    entry->record.received = received;
    auto now = Clock::now();
    if (now - entry->last_progress < settings_.progress_interval) return;
    entry->last_progress = now;
    emit_entry(entry);
    flush_outbox(lock);
  };
  // Nothing is saved here, because restore() queues downloading and verifying records again just
  // like queued ones.
  events.state = [&](DownloadState state) {
    std::unique_lock lock(mutex_);
    entry->record.state = state;
    entry->last_progress = Clock::now();
    emit_entry(entry);
    flush_outbox(lock);
  };
  auto outcome = run_download(*client_, access, record, settings_.job, entry->stop, events);

  std::unique_lock lock(mutex_);
  entry->running = false;
  --running_;
  auto& kept = entry->record;
  kept.parts = record.parts;
  kept.file = record.file;
  kept.total = record.total;
  kept.received = record.received;
  switch (outcome.end) {
    case JobEnd::done:
      kept.state = DownloadState::done;
      kept.error.clear();
      break;
    case JobEnd::failed:
      kept.state = DownloadState::failed;
      kept.error = outcome.error;
      break;
    case JobEnd::stopped:
      // The order settles competing requests: a cancel wins over quitting, so its partial files
      // are removed even during shutdown, and quitting wins over a pending resume.
      if (entry->cancel_requested) {
        remove_partial_files(kept);
        kept.state = DownloadState::cancelled;
        kept.received = 0;
      } else if (closing_) {
        // Quitting: the record stays as it was, to be taken up at the next start.
        save_locked();
        return;
      } else if (entry->resume_requested) {
        kept.state = DownloadState::queued;
      } else {
        kept.state = DownloadState::paused;
      }
      break;
  }
  emit_entry(entry);
  // running_ has dropped by one, so a waiting download can take the slot; an entry queued again
  // just above may itself be chosen.
  schedule();
  save_locked();
  flush_outbox(lock);
}

}  // namespace zelvoro
