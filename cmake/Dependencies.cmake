# Every library comes from a Debian package installed by scripts/setup.sh.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# The loopback shell: HTTP server, Brotli for the embedded front-end files,
# libmagic for the content type of files with an unknown extension.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(LIBMAGIC REQUIRED IMPORTED_TARGET libmagic)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Provider calls: libcurl's multi interface (abortable transfers, HTTP/2, TLS).
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
# EPUB, DOCX and FPUB containers of a publication export.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

if(TAL_MOSK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAL_MOSK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
