# The third-party libraries of the agent's programs, as targets: fmt::fmt, simdjson::simdjson,
# asio, CURL::libcurl and, off Apple, ICU::uc.
#
# Linux builds take Debian's packages. A Mac ships none of them, and a signed program may load no
# library that is not the system's, so the Apple build compiles them into each program from
# pinned copies, the same versions Debian 12 ships: asio header-only, fmt and simdjson as static
# libraries (fmt's header-only form would compile its implementation into every file that
# formats). libcurl is the system's own; ICU has no public API on macOS, and Core Foundation does
# its work there (agent/companion/text_core_foundation.cpp).

find_package(CURL REQUIRED)

if(NOT APPLE)
  find_package(simdjson REQUIRED)
  find_package(fmt REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc)
  add_library(ml_asio_headers INTERFACE)
else()
  # Outside the checkout, like the SDK root, so that a fresh clone needs no download.
  if(DEFINED ENV{HOME})
    set(ml_default_downloads "$ENV{HOME}/.cache/marrowlinden/downloads")
  else()
    set(ml_default_downloads "${PROJECT_BINARY_DIR}/downloads")
  endif()
  set(ML_DOWNLOAD_DIR "${ml_default_downloads}" CACHE PATH
      "Where the pinned third-party archives are kept between builds")
  set(ml_debian_pool "http://deb.debian.org/debian/pool/main")

  # Unpacks `file` from Debian's pool (downloaded once, checked against its SHA-256) into the build
  # tree and sets `out_var` to the directory it unpacked into. A binary package (.deb) is unpacked
  # down to its files.
  function(ml_unpack_pinned pool_path sha256 out_var)
    get_filename_component(file_name "${pool_path}" NAME)
    set(archive "${ML_DOWNLOAD_DIR}/${file_name}")
    set(actual "")
    if(EXISTS "${archive}")
      file(SHA256 "${archive}" actual)
    endif()
    if(NOT actual STREQUAL sha256)
      message(STATUS "Downloading ${file_name}")
      file(DOWNLOAD "${ml_debian_pool}/${pool_path}" "${archive}" EXPECTED_HASH SHA256=${sha256}
           STATUS status)
      list(GET status 0 code)
      if(NOT code EQUAL 0)
        message(FATAL_ERROR "cannot download ${ml_debian_pool}/${pool_path}: ${status}")
      endif()
    endif()
    set(directory "${PROJECT_BINARY_DIR}/third-party/${file_name}")
    if(NOT IS_DIRECTORY "${directory}")
      file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${directory}")
      if(file_name MATCHES "\\.deb$")
        file(GLOB data "${directory}/data.tar.*")
        file(ARCHIVE_EXTRACT INPUT "${data}" DESTINATION "${directory}")
      endif()
    endif()
    set(${out_var} "${directory}" PARENT_SCOPE)
  endfunction()

  ml_unpack_pinned(f/fmtlib/fmtlib_9.1.0+ds1.orig.tar.gz
                   84ce1c2d0be3a9863935137969dcec6970125caac032f82474640bfc81463583 fmt_dir)
  set(fmt_source "${fmt_dir}/fmtlib-9.1.0+ds1")
  add_library(ml_fmt STATIC "${fmt_source}/src/format.cc")
  target_include_directories(ml_fmt SYSTEM PUBLIC "${fmt_source}/include")
  target_compile_options(ml_fmt PRIVATE -w)
  add_library(fmt::fmt ALIAS ml_fmt)

  ml_unpack_pinned(s/simdjson/simdjson_3.0.1.orig.tar.gz
                   156b1bc5eb0561b2bd166b46d191fd3d95a3e709cc63761477d3b7aec2b6e9ed simdjson_dir)
  set(simdjson_source "${simdjson_dir}/simdjson-3.0.1/singleheader")
  add_library(ml_simdjson STATIC "${simdjson_source}/simdjson.cpp")
  target_include_directories(ml_simdjson SYSTEM PUBLIC "${simdjson_source}")
  target_compile_options(ml_simdjson PRIVATE -w)
  add_library(simdjson::simdjson ALIAS ml_simdjson)

  # Debian keeps no copy of asio 1.22.1's source release; its header package is the pinned copy.
  ml_unpack_pinned(a/asio/libasio-dev_1.22.1-1_all.deb
                   d55e7b0773dcd4385b366b888415908902a2b3483dcb1bb193d6565b38c03af0 asio_dir)
  add_library(ml_asio_headers INTERFACE)
  target_include_directories(ml_asio_headers SYSTEM INTERFACE "${asio_dir}/usr/include")

  # Where ICU can be had (Homebrew's icu4c), the tests of text.h run against it too.
  if(ML_BUILD_TESTS)
    find_package(ICU QUIET COMPONENTS uc)
  endif()
endif()

# asio is header-only. Its coroutine support goes undetected with clang (14 with libstdc++ 12,
# Apple's with libc++), so it is switched on here.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  $<$<CXX_COMPILER_ID:Clang,AppleClang>:ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE>)
target_link_libraries(asio INTERFACE ml_asio_headers Threads::Threads)
