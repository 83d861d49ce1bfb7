# The DOS executables (dos/CMakeLists.txt) are built as a step of the host
# build: a second CMake build with the clang toolchain, in dos/ of the host's
# build folder, with their executables in dos/bin/. It needs the host's
# make_exe (platform/pc), so it comes after it; it is built again on every
# build of the host (a quick look when nothing changed).
#
# The sanitizer configuration does not build it: its programs and their tests
# do not change with the host's sanitizers.
option(QRV_DOS "Build the DOS programs (needs clang and ld.lld) and run their DOSBox tests" ON)
# Folders that test the DOS programs look at QRV_DOS_ENABLED.
set(QRV_DOS_BIN_DIR ${PROJECT_BINARY_DIR}/dos/bin)
set(QRV_DOS_ENABLED OFF)
if(QRV_DOS AND NOT QRV_SANITIZE)
  find_program(QRV_CLANG_FOR_DOS NAMES clang++ clang++-14)
  find_program(QRV_LLD_FOR_DOS NAMES ld.lld ld.lld-14)
  if(NOT QRV_CLANG_FOR_DOS OR NOT QRV_LLD_FOR_DOS)
    message(FATAL_ERROR "The DOS build needs clang and ld.lld (./qrv installs them); "
                        "configure with -DQRV_DOS=OFF to build without the DOS programs")
  endif()
  set(QRV_DOS_ENABLED ON)
  include(ExternalProject)
  ExternalProject_Add(qrv_dos
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/dos
    BINARY_DIR ${PROJECT_BINARY_DIR}/dos
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/dos-i386.cmake
      -DQRV_MAKE_EXE=$<TARGET_FILE:qrv_make_exe>
      -DQRV_TESTS=${QRV_TESTS}
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND "")
  # qrv_make_exe is declared later, in platform/pc.
  add_dependencies(qrv_dos qrv_make_exe)
  # The resident station's executable is installed with the Linux programs,
  # for copying to a DOS machine, FreeDOS or DOSBox.
  include(GNUInstallDirs)
  install(FILES ${QRV_DOS_BIN_DIR}/QRVR.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/qrv/dos)
endif()
