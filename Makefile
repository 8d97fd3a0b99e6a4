# Each target installs the Debian packages that it lacks, so it is the only command needed.
JOBS ?= $(shell nproc)
SOURCES = $(wildcard $(shell git ls-files -co --exclude-standard '*.h' '*.c' '*.cpp'))

need = @cmake/install-packages $(1)
build = cmake --preset $(1) --log-level=WARNING >/dev/null && cmake --build build/$(1) -j $(JOBS)

.PHONY: test tsan bench fuzz lib demo windows windows-arm64 windows-x64 windows-demo boot-code format check-format check-includes tidy clean
.NOTPARALLEL:

# ONLY=regex runs just the tests whose names match.
test:
	$(call need,build test)
	$(call build,test)
	ctest --test-dir build/test -j $(JOBS) --output-on-failure --no-tests=error $(if $(ONLY),-R '$(ONLY)')

# The tool runners, whose tests run threads, under ThreadSanitizer.
tsan:
	$(call need,build test)
	cmake --preset tsan --log-level=WARNING >/dev/null && cmake --build build/tsan -j $(JOBS) --target Common_tests
	ctest --test-dir build/tsan -j $(JOBS) --output-on-failure --no-tests=error -R '^(CBrelto|CCnvFat)'

# Every speed and memory figure beside the tool or dd that it is measured against, as one table; never
# part of test. ONLY=regex picks groups of figures, FILES the counts of files, RUNS the runs of each.
bench:
	$(call need,build bench)
	$(call build,bench)
	ONLY='$(ONLY)' bench/run build/bench

# The fuzz targets under libFuzzer, FUZZ_JOBS at a time for FUZZ_SECONDS each; ONLY=regex picks
# targets. Never part of test, which replays every input that once found a fault.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4
FUZZ_TARGETS = tables search fat fat_engines ntfs ntfs_format ntfs_engines
fuzz:
	$(call need,build fuzz)
	$(call build,fuzz)
	tests/fuzz/run build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS) \
		$(if $(ONLY),$(shell printf '%s\n' $(FUZZ_TARGETS) | grep -E '$(ONLY)'),$(FUZZ_TARGETS))

lib:
	$(call need,build)
	$(call build,release)

# A sample disk loses its table and a boot sector; the example program gets them back.
demo: lib
	$(call need,demo)
	examples/recover/demo build/release/examples/recover/recover build/demo

windows: windows-arm64 windows-x64

windows-arm64: build/zig/installed

windows-arm64 windows-x64:
	$(call need,build windows)
	$(call build,$@)

# The Windows builds at work under Wine, the x64 one as it is and the ARM64 one under emulation: the
# demo's recovery through the DLL, and the formatting and resizing of volumes by a host of the static
# library.
windows-demo: windows
	$(call need,demo wine)
	tests/windows/run

build/zig/installed: cmake/zig/package-lock.json
	$(call need,windows)
	cmake/install-zig build/zig

# The boot programs' bytes in the library, from their sources in boot/.
boot-code:
	$(call need,boot)
	boot/generate

format:
	$(call need,format)
	@clang-format -i $(SOURCES)

check-format:
	$(call need,format)
	@clang-format --dry-run --Werror $(SOURCES)

# Every include points to a folder below its own.
check-includes:
	$(call need,check)
	.ci/check-includes

# clang-tidy over all of src/, in parallel.
tidy:
	$(call need,build test tidy)
	cmake --preset test --log-level=WARNING >/dev/null
	JOBS=$(JOBS) .ci/tidy

clean:
	rm -rf build
