// A minimal provider on the framework, for process-level and interop tests: the provider service
// with a test resource layer (resources with text fields and one lazily computed field "lazy"),
// served through the plug-in process layer. Connect adds a runtime for the asset's first
// connection and answers the name "test"; MockConnect fails after the callback was dialled.
#include <memory>

#include "fixture.h"
#include "plugin/start.h"

int main(int argc, char** argv) {
  return kyt::plugin::Start(argc, argv, std::make_shared<kyt::plugin::testing::TestProvider>());
}
