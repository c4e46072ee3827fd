// How the process keeps its memory small: few allocator arenas, and freed memory handed back to
// the system once connections go away.
#pragma once

namespace kyt::plugin {

// At start, before threads allocate: one arena per thread (the C library's default of eight per
// core) leaves every worker's freed blocks stranded in its own arena.
void LimitAllocatorArenas();

// Gives the pages of freed blocks back to the system; the C library keeps them otherwise.
void ReturnFreedMemory();

}  // namespace kyt::plugin
