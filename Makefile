# Quorlinde: every documented target is listed by `make help`.
# The first build on a fresh Debian machine installs what it needs (scripts/install-deps).

CROSS_PRESETS := win32 win64 winarm64
NATIVE_PRESETS := native sanitize
PRESETS := $(NATIVE_PRESETS) $(CROSS_PRESETS)
JOBS ?= $(shell nproc)

.PHONY: all test demo bench fuzz dist help deps $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

## all: install missing packages, then build every preset (default)
all: deps $(addprefix build-,$(PRESETS))

## test: build everything and run every test: unit tests (also under sanitizers) and DLL checks; ends with one total
test: all
	@JOBS=$(JOBS) scripts/test-all $(PRESETS)

## demo: build everything and show the example's texts expanded by both real DLLs
demo: all
	@scripts/demo

## bench: build and run the benchmarks (the Windows one under Wine, the tool and host on large inputs, host on Wine's own programs and against them run under Wine); prints summary tables with the goals
bench: deps build-native build-win32 build-win64 build-winarm64
	build/native/bench/quorlinde_bench
	scripts/bench-tool build/native
	scripts/bench-host build/native
	scripts/bench-corpus build/native
	scripts/wine-ground-truth build/native/quorlinde
	scripts/bench-wine build/native build/win64

## fuzz: run every fuzz target for FUZZ_SECONDS (default 60), growing fuzz/corpus/
fuzz: deps build-fuzz
	@scripts/fuzz

## dist: build everything and write build/dist/quorlinde-<version>-windows.zip (CPack)
dist: all
	cd build/native && cpack --config CPackConfig.cmake

## deps: install the Debian packages the project needs (idempotent)
deps:
	@scripts/install-deps

## help: list the documented targets
help:
	@sed -n 's/^## //p' $(MAKEFILE_LIST)
	@echo "build-<preset>: build one preset alone into build/<preset>/ ($(PRESETS)); e.g. make build-win32 for"
	@echo "    the 32-bit Quorlinde.dll only, in well under a minute (make all builds every preset)"
	@echo "test-<preset>: build everything, then run one preset's tests"

$(addprefix build-,$(PRESETS) fuzz): build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

# Every preset's tests read other presets' builds too (the native tests run the 32-bit DLL
# in the emulator and install the package from both DLL builds), so each waits for them all.
$(addprefix test-,$(PRESETS)): test-%: all
	ctest --preset $* -j $(JOBS)
