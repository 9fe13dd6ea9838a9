# The .COM programs of the DOS build: each linked at 100h by com.ld into one
# 64 KB segment, its spare room printed as it is built.

find_program(MKVESA_OBJCOPY NAMES llvm-objcopy objcopy REQUIRED)
find_program(MKVESA_NM NAMES llvm-nm nm REQUIRED)

function(add_com_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name}.elf ${arg_SOURCES})
  target_link_libraries(${name}.elf PRIVATE ${arg_LIBRARIES} mkvesa_platform)
  target_link_options(${name}.elf PRIVATE -Wl,-T,${PROJECT_SOURCE_DIR}/platform/dos/com.ld)
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/platform/dos/com.ld)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.COM
    COMMAND ${MKVESA_OBJCOPY} -O binary $<TARGET_FILE:${name}.elf> ${PROJECT_BINARY_DIR}/${name}.COM
    COMMAND ${CMAKE_COMMAND} -DNM=${MKVESA_NM} -DELF=$<TARGET_FILE:${name}.elf> -DNAME=${name}.COM
      -P ${PROJECT_SOURCE_DIR}/cmake/dos_room.cmake
    DEPENDS ${name}.elf ${PROJECT_SOURCE_DIR}/cmake/dos_room.cmake
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${PROJECT_BINARY_DIR}/${name}.COM)
endfunction()

add_com_program(MKVESA8E SOURCES ${PROJECT_SOURCE_DIR}/programs/mkvesa800e.cpp LIBRARIES mkvesa_variants)
add_com_program(MKVESA8V SOURCES ${PROJECT_SOURCE_DIR}/programs/mkvesa800v.cpp LIBRARIES mkvesa_variants)
