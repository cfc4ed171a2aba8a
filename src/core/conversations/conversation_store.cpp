/*
 * Keeps conversations as files in a folder and caches each one's summary and texts, so that
 * listing and searching parse only files whose size or time has changed. list walks the folder,
 * brings entries_ up to date through load_entry, remember and forget, and searches the result;
 * write puts the new document straight into the cache, and remove takes it out. read goes to the
 * file itself. Public methods that touch files hold lock_ throughout, while the private helpers
 * take no lock and rely on their caller for it. cached_text_bytes_ must match the texts held in
 * entries_, so only remember and forget change either.
 */
#include "core/conversations/conversation_store.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <set>
#include <system_error>
#include <utility>

#include "core/config/temporary_files.h"
#include "core/config/whole_file.h"
#include "core/conversations/conversation_id.h"
#include "core/conversations/conversation_search.h"
#include "core/conversations/preset_document.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConversationExtension = ".json";
// Texts kept in memory for the search, over all conversations together.
constexpr std::size_t kTextBudget = 64 * 1024 * 1024;

// Counts the characters only, not the string objects. remember adds this sum and forget subtracts
// it, so the texts of an entry must not change while it is cached.
std::size_t text_bytes(const std::vector<std::string>& texts) {
  return std::accumulate(
      texts.begin(), texts.end(), std::size_t{0},
      [](std::size_t sum, const std::string& text) { return sum + text.size(); });
}

// The id of a file name that names a conversation.
std::optional<std::string> id_of(std::string_view name) {
  if (!name.ends_with(kConversationExtension)) return std::nullopt;
  std::string_view id = name.substr(0, name.size() - kConversationExtension.size());
  // The same check guards read, write and remove, so an id that list hands out is one they accept.
  if (!is_conversation_id(id)) return std::nullopt;
  return std::string(id);
}

std::int64_t epoch_milliseconds(fs::file_time_type time) {
  // The file clock may count from another epoch, so the time is moved to the system clock first;
  // the result is milliseconds since 1970.
  auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

// Conversations are private: their files are the user's alone, and so is a folder made for them.
Status make_private_folder(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is left with the permissions it has.
  if (fs::is_directory(folder, error)) return {};
  fs::create_directories(folder, error);
  if (error)
    return fail("cannot create " + platform::display_path(folder) + ": " + error.message());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  return {};
}

}  // namespace

ConversationStore::ConversationStore(fs::path folder, fs::path presets_file)
    : folder_(std::move(folder)), presets_file_(std::move(presets_file)) {}

fs::path ConversationStore::file_of(std::string_view id) const {
  // Does not check the id itself: read, write and remove test it with is_conversation_id before
  // they build a path from it.
  return folder_ / platform::path_from_utf8(std::string(id) + std::string(kConversationExtension));
}

// The caller takes size and time before the file is read here. If the file changes in between, the
// entry carries the older stamp, and the next list sees the difference and loads it again.
std::optional<ConversationStore::Entry> ConversationStore::load_entry(const fs::path& file,
                                                                      std::uintmax_t size,
                                                                      fs::file_time_type time) {
  auto bytes = read_whole_file(file, kMaxConversationBytes + 1);
  if (!bytes) return std::nullopt;
  auto document = read_conversation_document(*bytes);
  if (!document) return std::nullopt;
  return Entry{size, time, std::move(document->summary), std::move(document->texts)};
}

void ConversationStore::remember(const std::string& id, Entry entry) {
  // The old entry must leave the count before the budget is tested, or a rewritten conversation
  // would count twice. With 60 MiB cached, 10 of them from this id, a new version of 12 MiB gives
  // 50 + 12 = 62 and fits; without this step it would be 72 and lose its texts.
  forget(id);
  if (entry.texts) {
    std::size_t bytes = text_bytes(*entry.texts);
    if (cached_text_bytes_ + bytes > kTextBudget) {
      // Entries already held keep their texts; the newcomer goes without and keeps its summary.
      entry.texts.reset();
    } else {
      cached_text_bytes_ += bytes;
    }
  }
  entries_.insert_or_assign(id, std::move(entry));
}

void ConversationStore::forget(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // The sum needs the texts, so it is taken before the entry is erased.
  if (it->second.texts) cached_text_bytes_ -= text_bytes(*it->second.texts);
  entries_.erase(it);
}

