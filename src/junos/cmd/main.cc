// The provider binary: the framework's service with its memoizer, wrapped in the Junos provider
// service, served as the plug-in "provider" until the host shuts it down.
#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "junos/provider/run.h"

int main(int argc, char** argv) {
  // The process will hold device passwords and keys: no core dump may take them, nor a debugger
  // or /proc reader of the same user. Before anything else, so that no secret is ever held
  // while it is dumpable.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    std::fprintf(stderr, "could not keep the provider out of core dumps: %s\n",
                 std::strerror(errno));
    return kyt::junos::provider::kStartCheckFailed;
  }
  return kyt::junos::provider::Run(argc, argv);
}
