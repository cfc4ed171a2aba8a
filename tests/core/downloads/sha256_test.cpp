#include "core/downloads/sha256.h"

#include <gtest/gtest.h>

#include "core/downloads/background_sha256.h"

namespace zelvoro {
namespace {

template <typename Hash = Sha256>
std::string digest_of(std::string_view bytes, std::size_t piece) {
  Hash hash;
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

TEST(Sha256Test, HashedOnItsOwnThreadGivesTheSameDigests) {
  EXPECT_EQ(digest_of<BackgroundSha256>("", 1),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_of<BackgroundSha256>("abc", 1),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // More blocks than the hasher keeps, so that the writer has to wait for blocks to come back,
  // in pieces that end on, just before and just after a block's end.
  constexpr std::size_t kBlock = BackgroundSha256::kBlockBytes;
  std::string bytes((BackgroundSha256::kBlocks * 3 + 1) * kBlock + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 13));
  const std::string expected = digest_of(bytes, bytes.size());
  // A download paused or cancelled half-way drops its hash with blocks still queued: that must
  // neither wait for them nor leave a thread behind to disturb the next one.
  for (int round = 0; round < 8; ++round) {
    BackgroundSha256 dropped;
    dropped.update(bytes);
  }
  for (std::size_t piece : {std::size_t{1} << 16, kBlock - 1, kBlock, kBlock + 1, bytes.size()}) {
    EXPECT_EQ(digest_of<BackgroundSha256>(bytes, piece), expected) << piece;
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
