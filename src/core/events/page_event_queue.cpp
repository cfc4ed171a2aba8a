/*
 * Gathers events for the page and writes them out as one JSON array. Log lines go into a ring of
 * at most kept_lines_ strings, while other events are stored with the number of lines that came
 * before them. take_batch() walks those events and uses that number to put the lines back between
 * them in their order. It then resets the counters, so line numbers start from 0 again in the next
 * batch.
 */
#include "core/events/page_event_queue.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/events/event_names.h"
#include "core/text/utf8.h"

namespace zelvoro {
namespace {

// A slot that once held a huge line gives its memory back after the batch.
constexpr std::size_t kSlotCapacityKept = 16 * 1024;

// Bytes a JSON string cannot hold as they are: control characters, the quote, the backslash.
constexpr auto kNeedsEscape = [] {
  // Bytes from 0x80 up stay false, so UTF-8 sequences are copied as they are.
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

void append_json_string(std::string& out, std::string_view text) {
  // Declared at this level because `text` may point into it until the end of the function.
  std::string replaced;
  if (!is_valid_utf8(text)) {
    replaced = replace_invalid_utf8(text);
    text = replaced;
  }
  out += '"';
  // Start of the run not yet copied. Runs are appended whole: for a"b that is a, then the escaped
  // quote, then b after the loop.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[byte]) continue;
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out += escaped;
      }
    }
  }
  out.append(text.substr(plain_from));
  out += '"';
}

void append_envelope_head(std::string& batch, std::string_view event) {
  // The batch opens with "[", so a size above 1 means an envelope is already there and needs a
  // comma.
  if (batch.size() > 1) batch += ',';
  if (event == events::kLog) {
    batch += R"({"event":"log-event","payload":)";
    return;
  }
  batch += R"({"event":)";
  append_json_string(batch, event);
  batch += R"(,"payload":)";
}

}  // namespace

// At least one, since slots are found modulo kept_lines_.
PageEventQueue::PageEventQueue(std::size_t kept_lines)
    : kept_lines_(std::max<std::size_t>(kept_lines, 1)) {}

void PageEventQueue::push_log(std::string_view line) {
  // True only while the ring is still growing; once it has kept_lines_ slots, the index wraps
  // before it gets here.
  if (next_slot_ == slots_.size()) slots_.emplace_back();
  slots_[next_slot_].assign(line);
  if (++next_slot_ == kept_lines_) next_slot_ = 0;
  ++lines_;
}

void PageEventQueue::push(std::string_view event, std::string payload_json) {
  others_.push_back({lines_, std::string(event), std::move(payload_json)});
}

std::string PageEventQueue::take_batch() {
  std::string batch = "[";
  batch.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(lines_, kept_lines_)) * 128);
  const std::uint64_t first_kept = lines_ > kept_lines_ ? lines_ - kept_lines_ : 0;
  std::uint64_t next = 0;
  auto lines_until = [&](std::uint64_t end) {
    // The count is split where an event stands between skipped lines. In the same case, an event
    // after 200 lines gives a skip of 200, the event, a skip of 300, then the lines.
    if (next < first_kept && next < end) {
      std::uint64_t skipped = std::min(end, first_kept) - next;
      append_envelope_head(batch, events::kLogSkipped);
      batch += std::to_string(skipped);
      batch += '}';
      next += skipped;
    }
    for (; next < end; ++next) {
      append_envelope_head(batch, events::kLog);
      append_json_string(batch, slots_[static_cast<std::size_t>(next % kept_lines_)]);
      batch += '}';
    }
  };
  for (const auto& other : others_) {
    lines_until(other.after_lines);
    append_envelope_head(batch, other.event);
    batch += other.payload_json;
    batch += '}';
  }
  lines_until(lines_);
  batch += ']';

  lines_ = 0;
  next_slot_ = 0;
  others_.clear();
  for (auto& slot : slots_) {
    // The swap frees the memory, which clear() would normally keep.
    if (slot.capacity() > kSlotCapacityKept) std::string().swap(slot);
  }
  return batch;
}

}  // namespace zelvoro