Result<std::vector<ConversationStore::Listed>> ConversationStore::list(std::string_view query) {
  std::lock_guard guard(lock_);
  std::vector<Listed> listed;
  std::error_code error;
  if (!fs::exists(folder_, error)) {
    // The iterator steps on before forget erases the element it stood on; the other iterators of a
    // std::map stay valid.
    for (auto it = entries_.begin(); it != entries_.end();) forget(std::string((it++)->first));
    return listed;
  }
  // The predicate limits the cleanup to names that id_of accepts.
  remove_stale_temporaries_in(folder_,
                              [](std::string_view name) { return id_of(name).has_value(); });
  fs::directory_iterator files(folder_, error);
  if (error) return fail("cannot read " + platform::display_path(folder_) + ": " + error.message());

  std::set<std::string, std::less<>> seen;
  for (; files != fs::directory_iterator(); files.increment(error)) {
    auto id = id_of(platform::display_path(files->path().filename()));
    if (!id) continue;
    std::error_code file_error;
    // A link is not ours, whatever it points at; nor is anything too large to be a conversation.
    if (!fs::is_regular_file(files->symlink_status(file_error)) || file_error) continue;
    auto size = files->file_size(file_error);
    auto time = files->last_write_time(file_error);
    // When the size cannot be read, file_size returns the largest possible value, so the file is
    // passed over here even if the next call has cleared the error.
    if (file_error || size > kMaxConversationBytes) continue;

    auto known = entries_.find(*id);
    if (known == entries_.end() || known->second.size != size || known->second.time != time) {
      auto entry = load_entry(files->path(), size, time);
      if (!entry) {
        // No entry stays behind for a broken file, so each later listing tries to load it again.
        forget(*id);
        continue;
      }
      remember(*id, std::move(*entry));
      // remember erased the old element, so the earlier iterator can no longer be used.
      known = entries_.find(*id);
    }
    seen.insert(*id);
    const Entry& entry = known->second;

    Listed item{*id, entry.summary, std::nullopt};
    // Filled in on the copy, not in the cache. The sort below dereferences this value, so it has
    // to be set in each listed item.
    if (!item.summary.updated) item.summary.updated = epoch_milliseconds(entry.time);
    if (!query.empty()) {
      ConversationDocument searched{entry.summary, {}};
      if (entry.texts) {
        searched.texts = *entry.texts;
      } else if (auto again = load_entry(files->path(), size, time)) {
        searched.texts = std::move(*again->texts);
      }
      item.match = search_conversation(searched, query);
      if (!item.match) continue;
    }
    listed.push_back(std::move(item));
  }
  // A failed increment ends the loop just as the last file does. Returning before the cleanup
  // below keeps the entries of files the walk did not reach.
  if (error) return fail("cannot read " + platform::display_path(folder_) + ": " + error.message());
  for (auto it = entries_.begin(); it != entries_.end();) {
    std::string id = (it++)->first;
    if (!seen.contains(id)) forget(id);
  }

  // Equal times are ordered by id, so the same files come out in the same order each time.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (*a.summary.updated != *b.summary.updated) return *a.summary.updated > *b.summary.updated;
    return a.id < b.id;
  });
  return listed;
}

Result<std::optional<std::string>> ConversationStore::read(std::string_view id) {
  if (!is_conversation_id(id)) return std::optional<std::string>();
  std::lock_guard guard(lock_);
  fs::path file = file_of(id);
  std::error_code error;
  // symlink_status does not follow links, so a link counts as no conversation, as it does in list.
  if (!fs::is_regular_file(fs::symlink_status(file, error)) || error) {
    return std::optional<std::string>();
  }
  auto bytes = read_whole_file(file, kMaxConversationBytes + 1);
  if (!bytes) return fail("cannot read " + platform::display_path(file) + ": " + bytes.error());
  // The read above allows one byte more than the maximum, which tells a file that is too large
  // from one that fits exactly.
  if (bytes->size() > kMaxConversationBytes) {
    return fail(platform::display_path(file) + " is larger than 32 MiB");
  }
  return std::optional<std::string>(std::move(*bytes));
}

// The cache takes the document as given, so it must be what the bytes parse to; otherwise listings
// would show something else until the file's size or time changes.
Status ConversationStore::write(std::string_view id, std::string_view bytes,
                                const ConversationDocument& document) {
  if (!is_conversation_id(id)) return fail("not a conversation id");
  std::lock_guard guard(lock_);
  if (Status made = make_private_folder(folder_); !made) return made;
  fs::path file = file_of(id);
  if (Status written = replace_whole_file(file, bytes, platform::FileAccess::kOwnerOnly);
      !written) {
    return fail("cannot write " + platform::display_path(file) + ": " + written.error());
  }
  std::error_code error;
  auto size = fs::file_size(file, error);
  auto time = fs::last_write_time(file, error);
  // With the new stamp cached, the next list need not parse the file. Without one the entry is
  // dropped and list loads it afresh; the write has succeeded either way.
  if (error) {
    forget(std::string(id));
  } else {
    remember(std::string(id), Entry{size, time, document.summary, document.texts});
  }
  return {};
}

Result<bool> ConversationStore::remove(std::string_view id) {
  if (!is_conversation_id(id)) return false;
  std::lock_guard guard(lock_);
  // Dropped before the deletion is tried: if the file stays after all, the next list loads it
  // again.
  forget(std::string(id));
  fs::path file = file_of(id);
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error)) || error) return false;
  bool removed = fs::remove(file, error);
  if (error) return fail("cannot delete " + platform::display_path(file) + ": " + error.message());
  return removed;
}

Result<std::string> ConversationStore::read_presets() {
  std::lock_guard guard(lock_);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(presets_file_, error))) return std::string(kEmptyPresets);
  auto bytes = read_whole_file(presets_file_, kMaxPresetsBytes + 1);
  if (!bytes) {
    return fail("cannot read " + platform::display_path(presets_file_) + ": " + bytes.error());
  }
  if (check_presets_document(*bytes)) return std::move(*bytes);
  fs::path kept = presets_file_;
  kept += ".bak";
  // When the move fails the caller gets an error, not empty presets that it could take for the
  // stored ones and save over the file.
  if (Status moved = platform::replace_file(presets_file_, kept); !moved) {
    return fail("cannot set aside " + platform::display_path(presets_file_) + ": " + moved.error());
  }
  return std::string(kEmptyPresets);
}

// The bytes are not checked here; a document that check_presets_document refuses would be set
// aside by the next read_presets.
Status ConversationStore::write_presets(std::string_view bytes) {
  std::lock_guard guard(lock_);
  std::error_code error;
  fs::create_directories(presets_file_.parent_path(), error);
  remove_stale_temporaries(presets_file_);
  if (Status written = replace_whole_file(presets_file_, bytes, platform::FileAccess::kOwnerOnly);
      !written) {
    return fail("cannot write " + platform::display_path(presets_file_) + ": " + written.error());
  }
  return {};
}

}  // namespace zelvoro
