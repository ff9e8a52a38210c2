# Installation: the public header, the shared library with its SONAME and
# development links, a CMake package (synods::synods) and a pkg-config file;
# the tools and, on request, the Python module. Only the shared library is
# installed; the static one exists for the tests.
#
# Install components, one Debian package each (see the end of this file):
#   runtime      the shared library                     -> libsynods2
#   development  header, link, CMake and pkg-config     -> libsynods-dev
#   tools        synods, its man page and completions   -> synods-tools
#   sim          synods-sim and its man page            -> synods-sim
#   python       the Python module                      -> python3-synods
# No static library is installed: libsynods-dev links the shared one.
include(CMakePackageConfigHelpers)

option(SYNODS_INSTALL_PYTHON "Install the Python module with the library" OFF)

set(SYNODS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/synods)

# The installed tools find the library of their own tree, wherever it was
# installed to: a RUNPATH relative to the program's own directory. Set here
# because the tools' targets are created after this file is read.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(SYNODS_TOOLS_RPATH "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH SYNODS_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR}
    /prefix/${CMAKE_INSTALL_LIBDIR})
  set(SYNODS_TOOLS_RPATH "$ORIGIN/${SYNODS_BIN_TO_LIB}")
endif()
set(CMAKE_INSTALL_RPATH "${SYNODS_TOOLS_RPATH}")

