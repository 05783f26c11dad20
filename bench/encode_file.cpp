// The in-process encoder on a whole file, for comparison with the tool's encode run end to
// end on the same file: prints the input bytes per second of EncodeText, best of three.
//
// usage: quorlinde_encode_file FILE
#include "encoder/encode_text.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const quorlinde::EncodeResult result = quorlinde::EncodeText(text);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        if (!result.Succeeded()) {
            std::fprintf(stderr, "%s: the text holds characters without a fragment\n", argv[1]);
            return 1;
        }
        best = std::max(best, static_cast<double>(text.size()) / seconds.count());
    }
    std::printf("%.0f\n", best);
    return 0;
}
