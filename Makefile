# Entry points: `make run` and `make test` set up the machine, build and go.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo

.PHONY: setup build run test bench fuzz format clean

setup:
	@scripts/bootstrap.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/tessera

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

bench: build
	@scripts/bench.sh $(BUILD_DIR)

format:
	@find src compression tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) dashboard/dist
