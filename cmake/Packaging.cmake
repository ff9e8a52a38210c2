# Installation: the public header, the shared library with its SONAME and
# development links, a CMake package (synods::synods) and a pkg-config file.
# Only the shared library is installed; the static one exists for the tests.
include(CMakePackageConfigHelpers)

set(SYNODS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/synods)

install(TARGETS synods EXPORT synodsTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/synods.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT synodsTargets
  NAMESPACE synods::
  DESTINATION ${SYNODS_CMAKE_DIR})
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
  DESTINATION ${SYNODS_CMAKE_DIR})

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
install(FILES ${PROJECT_BINARY_DIR}/synods.pc DESTINATION ${SYNODS_PC_DIR})
