#include "plugin/memory.h"

#include <cstdlib>  // defines __GLIBC__ with the C library's version

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kyt::plugin {

namespace {
// Measured with 200 devices connected and read: about 300 KB per device with four arenas, 450 KB
// with the default. jemalloc and mimalloc, preloaded for the same run, held about twice as much at
// the peak and after the disconnects, and cost more CPU per connect: glibc stays.
constexpr int kArenas = 4;
}  // namespace

void LimitAllocatorArenas() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, kArenas);
#endif
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace kyt::plugin
