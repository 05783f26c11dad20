// What an x86 processor and its operating system offer the expansion paths, read from CPUID
// and XGETBV. Calls no library and no system function, so the DLL can use it too. Another
// processor family gets a folder of its own beside this one.
#pragma once

namespace quorlinde {

struct ProcessorFeatures {
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vbmi = false;
    bool avx512vbmi2 = false;
    bool bmi2 = false;
    bool popcnt = false;
    // The operating system saves and restores the AVX-512 registers (XCR0: SSE, AVX, opmask,
    // and both halves of the upper ZMM state); without it no AVX-512 instruction may run.
    bool systemSavesAvx512 = false;
};

// Reads:  CPUID leaves 0, 1 and 7, and XCR0 when the system has enabled XGETBV.
// Writes: nothing. On processors other than x86, every feature is false.
ProcessorFeatures ReadProcessorFeatures();

// Whether the AVX-512 expansion path can run: F, BW, VBMI, VBMI2, BMI2 and POPCNT, with the
// system saving the AVX-512 state. Reads the processor's identification every time.
bool Avx512PathAvailable();

}  // namespace quorlinde
