// What one block run remembers: the results it computed, by ref, and which refs wait for which.
// Each locks for one access, and only while the run can be reached from more than one thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "types/value.h"

namespace kyt::llx {

using types::RawDataPtr;

struct StepCache {
  RawDataPtr Result;
  bool IsStatic = false;
};

// Computed results of one block run by ref. Entries are only added or replaced. The refs of the
// run's own block sit in a flat table by chunk number; any other ref in a map.
class Cache {
 public:
  Cache() = default;
  Cache(uint64_t blockRef, size_t chunks);
  void Reserve(size_t n);
  // Drops every entry.
  void Clear();
  void Store(uint64_t ref, StepCache entry);
  std::optional<StepCache> Load(uint64_t ref) const;
  // The record alone, into `out`: false when ref has no entry. A chain step wants no more, and
  // copying one pointer is cheaper than copying the entry.
  bool LoadResult(uint64_t ref, RawDataPtr& out) const;
  // Whether ref has an entry; cheaper than Load.
  bool Has(uint64_t ref) const;
  // Locks only while `shared` is set (the owner's flag, which outlives the cache).
  void LockWhen(const std::atomic<bool>* shared) { shared_ = shared; }

 private:
  const std::atomic<bool>* shared_ = nullptr;
  struct Slot {
    StepCache entry;
    bool set = false;
  };
  Slot* slotOf(uint64_t ref);
  const Slot* slotOf(uint64_t ref) const;

  mutable std::mutex lock_;
  uint64_t block_ref_ = 0;
  // Small blocks, the common body of a filter, keep their entries in place.
  std::array<Slot, 4> small_;
  std::vector<Slot> large_;
  Slot* flat_ = nullptr;
  size_t chunks_ = 0;
  std::unordered_map<uint64_t, StepCache> data_;
};

// Which refs wait for which within one block. Edges are only added.
class Calls {
 public:
  Calls() = default;
  Calls(uint64_t blockRef, size_t chunks) : block_ref_(blockRef), chunks_(chunks) {}
  // True when the edge existed already (then nothing changes).
  bool Store(uint64_t ref, uint64_t waiter);
  // The waiters of ref in the order their edges were added; none when ref has no entry.
  std::optional<std::vector<uint64_t>> Load(uint64_t ref) const;
  // The same into `out`, which keeps its storage from one call to the next; false when none.
  bool LoadInto(uint64_t ref, std::vector<uint64_t>& out) const;
  // Drops every edge.
  void Clear();
  void LockWhen(const std::atomic<bool>* shared) { shared_ = shared; }

 private:
  const std::atomic<bool>* shared_ = nullptr;
  std::vector<uint64_t>* listOf(uint64_t ref, bool make);

  mutable std::mutex locker_;
  uint64_t block_ref_ = 0;
  size_t chunks_ = 0;
  std::vector<std::vector<uint64_t>> flat_;  // made at the first edge
  std::unordered_map<uint64_t, std::vector<uint64_t>> calls_;
};

}  // namespace kyt::llx
