# Shared by tools/demo and tools/test: makes sure the build tools and libraries are present
# (installing them from the distribution's packages when they are not), then configures.
set -euo pipefail

QX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

qx_need_packages() {
    local missing=()
    command -v cmake >/dev/null || missing+=(cmake)
    command -v ninja >/dev/null || missing+=(ninja-build)
    command -v g++ >/dev/null || missing+=(g++)
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
    [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
    [ -f /usr/include/freetype2/ft2build.h ] || missing+=(libfreetype-dev)
    [ -f /usr/include/png.h ] || missing+=(libpng-dev)
    command -v pkg-config >/dev/null || missing+=(pkg-config)
    [ -f /usr/include/pixman-1/pixman.h ] || missing+=(libpixman-1-dev)
    [ -f /usr/include/X11/Xlib.h ] || missing+=(libx11-dev)
    [ -f /usr/include/X11/extensions/shape.h ] || missing+=(libxext-dev)
    command -v Xvfb >/dev/null || missing+=(xvfb)
    [ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] || missing+=(fonts-dejavu-core)
    [ -f /usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf ] || missing+=(fonts-dejavu-extra)
    # Faces with Windows' metrics: Arial, Times New Roman, Courier New; Tahoma and MS Sans Serif.
    [ -f /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf ] || missing+=(fonts-liberation)
    [ -f /usr/share/wine/fonts/tahoma.ttf ] || missing+=(fonts-wine)
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

# The fuzz preset's compiler: clang with libFuzzer and the sanitizers' runtimes.
qx_need_fuzz_packages() {
    if ! command -v clang++ >/dev/null; then
        echo "Installing: clang"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang
    fi
}

qx_jobs() {
    # QX_JOBS caps parallel jobs on a machine shared by several builds.
    if [ -n "${QX_JOBS:-}" ]; then echo "$QX_JOBS"; else nproc 2>/dev/null || echo 2; fi
}

qx_configure() {
    local preset="$1"
    cmake --preset "$preset" -S "$QX_ROOT" >/dev/null
}
