#pragma once
// Test sandboxes. The test main enters the process's sandbox before any test runs, and gives
// every test case a fresh one inside it, so a case starts clean however the program is run.
#include <string>

namespace zu::testing {

// Creates a fresh folder and points HOME, XDG_*, TMPDIR and ZU_REGISTRY_ROOT into it.
// Returns the folder. Does I/O; call once, from main, before threads start.
std::string enterSandbox();

// From now on every test case runs in a sandbox of its own inside the process's one: a new
// folder before the case; after it the environment returns to what it was before the case and
// the folder is removed (unless ZU_KEEP_SANDBOX is set). Process-wide state that the code under
// test keeps for the process's life follows: the installer plug-in's one log is closed after
// each case, the registry-backed settings move to each sandbox's store. What a suite sets up
// before its first case stays in the process's sandbox. Call from main, after enterSandbox and
// before the tests run.
void sandboxEachCase();

// The sandbox folder of the running test case, else of this process ("" before enterSandbox).
// Any thread.
const std::string& sandboxDir();

// Removes the sandbox folder unless ZU_KEEP_SANDBOX is set. Call at exit from main.
void leaveSandbox();

}  // namespace zu::testing
