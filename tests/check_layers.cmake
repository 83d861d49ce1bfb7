# Fails when a source includes a header of a layer it may not use.
#
#   engine/     only engine/ (and the freestanding standard headers, which
#               tests/engine/check_freestanding.cmake checks)
#   platform/   only platform/
#   hosted/     engine/, platform/, hosted/
#   win/        engine/, platform/, hosted/, win/
#   resident/   engine/, platform/, resident/
#   tools/      engine/, platform/, hosted/, tools/
#   testing/    everything but tests/ and bench/
#   tests/      everything but bench/
#   bench/      everything but tests/
#
# The programs (win/, resident/, tools/) include no system header but those
# of the C++ standard library (<string>, <cstdio>, never <unistd.h> or
# <X11/Xlib.h>): what they need of the host comes through platform/ and
# hosted/. Every project include names its file from the top folder
# ("engine/engine.h"), never relative to the including file.
#
# Run as: cmake -DSOURCE_DIR=... -P this

cmake_minimum_required(VERSION 3.25)

set(tops engine platform hosted win resident tools testing tests bench)
set(may_include_engine engine)
set(may_include_platform platform)
set(may_include_hosted engine platform hosted)
set(may_include_win engine platform hosted win)
set(may_include_resident engine platform resident)
set(may_include_tools engine platform hosted tools)
set(may_include_testing engine platform hosted win resident tools testing)
set(may_include_tests engine platform hosted win resident tools testing tests)
set(may_include_bench engine platform hosted win resident tools testing bench)
set(programs win resident tools)

set(failures "")
set(checked 0)
foreach(top IN LISTS tops)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${top}/*.h" "${SOURCE_DIR}/${top}/*.cpp" "${SOURCE_DIR}/${top}/*.c")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(include IN LISTS includes)
      if(include MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
        set(path "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/]*" folder "${path}")
        if(NOT path MATCHES "/" OR path MATCHES "(^|/)\\.\\.?/")
          list(APPEND failures "${source}: ${include} (name it from the top folder)")
        elseif(NOT folder IN_LIST may_include_${top})
          list(APPEND failures "${source}: ${include} (${top}/ may not use ${folder}/)")
        endif()
      elseif(include MATCHES "#[ \t]*include[ \t]*<([^>]*)>")
        if(top IN_LIST programs AND NOT CMAKE_MATCH_1 MATCHES "^[a-z_]+$")
          list(APPEND failures "${source}: ${include} (a program includes no host header)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " report "${failures}")
  message(FATAL_ERROR "forbidden includes:\n  ${report}")
endif()
message(STATUS "layers: ${checked} files checked")