install(TARGETS synods EXPORT synodsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/synods.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT synodsTargets
  NAMESPACE synods::
  DESTINATION ${SYNODS_CMAKE_DIR} COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/synodsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/synodsConfig.cmake
  INSTALL_DESTINATION ${SYNODS_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/synodsConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/synodsConfig.cmake
  ${PROJECT_BINARY_DIR}/synodsConfigVersion.cmake
  DESTINATION ${SYNODS_CMAKE_DIR} COMPONENT development)

# The pkg-config file names the absolute directories of the configured
# prefix (for /usr: /usr/include and /usr/lib/x86_64-linux-gnu). A tree
# installed with `cmake --install --prefix` elsewhere gets its own file at
# install time, so that every prefix's file names its own directories.
set(SYNODS_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(CODE "
    set(SYNODS_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(SYNODS_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
    set(SYNODS_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    cmake_path(ABSOLUTE_PATH SYNODS_PC_LIBDIR BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)
    cmake_path(ABSOLUTE_PATH SYNODS_PC_INCLUDEDIR BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)
    set(PROJECT_VERSION ${PROJECT_VERSION})
    configure_file([[${CMAKE_CURRENT_LIST_DIR}/synods.pc.in]] [[${PROJECT_BINARY_DIR}/pc/synods.pc]] @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${SYNODS_PC_DIR}\" TYPE FILE
      FILES [[${PROJECT_BINARY_DIR}/pc/synods.pc]])"
  COMPONENT development)


# The Python module goes where the prefix's Python looks, as its sysconfig
# names it: on Debian /usr/lib/python3/dist-packages for /usr ('deb_system'),
# /usr/local/lib/python3.X/dist-packages for /usr/local ('posix_local'),
# PREFIX/lib/python3.X/site-packages elsewhere (then on PYTHONPATH). Outside
# /usr, a link to the library beside it lets it load the library of its own
# tree. Without SYNODS_INSTALL_PYTHON it is still there for
# `cmake --install --component python` and the python3-synods package.
find_program(SYNODS_PREFIX_PYTHON NAMES python3 NO_DEFAULT_PATH
  PATHS ${CMAKE_INSTALL_PREFIX}/bin /usr/bin)
if(SYNODS_INSTALL_PYTHON AND NOT SYNODS_PREFIX_PYTHON)
  message(FATAL_ERROR "SYNODS_INSTALL_PYTHON: no python3 in ${CMAKE_INSTALL_PREFIX}/bin or /usr/bin")
endif()
if(SYNODS_INSTALL_PYTHON)
  set(synods_python_all "")
else()
  set(synods_python_all EXCLUDE_FROM_ALL)
endif()
if(SYNODS_PREFIX_PYTHON)
  execute_process(
    COMMAND ${SYNODS_PREFIX_PYTHON} -c [[
import os, sys, sysconfig
prefix, schemes = os.path.normpath(sys.argv[1]), sysconfig.get_scheme_names()
if prefix == "/usr" and "deb_system" in schemes:
    path = sysconfig.get_path("purelib", "deb_system", vars={"base": "/usr"})
elif prefix == "/usr/local" and "posix_local" in schemes:
    path = sysconfig.get_path("purelib", "posix_local", vars={"base": "/usr"})
else:
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix})
print(os.path.relpath(path, prefix))
]] ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE synods_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(SYNODS_PYTHON_DIR "" CACHE PATH
    "Where the Python module is installed, relative to the prefix (empty: where its Python looks)")
  # Trees configured before kept the old default, which Debian's Python does not search.
  if(SYNODS_PYTHON_DIR MATCHES "^lib/python3\\.[0-9]+/site-packages$")
    set_property(CACHE SYNODS_PYTHON_DIR PROPERTY VALUE "")
  endif()
  if(SYNODS_PYTHON_DIR STREQUAL "")
    set(SYNODS_PYTHON_DIR "${synods_python_dir}")
  endif()
  set(synods_soname libsynods.so.${PROJECT_VERSION_MAJOR})
  if(IS_ABSOLUTE "${SYNODS_PYTHON_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(synods_python_lib "${CMAKE_INSTALL_FULL_LIBDIR}/${synods_soname}")
  else()
    file(RELATIVE_PATH synods_python_lib /prefix/${SYNODS_PYTHON_DIR}
      /prefix/${CMAKE_INSTALL_LIBDIR}/${synods_soname})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/synods.py
    DESTINATION ${SYNODS_PYTHON_DIR} COMPONENT python ${synods_python_all})
  install(CODE "
    set(dir \"${SYNODS_PYTHON_DIR}\")
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(link \"\$ENV{DESTDIR}\${dir}/${synods_soname}\")
      message(STATUS \"Installing: \${link}\")
      file(CREATE_LINK \"${synods_python_lib}\" \"\${link}\" SYMBOLIC)
    endif()"
    COMPONENT python ${synods_python_all})
endif()

# Debian packages: `cpack -G DEB` in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/check-packages builds and tries them).
# Dependencies on other Debian packages come from dpkg-shlibdeps; the ones
# between our packages are named here. Each package's description starts
# with its own summary line, so no project-wide summary is set.
set(SYNODS_MAINTAINER "synods developers <synods@users.noreply.invalid>")
set(CPACK_PACKAGE_NAME synods)
set(CPACK_PACKAGE_VENDOR "synods developers")
set(CPACK_PACKAGE_CONTACT "${SYNODS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SYNODS_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development tools sim python)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(synods_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(synods_same "(= ${synods_deb_version})")
set(synods_lib_package libsynods${PROJECT_VERSION_MAJOR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${synods_lib_package})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Control a NAS's Download Station through its DSM Web API (shared library)\n\
A small library with a flat C interface that lists, adds, pauses, resumes and\n\
deletes the download tasks of a Synology NAS and reads its settings.")
# ldconfig runs through dpkg's trigger; the scripts only stop CPack from
# writing ones that call it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/deb/triggers ${CMAKE_CURRENT_LIST_DIR}/deb/postinst
  ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsynods-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${synods_lib_package} ${synods_same}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Control a NAS's Download Station through its DSM Web API (development files)\n\
The C headers, the CMake package (synods::synods) and the pkg-config file\n\
for linking the shared library; no static library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME synods-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${synods_lib_package} ${synods_same}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "Control a NAS's Download Station from the command line\n\
synods, a command-line tool for every capability of the synods library:\n\
listing, adding, pausing, resuming and deleting download tasks, a live\n\
dashboard, and the NAS's settings.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME synods-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SIM_DESCRIPTION
  "Local simulator of a NAS's Download Station API\n\
synods-sim serves the DSM Web API requests of Download Station on a local\n\
port, with simulated tasks, so that hosts of the synods library can be\n\
developed and tested without a NAS.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-synods)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${synods_lib_package} (>= ${synods_deb_version})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Control a NAS's Download Station from Python\n\
A ctypes binding of the synods library: a session as a context manager,\n\
records as dicts, an exception class per kind of failure.")

# Each package's copyright file (with the licences of what is compiled into
# it) and changelog, in /usr/share/doc/PACKAGE.
set(synods_deb ${CMAKE_CURRENT_LIST_DIR}/deb)
set(SYNODS_DEB_VERSION ${synods_deb_version})
configure_file(${synods_deb}/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/deb/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
function(synods_deb_doc component package)
  set(parts copyright-head ${ARGN} copyright-license-expat)
  if(copyright-utf8proc IN_LIST ARGN)
    list(APPEND parts copyright-license-unicode)
  endif()
  set(text "")
  foreach(part ${parts})
    file(READ ${synods_deb}/${part} piece)
    string(APPEND text "${piece}")
  endforeach()
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE ${PROJECT_BINARY_DIR}/deb/${package}/copyright "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/deb/${package}/copyright
    ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endfunction()
if(SYNODS_BUNDLED_DEPS)
  set(synods_with_yyjson copyright-yyjson)
endif()
synods_deb_doc(runtime ${synods_lib_package} ${synods_with_yyjson})
synods_deb_doc(development libsynods-dev)
if(SYNODS_BUNDLED_DEPS)
  synods_deb_doc(tools synods-tools copyright-yyjson copyright-utf8proc)
else()
  synods_deb_doc(tools synods-tools)
endif()
synods_deb_doc(python python3-synods)
if(SYNODS_BUNDLED_DEPS)
  synods_deb_doc(sim synods-sim copyright-yyjson copyright-cpp-httplib)
else()
  synods_deb_doc(sim synods-sim)
endif()

# Before packing: only a tree for /usr makes packages; the tools need no
# run-time path there (the library is in the loader's own directory).
configure_file(${synods_deb}/pre-build.cmake.in ${PROJECT_BINARY_DIR}/deb/pre-build.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/deb/pre-build.cmake)

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
include(CPack)

# Install rules without a component of their own (the tools') are tools.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)
