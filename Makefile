# keysynth: `make run` sets up a fresh Debian 12 machine with what building
# and running the synthesizer needs, builds it and starts it; `make test`
# adds the test kit and runs every test.

BUILD ?= build
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)

# Building and running keysynth: compiler, libraries, and ALSA's plugins
# (its default device on a desktop reaches the sound server through one).
RUN_PACKAGES = cmake make g++ pkg-config libsdl1.2-compat-dev portaudio19-dev libasound2-dev \
	libpulse-dev libasound2-plugins libjack-jackd2-dev libsamplerate0-dev
# What the tests use and drive: GoogleTest, Google Benchmark, the format
# check, a virtual display, a screenshot tool, numpy, the manual page's
# renderer, the package's tools and Debian's checker of packages, and JACK's
# server and tools (jack_lsp), which the tests start privately (no service,
# nothing started at login).
TEST_PACKAGES = libgtest-dev libbenchmark-dev clang-format xvfb xdotool \
	imagemagick python3-numpy groff-base man-db dpkg-dev lintian jackd2
# The sound servers the tests start privately, and their tools (pactl, parec).
SERVER_PACKAGES_pulseaudio = pulseaudio pulseaudio-utils
SERVER_PACKAGES_pipewire = pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon pulseaudio-utils
# The tests use the sound server this machine already has: PipeWire's where
# its PulseAudio server or ALSA plugin is installed, else PulseAudio where it
# is, else (no desktop) PipeWire's, which conflicts with nothing. Never one
# that would replace the desktop's: pipewire-alsa and pulseaudio conflict,
# and two servers would compete for the same socket at the next login. CI
# asks for both.
installed = dpkg-query -W -f='$${Status}\n' $(1) 2>/dev/null | grep -q '^install ok installed$$'
TEST_SOUND_SERVERS ?= $(shell if $(call installed,pipewire-pulse) || $(call installed,pipewire-alsa); then \
	echo pipewire; elif $(call installed,pulseaudio); then echo pulseaudio; else echo pipewire; fi)
# The realtime-sanitizer and fuzzing builds of .ci/run
SANITIZER_PACKAGES = clang-22 libclang-rt-22-dev
# What make bench plays beside keysynth: sox, through the sound server and ALSA
BENCH_PACKAGES = sox libsox-fmt-pulse libsox-fmt-alsa

SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps deps-run deps-sanitizers deps-bench configure build test run program install package \
	bench format clean deps-windows windows windows-package windows-test deps-arm64 arm64 arm64-package arm64-test

all: build

