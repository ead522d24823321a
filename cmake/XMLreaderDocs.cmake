# SPDX-License-Identifier: MIT
# The API reference: with XMLREADER_BUILD_DOCS, the target docs runs Doxygen on the public
# header (docs/Doxyfile.in) into ${PROJECT_BINARY_DIR}/docs/html, as part of the default build.
# Any Doxygen warning, an undocumented public member among them, fails it. With
# XMLREADER_INSTALL the HTML is installed in the doc component.
option(XMLREADER_BUILD_DOCS "Build the API reference with Doxygen (target docs)" OFF)
if(NOT XMLREADER_BUILD_DOCS)
  return()
endif()

find_package(Doxygen REQUIRED)

set(XMLREADER_DOCS_DIR "${PROJECT_BINARY_DIR}/docs")
configure_file("${PROJECT_SOURCE_DIR}/docs/Doxyfile.in" "${XMLREADER_DOCS_DIR}/Doxyfile" @ONLY)

# The stamp is written only when Doxygen succeeded, so a failed run is repeated by the next
# build; the old HTML goes first, so that nothing of a page that is gone stays behind.
set(stamp "${XMLREADER_DOCS_DIR}/html.stamp")
add_custom_command(
  OUTPUT "${stamp}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${XMLREADER_DOCS_DIR}/html" "${stamp}"
  COMMAND Doxygen::doxygen "${XMLREADER_DOCS_DIR}/Doxyfile"
  COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
  DEPENDS
    "${XMLREADER_DOCS_DIR}/Doxyfile"
    "${PROJECT_SOURCE_DIR}/docs/mainpage.md"
    "${PROJECT_SOURCE_DIR}/include/XMLreader.h"
    "${XMLREADER_GENERATED_INCLUDE_DIR}/XMLreader/Version.h"
  WORKING_DIRECTORY "${XMLREADER_DOCS_DIR}"
  COMMENT "Building the API reference in ${XMLREADER_DOCS_DIR}/html"
  VERBATIM)
add_custom_target(docs ALL DEPENDS "${stamp}")

if(XMLREADER_INSTALL)
  install(DIRECTORY "${XMLREADER_DOCS_DIR}/html/"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}/html"
    COMPONENT doc)
endif()
