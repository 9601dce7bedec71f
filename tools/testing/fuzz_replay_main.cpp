// Runs a fuzz target without libFuzzer, as a test every build tree can run: the files named on
// the command line (inputs that once failed), the target's seeds, then a bounded number of
// seeded random mutations built from its tokens. Usage: <target> [rounds] [file...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zu/testing/fuzz_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Fixed nonzero starting state, so every run produces the same inputs and a failure repeats; an
// xorshift state of zero would stay zero forever.
std::uint64_t g_state = 0x9E3779B97F4A7C15ull;
// One xorshift64 step on the shared state. Every call in Mutate and main draws from this one
// sequence, so changing the order or number of calls changes every later input.
std::uint64_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

void Mutate(std::string& input, const std::vector<std::string>& tokens) {
    const int edits = 1 + int(Next() % 6);
    for (int e = 0; e < edits; ++e) {
        // `at` ranges over 0..size, one past the end being a valid insert point; erase and
        // overwrite below step that end position back one byte. Example: size 5 and at 5 appends a
        // token, or erases/overwrites from byte 4.
        const size_t at = input.empty() ? 0 : Next() % (input.size() + 1);
        switch (Next() % 3) {
            case 0:
                if (!tokens.empty()) {
                    input.insert(at, tokens[Next() % tokens.size()]);
                }
                break;
            case 1:
                if (!input.empty()) {
                    // std::string::erase clamps the count at the end. Example: size 3, start 2,
                    // count 4 removes only the last byte.
                    input.erase(at == input.size() ? at - 1 : at, 1 + Next() % 4);
                }
                break;
            default:
                if (!input.empty()) {
                    input[at == input.size() ? at - 1 : at] = static_cast<char>(Next() % 256);
                }
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for a non-number, which leaves only the named files and the seeds to run.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        Run(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const zu::testing::FuzzCorpus corpus = zuFuzzCorpus();
    std::vector<std::string> pool = corpus.seeds;
    // An empty input keeps the pool non-empty, so the modulo on pool.size() in the loop below
    // never divides by zero.
    if (pool.empty()) {
        pool.emplace_back();
    }
    for (const auto& seed : pool) {
        Run(seed);
    }
    for (int i = 0; i < rounds; ++i) {
        std::string input = pool[Next() % pool.size()];
        Mutate(input, corpus.tokens);
        // Only mutated inputs are cut; the seeds replayed above run at full length.
        if (input.size() > corpus.maxSize) {
            input.resize(corpus.maxSize);
        }
        Run(input);
        // About one mutated input in eight joins the pool, so later rounds can stack edits on
        // earlier ones.
        if (Next() % 8 == 0) {
            pool.push_back(input);
        }
    }
    std::printf("%s: %zu seeds, %d rounds, no fault\n", argv[0], corpus.seeds.size(), rounds);
    return 0;
}
