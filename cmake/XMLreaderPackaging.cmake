# SPDX-License-Identifier: MIT
# CPack: in a build tree, `cpack -G TGZ` makes one archive per component, named like the Debian
# packages that debian/ builds (dpkg-buildpackage):
#   libxmlreaderN     lib    the shared library, N its SOVERSION, and the licence
#   libxmlreader-dev  dev    headers, static library, CMake package, pkg-config files
#   xmlreader-tools   tools  every program installed with COMPONENT tools (xmlreader_install_tool)
# The archives hold the tree `cmake --install` would write under CMAKE_INSTALL_PREFIX, as the
# .pc files say. A static build makes the dev and tools archives only.
set(CPACK_PACKAGE_NAME XMLreader)
set(CPACK_PACKAGE_VENDOR "The XMLreader authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "/obj-[^/]*/")

set(XMLREADER_LIB_PACKAGE libxmlreader${PROJECT_VERSION_MAJOR})
if(XMLREADER_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  set(CPACK_COMPONENTS_ALL lib dev tools)
else()
  set(CPACK_COMPONENTS_ALL dev tools)
endif()

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(xmlreader_archive_suffix "${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_ARCHIVE_LIB_FILE_NAME "${XMLREADER_LIB_PACKAGE}-${xmlreader_archive_suffix}")
set(CPACK_ARCHIVE_DEV_FILE_NAME "libxmlreader-dev-${xmlreader_archive_suffix}")
set(CPACK_ARCHIVE_TOOLS_FILE_NAME "xmlreader-tools-${xmlreader_archive_suffix}")

# Archives are staged with DESTDIR under the configured prefix: the install prefix, which the
# .pc files name, is then that prefix and not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGING_INSTALL_PREFIX "")

include(CPack)
