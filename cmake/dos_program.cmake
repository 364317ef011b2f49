# TORVEX.EXE: the core and the DOS host linked by lld into one flat program
# (platform/dos/program.ld), which nasm puts behind the stub of
# platform/dos/entry.asm and the MZ header.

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
  target_link_options(${name} PRIVATE -Wl,-T,${linker_script} -Wl,-Map,$<TARGET_FILE:${name}>.map)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${linker_script} SUFFIX .elf)
  set(program ${PROJECT_BINARY_DIR}/${name}.bin)
  set(stub ${PROJECT_SOURCE_DIR}/platform/dos/entry.asm)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${exe}
    COMMAND ${TORVEX_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${program}
    COMMAND ${TORVEX_NASM} -f bin -DPROGRAM="${program}" -o ${PROJECT_BINARY_DIR}/${exe} ${stub}
    DEPENDS ${name} ${stub} VERBATIM)
  add_custom_target(${name}_exe ALL DEPENDS ${PROJECT_BINARY_DIR}/${exe})
endfunction()

add_executable(torvex run/main.cpp)
target_link_libraries(torvex PRIVATE torvex_core)
torvex_dos_program(torvex TORVEX.EXE)

# The host's ways out that a run meets only by accident, for the DOS stage.
add_executable(host_test tests/dos/host_test.cpp)
torvex_dos_program(host_test HOSTTEST.EXE)
