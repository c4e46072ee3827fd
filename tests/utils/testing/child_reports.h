// What the child processes a test starts (a provider, a plug-in, kyt-host, the simulator) say.
//
// A child built with a sanitizer would write its reports on its standard error, which a plug-in
// hands to its host's stream while it serves and to /dev/null once that has stopped, and whose
// exit status is seldom looked at: its races and leaks would pass. Every test program therefore
// hands its children, through the environment they inherit, a folder of its own for their
// sanitizers' reports, and each test fails on the reports its children wrote while it ran,
// showing them in its output. A child started with an environment of its own takes the entries
// of WithChildReports.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kyt::testing {

// `env` with the entries that send a child's sanitizer reports to this test program's folder.
std::vector<std::string> WithChildReports(std::vector<std::string> env);

// Fails the running test on each report the children wrote since the last look, as the end of
// every test does.
void ExpectNoChildReports();

// The reports the children wrote since the last look, taken so that they fail nothing: for a test
// whose child is meant to end on a fault.
std::vector<std::string> TakeChildReports();

// A sink for a child's standard error, line by line: each line is shown in the test's output
// after "[who] ", then handed to `also` when there is one (a test that reads the child's log).
std::function<void(std::string_view)> ChildStderr(std::string who,
                                                  std::function<void(std::string_view)> also = {});

}  // namespace kyt::testing
