# Writes the ctest file of the Wine cases after wine_case is built: a test
# wine.NAME for each test of its table (wine_case --list), with what every
# Wine case needs. Run by tests/wine/CMakeLists.txt with -D RUNNER, OUT,
# WIN_DIR, TEMPLATE and WORK.
execute_process(COMMAND ${RUNNER} --list OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${RUNNER} --list failed (${rc})")
endif()
set(environment "DMCHECK_WIN_DIR=${WIN_DIR};WINE_TEMPLATE=${TEMPLATE};WINE_WORK=${WORK}")
set(text "")
string(REGEX MATCHALL "[^\n]+" lines "${listed}")
foreach(line IN LISTS lines)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 timeout)
  list(GET fields 2 labels)
  list(GET fields 3 fixture)
  string(REPLACE "," ";" labels "${labels}")
  string(APPEND text "add_test([=[wine.${name}]=] \"${RUNNER}\" \"${name}\")\n"
    "set_tests_properties([=[wine.${name}]=] PROPERTIES ENVIRONMENT \"${environment}\"\n"
    "  FIXTURES_REQUIRED \"wine_build;wine_prefix\" RESOURCE_LOCK wine_x\n"
    "  LABELS \"${labels}\" TIMEOUT ${timeout})\n")
  if(NOT fixture STREQUAL "-")
    string(APPEND text "set_tests_properties([=[wine.${name}]=] PROPERTIES FIXTURES_SETUP ${fixture})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${text}")
