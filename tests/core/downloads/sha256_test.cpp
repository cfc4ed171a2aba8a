/*
 * Hashes known inputs in pieces of different lengths and expects the same published digest each
 * time, then checks which strings count as a hexadecimal digest.
 */
#include "core/downloads/sha256.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

// The piece length must be at least 1, or the loop would not advance. Empty input makes no update
// call.
std::string digest_of(std::string_view bytes, std::size_t piece) {
  Sha256 hash;
  for (std::size_t at = 0; at < bytes.size(); at += piece) hash.update(bytes.substr(at, piece));
  return hash.hex_digest();
}

TEST(Sha256Test, KnownDigestsWhateverThePieces) {
  EXPECT_EQ(digest_of("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_of("abc", 1),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  // SHA-256 works on 64-byte blocks, so 63 straddles block edges.
  for (std::size_t piece : {1u, 63u, 64u, 65536u, 1000000u}) {
    EXPECT_EQ(digest_of(million, piece),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
        << piece;
  }
}

TEST(Sha256Test, RecognisesHexDigests) {
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'a')));
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'F')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'g')));
}

}  // namespace
}  // namespace zelvoro
