# The project's front door. Everything builds under build/; programs land in build/bin/.
#   make test    build the host and the Windows stub, run every test (host, Wine)
#   make demo    build, seal a sample archive, run it for real under Wine
#   make bench   benchmarks, side by side with zlib, libdeflate and the usual extractors
#   make fuzz    bounded fuzzing runs
#   make asan    host tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   make dist    a release folder and archives in build/dist/
#   make install the builder and the stub beside it under PREFIX (/usr/local)

BUILD   := build
HOST    := $(BUILD)/host
WIN32   := $(BUILD)/win32
ASAN    := $(BUILD)/asan
FUZZ    := $(BUILD)/fuzz
JOBS    ?= $(shell nproc)
CMAKE   := cmake -G Ninja -Wno-dev

.PHONY: all deps host stub test test-host test-wine asan bench fuzz demo dist install clean

PREFIX  ?= /usr/local

all: host stub

deps:
	@scripts/install-deps.sh

host: deps
	@$(CMAKE) -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(HOST) -j $(JOBS)

stub: deps
	@$(CMAKE) -S . -B $(WIN32) -DCMAKE_BUILD_TYPE=MinSizeRel \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake >/dev/null
	@cmake --build $(WIN32) -j $(JOBS)

test: host stub
	@cd $(HOST) && ctest --output-on-failure -j $(JOBS)

test-host: host
	@cd $(HOST) && ctest --output-on-failure -j $(JOBS) -LE wine

test-wine: host stub
	@cd $(HOST) && ctest --output-on-failure -L wine

asan: deps
	@$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKESTRO_SANITIZE=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DKESTRO_BIN_DIR=$(CURDIR)/$(ASAN)/bin >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	@cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -LE 'wine|slow'

bench: host stub
	@scripts/bench.sh

fuzz: deps
	@$(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_FUZZ=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DKESTRO_BIN_DIR=$(CURDIR)/$(FUZZ)/bin >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)
	@scripts/fuzz.sh $(FUZZ)/bin

demo: host stub
	@scripts/demo.sh

dist: host stub
	@scripts/dist.sh

# The builder looks for the stub next to itself.
install: host stub
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 755 $(BUILD)/bin/kestro-seal $(DESTDIR)$(PREFIX)/bin/kestro-seal
	install -m 644 $(BUILD)/bin/kestro-sfx.exe $(DESTDIR)$(PREFIX)/bin/kestro-sfx.exe

clean:
	rm -rf $(BUILD)
