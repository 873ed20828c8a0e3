# Cross-compiles for 64-bit ARM Linux (Raspberry Pi 4 and 5, Home Assistant
# Green and Yellow) with Debian's cross compiler and multiarch libraries:
# crossbuild-essential-arm64 and the :arm64 development packages of Qt and
# libmosquitto (scripts/bootstrap arm64).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm64_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${arm64_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${arm64_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${arm64_triplet})
set(PKG_CONFIG_EXECUTABLE ${arm64_triplet}-pkg-config CACHE FILEPATH "pkg-config for the target's libraries")

# Multiarch puts the target's libraries beside the build machine's, under
# /usr/lib/aarch64-linux-gnu, so the root stays /. Qt's host tools (moc, rcc,
# uic) are the build machine's own from qt6-base-dev-tools.
set(QT_HOST_PATH /usr CACHE PATH "Where the build machine's Qt tools live")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The build machine's Qt CMake packages")

# The tests run under qemu-user-static (binfmt_misc), so the emulator is
# named explicitly only for CMake's own use; qemu finds the arm64 loader and
# libraries in their multiarch places.
find_program(HOMEPANEL_QEMU_AARCH64 qemu-aarch64-static)
if(HOMEPANEL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HOMEPANEL_QEMU_AARCH64})
endif()
