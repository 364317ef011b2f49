# Installing and packing. Every program and man page enters the packages
# through its own install rules:
#   install(TARGETS NAME RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
#   torvex_man_page(NAME)           # man/NAME.1
#   torvex_version_resource(NAME)   # Windows only; does nothing elsewhere
# `cmake --build BUILD --target package` then makes torvex_VERSION_amd64.deb
# (Debian) or torvex-VERSION-win64.zip (the Windows cross build) in BUILD.
# The one version is project()'s.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
if(WIN32)
  # The zip holds the programs and their texts side by side at its top.
  set(CMAKE_INSTALL_BINDIR .)
  set(CMAKE_INSTALL_DOCDIR .)
  find_program(TORVEX_GROFF groff REQUIRED)
else()
  find_program(TORVEX_GZIP gzip REQUIRED)
endif()

# Compressed as Debian wants it: best compression, no name or time stamp
# inside, so the same file gives the same bytes on every build.
function(torvex_gzip file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${TORVEX_GZIP} -9nkf ${file}
    DEPENDS ${file} VERBATIM)
endfunction()

# man/NAME.1 with @PROJECT_VERSION@ replaced, installed gzipped among the man
# pages, or on Windows rendered to plain text as NAME.txt beside the program.
function(torvex_man_page name)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${name}.1 ${page} @ONLY)
  if(WIN32)
    set(text ${PROJECT_BINARY_DIR}/man/${name}.txt)
    # As man shows it: no escape sequences or overstriking (-P-cbou), and runs
    # of empty lines squeezed to one.
    add_custom_command(OUTPUT ${text}
      COMMAND ${TORVEX_GROFF} -man -Tutf8 -P-cbou ${page} | cat -s > ${text}
      DEPENDS ${page})
    add_custom_target(${name}_man_page ALL DEPENDS ${text})
    install(FILES ${text} DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    torvex_gzip(${page})
    add_custom_target(${name}_man_page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()

# The version and summary that Windows shows in the program's properties.
function(torvex_version_resource name)
  if(NOT WIN32)
    return()
  endif()
  torvex_man_summary(${name} description)
  set(program ${name})
  set(resource ${PROJECT_BINARY_DIR}/${name}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${resource} @ONLY)
  target_sources(${name} PRIVATE ${resource})
endfunction()

set(CPACK_PACKAGE_VENDOR "TORVEX maintainers")
set(CPACK_PACKAGE_CONTACT "${package_maintainer}")
torvex_man_summary(torvex CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_PACKAGE_DESCRIPTION
    "torvex reads a directory tree and writes it as one ISO 9660 Level 1 volume
into an image file or onto a device: a CD-ROM image for an emulator's
drive, for DOSBox or for burning to a CD-R. Its rules are those of MS-DOS:
8.3 names in upper case, at most eight directory levels and the files' DOS
dates and times. The image is written front to back in one stream, so it
can go through a pipe. Beside it, torvex-check verifies an image of any
maker before it is burned: the ISO 9660 Level 1 and DOS rules and, given
the source tree, that the image holds exactly that tree. torvex-stage
mirrors any tree as one that torvex takes, with DOS names where torvex
would refuse a name and the original names kept in TRANS.TBL files.")
set(CPACK_STRIP_FILES ON)
# Directories made by the install rules, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME LICENSE.txt)
  # The documents the README links to, where its links lead.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/benchmarks.md ${PROJECT_SOURCE_DIR}/docs/checking.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the libraries the programs link (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(changelog_copy ${PROJECT_BINARY_DIR}/packaging/changelog)
  configure_file(${changelog} ${changelog_copy} COPYONLY)
  torvex_gzip(${changelog_copy})
  add_custom_target(torvex_changelog ALL DEPENDS ${changelog_copy}.gz)
  install(FILES ${changelog_copy}.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
include(CPack)
