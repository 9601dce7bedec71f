// Runs the markup fuzz target without libFuzzer: the seeds, then seeded random mutations built
// from the markup's own tokens, for a bounded number of rounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The libFuzzer-style C entry point. Its return value is ignored, so only a crash or abort inside
// it counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const char* const kSeeds[] = {
    "<c #cec9ac>已阅读并同意</c><c #D34F4C><a href='https://h/p'>《协议》</a></c>",
    "<a href='u' underline='True'>x</a><c #fff>y</c><c>z</c>",
    "<c #111111>a<c #222222>b</c>c</c>",
    "<a href='u'><c #FF0000>x</c></a>",
    "<a href='http://h/?a>b'>t</a>",
    "<c #123456789ABCDEF>x</c><a href=\"q\">r",
};

const char* const kTokens[] = {
    "<a",      "<c", "</a>", "</c>", ">", "#", "'", "\"", " href=", " underline='true'",
    "#FF00FF", "x",  "雾",   "\n",   " ", "<", "/"};

// The fixed starting state gives every run the same inputs, so a failing round can be repeated.
std::uint64_t g_state = 0x9E3779B97F4A7C15ull;
// An xorshift step with shifts 13, 7 and 17. The state must never be zero, or it would stay zero.
std::uint64_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    // The round count comes from the first argument. atoi gives 0 for non-numeric text, so then
    // only the seeds run.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
    std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
    for (const auto& seed : pool) {
        Run(seed);
    }
    const size_t tokenCount = sizeof(kTokens) / sizeof(kTokens[0]);
    for (int i = 0; i < rounds; ++i) {
        std::string input = pool[Next() % pool.size()];
        const int edits = 1 + int(Next() % 6);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which appends on insert. Erase and overwrite step
            // back one so they hit the last byte.
            const size_t at = input.empty() ? 0 : Next() % (input.size() + 1);
            switch (Next() % 3) {
                case 0:
                    input.insert(at, kTokens[Next() % tokenCount]);
                    break;
                case 1:
                    if (!input.empty()) {
                        input.erase(at == input.size() ? at - 1 : at, 1 + Next() % 4);
                    }
                    break;
                default:
                    if (!input.empty()) {
                        // Writes any byte value, including ones that split multi-byte UTF-8
                        // characters.
                        input[at == input.size() ? at - 1 : at] = static_cast<char>(Next() % 256);
                    }
                    break;
            }
        }
        // The 4096 cap stops inputs from growing without limit as mutants return to the pool.
        if (input.size() > 4096) {
            input.resize(4096);
        }
        Run(input);
        // About one mutant in eight joins the pool, so later rounds also mutate already-mutated
        // text.
        if (Next() % 8 == 0) {
            pool.push_back(input);
        }
    }
    std::printf("markup fuzz: %d rounds, no fault\n", rounds);
    return 0;
}
