# What an install and the release packages hold: the programs, a man page
# for each, README and licence. Linux installs follow the GNU directories
# and Debian's rules (compressed manuals, a copyright file); a Windows
# archive keeps everything at its top, where a user unpacking it looks, with
# text in CR LF and the manuals rendered, since Windows has no man.

include(${PROJECT_SOURCE_DIR}/cmake/manuals.cmake)

if(WIN32)
  set(program_dir .)
  set(man_dir man)
  set(doc_dir .)
else()
  set(program_dir ${CMAKE_INSTALL_BINDIR})
  set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
find_program(MKVESA_GZIP gzip)

# Each program's man page, installed as the host reads manuals.
foreach(program mkvesa800e mkvesa800v)
  configure_man_page(${program})
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  if(WIN32)
    install(FILES ${page} DESTINATION ${man_dir})
    render_man_text(${page} ${page}.txt)
    add_custom_target(${program}-manual ALL DEPENDS ${page}.txt)
    install(FILES ${page}.txt DESTINATION ${man_dir})
  elseif(MKVESA_GZIP)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${MKVESA_GZIP} -9nkf ${page}
      DEPENDS ${page}
      VERBATIM)
    add_custom_target(${program}-manual ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${man_dir})
  else()
    install(FILES ${page} DESTINATION ${man_dir})
  endif()
endforeach()

install(TARGETS mkvesa800e mkvesa800v RUNTIME DESTINATION ${program_dir})
if(WIN32)
  # A Windows user's README: what the programs do, how to run them from
  # Explorer or a console, the messages and the exit status, not how to
  # build them.
  foreach(text platform/windows/README.TXT LICENSE)
    get_filename_component(stem ${text} NAME_WE)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${stem}.txt
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${text} -DOUTPUT=${PROJECT_BINARY_DIR}/${stem}.txt
        -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${text}
      VERBATIM)
    list(APPEND windows_texts ${PROJECT_BINARY_DIR}/${stem}.txt)
  endforeach()
  add_custom_target(windows-texts ALL DEPENDS ${windows_texts})
  install(FILES ${windows_texts} DESTINATION ${doc_dir})
else()
  install(FILES README.md LICENSE DESTINATION ${doc_dir})
  # Debian looks for the licence under this name.
  install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright)
  if(MKVESA_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
      COMMAND ${MKVESA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
      VERBATIM)
    add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})
  endif()
endif()

set(CPACK_PACKAGE_NAME mkvesa800)
set(CPACK_PACKAGE_VENDOR "mkvesa800")
set(CPACK_PACKAGE_CONTACT "mkvesa800 maintainers <maintainers@mkvesa800.invalid>")
set(CPACK_PACKAGE_FILE_NAME "mkvesa800-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian's names for the processors the programs are built for.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://mkvesa800.invalid/")
# Linked statically: nothing to depend on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make 800x600 16-colour display drivers from EGA and VGA ones")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mkvesa800e and mkvesa800v make an 800x600, 16-colour display driver (VESA
video mode 6Ah) out of an existing 640-pixel-wide 16-colour driver, the EGA
driver egahires.drv or the VGA driver ibmps250.drv, by replacing known byte
sequences, then copy the driver set's two companion files under the new
name. For people who keep old PCs and emulators alive.")
set(CPACK_STRIP_FILES ON)
if(NOT WIN32)
  # The programs are static on purpose: loading shared libraries would cost
  # more than a whole conversion. Only the Debian package says so to
  # lintian; CPack's project file adds the override to it alone.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/lintian-overrides)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides ${PROJECT_BINARY_DIR}/lintian-overrides/mkvesa800 COPYONLY)
  set(MKVESA_LINTIAN_OVERRIDES ${PROJECT_BINARY_DIR}/lintian-overrides)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake.in ${PROJECT_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
