/*
 * Drains chains of last holds in a loop, so a destructor that calls ReleaseLater during the drain
 * only queues its hold instead of recursing.
 */
#include "llx/release.h"

#include <vector>

namespace kyt::llx {

namespace {
thread_local std::vector<std::shared_ptr<void>>* tlsReleases = nullptr;
}  // namespace

void ReleaseLater(std::shared_ptr<void> p) {
  // Not the last hold: dropping it ends nothing.
  if (!p || p.use_count() > 1) return;
  if (tlsReleases != nullptr) {
    tlsReleases->push_back(std::move(p));
    return;
  }
  thread_local std::vector<std::shared_ptr<void>> releases;
  tlsReleases = &releases;
  releases.push_back(std::move(p));
  while (!releases.empty()) {
    // Moved out before the reset, because the destructor may push onto releases.
    std::shared_ptr<void> last = std::move(releases.back());
    releases.pop_back();
    last.reset();
  }
  tlsReleases = nullptr;
}

}  // namespace kyt::llx
