# The programs on a host the C library serves (Linux, Windows), the sample
# run, the install and the packages, and the tests, benchmarks and fuzzers,
# which run here only.

foreach(program mkvesa800e mkvesa800v)
  add_executable(${program} programs/${program}.cpp)
  target_link_libraries(${program} PRIVATE mkvesa_variants)
  if(MKVESA_STATIC)
    target_link_options(${program} PRIVATE -static)
  endif()
  # A Windows program's header records its link time unless told not to.
  if(WIN32)
    target_link_options(${program} PRIVATE -Wl,--no-insert-timestamp)
  endif()
endforeach()

# Runs both programs on a copy of the sample driver set.
add_custom_target(run-sample
  COMMAND ${CMAKE_COMMAND} -E rm -rf sample-run
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/sample sample-run
  COMMAND ${CMAKE_COMMAND} -E echo "$ mkvesa800e"
  COMMAND ${CMAKE_COMMAND} -E chdir sample-run $<TARGET_FILE:mkvesa800e>
  COMMAND ${CMAKE_COMMAND} -E echo "$ mkvesa800v"
  COMMAND ${CMAKE_COMMAND} -E chdir sample-run $<TARGET_FILE:mkvesa800v>
  COMMAND ${CMAKE_COMMAND} -E echo "Written in ${CMAKE_BINARY_DIR}/sample-run"
  DEPENDS mkvesa800e mkvesa800v
  COMMENT "Running both programs on a copy of the sample driver set"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  USES_TERMINAL
  VERBATIM)

include(cmake/install.cmake)

if(MKVESA_BUILD_TESTS OR MKVESA_BUILD_BENCHMARKS OR MKVESA_BUILD_FUZZERS)
  add_subdirectory(tests/support)
endif()
if(MKVESA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
if(MKVESA_BUILD_BENCHMARKS)
  add_subdirectory(bench)
endif()
if(MKVESA_BUILD_FUZZERS)
  add_subdirectory(fuzz)
endif()
