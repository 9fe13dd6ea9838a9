# Zips the sources as the repository holds them, build folders and packages
# aside. Run when the package is made, so that no build lists the tree.
#   cmake -DROOT=DIR -DOUTPUT=FILE.ZIP -P source_zip.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*)
list(FILTER sources EXCLUDE REGEX "^(build|\\.git|[^/]*/node_modules)/|/node_modules/")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip ${sources}
  WORKING_DIRECTORY ${ROOT} COMMAND_ERROR_IS_FATAL ANY)
