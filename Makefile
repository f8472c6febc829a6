# Entry points: `make run` and `make test` set up the machine, build and go.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
# The C++ tests again with AddressSanitizer and UndefinedBehaviorSanitizer,
# at -O1 to keep the build and the run short.
ASAN_BUILD_DIR ?= build-asan
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libFuzzer targets (clang); `make fuzz` runs each FUZZ_SECONDS, `make test`
# each TEST_FUZZ_SECONDS.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 30
# `make install`: the executable and the systemd user unit. DESTDIR stages
# the files elsewhere; the unit still names PREFIX. SKIP_BUILD=1 installs
# what BUILD_DIR holds without building first.
PREFIX ?= $(HOME)/.local
BINDIR ?= $(PREFIX)/bin
UNITDIR ?= $(PREFIX)/share/systemd/user

.PHONY: setup build run test naming bench fuzz format clean install uninstall

setup:
	@scripts/bootstrap.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/tessera

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j2
	@scripts/check-naming.sh $(BUILD_DIR)
	@cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_SANITIZE=ON \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
	@cmake --build $(ASAN_BUILD_DIR)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j2 --label-exclude browser
	@FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) fuzz/run.sh $(FUZZ_BUILD_DIR)

naming: build
	@scripts/check-naming.sh $(BUILD_DIR)

bench: build
	@scripts/bench.sh $(BUILD_DIR)

fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh $(FUZZ_BUILD_DIR)

format:
	@find src base compression tests tools bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

install: $(if $(SKIP_BUILD),,build)
	install -d "$(DESTDIR)$(BINDIR)" "$(DESTDIR)$(UNITDIR)"
	install -m 0755 "$(BUILD_DIR)/tessera" "$(DESTDIR)$(BINDIR)/tessera"
	sed 's|@BINDIR@|$(BINDIR)|g' packaging/tessera.service.in > "$(DESTDIR)$(UNITDIR)/tessera.service"
	chmod 0644 "$(DESTDIR)$(UNITDIR)/tessera.service"

# The data folder (the store, handoff_export.md) stays.
uninstall:
	rm -f "$(DESTDIR)$(BINDIR)/tessera" "$(DESTDIR)$(UNITDIR)/tessera.service"

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR) dashboard/dist
