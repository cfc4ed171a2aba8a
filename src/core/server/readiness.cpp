#include "core/server/readiness.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "core/events/event_names.h"

namespace zelvoro {

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& character : lower) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return lower;
}

namespace {

struct Sign {
  std::string_view text;  // lower case
  std::uint32_t bit;
};

constexpr Sign kSigns[] = {{"model loaded", kModelLoaded},
                           {"listening on", kListeningOn},
                           {"slots are idle", kSlotsIdle},
                           {"all slots", kSlotsIdle}};

char lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

bool sign_at(std::string_view line, std::size_t at, std::string_view sign) {
  if (at > line.size() || line.size() - at < sign.size()) return false;
  for (std::size_t k = 0; k < sign.size(); ++k) {
    if (lower(line[at + k]) != sign[k]) return false;
  }
  return true;
}

#if defined(__SSE2__) || defined(_M_X64)

// Every line before readiness is searched for the four signs, so the search looks at sixteen
// starting places at once: a sign can only start where its first letter is and its last letter
// follows at the right distance. Only such places are compared in full; in server output there
// are almost none. Bytes are folded to lower case by setting 0x20, which turns no byte into
// any of those letters that was not one already.
constexpr std::size_t kLastLetterFarthest = 13;  // "slots are idle"

__m128i folded16(const char* bytes) {
  return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                      _mm_set1_epi8(0x20));
}

__m128i letter_pair(__m128i first, const char* bytes, char first_letter, std::size_t distance,
                    char last_letter) {
  return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(first_letter)),
                       _mm_cmpeq_epi8(folded16(bytes + distance), _mm_set1_epi8(last_letter)));
}

// Bit i: a sign may start at `bytes + i`. Reads bytes[0, 16 + kLastLetterFarthest).
unsigned candidates(const char* bytes) {
  __m128i first = folded16(bytes);
  __m128i found = letter_pair(first, bytes, 'm', 11, 'd');
  found = _mm_or_si128(found, letter_pair(first, bytes, 'l', 11, 'n'));
  found = _mm_or_si128(found, letter_pair(first, bytes, 's', 13, 'e'));
  // "all slots" also needs its space: llama-server's busiest line says "update_slots".
  __m128i all_slots = letter_pair(first, bytes, 'a', 8, 's');
  all_slots = _mm_and_si128(all_slots, _mm_cmpeq_epi8(folded16(bytes + 3), _mm_set1_epi8(' ')));
  found = _mm_or_si128(found, all_slots);
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}

std::uint32_t signs_at(std::string_view line, std::size_t base, unsigned places) {
  std::uint32_t bits = 0;
  for (; places != 0; places &= places - 1) {
    std::size_t at = base + static_cast<std::size_t>(std::countr_zero(places));
    char first = lower(line[at]);
    for (const auto& sign : kSigns) {
      if (first == sign.text[0] && sign_at(line, at, sign.text)) bits |= sign.bit;
    }
  }
  return bits;
}

std::uint32_t signs_in(std::string_view line) {
  constexpr std::size_t kBlockReach = 16 + kLastLetterFarthest;
  std::uint32_t bits = 0;
  std::size_t at = 0;
  for (; at + kBlockReach <= line.size(); at += 16) {
    if (unsigned places = candidates(line.data() + at)) bits |= signs_at(line, at, places);
  }
  if (at < line.size()) {
    // The last starting places from a zero-padded copy (a place the padding makes look like a
    // candidate is then compared with the line itself and rejected).
    char padded[64] = {};
    std::memcpy(padded, line.data() + at, line.size() - at);
    if (unsigned places = candidates(padded)) bits |= signs_at(line, at, places);
    if (line.size() - at > 16) {
      if (unsigned places = candidates(padded + 16)) bits |= signs_at(line, at + 16, places);
    }
  }
  return bits;
}

#else

std::uint32_t signs_in(std::string_view line) {
  std::uint32_t bits = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    char first = lower(line[at]);
    for (const auto& sign : kSigns) {
      if (first == sign.text[0] && sign_at(line, at, sign.text)) bits |= sign.bit;
    }
  }
  return bits;
}

#endif

}  // namespace

void check_ready_markers(std::string_view line, ReadinessFlags& flags, const AppContext& app,
                         const std::string& backend) {
  // Once ready, further signs change nothing: a server that is flooding its log after its
  // start skips the search.
  if (flags.bits.load(std::memory_order_relaxed) == kReady) return;
  std::uint32_t bits = signs_in(line);
  if (bits == 0) return;

  std::uint32_t before = flags.bits.load();
  std::uint32_t after;
  do {
    after = before | bits;
    // Newer servers print "listening on" once the model has loaded and mention idle slots
    // only at trace verbosity, so that order stands in for the third sign. Older ones say
    // "listening" before loading, but not "listening on", so they still need all three.
    if ((bits & kListeningOn) && (before & kModelLoaded)) after |= kSlotsIdle;
  } while (!flags.bits.compare_exchange_weak(before, after));

  if (before != kReady && after == kReady) {
    if (flags.announce) {
      flags.announce(backend);
    } else {
      app.emit(events::kBackend, backend);
      app.emit(events::kStatus, "running");
    }
  }
}

}  // namespace zelvoro
