// Start-up of the query library. Whatever loads it calls this once, before anything else of it:
// the shared values, patterns and operator labels; the built-in table, filled and checked; the
// global function table, whose lookups it hands to the executor with the built-in one; the value
// converters; the wire schema registration.
#pragma once

namespace kyt::llx {

// Idempotent. An inconsistent built-in table prints its missing functions on standard output and
// stops with kyt::Panic("missing functions must be added").
void StartQueryLibrary();

}  // namespace kyt::llx
