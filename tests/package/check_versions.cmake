# Every program says "NAME VERSION" to --version, with the project's version,
# and ends with status 0.
#
# Run as: cmake -DVERSION=x.y.z -DPROGRAMS=path;path... -P this

cmake_minimum_required(VERSION 3.25)

set(failures "")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND "${program}" --version
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n" OR NOT err STREQUAL "")
    list(APPEND failures "${name} --version: status ${status}, printed \"${out}\" \"${err}\"")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n  " report "${failures}")
  message(FATAL_ERROR "expected \"NAME ${VERSION}\":\n  ${report}")
endif()
