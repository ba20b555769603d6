# The README's two commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= dev

.PHONY: deps configure build test run clean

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

clean:
	rm -rf build
