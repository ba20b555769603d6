# The README's two commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= dev
BUILD = build/$(PRESET)

.PHONY: deps configure build test test-sanitize run clean

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	ctest --preset $(PRESET)
	$(MAKE) test-sanitize

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

run: build
	@echo "The command-line host is not built yet: 'make run' will run a sync pass once it lands."

clean:
	rm -rf build
