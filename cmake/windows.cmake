# dmcheck.exe for Windows x64, the test driver library, the Direct3D 12
# conformance program and the driver cases' runner.
find_program(DMCHECK_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
find_program(DMCHECK_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)

# d3d12.dll's import library made from our own .def: D3D12CreateDevice by
# ordinal 101 rather than by name.
set(DMCHECK_D3D12_IMPLIB ${CMAKE_BINARY_DIR}/libd3d12_ordinal.a)
add_custom_command(OUTPUT ${DMCHECK_D3D12_IMPLIB}
  COMMAND ${DMCHECK_DLLTOOL} --input-def ${PROJECT_SOURCE_DIR}/cmake/d3d12.def
          --output-lib ${DMCHECK_D3D12_IMPLIB} --machine i386:x86-64
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/d3d12.def
  COMMENT "Import library for d3d12.dll (D3D12CreateDevice @101)"
  VERBATIM)
add_custom_target(d3d12_implib DEPENDS ${DMCHECK_D3D12_IMPLIB})
add_library(d3d12_ordinal STATIC IMPORTED GLOBAL)
set_target_properties(d3d12_ordinal PROPERTIES IMPORTED_LOCATION ${DMCHECK_D3D12_IMPLIB})
add_dependencies(d3d12_ordinal d3d12_implib)

# Compile and link settings of everything that carries the program's code: the
# program's library hands them on to dmcheck.exe and the conformance program.
add_library(dmcheck_win_settings INTERFACE)
# C99 printf (%zu, %llu) and the struct-return form of the Direct3D 12 header
# that matches the Windows ABI.
target_compile_definitions(dmcheck_win_settings INTERFACE __USE_MINGW_ANSI_STDIO=1
                                                          WIDL_EXPLICIT_AGGREGATE_RETURNS)
# Runs on a bare Windows: no toolchain run-time DLLs.
target_link_options(dmcheck_win_settings INTERFACE -static -static-libgcc -static-libstdc++)
target_link_libraries(dmcheck_win_settings INTERFACE d3d12_ordinal)

# The seam's Windows side: the real clock (the rest of it is the SDK's). A
# library of its own, so that the test driver reads the very clock the program
# reads.
add_library(dmcheck_win_clock STATIC
  platform/win/clock_win.cpp
)
target_include_directories(dmcheck_win_clock PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dmcheck_win_clock PRIVATE dmcheck_warnings)
target_link_libraries(dmcheck_program PUBLIC dmcheck_win_settings PRIVATE dmcheck_win_clock)

add_subdirectory(tools/dmcheck)

# nlohmann/json is header-only: the host package's headers, reached through a
# directory that holds nothing else, so that the cross build sees none of the
# host's other headers.
find_path(DMCHECK_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(DMCHECK_JSON_INCLUDE ${CMAKE_BINARY_DIR}/generated-json)
file(MAKE_DIRECTORY ${DMCHECK_JSON_INCLUDE})
file(CREATE_LINK ${DMCHECK_NLOHMANN_JSON_INCLUDE}/nlohmann ${DMCHECK_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${DMCHECK_JSON_INCLUDE})
set(DMCHECK_JSON_TARGET nlohmann_json_headers)
# What the test driver shares with the simulated machine: the scenario and the
# driver model.
add_subdirectory(scenario)
add_subdirectory(drivermodel)

add_subdirectory(tools/testdriver)
add_subdirectory(tests/conformance)
add_subdirectory(tests/driver_cases)

# The release package: dmcheck-VERSION-win64.zip with the exe, how to run it,
# the script that draws a run's frame log (--csv) and the one that reads the
# frame code from pictures of the display (--frame-code).
install(TARGETS dmcheck RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/tools/plot_frames.py ${PROJECT_SOURCE_DIR}/tools/decode_frames.py
        DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dmcheck)
set(CPACK_PACKAGE_FILE_NAME dmcheck-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
