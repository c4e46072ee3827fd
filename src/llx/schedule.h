// The block calls of one thread. Block calls inside block calls do not nest on the thread's
// stack: the runs they start and the values their completions announce wait on the thread's own
// list of work, the next on top, and start once the calling step has returned. A batch of runs
// over a list starts them one at a time and reuses its last run for the next element once that
// run is done and held by nothing else. BlockExecutor::runBlocks and BlockExecutor::Finish hand
// their work to this list.
#pragma once

#include <functional>

namespace kyt::llx {

// Runs `task` on this thread once the block calls under way here allow: at once when there are
// none, otherwise after the step now running has returned.
void RunLater(std::function<void()> task);

}  // namespace kyt::llx
