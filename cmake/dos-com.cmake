# MS-DOS .COM programs for a 386 or later: Clang's 16-bit code, freestanding,
# linked by lld into one 64 KB segment. The 32-bit C++ headers come from
# g++-12-multilib (the headers alone: the metapackage g++-multilib cannot
# sit beside the arm64 cross compiler).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
# Each function and object in a section of its own, so that the link keeps
# only what the program reaches: in 64 KB, code nobody calls is room lost.
set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "Smallest code: it shares 64 KB with the data")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -fuse-ld=lld -Wl,--gc-sections")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(MKVESA_PLATFORM dos)
