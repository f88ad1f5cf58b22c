# Linux: the program on the simulated machine, dmsim, tests and benchmarks.
find_package(nlohmann_json 3 REQUIRED)
find_package(PNG REQUIRED)
find_package(GTest REQUIRED)

# What the simulated machine shares with the Windows test driver: the scenario
# and the driver model.
set(DMCHECK_JSON_TARGET nlohmann_json::nlohmann_json)
add_subdirectory(scenario)
add_subdirectory(drivermodel)

enable_testing()
include(GoogleTest)

# The simulated machine (sim/) is an implementation detail of the program's
# library here: its symbols are linked in, its headers and their JSON and PNG
# dependencies are not handed on.
add_subdirectory(sim)
target_link_libraries(dmcheck_program PRIVATE dmsim_machine)

add_subdirectory(tools/dmsim)
add_subdirectory(tools/testdriver)
add_subdirectory(tests/unit)
add_subdirectory(tests/system)
add_subdirectory(tests/conformance)
add_subdirectory(tests/junit)
add_subdirectory(tests/valgrind)
# Debian's python3: the plot script's tests and the Wine tests' pixel checker.
find_program(DMCHECK_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_subdirectory(tests/wine)
add_subdirectory(bench)
if(DMCHECK_FUZZ)
  add_subdirectory(fuzz)
endif()

# The frame log's plot script (tools/plot_frames.py): Debian's python3 with
# python3-matplotlib, which tools/dev/deps.sh test installs.
if(DMCHECK_PYTHON3)
  add_test(NAME tools.plot_frames
    COMMAND ${DMCHECK_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/plot_frames_test.py)
  set_tests_properties(tools.plot_frames PROPERTIES LABELS tools TIMEOUT 120
    ENVIRONMENT DMSIM=$<TARGET_FILE:dmsim>)
  # The frame code's decoder (tools/decode_frames.py, python3-pil) on synthetic
  # pictures, and against the pacing report and the trace on dmsim's captures.
  add_test(NAME tools.decode_frames
    COMMAND ${DMCHECK_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/decode_frames_test.py)
  set_tests_properties(tools.decode_frames PROPERTIES LABELS tools TIMEOUT 120)
  add_test(NAME tools.decode_frames_dmsim
    COMMAND ${DMCHECK_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/decode_frames_dmsim_test.py)
  set_tests_properties(tools.decode_frames_dmsim PROPERTIES LABELS tools TIMEOUT 600
    ENVIRONMENT DMSIM=$<TARGET_FILE:dmsim>)
  # The Wine tests' pixel checker, tested without Wine.
  add_test(NAME tools.check_frame
    COMMAND ${DMCHECK_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/wine/check_frame_test.py)
  set_tests_properties(tools.check_frame PROPERTIES LABELS tools TIMEOUT 120)
  # The CI files of docs/ci against the options dmcheck --help names
  # (python3-yaml reads them).
  add_test(NAME docs.ci_files
    COMMAND ${DMCHECK_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/ci/ci_files_test.py $<TARGET_FILE:dmsim>)
  set_tests_properties(docs.ci_files PROPERTIES LABELS docs TIMEOUT 120)
endif()
