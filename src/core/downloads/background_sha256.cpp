/*
 * Hashes a stream of bytes on a worker thread while the writer copies them into fixed-size blocks.
 * The blocks circulate: filling_ passes through full_ to the worker, which sends it back emptied
 * through free_. Bytes are hashed in the order given, because full_ is first-in first-out and a
 * single worker drains it. hex_digest() ends the stream, so it comes after the last update().
 */
#include "core/downloads/background_sha256.h"

#include <algorithm>

namespace zelvoro {

BackgroundSha256::BackgroundSha256() {
  for (std::size_t i = 0; i + 1 < kBlocks; ++i) {
    free_.emplace_back();
    free_.back().reserve(kBlockBytes);
  }
  filling_.reserve(kBlockBytes);
  worker_ = std::thread([this] { hash_blocks(); });
}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    full_.clear();  // a hash dropped before its end: what is queued is not worth hashing
  }
  block_ready_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void BackgroundSha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kBlockBytes - filling_.size());
    filling_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (filling_.size() == kBlockBytes) hand_over_filling();
  }
}

void BackgroundSha256::hand_over_filling() {
  std::unique_lock lock(mutex_);
  full_.push_back(std::move(filling_));
  // free_ is empty only while the other blocks are queued or being hashed, and the worker has
  // already been notified of those, so waiting before this block's own notify cannot stall.
  block_free_.wait(lock, [this] { return !free_.empty(); });
  filling_ = std::move(free_.back());
  free_.pop_back();
  filling_.clear();
  lock.unlock();
  block_ready_.notify_one();
}

std::string BackgroundSha256::hex_digest() {
  {
    std::lock_guard lock(mutex_);
    if (!filling_.empty()) full_.push_back(std::move(filling_));
    filling_.clear();
    ending_ = true;
  }
  block_ready_.notify_one();
  // The worker hashes what is queued before it ends; after the join the hash is ours.
  if (worker_.joinable()) worker_.join();
  return hash_.hex_digest();
}

void BackgroundSha256::hash_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    block_ready_.wait(lock, [this] { return ending_ || !full_.empty(); });
    if (full_.empty()) return;
    std::string block = std::move(full_.front());
    full_.pop_front();
    // Hashing runs without the mutex so that the writer can keep handing over blocks.
    lock.unlock();
    hash_.update(block);
    block.clear();
    lock.lock();
    free_.push_back(std::move(block));
    block_free_.notify_one();
  }
}

}  // namespace zelvoro
