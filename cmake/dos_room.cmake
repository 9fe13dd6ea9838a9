# Prints how many bytes of a .COM program's 64 KB segment are left beyond
# its stack and the margin the linker script keeps: the room it has to grow.
#   cmake -DNM=llvm-nm -DELF=NAME.elf -DNAME=NAME.COM -P dos_room.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-fA-F]+) [A-Za-z] __bss_end" found "${symbols}")
if(NOT found)
  message(FATAL_ERROR "${ELF}: no __bss_end")
endif()
math(EXPR end "0x${CMAKE_MATCH_1}")
# The stack and the margin, as com.ld sets them.
math(EXPR spare "0x10000 - ${end} - 0xC00 - 0x2000")
message(STATUS "${NAME}: ${spare} bytes to spare beyond the 3 KB stack and the 8 KB margin")
