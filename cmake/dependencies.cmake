# Every library comes from Debian's packages (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
# Checksums of the clipboard's stored PNG: several times faster than zlib's.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET GLOBAL xtst)

# Codex's config.toml is checked with toml++, used from its headers alone:
# src/agent/toml_reader.hpp includes it with the configuration it needs.
find_package(tomlplusplus 3.3 REQUIRED)
get_target_property(TOMLPLUSPLUS_INCLUDE_DIRS tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
add_library(pixlatch_tomlplusplus INTERFACE)
target_include_directories(pixlatch_tomlplusplus SYSTEM INTERFACE ${TOMLPLUSPLUS_INCLUDE_DIRS})

if(PIXLATCH_BUILD_TESTS OR PIXLATCH_BUILD_BENCH)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  # Debian ships cpp-httplib as a compiled library; tests use it for loopback servers.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  # Loopback test servers serve gzip bodies compressed with zlib.
  find_package(ZLIB REQUIRED)
  # The TLS tests check their servers with a bare libcurl client of their own.
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
endif()
