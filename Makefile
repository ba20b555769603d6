# The README's two commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= dev
BUILD = build/$(PRESET)

.PHONY: deps configure build test test-sanitize windows test-windows fuzz run screenshots bench package clean

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the Windows build's tests under Wine.
test: build
	ctest --preset $(PRESET)
	$(MAKE) test-sanitize
	$(MAKE) test-windows

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# The Windows build in build/windows, cross-compiled by mingw-w64: the library, ferrymark.exe,
# the control for 64-bit and for 32-bit hosts (build/windows/x64 and x86/ferrymark.ocx) and the
# test programs. Its tests run under Wine in a prefix of the build's own
# (build/windows/wine-prefix), made on first use; no display is needed.
windows: deps
	cmake --preset windows
	cmake --build --preset windows

test-windows: windows
	ctest --preset windows

# The libFuzzer targets, built by clang in build/fuzz, each run for FUZZ_SECONDS from the corpus
# in fuzz/corpus. A finding stops with its input in build/fuzz/findings/<target>/: fix the
# fault, then keep the input in fuzz/corpus/<target>/, where the test suite replays it.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

# One pass of the bundled example against ./demo-store, then the store as it now stands. Run it
# twice to see what a host that did not change its tasks leads to.
FERRYMARK = $(BUILD)/apps/ferrymark/ferrymark
run: build
	$(FERRYMARK) sync --store demo-store --tasks examples/tasks.txt --locale en_US --on-error continue
	$(FERRYMARK) show --store demo-store --locale en_US

# Pictures of the widget and the demo host for docs/, taken headless. The demo host syncs against
# a throw-away store folder and task file, so the user's own are never touched.
SCREENSHOT_ENV = QT_QPA_PLATFORM=offscreen LC_ALL= LC_TIME= LANG=en_US.UTF-8
screenshots: configure
	cmake --build --preset $(PRESET) --target widget-screenshots demo-host
	$(SCREENSHOT_ENV) build/$(PRESET)/tools/qt/widget-screenshots docs
	scratch=$$(mktemp -d) && $(SCREENSHOT_ENV) build/$(PRESET)/apps/demo-host/demo-host \
	  --store "$$scratch/store" --task-file "$$scratch/tasks.txt" \
	  --screenshot docs/demo-host-after-sync.png; \
	  status=$$?; rm -rf "$$scratch"; exit $$status

# Benchmarks on an optimised build: five repetitions of each, medians reported, the raw figures
# kept in build/release/bench.csv. The iCalendar stores are written under build/release, on the
# disk whose costs they measure. BENCH_FILTER narrows the run to matching benchmarks. The largest
# folder stores and the CalDAV ones (thousands of items uploaded to a Radicale and a Cyrus they
# start) take many minutes, so they run only when named: `make bench BENCH_FILTER=Large`,
# `=Caldav` or `='Caldav.*Cyrus'`; the CalDAV store behind a round trip of 0, 50 and 100 ms with
# `=Remote` (FERRYMARK_BENCH_REMOTE_TASKS=50 for a quick run). The CSV takes one set of counters
# a run, so the Caldav and the Remote benchmarks run apart.
BENCH_FILTER ?= -Large|Caldav|Remote
bench: deps
	cmake --preset release
	cmake --build --preset release --target ferrymark-bench
	FERRYMARK_BENCH_STORES=build/release/bench-stores \
	  build/release/bench/ferrymark-bench --benchmark_filter='$(BENCH_FILTER)' \
	  --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
	  --benchmark_out=build/release/bench.csv --benchmark_out_format=csv
	scripts/bench-report build/release/bench.csv

# A Debian package of an optimised build: build/package/ferrymark_<version>_<arch>.deb.
package: deps
	cmake --preset package
	cmake --build --preset package
	cd build/package && cpack -G DEB

clean:
	rm -rf build
