// A list of records of the type that holds it (a module and its sub-modules), freed without
// recursion: the nesting comes from the device, and a vector of T inside T frees one stack
// frame per level.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kyt::xml {

template <class T>
class NestedList {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;
  using reverse_iterator = typename std::vector<T>::reverse_iterator;
  using const_reverse_iterator = typename std::vector<T>::const_reverse_iterator;

  NestedList() = default;
  NestedList(std::initializer_list<T> items) : items_(items) {}
  NestedList(const NestedList&) = default;
  NestedList(NestedList&&) noexcept = default;
  NestedList& operator=(const NestedList& o) {
    NestedList copy(o);
    swap(copy);
    return *this;
  }
  NestedList& operator=(NestedList&& o) noexcept {
    NestedList old(std::move(*this));  // freed through the destructor, without recursion
    items_ = std::move(o.items_);
    o.items_.clear();
    return *this;
  }
  ~NestedList() { Free(std::move(items_)); }

  void swap(NestedList& o) noexcept { items_.swap(o.items_); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    return items_.emplace_back(std::forward<Args>(args)...);
  }
  void push_back(T v) { items_.push_back(std::move(v)); }
  void clear() { Free(std::move(items_)); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& front() { return items_.front(); }
  const T& front() const { return items_.front(); }
  T& back() { return items_.back(); }
  const T& back() const { return items_.back(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  reverse_iterator rbegin() { return items_.rbegin(); }
  reverse_iterator rend() { return items_.rend(); }
  const_reverse_iterator rbegin() const { return items_.rbegin(); }
  const_reverse_iterator rend() const { return items_.rend(); }

 private:
  // Lists freed while an outer list of this thread is being freed are handed to its loop, so the
  // stack stays one level deep whatever the nesting. Only a pointer is thread-local: it needs no
  // destructor, so lists freed late at exit are still safe.
  static void Free(std::vector<T>&& items) noexcept {
    std::vector<T> mine = std::move(items);
    items = std::vector<T>();
    if (mine.empty()) return;
    thread_local std::vector<std::vector<T>>* outer = nullptr;
    if (outer != nullptr) {
      outer->push_back(std::move(mine));
      return;
    }
    std::vector<std::vector<T>> lists;
    lists.push_back(std::move(mine));
    outer = &lists;
    while (!lists.empty()) {
      std::vector<T> next = std::move(lists.back());
      lists.pop_back();
      next.clear();  // each T freed here hands its own nested list to `lists`
    }
    outer = nullptr;
  }

  std::vector<T> items_;
};

}  // namespace kyt::xml
