# Cross build of TORVEX.EXE for MS-DOS on a 386 or later, with Debian's
# clang, lld and nasm and the i386 headers of the C and C++ libraries
# (their libraries are never linked: platform/dos/runtime is the program's):
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(TORVEX_DOS ON)
# One run is one process, which ends after fatal: no exception runtime.
set(TORVEX_ONE_RUN_PER_PROCESS ON)
set(TORVEX_TESTS OFF)

find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
find_program(TORVEX_LLD NAMES ld.lld-14 ld.lld REQUIRED)
find_program(TORVEX_NASM nasm REQUIRED)
find_program(TORVEX_OBJCOPY NAMES llvm-objcopy-14 objcopy REQUIRED)

# Nothing a 386 lacks: no cmov, no endbr32, no multi-byte nop (the DOS
# stage scans the program for them, and for x87 instructions, since a 386
# may have no 387); no exceptions; no thread-safe statics, there being one
# thread.
# Options of every compile and link, not of CMAKE_CXX_FLAGS, which a
# command line may replace.
add_compile_options(-m32 -march=i386 -fcf-protection=none -fno-pic -fno-pie -fno-stack-protector
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
  -U_FORTIFY_SOURCE -D_GLIBCXX_EXTERN_TEMPLATE=0 -D__MSDOS__)
add_link_options(-m32 -nostdlib -static -fuse-ld=lld --ld-path=${TORVEX_LLD} -Wl,--gc-sections)
# A test program could not be linked without the program's own runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
