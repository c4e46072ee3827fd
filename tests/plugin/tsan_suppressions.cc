// gRPC and Abseil as packaged are not built with ThreadSanitizer, so their own synchronisation is
// invisible to it. For the tests that run real gRPC servers, reports with a frame in those
// libraries are dropped; the framework's own concurrency is checked without gRPC in the service,
// field-value and runtime tests.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libgrpc.so\n"
         "race:libgrpc++.so\n"
         "race:libgpr.so\n"
         "race:libabsl_\n"
         "called_from_lib:libgrpc.so\n"
         "called_from_lib:libgpr.so\n"
         "deadlock:libgrpc.so\n";
}
