// Releasing the holds that block runs and their collectors keep on each other without
// destructors calling destructors: runs hold their parents and completions hold their callers,
// and a line of them as long as the nesting ends one by one.
#pragma once

#include <memory>

namespace kyt::llx {

// Drops `p` once the releases already under way on this thread are done.
void ReleaseLater(std::shared_ptr<void> p);

}  // namespace kyt::llx
