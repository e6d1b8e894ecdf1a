# Quick start: `make demo` renders the bundled example skies, `make test` runs every test.
# Both install the Debian packages they need when any is missing.

BUILD ?= build
BUILD_TYPE ?= Release
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)

DEB_PACKAGES := cmake make g++ pkg-config libpng-dev libjpeg62-turbo-dev zlib1g-dev libgif-dev \
                libgtest-dev libgmock-dev python3 python3-pil netpbm imagemagick man-db \
                python3-opencv chromium libopenexr-dev python3-matplotlib \
                libsquish-dev libastcenc-dev astcenc liberfa-dev
# numpy for the atmosphere layer's independent path tracer (tests/layers/atmosphere_reference.py).
DEB_PACKAGES += python3-numpy
# Extra packages a caller needs on top (CI adds Google Benchmark to build bench/).
EXTRA_DEB ?=
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test demo docs install clean

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES) $(EXTRA_DEB); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		echo "Installing:$$missing"; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	@# The KTX2 check runs ktx-parse under node. node and npm are looked for by command, not by
	@# package name: a node from elsewhere brings its own npm, which Debian's npm conflicts with.
	@command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || { \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq nodejs npm; }
	@[ -d tests/ktx2/node_modules/ktx-parse ] || (cd tests/ktx2 && npm ci --no-audit --no-fund)
	@[ -d tests/astro/node_modules/astronomy-engine ] || (cd tests/astro && npm ci --no-audit --no-fund)
	@[ -d tests/tonemap/node_modules/three ] || (cd tests/tonemap && npm ci --no-audit --no-fund)
	@[ -d tests/engine/node_modules/three ] || (cd tests/engine && npm ci --no-audit --no-fund)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# The tool never creates folders: the example writes into examples/out/, made here. Only the
# program and the example painter are built, not the tests.
demo: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target orvelgen orvel_paint_examples
	mkdir -p examples/out
	cd examples && ../$(BUILD)/orvelgen sky.ini
	$(BUILD)/tools/orvel_paint_examples examples
	cd examples && ../$(BUILD)/orvelgen moon.ini
	cd examples && ../$(BUILD)/orvelgen daylight.ini
	cd examples && ../$(BUILD)/orvelgen night_city.ini
	cd examples && ../$(BUILD)/orvelgen cube.ini
	cd examples && ../$(BUILD)/orvelgen hdr.ini
	cd examples && ../$(BUILD)/orvelgen lighting.ini
	cd examples && ../$(BUILD)/orvelgen atmosphere.ini

# Renders every picture in docs/ from its definition (docs/pictures/src/*.ini and the recipes in
# docs/recipes.md) into docs/pictures/; `make test` fails while a committed one differs.
docs: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target orvelgen orvel_paint_examples
	/usr/bin/python3 docs/make_docs.py --tool $(BUILD)/orvelgen \
		--painter $(BUILD)/tools/orvel_paint_examples --work $(BUILD)/docs-render --update

# The program to PREFIX/bin, its manual page to PREFIX/share/man/man1, the documents and their
# pictures to PREFIX/share/doc/orvelgen. Only the program is built, not the tests.
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvelgen
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
