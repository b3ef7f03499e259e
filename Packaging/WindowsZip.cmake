# The Windows zip, durevu-<version>-windows-x64.zip: the programs and what
# README points to, side by side at its top, nothing to install (`cpack` in
# the Windows build directory makes it; Packaging/check-windows-zip.sh
# checks it). The texts get Windows line ends, README its prose wrapped, and
# the manual pages are set as text, since Windows has no man.
install(TARGETS durevu RUNTIME DESTINATION .)
if(TARGET durevu-sim)
  install(TARGETS durevu-sim RUNTIME DESTINATION .)
endif()

set(DUREVU_ZIP_DIR ${CMAKE_BINARY_DIR}/windows-zip)
set(DUREVU_WINDOWS_TEXT ${PROJECT_SOURCE_DIR}/Packaging/windows-text.sh)
set(DUREVU_ZIP_TEXTS)
# durevu_windows_text(<mode> <source> <name in the zip>); mode is --wrap
# (Markdown), --man (a manual page) or --plain.
function(durevu_windows_text mode source name)
  add_custom_command(
    OUTPUT ${DUREVU_ZIP_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DUREVU_ZIP_DIR}
    COMMAND sh ${DUREVU_WINDOWS_TEXT} ${mode} ${source} ${DUREVU_ZIP_DIR}/${name}
    DEPENDS ${source} ${DUREVU_WINDOWS_TEXT}
    COMMENT "Making ${name} for the Windows zip"
    VERBATIM)
  set(DUREVU_ZIP_TEXTS ${DUREVU_ZIP_TEXTS} ${DUREVU_ZIP_DIR}/${name} PARENT_SCOPE)
endfunction()
# README.txt is a guide of its own for Windows, which starts where a
# Windows user starts and names only what the zip holds.
durevu_windows_text(--wrap ${PROJECT_SOURCE_DIR}/Packaging/windows-README.md README.txt)
durevu_windows_text(--wrap ${PROJECT_SOURCE_DIR}/Simulator/README.md durevu-sim-README.txt)
durevu_windows_text(--man ${PROJECT_SOURCE_DIR}/Doc/durevu.1 durevu.txt)
durevu_windows_text(--man ${PROJECT_SOURCE_DIR}/Doc/durevu-sim.1 durevu-sim.txt)
durevu_windows_text(--plain ${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
add_custom_target(durevu_windows_texts ALL DEPENDS ${DUREVU_ZIP_TEXTS})
install(FILES ${DUREVU_ZIP_TEXTS} ${PROJECT_SOURCE_DIR}/Doc/durevu-report.schema.json DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME durevu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME durevu-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
