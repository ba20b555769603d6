# The README's two commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= dev

.PHONY: deps configure build test run bench clean

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

run: build
	@echo "The command-line host is not built yet: 'make run' will run a sync pass once it lands."

# Benchmarks on an optimised build: five repetitions of each, medians reported, the raw figures
# kept in build/release/bench.csv. BENCH_FILTER narrows the run to matching benchmarks.
BENCH_FILTER ?= .
bench: deps
	cmake --preset release
	cmake --build --preset release --target ferrymark-bench
	build/release/bench/ferrymark-bench --benchmark_filter='$(BENCH_FILTER)' \
	  --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
	  --benchmark_out=build/release/bench.csv --benchmark_out_format=csv
	scripts/bench-report build/release/bench.csv

clean:
	rm -rf build
