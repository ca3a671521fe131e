# Cross-compiles for macOS on Linux: Debian's clang 14 against a macOS SDK root (headers and the
# link stubs of Apple's libraries and frameworks), linked by ld64.lld. One architecture per build
# (CMAKE_OSX_ARCHITECTURES: arm64 or x86_64); llvm-lipo joins two builds into a universal binary.
# The SDK root is ML_MACOS_SDK, or ~/.cache/macos-sdk when that is unset.

set(CMAKE_SYSTEM_NAME Darwin)
if(NOT CMAKE_OSX_ARCHITECTURES MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "the cross build makes one architecture: set CMAKE_OSX_ARCHITECTURES to "
                      "arm64 or x86_64, not '${CMAKE_OSX_ARCHITECTURES}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_OSX_ARCHITECTURES})

if(DEFINED ENV{ML_MACOS_SDK} AND NOT "$ENV{ML_MACOS_SDK}" STREQUAL "")
  set(ml_macos_sdk "$ENV{ML_MACOS_SDK}")
else()
  set(ml_macos_sdk "$ENV{HOME}/.cache/macos-sdk")
endif()
if(NOT IS_DIRECTORY "${ml_macos_sdk}/usr/include")
  message(FATAL_ERROR "no macOS SDK root at ${ml_macos_sdk} (set ML_MACOS_SDK)")
endif()
set(CMAKE_OSX_SYSROOT "${ml_macos_sdk}" CACHE PATH "" FORCE)

set(CMAKE_C_COMPILER /usr/bin/clang-14)
set(CMAKE_CXX_COMPILER /usr/bin/clang++-14)
set(CMAKE_OBJCXX_COMPILER /usr/bin/clang++-14)
foreach(language C CXX OBJCXX)
  set(CMAKE_${language}_COMPILER_TARGET
      ${CMAKE_OSX_ARCHITECTURES}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
endforeach()
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-14 CACHE FILEPATH "")
# Debian's clang defaults to libstdc++; a Mac has libc++. clang 14 runs the ld64.lld beside it
# (lld-14) and tells it the platform as lld expects.
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_OBJCXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -stdlib=libc++")

# Headers and libraries come from the SDK only; programs run here come from this machine.
set(CMAKE_FIND_ROOT_PATH "${ml_macos_sdk}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
