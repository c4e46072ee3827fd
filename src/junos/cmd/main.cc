// The provider binary: the framework's service with its memoizer, wrapped in the Junos provider
// service, served as the plug-in "provider" until the host shuts it down.
#include "junos/provider/run.h"

int main(int argc, char** argv) { return kyt::junos::provider::Run(argc, argv); }
