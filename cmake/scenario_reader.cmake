# The scenario reader: reads and checks a scenario's JSON and holds its
# defaults, without the simulated machine, so that dmsim's machine and the
# Windows test driver read one language with the same refusals. The includer
# sets DMCHECK_JSON_TARGET to the target that provides nlohmann/json.hpp.
add_library(scenario_reader STATIC
  ${PROJECT_SOURCE_DIR}/sim/scenario.cpp
  ${PROJECT_SOURCE_DIR}/sim/scenario_keys.cpp
  ${PROJECT_SOURCE_DIR}/sim/scenario_names.cpp
  ${PROJECT_SOURCE_DIR}/sim/scenario_parse.cpp
  ${PROJECT_SOURCE_DIR}/sim/windows/paths.cpp
  ${PROJECT_SOURCE_DIR}/sim/windows/wide_text.cpp
)
target_include_directories(scenario_reader PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(scenario_reader PUBLIC ${DMCHECK_JSON_TARGET} PRIVATE dmcheck_warnings)
