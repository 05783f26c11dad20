/*
 * Reports which x86 instruction-set extensions the processor offers through CPUID, and whether the
 * operating system saves AVX-512 register state, read from XCR0. ReadProcessorFeatures reads leaf
 * 1, then leaf 7 subleaf 0, and returns early with the remaining flags false when a leaf is
 * unavailable. Avx512PathAvailable requires every AVX-512 flag but not avx2. On other
 * architectures all flags stay false.
 */
#include "fragments/x86/processor_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quorlinde {

#if defined(__x86_64__) || defined(__i386__)

namespace {

constexpr unsigned OsXsaveBit = 1u << 27;    // CPUID.1:ECX
constexpr unsigned PopcntBit = 1u << 23;     // CPUID.1:ECX
constexpr unsigned Avx2Bit = 1u << 5;        // CPUID.7.0:EBX
constexpr unsigned Bmi2Bit = 1u << 8;        // CPUID.7.0:EBX
constexpr unsigned Avx512FBit = 1u << 16;    // CPUID.7.0:EBX
constexpr unsigned Avx512BwBit = 1u << 30;   // CPUID.7.0:EBX
constexpr unsigned Avx512VbmiBit = 1u << 1;  // CPUID.7.0:ECX
constexpr unsigned Avx512Vbmi2Bit = 1u << 6; // CPUID.7.0:ECX
// XCR0: x87, SSE, AVX, then opmask, ZMM0-15 upper halves, ZMM16-31.
constexpr unsigned long long Avx512State = 0xE6;

unsigned long long ReadXcr0() {
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

}  // namespace

ProcessorFeatures ReadProcessorFeatures() {
    ProcessorFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    const bool osxsave = (ecx & OsXsaveBit) != 0;
    features.popcnt = (ecx & PopcntBit) != 0;
    // Leaf 7 is read only when the highest basic leaf is at least 7; otherwise every leaf-7 flag
    // stays false.
    if (__get_cpuid_max(0, nullptr) < 7) return features;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = (ebx & Avx2Bit) != 0;
    features.bmi2 = (ebx & Bmi2Bit) != 0;
    features.avx512f = (ebx & Avx512FBit) != 0;
    features.avx512bw = (ebx & Avx512BwBit) != 0;
    features.avx512vbmi = (ecx & Avx512VbmiBit) != 0;
    features.avx512vbmi2 = (ecx & Avx512Vbmi2Bit) != 0;
    // The && short-circuits, so XGETBV runs only when OSXSAVE is set, since otherwise it faults.
    // Example: XCR0 0xE7 passes, while 0x07 fails.
    features.systemSavesAvx512 = osxsave && (ReadXcr0() & Avx512State) == Avx512State;
    return features;
}

#else

ProcessorFeatures ReadProcessorFeatures() { return {}; }

#endif

bool Avx512PathAvailable() {
    const ProcessorFeatures features = ReadProcessorFeatures();
    return features.avx512f && features.avx512bw && features.avx512vbmi && features.avx512vbmi2 && features.bmi2 &&
           features.popcnt && features.systemSavesAvx512;
}

}  // namespace quorlinde