# Installs only what is missing, so a second run costs a few dpkg queries,
# and never removes a package to do it.
define install_missing
	@missing=$$(for p in $(1); do $(call installed,$$p) || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends --no-remove $$missing; \
	fi
endef

deps-run:
	$(call install_missing,$(RUN_PACKAGES))

deps: deps-run
	@echo "sound servers for the tests: $(TEST_SOUND_SERVERS)"
	$(call install_missing,$(TEST_PACKAGES) $(foreach s,$(TEST_SOUND_SERVERS),$(SERVER_PACKAGES_$(s))))

deps-sanitizers: deps
	$(call install_missing,$(SANITIZER_PACKAGES))

deps-bench: deps
	$(call install_missing,$(BENCH_PACKAGES))

# The program alone; a build folder that already has the tests keeps them.
program: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DBUILD_TESTING=OFF -DKEYSYNTH_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target keysynth keysynth-jack-probe manpage package_docs

run: program
	@exec $(BUILD)/app/keysynth

# WERROR=ON (as CI does) makes any compiler warning fail the build.
WERROR ?= OFF

configure: deps
	cmake -S . -B $(BUILD) -DBUILD_TESTING=ON -DKEYSYNTH_BENCH=ON -DKEYSYNTH_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: program
	cmake --install $(BUILD) --prefix $(PREFIX)

package: program
	$(call install_missing,dpkg-dev)
	cd $(BUILD) && cpack -G DEB

bench: build deps-bench
	$(BUILD)/bench/keysynth_bench
	bench/whole_render.sh $(BUILD)/bench/keysynth_render_session
	for server in $(TEST_SOUND_SERVERS); do bench/beside_sox.sh $(BUILD)/app/keysynth 10 $$server; done

# The Windows build, cross-compiled here with mingw-w64 and run under Wine:
# the libraries from third_party/ into $(WINDOWS_BUILD)/prefix, then
# keysynth.exe in $(WINDOWS_BUILD)/keysynth/app. GoogleTest's sources, Xvfb
# and the sound server are for windows-test.
WINDOWS_BUILD ?= build-windows
WINDOWS_PACKAGES = cmake make g++-mingw-w64-x86-64-posix wine wine64
# Wine plays into the first of the test sound servers.
WINDOWS_SOUND_SERVER = $(firstword $(TEST_SOUND_SERVERS))
WINDOWS_TEST_PACKAGES = googletest xvfb xdotool python3-numpy $(SERVER_PACKAGES_$(WINDOWS_SOUND_SERVER))
WINDOWS_TESTS ?= OFF

deps-windows:
	$(call install_missing,$(WINDOWS_PACKAGES))

windows: deps-windows
	windows/build_libraries.sh $(WINDOWS_BUILD)
	cmake -S . -B $(WINDOWS_BUILD)/keysynth -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/windows/toolchain-x86_64-w64-mingw32.cmake \
		-DKEYSYNTH_WINDOWS_PREFIX=$(abspath $(WINDOWS_BUILD))/prefix -DBUILD_TESTING=$(WINDOWS_TESTS) \
		-DKEYSYNTH_WERROR=$(WERROR)
	cmake --build $(WINDOWS_BUILD)/keysynth -j $(JOBS)

windows-package: windows
	cd $(WINDOWS_BUILD)/keysynth && cpack -G ZIP

# The unit tests under Wine through ctest, the engine's frames against the
# Linux build's, then the zip's program under Wine with a private display
# and sound server.
windows-test: configure
	$(call install_missing,$(WINDOWS_TEST_PACKAGES))
	cmake --build $(BUILD) -j $(JOBS) --target render_keys
	$(MAKE) windows WINDOWS_TESTS=ON
	WINE_SOUND_SERVER=$(WINDOWS_SOUND_SERVER) windows/run_tests.sh $(WINDOWS_BUILD) $(BUILD)/tests/app/render_keys

# The 64-bit ARM build (Raspberry Pi OS is Debian 12 for arm64), cross-built
# with Debian's multiarch toolchain and run here under qemu-user: the
# libraries the program links, as arm64 packages beside the amd64 ones.
# Multiarch needs both sides at the same version, so installing these may
# upgrade their amd64 twins (libc6 and friends) to the archive's version;
# it never removes a package.
ARM64_BUILD ?= build-arm64
ARM64_PACKAGES = crossbuild-essential-arm64 qemu-user cmake make pkg-config dpkg-dev
ARM64_LIBRARIES = libsdl1.2-compat-dev portaudio19-dev libasound2-dev libpulse-dev libjack-jackd2-dev \
	libsamplerate0-dev libx11-dev
# The unit tests' GoogleTest; the rest of the test kit is this machine's
# (make deps), the arm64 program plays into each of its sound servers.
ARM64_TEST_PACKAGES = libgtest-dev:arm64
ARM64_TESTS ?= OFF

deps-arm64:
	@dpkg --print-foreign-architectures | grep -qx arm64 || { echo "adding the arm64 architecture"; $(SUDO) dpkg --add-architecture arm64; }
	$(call install_missing,$(ARM64_PACKAGES) $(addsuffix :arm64,$(ARM64_LIBRARIES)))

arm64: deps-arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/arm64/toolchain-aarch64-linux-gnu.cmake \
		-DBUILD_TESTING=$(ARM64_TESTS) -DKEYSYNTH_BENCH=OFF -DKEYSYNTH_WERROR=$(WERROR)
	cmake --build $(ARM64_BUILD) -j $(JOBS)

# $(ARM64_BUILD)/package/keysynth_<version>_arm64.deb
arm64-package: arm64
	cd $(ARM64_BUILD) && cpack -G DEB

# The unit tests under qemu through ctest, the engine's frames against this
# machine's build, then the arm64 program end to end beside it: its console
# text, and a note into a private sound server.
arm64-test: configure deps-arm64
	$(call install_missing,$(ARM64_TEST_PACKAGES))
	cmake --build $(BUILD) -j $(JOBS) --target keysynth render_keys
	$(MAKE) arm64 ARM64_TESTS=ON
	ARM64_SOUND_SERVERS="$(TEST_SOUND_SERVERS)" arm64/run_tests.sh $(ARM64_BUILD) $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-*
