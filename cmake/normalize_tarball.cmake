# Run by CPack after it has made the packages: a tarball names its files'
# owner, the user who built it, and CPack's archives cannot be told
# otherwise. Each .tar.gz is made again from its own contents, owned by
# root, in name order, at the commit's time, with no time in its gzip
# header either.
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(unpacked ${package}.contents)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  execute_process(COMMAND ${TAR} -xzf ${package} WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB tops RELATIVE ${unpacked} ${unpacked}/*)
  execute_process(
    COMMAND ${TAR} --sort=name --owner=0 --group=0 --numeric-owner --mtime=@$ENV{SOURCE_DATE_EPOCH}
      --format=gnu -cf - ${tops}
    COMMAND ${GZIP} -9n
    OUTPUT_FILE ${package}
    WORKING_DIRECTORY ${unpacked}
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${unpacked})
endforeach()
