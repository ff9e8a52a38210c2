# Installation: the public header, the shared library with its SONAME and
# development links, a CMake package (synods::synods) and a pkg-config file;
# the tools and, on request, the Python module. Only the shared library is
# installed; the static one exists for the tests.
#
# Install components, one Debian package each (see the end of this file):
#   runtime      the shared library                     -> libsynods2
#   development  header, link, CMake and pkg-config     -> libsynods-dev
#   tools        synods and synods-sim                  -> synods-tools
#   python       the Python module (SYNODS_INSTALL_PYTHON), in no package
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

# The pkg-config file finds its prefix from its own place, so a tree installed
# with `cmake --install --prefix` elsewhere than configured still works.
function(synods_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(SYNODS_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${SYNODS_PC_DIR}")
  set(SYNODS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH SYNODS_PC_UP /prefix/${SYNODS_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" SYNODS_PC_UP "${SYNODS_PC_UP}")
  set(SYNODS_PC_PREFIX "\${pcfiledir}/${SYNODS_PC_UP}")
endif()
synods_pc_dir(SYNODS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
synods_pc_dir(SYNODS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/synods.pc.in ${PROJECT_BINARY_DIR}/synods.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/synods.pc DESTINATION ${SYNODS_PC_DIR}
  COMPONENT development)


# The Python module, with a link to the library beside it so that it loads
# the library of its own tree, wherever that was installed to. Without
# SYNODS_INSTALL_PYTHON it is still there for `cmake --install --component python`.
if(SYNODS_INSTALL_PYTHON)
  find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)
  set(synods_python_all "")
else()
  find_package(Python3 3.8 QUIET COMPONENTS Interpreter)
  set(synods_python_all EXCLUDE_FROM_ALL)
endif()
if(Python3_FOUND)
  set(SYNODS_PYTHON_DIR
    "${CMAKE_INSTALL_LIBDIR}/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages"
    CACHE PATH "Where the Python module is installed, relative to the prefix")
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
    set(link \"\$ENV{DESTDIR}\${dir}/${synods_soname}\")
    message(STATUS \"Installing: \${link}\")
    file(CREATE_LINK \"${synods_python_lib}\" \"\${link}\" SYMBOLIC)"
    COMPONENT python ${synods_python_all})
endif()

# Debian packages: `cpack -G DEB` in the build tree. Dependencies on other
# Debian packages come from dpkg-shlibdeps; the ones between our packages are
# named here. Each package's description starts with its own summary line, so
# no project-wide summary is set (CPack would put it in front of each).
set(CPACK_PACKAGE_NAME synods)
set(CPACK_PACKAGE_VENDOR synods)
set(CPACK_PACKAGE_CONTACT "synods developers <synods@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(synods_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libsynods${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Control a NAS's Download Station through its DSM Web API (shared library)\n\
A small library with a flat C interface that lists, adds, pauses, resumes and\n\
deletes the download tasks of a Synology NAS and reads its settings.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsynods-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libsynods${PROJECT_VERSION_MAJOR} (= ${synods_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Control a NAS's Download Station through its DSM Web API (development files)\n\
The C header, the CMake package (synods::synods) and the pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME synods-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "libsynods${PROJECT_VERSION_MAJOR} (= ${synods_deb_version})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "Control a NAS's Download Station from the command line\n\
synods, a command-line tool for every capability of the library, and\n\
synods-sim, a local simulator of the NAS's Download Station API.")

# The library's dependencies are found by dpkg-shlibdeps; ours is named above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
include(CPack)

# Install rules without a component of their own (the tools') are tools.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)
