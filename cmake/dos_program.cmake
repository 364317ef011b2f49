# TORVEX.EXE: the core and the DOS host linked by lld into one flat program
# (platform/dos/program.ld), which nasm puts behind the stub of
# platform/dos/entry.asm and the MZ header.

# Where the program starts in the load module: the stub and its real-mode
# stack lie below. One figure for the linker and for nasm.
set(torvex_dos_program_base 0x3000)

# The layouts that the stub shares with the program, from their C++
# definitions: platform/dos/stub_layout.cpp compiled to assembly text, whose
# marked lines become the equates of stub_layout.inc.
add_library(torvex_dos_layout OBJECT platform/dos/stub_layout.cpp)
target_compile_options(torvex_dos_layout PRIVATE -S)
target_include_directories(torvex_dos_layout PRIVATE ${PROJECT_SOURCE_DIR})
set(stub_layout ${PROJECT_BINARY_DIR}/stub_layout.inc)
add_custom_command(OUTPUT ${stub_layout}
  COMMAND sed -n [[s/.*"->\([A-Za-z0-9_.]*\) \([0-9]*\)".*/\1 equ \2/p]] $<TARGET_OBJECTS:torvex_dos_layout>
          > ${stub_layout}
  DEPENDS torvex_dos_layout $<TARGET_OBJECTS:torvex_dos_layout> VERBATIM)
