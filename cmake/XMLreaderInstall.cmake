# SPDX-License-Identifier: MIT
# Install rules: the library in the export set of its type, the headers, the CMake package, the
# pkg-config file and the licence, in three components: lib (the shared library), dev (what a
# build against the library needs) and tools (the programs; see xmlreader_install_tool).
#
# A static and a shared build, each in Debug and Release, can be installed into one prefix:
# the files differ (libXMLreader.a, libXMLreader.so.N, a d before the suffix for Debug), each
# type has its own export set, and XMLreaderConfig.cmake picks one of them.
include(CMakePackageConfigHelpers)
set(XMLREADER_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/XMLreader")

function(xmlreader_install_library target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(kind shared)
  else()
    set(kind static)
  endif()
  set(export_set XMLreader-${kind}-targets)
  install(TARGETS ${target} EXPORT ${export_set}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
  install(EXPORT ${export_set} NAMESPACE XMLreader:: DESTINATION "${XMLREADER_CMAKE_DIR}" COMPONENT dev)
endfunction()

xmlreader_install_library(XMLreader)
if(TARGET XMLreaderStatic AND XMLREADER_ALSO_STATIC)
  xmlreader_install_library(XMLreaderStatic)
endif()

# XMLreader.h includes the rest, so every header in the list is public; each goes where its
# path below include/ says (XMLreader/detail/ for the storage that the classes hold by value).
foreach(header IN LISTS XMLREADER_PUBLIC_HEADERS)
  file(RELATIVE_PATH below_include "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/${header}")
  get_filename_component(subdir "${below_include}" DIRECTORY)
  install(FILES "${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${subdir}" COMPONENT dev)
endforeach()
install(FILES
  "${XMLREADER_GENERATED_INCLUDE_DIR}/XMLreader/Version.h"
  "${XMLREADER_GENERATED_INCLUDE_DIR}/XMLreader/Export.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/XMLreader COMPONENT dev)

configure_package_config_file(cmake/XMLreaderConfig.cmake.in
  "${PROJECT_BINARY_DIR}/XMLreaderConfig.cmake"
  INSTALL_DESTINATION "${XMLREADER_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/XMLreaderConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/XMLreaderConfig.cmake" "${PROJECT_BINARY_DIR}/XMLreaderConfigVersion.cmake"
  DESTINATION "${XMLREADER_CMAKE_DIR}" COMPONENT dev)

# The .pc files are written at install time, after the libraries: the prefix is then the one
# installed to (`cmake --install --prefix` too), and the library they name is what that libdir
# holds by then, whichever builds were installed into it and in whatever order.
set(XMLREADER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(XMLREADER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(XMLREADER_PC_AS_NEEDED ON)
if(APPLE OR WIN32)
  set(XMLREADER_PC_AS_NEEDED OFF)  # no --push-state/--as-needed there
endif()
configure_file(cmake/XMLreaderPkgConfig.cmake.in "${PROJECT_BINARY_DIR}/XMLreaderPkgConfig.cmake" @ONLY)
install(SCRIPT "${PROJECT_BINARY_DIR}/XMLreaderPkgConfig.cmake" COMPONENT dev)

# With the shared library when there is one: the other packages depend on that one.
if(XMLREADER_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  set(XMLREADER_LICENCE_COMPONENT lib)
else()
  set(XMLREADER_LICENCE_COMPONENT dev)
endif()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${XMLREADER_LICENCE_COMPONENT})
