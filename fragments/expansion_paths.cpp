// The expansion paths by name, whether this machine can run each, and the remembered choice.
#include "fragments/expansion_paths.h"

#include "fragments/processor_features.h"

namespace quorlinde {
namespace {

// 0 until the first long text; then 1 + the chosen ExpansionPath. The only data the library
// writes: once per process (or once per racing thread, each writing the same value).
int rememberedChoice = 0;

}  // namespace

const char* ExpansionPathName(ExpansionPath path) {
    return path == ExpansionPath::Avx512 ? "avx512" : "scalar";
}

bool ExpansionPathAvailable(ExpansionPath path) {
    if (path == ExpansionPath::Scalar) return true;
#ifdef QUORLINDE_HAS_AVX512_PATH
    const ProcessorFeatures features = ReadProcessorFeatures();
    return features.avx512f && features.avx512bw && features.avx512vbmi && features.avx512vbmi2 &&
           features.bmi2 && features.popcnt && features.systemSavesAvx512;
#else
    return false;
#endif
}

ExpansionPath ChosenExpansionPath() {
    int choice = __atomic_load_n(&rememberedChoice, __ATOMIC_RELAXED);
    if (choice == 0) {
        const ExpansionPath path =
            ExpansionPathAvailable(ExpansionPath::Avx512) ? ExpansionPath::Avx512 : ExpansionPath::Scalar;
        choice = 1 + static_cast<int>(path);
        __atomic_store_n(&rememberedChoice, choice, __ATOMIC_RELAXED);
    }
    return static_cast<ExpansionPath>(choice - 1);
}

void ExpandFragmentsWith(ExpansionPath path, const unsigned char* encoded, std::uint32_t encodedSize,
                         char* output) {
#ifdef QUORLINDE_HAS_AVX512_PATH
    if (path == ExpansionPath::Avx512) {
        detail::ExpandFragmentsAvx512(encoded, encodedSize, output);
        return;
    }
#endif
    (void)path;
    detail::ExpandFragmentsScalar(encoded, encodedSize, output);
}

}  // namespace quorlinde
