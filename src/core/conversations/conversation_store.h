#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/conversations/conversation_document.h"
#include "core/result.h"

namespace zelvoro {

// The chat page's conversations, one file "<id>.json" each in a folder, and its presets in a
// file of their own. Every write replaces a file whole and atomically (whole_file.h), so a
// crash or a power loss leaves the old document or the new one, never a mix. Safe to use from
// several threads.
class ConversationStore {
 public:
  ConversationStore(std::filesystem::path folder, std::filesystem::path presets_file);

  struct Listed {
    std::string id;
    // "updated" falls back to the file's time when the document has none.
    ConversationSummary summary;
    // With a query: a short excerpt around the first hit.
    std::optional<std::string> match;
  };

  // The readable conversations, newest first; with a non-empty query only those whose title or
  // texts contain it (conversation_search.h). Files that are not conversations (broken, too
  // large, links) are passed over and kept. A missing folder lists nothing.
  Result<std::vector<Listed>> list(std::string_view query = {});

  // The stored bytes as they were written; nothing when there is no such conversation.
  Result<std::optional<std::string>> read(std::string_view id);

  // Stores a document that read_conversation_document accepted, creating the folder if need be.
  Status write(std::string_view id, std::string_view bytes, const ConversationDocument& document);

  // False when there was no such conversation.
  Result<bool> remove(std::string_view id);

  // The stored presets, or kEmptyPresets when there are none. A file that is not presets (edited
  // by hand and broken) is set aside as "<name>.bak" rather than overwritten by the next save.
  Result<std::string> read_presets();
  // Stores presets that check_presets_document accepted.
  Status write_presets(std::string_view bytes);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  // What listing and searching know of one file, valid while the file keeps its size and time.
  struct Entry {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    ConversationSummary summary;
    // Dropped when the texts of all entries would take more than the cache's budget; a search
    // then reads the file again.
    std::optional<std::vector<std::string>> texts;
  };

  std::optional<Entry> load_entry(const std::filesystem::path& file, std::uintmax_t size,
                                  std::filesystem::file_time_type time);
  void remember(const std::string& id, Entry entry);
  void forget(const std::string& id);
  std::filesystem::path file_of(std::string_view id) const;

  std::filesystem::path folder_;
  std::filesystem::path presets_file_;
  std::mutex lock_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::size_t cached_text_bytes_ = 0;
};

}  // namespace zelvoro
