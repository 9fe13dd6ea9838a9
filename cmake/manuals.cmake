# The manuals, one page per program from one template, and their plain-text
# rendering for systems without man. Included by the install rules and by
# the DOS build.

# What tells the two programs' pages apart.
set(MKVESA_MAN_mkvesa800e OTHER mkvesa800v KIND EGA RESOLUTION "640\\(mu350" SOURCE egahires.drv BASE vesa800e)
set(MKVESA_MAN_mkvesa800v OTHER mkvesa800e KIND VGA RESOLUTION "640\\(mu480" SOURCE ibmps250.drv BASE vesa800v)

# Writes the man page of PROGRAM to ${PROJECT_BINARY_DIR}/man/PROGRAM.1.
function(configure_man_page program)
  cmake_parse_arguments(man "" "OTHER;KIND;RESOLUTION;SOURCE;BASE" "" ${MKVESA_MAN_${program}})
  set(MAN_PROGRAM ${program})
  string(TOUPPER ${program} MAN_PROGRAM_UPPER)
  set(MAN_OTHER ${man_OTHER})
  set(MAN_KIND ${man_KIND})
  set(MAN_RESOLUTION ${man_RESOLUTION})
  set(MAN_SOURCE ${man_SOURCE})
  string(TOUPPER ${man_SOURCE} MAN_SOURCE_UPPER)
  set(MAN_BASE ${man_BASE})
  set(MAN_TARGET ${man_BASE}.drv)
  string(TOUPPER ${man_BASE}.drv MAN_TARGET_UPPER)
  set(MAN_ENTRIES ${MKVESA_ENTRIES_${program}})  # from variants/entry_counts.cmake
  set(MAN_DATE ${MKVESA_RELEASE_DATE})
  configure_file(${PROJECT_SOURCE_DIR}/man/mkvesa800.1.in ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
endfunction()

# A rule that renders PAGE as plain text with CR LF line ends into OUTPUT.
# A manual that is promised cannot be left out quietly: groff is required.
function(render_man_text page output)
  find_program(MKVESA_GROFF groff REQUIRED)
  add_custom_command(OUTPUT ${output}
    COMMAND ${MKVESA_GROFF} -man -Tascii -P-cbu ${page} > ${output}.lf
    COMMAND ${CMAKE_COMMAND} -DINPUT=${output}.lf -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${page}
    VERBATIM)
endfunction()
