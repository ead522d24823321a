# SPDX-License-Identifier: MIT
# CPack: in a build tree, `cpack -G DEB` and `cpack -G TGZ` make one package per component, split
# the way Debian splits a library:
#   libxmlreaderN     lib    the shared library, N its SOVERSION, and the licence
#   libxmlreader-dev  dev    headers, static library, CMake package, pkg-config files
#   xmlreader-tools   tools  every program installed with COMPONENT tools (xmlreader_install_tool)
# Packages come from a shared build (BUILD_SHARED_LIBS=ON; XMLREADER_ALSO_STATIC adds the
# archive to the dev package) configured with CMAKE_INSTALL_PREFIX=/usr, which puts the library
# into Debian's multiarch directory (the .deb files go to /usr in any case). A static build makes
# the dev and tools packages only.
set(XMLREADER_PACKAGE_CONTACT "The XMLreader authors" CACHE STRING "The packages' maintainer")

set(CPACK_PACKAGE_NAME XMLreader)
set(CPACK_PACKAGE_VENDOR "The XMLreader authors")
set(CPACK_PACKAGE_CONTACT "${XMLREADER_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

set(XMLREADER_LIB_PACKAGE libxmlreader${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENT_LIB_DISPLAY_NAME "XMLreader shared library")
set(CPACK_COMPONENT_DEV_DISPLAY_NAME "XMLreader development files")
set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "XMLreader programs")
set(CPACK_COMPONENT_LIB_DESCRIPTION "${PROJECT_DESCRIPTION}: the shared library.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "${PROJECT_DESCRIPTION}: headers, static library, CMake package and pkg-config files.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "${PROJECT_DESCRIPTION}: the XMLreaderTest driver and the tools.")
if(XMLREADER_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  set(CPACK_COMPONENTS_ALL lib dev tools)
  set(CPACK_COMPONENT_DEV_DEPENDS lib)
  set(CPACK_COMPONENT_TOOLS_DEPENDS lib)
else()
  set(CPACK_COMPONENTS_ALL dev tools)
endif()

# Debian: one .deb per component, depending on each other by exact version.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${XMLREADER_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libxmlreader-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME xmlreader-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION text)
# The shared library's package gets a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
find_program(XMLREADER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(XMLREADER_DPKG_SHLIBDEPS)
  # The C++ runtime the library needs; the tools get theirs through the library's package.
  set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
endif()

# Archives: one per component, named like the Debian packages.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(xmlreader_archive_suffix "${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_ARCHIVE_LIB_FILE_NAME "${XMLREADER_LIB_PACKAGE}-${xmlreader_archive_suffix}")
set(CPACK_ARCHIVE_DEV_FILE_NAME "libxmlreader-dev-${xmlreader_archive_suffix}")
set(CPACK_ARCHIVE_TOOLS_FILE_NAME "xmlreader-tools-${xmlreader_archive_suffix}")

# The .deb files install into /usr; the archives hold the tree `cmake --install` would write
# under CMAKE_INSTALL_PREFIX, as the .pc files say.
configure_file(cmake/XMLreaderCPackOptions.cmake.in "${PROJECT_BINARY_DIR}/XMLreaderCPackOptions.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/XMLreaderCPackOptions.cmake")

include(CPack)
