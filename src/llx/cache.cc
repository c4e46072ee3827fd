/*
 * Remembers what one block run has computed and which refs wait on which. A ref of the run's own
 * block whose chunk number fits the table becomes an index into it, and any other ref goes to a
 * hash map. Public accessors take the conditional lock and then call a private lookup that takes
 * none, so the lookups must run with the lock already handled.
 */
#include "llx/cache.h"

#include <algorithm>

#include "llx/code.h"
#include "llx/confined_lock.h"

namespace kyt::llx {

Cache::Cache(uint64_t blockRef, size_t chunks) : block_ref_(blockRef), chunks_(chunks) {
  // Up to four chunks, flat_ points into the object itself. That holds because the mutex member
  // makes a Cache neither copyable nor movable.
  if (chunks <= small_.size()) {
    flat_ = small_.data();
  } else {
    large_.resize(chunks);
    flat_ = large_.data();
  }
}

Cache::Slot* Cache::slotOf(uint64_t ref) {
  if (BlockNumber(ref) != BlockNumber(block_ref_)) return nullptr;
  uint32_t c = ChunkNumber(ref);
  // Chunk numbers start at 1. With chunks_ at 3, chunk 3 maps to index 2, while chunks 0 and 4
  // fall to the map. A default-built cache has chunks_ 0, so it uses the map alone.
  return c >= 1 && c <= chunks_ ? &flat_[c - 1] : nullptr;
}

const Cache::Slot* Cache::slotOf(uint64_t ref) const {
  return const_cast<Cache*>(this)->slotOf(ref);
}

void Cache::Reserve(size_t n) {
  LockUnlessConfined g(lock_, shared_);
  data_.reserve(n);
}

void Cache::Store(uint64_t ref, StepCache entry) {
  LockUnlessConfined g(lock_, shared_);
  if (Slot* s = slotOf(ref)) {
    s->entry = std::move(entry);
    s->set = true;
    return;
  }
  data_[ref] = std::move(entry);
}

std::optional<StepCache> Cache::Load(uint64_t ref) const {
  LockUnlessConfined g(lock_, shared_);
  if (const Slot* s = slotOf(ref)) {
    // The slot exists before its chunk has a result, so the flag decides; a stored null Result
    // still counts as an entry.
    if (!s->set) return std::nullopt;
    return s->entry;
  }
  auto it = data_.find(ref);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

bool Cache::LoadResult(uint64_t ref, RawDataPtr& out) const {
  LockUnlessConfined g(lock_, shared_);
  if (const Slot* s = slotOf(ref)) {
    if (!s->set) return false;
    out = s->entry.Result;
    return true;
  }
  auto it = data_.find(ref);
  if (it == data_.end()) return false;
  out = it->second.Result;
  return true;
}

void Cache::Clear() {
  LockUnlessConfined g(lock_, shared_);
  for (size_t c = 0; c < chunks_; ++c) {
    if (flat_[c].set) flat_[c] = Slot{};
  }
  if (!data_.empty()) data_.clear();
}

bool Cache::Has(uint64_t ref) const {
  LockUnlessConfined g(lock_, shared_);
  if (const Slot* s = slotOf(ref)) return s->set;
  return data_.contains(ref);
}

// With make set the answer is never null, which Store relies on. Without it nothing is created, so
// the const readers can cast const away.
std::vector<uint64_t>* Calls::listOf(uint64_t ref, bool make) {
  uint32_t c = ChunkNumber(ref);
  if (BlockNumber(ref) == BlockNumber(block_ref_) && c >= 1 && c <= chunks_) {
    if (flat_.empty()) {
      if (!make) return nullptr;
      flat_.resize(chunks_);
    }
    return &flat_[c - 1];
  }
  if (!make) {
    auto it = calls_.find(ref);
    return it == calls_.end() ? nullptr : &it->second;
  }
  return &calls_[ref];
}

bool Calls::Store(uint64_t ref, uint64_t waiter) {
  LockUnlessConfined g(locker_, shared_);
  auto& list = *listOf(ref, true);
  if (std::find(list.begin(), list.end(), waiter) != list.end()) return true;
  list.push_back(waiter);
  return false;
}

void Calls::Clear() {
  LockUnlessConfined g(locker_, shared_);
  // The outer table stays, so after this an empty list has to read as no entry.
  for (auto& list : flat_) list.clear();
  if (!calls_.empty()) calls_.clear();
}

std::optional<std::vector<uint64_t>> Calls::Load(uint64_t ref) const {
  LockUnlessConfined g(locker_, shared_);
  const std::vector<uint64_t>* list = const_cast<Calls*>(this)->listOf(ref, false);
  // An entry always holds the waiter it was made for.
  if (list == nullptr || list->empty()) return std::nullopt;
  return *list;
}

bool Calls::LoadInto(uint64_t ref, std::vector<uint64_t>& out) const {
  LockUnlessConfined g(locker_, shared_);
  const std::vector<uint64_t>* list = const_cast<Calls*>(this)->listOf(ref, false);
  if (list == nullptr || list->empty()) return false;
  out.assign(list->begin(), list->end());
  return true;
}

}  // namespace kyt::llx
