#pragma once
// Per-process test sandbox. The test main enters it before any test runs.
#include <string>

namespace zu::testing {

// Creates a fresh folder and points HOME, XDG_*, TMPDIR and ZU_REGISTRY_ROOT into it.
// Returns the folder. Does I/O; call once, from main, before threads start.
std::string enterSandbox();

// The sandbox folder of this process ("" before enterSandbox). Any thread.
const std::string& sandboxDir();

// Removes the sandbox folder unless ZU_KEEP_SANDBOX is set. Call at exit from main.
void leaveSandbox();

}  // namespace zu::testing
