# The JSON library, header only: the run record writes with it, and the
# report's reader checks its scanner against it. Included by each folder
# that uses it; the target is made once.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  # The same for every target, so the build machine's copy serves: through
  # a folder that holds nothing else of its headers.
  find_path(DUREVU_NLOHMANN_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(DUREVU_NLOHMANN_ONLY ${CMAKE_BINARY_DIR}/nlohmann-only)
  file(MAKE_DIRECTORY ${DUREVU_NLOHMANN_ONLY})
  file(CREATE_LINK ${DUREVU_NLOHMANN_DIR}/nlohmann ${DUREVU_NLOHMANN_ONLY}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${DUREVU_NLOHMANN_ONLY})
else()
  find_package(nlohmann_json 3 REQUIRED GLOBAL)
endif()