add_custom_target(torvex_dos_stub_layout DEPENDS ${stub_layout})
file(GLOB torvex_dos_stub CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/dos/*.asm)

# The host's start and end, and the runtime that the program carries.
add_library(torvex_dos_host STATIC
  platform/dos/real_mode.cpp
  platform/dos/start.cpp
  platform/dos/runtime/cxx_support.cpp
  ${torvex_dos_runtime}
)
target_link_libraries(torvex_dos_host PUBLIC torvex_core)
# The start code calls main, as a C library's does.
set_source_files_properties(platform/dos/start.cpp PROPERTIES COMPILE_OPTIONS -Wno-main)

# NAME (an executable target, linked as an ELF file) made into the DOS
# program EXE beside it.
function(torvex_dos_program name exe)
  set(linker_script ${PROJECT_SOURCE_DIR}/platform/dos/program.ld)
  target_link_libraries(${name} PRIVATE torvex_dos_host)
  target_link_options(${name} PRIVATE -Wl,-T,${linker_script} -Wl,-Map,$<TARGET_FILE:${name}>.map
    -Wl,--defsym=program_base=${torvex_dos_program_base})
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${linker_script} SUFFIX .elf)
  set(program ${PROJECT_BINARY_DIR}/${name}.bin)
  set(stub ${PROJECT_SOURCE_DIR}/platform/dos/entry.asm)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${exe}
    COMMAND ${TORVEX_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${program}
    COMMAND ${TORVEX_NASM} -f bin -DPROGRAM="${program}" -Dprogram_base=${torvex_dos_program_base}
            -I${PROJECT_BINARY_DIR}/ -I${PROJECT_SOURCE_DIR}/platform/dos/ -o ${PROJECT_BINARY_DIR}/${exe} ${stub}
    DEPENDS ${name} ${torvex_dos_stub} ${stub_layout} VERBATIM)
  add_custom_target(${name}_exe ALL DEPENDS ${PROJECT_BINARY_DIR}/${exe})
endfunction()

add_executable(torvex run/main.cpp)
target_link_libraries(torvex PRIVATE torvex_core)
torvex_dos_program(torvex TORVEX.EXE)

# The host's ways out that a run meets only by accident, for the DOS stage.
add_executable(host_test tests/dos/host_test.cpp)
torvex_dos_program(host_test HOSTTEST.EXE)

# TORVEX.ZIP, a package in the FreeDOS layout, every name 8.3 and every
# file deflated, its texts with CR LF line ends:
#   APPINFO/TORVEX.LSM   the package's description
#   BIN/TORVEX.EXE
#   DOC/TORVEX/TORVEX.TXT, LICENSE.TXT   the manual as text, the licence
#   SOURCE/TORVEX/SOURCES.ZIP   the repository's files, under their own names
# made as FreeDOS makes its packages, with Info-ZIP's zip -9 -r -k: MS-DOS
# names and attributes, the entries marked as made on MS-DOS, no data
# descriptors (zip writes to a file it can seek in), and -X: no extra
# fields of Unix. Its files carry the release's date (in UTC, zip storing
# DOS's local times), so the same sources give the same zip.
include(cmake/release.cmake)
find_program(TORVEX_GROFF groff REQUIRED)
find_program(TORVEX_ZIP zip REQUIRED)
torvex_man_summary(torvex summary)
# Where the package is published, for the LSM's Primary-site; the
# repository names no site of its own, so a release gives it.
set(TORVEX_PRIMARY_SITE "" CACHE STRING "Primary-site of TORVEX.ZIP's LSM: where the package is published")
set(primary_site "")
if(TORVEX_PRIMARY_SITE)
  set(primary_site "Primary-site:   ${TORVEX_PRIMARY_SITE}\n")
endif()
set(package_root ${PROJECT_BINARY_DIR}/package)
set(lsm ${PROJECT_BINARY_DIR}/TORVEX.LSM)
file(WRITE ${lsm} "Begin3
Title:          TORVEX
Version:        ${PROJECT_VERSION}
Entered-date:   ${release_date}
Description:    ${summary}
Keywords:       CD-ROM, ISO 9660, image, mastering
Author:         The TORVEX developers
Maintained-by:  ${package_maintainer}
${primary_site}Platforms:      DOS 5 or later, FreeDOS; a 386 or later, with XMS, VCPI or a DPMI host
Copying-policy: MIT
End
")
# The sources are the files that git tracks; in a tree without git (the
# sources from the package itself), every file but what builds leave.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} ls-files OUTPUT_VARIABLE source_files
                RESULT_VARIABLE git_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT git_status EQUAL 0 OR source_files STREQUAL "")
  file(GLOB_RECURSE source_files RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*)
  list(FILTER source_files EXCLUDE REGEX "^(build[^/]*|bench/cache|\\.git)/")
  string(REPLACE ";" "\n" source_files "${source_files}")
endif()
string(REPLACE "\n" ";" source_files "${source_files}")
set(source_list ${PROJECT_BINARY_DIR}/sources.lst)
string(REPLACE ";" "\n" source_lines "${source_files}")
file(WRITE ${source_list} "${source_lines}\n")
list(TRANSFORM source_files PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE source_paths)
set(sources_root ${PROJECT_BINARY_DIR}/sources)
set(page ${PROJECT_BINARY_DIR}/man/torvex.1)
configure_file(${PROJECT_SOURCE_DIR}/man/torvex.1 ${page} @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/TORVEX.ZIP
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_root} ${sources_root}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_root}/APPINFO ${package_root}/BIN ${package_root}/DOC/TORVEX
          ${package_root}/SOURCE/TORVEX ${sources_root}/torvex
  COMMAND sed "s/$/\\r/" ${lsm} > ${package_root}/APPINFO/TORVEX.LSM
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/TORVEX.EXE ${package_root}/BIN/TORVEX.EXE
  # As man shows it, in plain ASCII for a DOS code page, runs of empty lines squeezed.
  COMMAND ${TORVEX_GROFF} -man -Tascii -P-cbou ${page} | cat -s | sed "s/$/\\r/" > ${package_root}/DOC/TORVEX/TORVEX.TXT
  COMMAND sed "s/$/\\r/" ${PROJECT_SOURCE_DIR}/LICENSE > ${package_root}/DOC/TORVEX/LICENSE.TXT
  # The sources as they are, long names and all, inside a zip of their own.
  COMMAND cd ${PROJECT_SOURCE_DIR} && tar -cf - -T ${source_list} | tar -xf - -C ${sources_root}/torvex
  COMMAND find ${package_root} ${sources_root} -exec touch -d "${release_date} 00:00:00 UTC" {} +
  COMMAND cd ${sources_root} && sed "s|^|torvex/|" ${source_list} |
          ${CMAKE_COMMAND} -E env TZ=UTC ${TORVEX_ZIP} -q -9 -X ${package_root}/SOURCE/TORVEX/SOURCES.ZIP -@
  COMMAND touch -d "${release_date} 00:00:00 UTC" ${package_root}/SOURCE/TORVEX/SOURCES.ZIP ${package_root}/SOURCE/TORVEX
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PROJECT_BINARY_DIR}/TORVEX.ZIP
  COMMAND cd ${package_root} && ${CMAKE_COMMAND} -E env TZ=UTC ${TORVEX_ZIP} -q -9 -r -k -X ${PROJECT_BINARY_DIR}/TORVEX.ZIP APPINFO BIN DOC
          SOURCE/  # not the word alone, which add_custom_command takes for a keyword
  DEPENDS ${PROJECT_BINARY_DIR}/TORVEX.EXE ${page} ${lsm} ${PROJECT_SOURCE_DIR}/LICENSE ${source_paths}
  VERBATIM)
add_custom_target(dos_package DEPENDS ${PROJECT_BINARY_DIR}/TORVEX.ZIP)
