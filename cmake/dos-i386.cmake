# Toolchain of the DOS build: Debian's clang and ld.lld, producing 16-bit
# real-mode code for a 386 or later.
#
# clang's -m16 code runs in real mode with 32-bit registers and operand-size
# prefixes, so the program needs a 386. -march=i386 keeps clang from using
# later instructions (cmov, for one, hangs a 386 and DOSBox). Pointers are
# 32-bit offsets into one 64 KiB segment: the start-up code keeps DS, ES and SS
# equal and every offset below 64 KiB (see platform/pc/dos.ld).
#
# The target has no C library and no C++ library: -nostdinc drops the host's
# headers, and the few standard headers the code uses come from
# platform/pc/include (ours) on top of clang's own freestanding headers.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(QRV_DOS_CLANG NAMES clang clang-14 REQUIRED)
find_program(QRV_DOS_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(QRV_DOS_LLD NAMES ld.lld ld.lld-14 REQUIRED)

set(CMAKE_C_COMPILER ${QRV_DOS_CLANG})
set(CMAKE_CXX_COMPILER ${QRV_DOS_CLANGXX})
set(CMAKE_ASM_COMPILER ${QRV_DOS_CLANG})
set(CMAKE_C_COMPILER_TARGET i386-pc-none-elf)
set(CMAKE_CXX_COMPILER_TARGET i386-pc-none-elf)
set(CMAKE_ASM_COMPILER_TARGET i386-pc-none-elf)
# The compiler checks cannot link a program before our start-up code exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

execute_process(COMMAND ${QRV_DOS_CLANG} -print-resource-dir
                OUTPUT_VARIABLE qrv_clang_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(qrv_dos_std_include ${CMAKE_CURRENT_LIST_DIR}/../platform/pc/include
                       ABSOLUTE)

set(qrv_dos_flags
    "-m16 -march=i386 -Os -ffreestanding -fno-pic -fno-asynchronous-unwind-tables"
    "-ffunction-sections -fdata-sections -nostdinc"
    "-isystem ${qrv_dos_std_include} -isystem ${qrv_clang_resource_dir}/include")
string(JOIN " " qrv_dos_flags ${qrv_dos_flags})
set(CMAKE_C_FLAGS_INIT "${qrv_dos_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${qrv_dos_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")

# ld.lld directly: the programs are linked by our own linker script, with
# nothing of a C runtime. The data sections overlap the code at address 0 (each
# is its own segment), which ld.lld accepts only without its section check.
set(CMAKE_LINKER ${QRV_DOS_LLD})
set(CMAKE_CXX_LINK_EXECUTABLE
    "${QRV_DOS_LLD} -m elf_i386 --no-check-sections --gc-sections -static -nostdlib <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")
