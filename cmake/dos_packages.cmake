# The DOS archives: the release zip that CPack makes and the FreeDOS
# package, each with README.TXT in CR LF.

install(FILES ${PROJECT_BINARY_DIR}/MKVESA8E.COM ${PROJECT_BINARY_DIR}/MKVESA8V.COM DESTINATION .)
# DOS reads text with CR LF line ends.
file(READ ${PROJECT_SOURCE_DIR}/platform/dos/README.TXT readme)
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${PROJECT_BINARY_DIR}/README.TXT "${readme}")
install(FILES ${PROJECT_BINARY_DIR}/README.TXT DESTINATION .)

# The FreeDOS package, mkvesa8.zip: FreeDOS's layout and 8.3 names
# throughout, text in CR LF, the sources zipped inside as its packages
# carry them.
include(${PROJECT_SOURCE_DIR}/cmake/manuals.cmake)
set(stage ${PROJECT_BINARY_DIR}/freedos)
set(doc ${stage}/DOC/MKVESA8)
configure_file(${PROJECT_SOURCE_DIR}/platform/dos/MKVESA8.LSM.in ${PROJECT_BINARY_DIR}/MKVESA8.LSM.lf @ONLY)
set(freedos_files ${stage}/APPINFO/MKVESA8.LSM ${stage}/BIN/MKVESA8E.COM ${stage}/BIN/MKVESA8V.COM
  ${doc}/README.TXT ${doc}/LICENSE.TXT ${doc}/MKVESA8E.TXT ${doc}/MKVESA8V.TXT ${stage}/SOURCE/MKVESA8/SOURCES.ZIP)
foreach(program mkvesa800e mkvesa800v)
  configure_man_page(${program})
  render_man_text(${PROJECT_BINARY_DIR}/man/${program}.1 ${PROJECT_BINARY_DIR}/man/${program}.txt)
endforeach()
add_custom_command(OUTPUT ${freedos_files}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/APPINFO ${stage}/BIN ${doc} ${stage}/SOURCE/MKVESA8
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_BINARY_DIR}/MKVESA8.LSM.lf -DOUTPUT=${stage}/APPINFO/MKVESA8.LSM
    -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/MKVESA8E.COM ${PROJECT_BINARY_DIR}/MKVESA8V.COM ${stage}/BIN
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/README.TXT ${doc}/README.TXT
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${doc}/LICENSE.TXT
    -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/man/mkvesa800e.txt ${doc}/MKVESA8E.TXT
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/man/mkvesa800v.txt ${doc}/MKVESA8V.TXT
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MKVESA_SOURCE_DATE_EPOCH}
    ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DOUTPUT=${stage}/SOURCE/MKVESA8/SOURCES.ZIP
    -P ${PROJECT_SOURCE_DIR}/cmake/source_zip.cmake
  DEPENDS MKVESA8E MKVESA8V ${PROJECT_BINARY_DIR}/MKVESA8.LSM.lf ${PROJECT_BINARY_DIR}/README.TXT
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/man/mkvesa800e.txt ${PROJECT_BINARY_DIR}/man/mkvesa800v.txt
    ${PROJECT_SOURCE_DIR}/cmake/source_zip.cmake
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/mkvesa8.zip
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PROJECT_BINARY_DIR}/mkvesa8.zip
  # SOURCE/MKVESA8: a bare SOURCE is a keyword here.
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MKVESA_SOURCE_DATE_EPOCH}
    ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/mkvesa8.zip --format=zip APPINFO BIN DOC SOURCE/MKVESA8
  DEPENDS ${freedos_files}
  WORKING_DIRECTORY ${stage}
  VERBATIM)
add_custom_target(freedos-package ALL DEPENDS ${PROJECT_BINARY_DIR}/mkvesa8.zip)

set(CPACK_PACKAGE_FILE_NAME "mkvesa800-${PROJECT_VERSION}-DOS")
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake.in ${PROJECT_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project.cmake)
include(CPack)
