# SPDX-License-Identifier: MIT
include(CMakeDependentOption)
cmake_dependent_option(FIXTURE_MISSING "not in the table" ON "FIXTURE_LISTED" OFF)
