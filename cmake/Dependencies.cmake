# The libraries synods builds on. Those whose Debian package differs between
# releases are compiled in, so that one set of packages installs on Debian 12
# and 13 alike:
#   yyjson       from Debian's yyjson source package (Debian 12 has none,
#                Debian 13 has 0.10), static, its symbols hidden by the
#                library's version script;
#   cpp-httplib  (the simulator only) header-only from Debian's source package
#                of the release, instead of libcpp-httplibX.Y;
#   utf8proc     (the command-line tool only) Debian's static libutf8proc.a,
#                instead of libutf8proc2 (12) / libutf8proc3 (13).
# scripts/install-deps fetches the sources into SYNODS_SOURCES_DIR. With
# SYNODS_BUNDLED_DEPS off, the system's shared libraries are used instead.
set(SYNODS_SOURCES_DIR /usr/local/src/synods CACHE PATH
  "Where scripts/install-deps unpacked the Debian source packages compiled in")
if(EXISTS ${SYNODS_SOURCES_DIR}/yyjson/src/yyjson.c)
  set(synods_bundled_default ON)
else()
  set(synods_bundled_default OFF)
endif()
option(SYNODS_BUNDLED_DEPS
  "Compile yyjson and cpp-httplib in from Debian's source packages, link utf8proc statically"
  ${synods_bundled_default})

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)

if(NOT SYNODS_BUNDLED_DEPS)
  message(STATUS "synods: system yyjson, cpp-httplib and utf8proc (packages built so depend on them)")
  find_package(yyjson CONFIG QUIET)
  if(NOT yyjson_FOUND)
    pkg_check_modules(YYJSON REQUIRED IMPORTED_TARGET yyjson>=0.12)
    add_library(yyjson::yyjson ALIAS PkgConfig::YYJSON)
  endif()
  return()
endif()

set(synods_yyjson_src ${SYNODS_SOURCES_DIR}/yyjson/src)
if(NOT EXISTS ${synods_yyjson_src}/yyjson.c)
  message(FATAL_ERROR "SYNODS_BUNDLED_DEPS: no yyjson source in ${SYNODS_SOURCES_DIR}/yyjson; "
    "run scripts/install-deps (or -DSYNODS_BUNDLED_DEPS=OFF for the system's libyyjson)")
endif()
file(STRINGS ${synods_yyjson_src}/yyjson.h synods_yyjson_version
  REGEX "^#define YYJSON_VERSION_STRING")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" SYNODS_YYJSON_VERSION "${synods_yyjson_version}")
message(STATUS "synods: yyjson ${SYNODS_YYJSON_VERSION} compiled in from ${synods_yyjson_src}")

# Its header is found as a system header, so our warnings stay on our code.
add_library(synods_yyjson STATIC ${synods_yyjson_src}/yyjson.c)
target_include_directories(synods_yyjson SYSTEM PUBLIC ${synods_yyjson_src})
set_target_properties(synods_yyjson PROPERTIES C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
add_library(yyjson::yyjson ALIAS synods_yyjson)
set(SYNODS_YYJSON_LICENSE ${SYNODS_SOURCES_DIR}/yyjson/LICENSE)

# Created before tools/ asks pkg-config, which then keeps these targets.
set(synods_httplib ${SYNODS_SOURCES_DIR}/cpp-httplib)
if(NOT EXISTS ${synods_httplib}/httplib.h)
  message(FATAL_ERROR "SYNODS_BUNDLED_DEPS: no cpp-httplib source in ${synods_httplib}; "
    "run scripts/install-deps")
endif()
add_library(PkgConfig::CPP_HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::CPP_HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${synods_httplib}
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;Threads::Threads")

find_library(SYNODS_UTF8PROC_STATIC NAMES libutf8proc.a)
if(NOT SYNODS_UTF8PROC_STATIC)
  message(FATAL_ERROR "SYNODS_BUNDLED_DEPS: no libutf8proc.a (Debian's libutf8proc-dev)")
endif()
add_library(PkgConfig::UTF8PROC INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::UTF8PROC PROPERTIES
  INTERFACE_LINK_LIBRARIES ${SYNODS_UTF8PROC_STATIC})
