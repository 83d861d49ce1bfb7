# Fails when a C++ source (.cpp, .h) of the tree is not as clang-format
# writes it with the root's .clang-format; `clang-format -i FILE` mends one.
#
# The sources are those git knows or would add (tracked, and untracked but
# not ignored), so that build folders and scratch files stay out. The
# assembly sources (.S) are left out: clang-format does not understand them.
#
# Run as: cmake -DSOURCE_DIR=... -DCLANG_FORMAT=... -DGIT=... -P this

cmake_minimum_required(VERSION 3.25)

if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format not found (./qrv installs it: Debian package clang-format)")
endif()
if(NOT GIT)
  message(FATAL_ERROR "git not found: the format check takes its list of sources from git")
endif()

execute_process(
  COMMAND ${GIT} -C ${SOURCE_DIR} ls-files --cached --others --exclude-standard -- *.cpp *.h
  OUTPUT_VARIABLE listed RESULT_VARIABLE git_result ERROR_VARIABLE git_error)
if(NOT git_result EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}: ${git_error}")
endif()
string(REGEX REPLACE "\n$" "" listed "${listed}")
string(REPLACE "\n" ";" sources "${listed}")
# A file deleted but not yet committed is still listed; it has nothing to check.
set(existing "")
foreach(source IN LISTS sources)
  if(EXISTS "${SOURCE_DIR}/${source}")
    list(APPEND existing "${source}")
  endif()
endforeach()
list(LENGTH existing count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found in ${SOURCE_DIR}")
endif()

# clang-format's report (each place it would change) goes out as it stands.
execute_process(
  COMMAND ${CLANG_FORMAT} --dry-run --Werror ${existing}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE format_result)
if(NOT format_result EQUAL 0)
  message(FATAL_ERROR "sources not formatted (clang-format -i FILE mends one)")
endif()
message(STATUS "format: ${count} files checked")
