# Debian's hardening flags, as dpkg-buildflags gives them with every hardening
# feature on (stack protector, _FORTIFY_SOURCE, format checks, -z relro -z
# now, ...), for every target of this project in optimised builds: the
# releases and the packages are built with them. Optimisation and debug
# levels stay the build type's. Sanitized builds go without (the sanitizers
# do their own checking, and _FORTIFY_SOURCE hides calls from them).
set(SYNODS_HARDENED OFF)
if(NOT SYNODS_HARDENING OR SYNODS_SANITIZED
   OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()
find_program(SYNODS_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT SYNODS_DPKG_BUILDFLAGS)
  message(WARNING "SYNODS_HARDENING: no dpkg-buildflags (dpkg-dev); building without hardening flags")
  return()
endif()

function(synods_buildflags var kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${SYNODS_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-O.*|-g.*|-f(file|debug|macro)-prefix-map=.*)$")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

synods_buildflags(synods_cppflags CPPFLAGS)
synods_buildflags(synods_cflags CFLAGS)
synods_buildflags(synods_cxxflags CXXFLAGS)
synods_buildflags(synods_ldflags LDFLAGS)
add_compile_options(${synods_cppflags})
foreach(flag ${synods_cflags})
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag ${synods_cxxflags})
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${synods_ldflags})
string(JOIN " " synods_hardening_summary ${synods_cppflags} ${synods_cxxflags} ${synods_ldflags})
message(STATUS "synods: hardening flags ${synods_hardening_summary}")
set(SYNODS_HARDENED ON)
