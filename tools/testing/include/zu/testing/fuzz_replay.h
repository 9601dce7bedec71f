// What a fuzz target gives the replay driver (tools/testing/fuzz_replay_main.cpp), which runs the
// target without libFuzzer: its seeds, then seeded random mutations built from its tokens.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zu::testing {

struct FuzzCorpus {
    std::vector<std::string> seeds;   // whole inputs, replayed first and mutated after
    std::vector<std::string> tokens;  // pieces of the format that mutations insert
    std::size_t maxSize = 4096;       // mutated inputs are cut to this size
};

}  // namespace zu::testing

// Defined by each fuzz target beside LLVMFuzzerTestOneInput.
zu::testing::FuzzCorpus zuFuzzCorpus();
