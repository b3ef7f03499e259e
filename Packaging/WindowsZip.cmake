# The Windows zip, durevu-<version>-windows-x64.zip: the programs, README
# and LICENSE side by side at its top, nothing to install (`cpack` in the
# Windows build directory makes it; Packaging/check-windows-zip.sh checks it).
install(TARGETS durevu RUNTIME DESTINATION .)
if(TARGET durevu-sim)
  install(TARGETS durevu-sim RUNTIME DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME durevu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME durevu-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
