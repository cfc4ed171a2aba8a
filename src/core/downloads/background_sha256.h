#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/downloads/sha256.h"

namespace zelvoro {

// SHA-256 of a download computed on a thread of its own. The receiving thread only copies its
// bytes into one of a few blocks and goes back to the socket; on two cores, hashing then costs a
// download little of its speed instead of as much again as writing the file. The memory is
// bounded (kBlocks blocks): update() waits when every block is still being hashed.
class BackgroundSha256 {
 public:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  static constexpr std::size_t kBlocks = 4;

  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void update(std::string_view bytes);
  // Waits for every byte given so far to be hashed. Ends the hash, as Sha256::hex_digest does.
  std::string hex_digest();

 private:
  void hand_over_filling();
  void hash_blocks();

  Sha256 hash_;  // touched only by the worker until it has been joined
  std::mutex mutex_;
  std::condition_variable block_ready_;  // to the worker: a full block, or the end
  std::condition_variable block_free_;   // to the writer: a block came back
  std::vector<std::string> free_;
  std::deque<std::string> full_;
  bool ending_ = false;
  std::string filling_;  // the block being filled; the writer's alone
  std::thread worker_;
};

}  // namespace zelvoro
