# Fails when the engine library reaches for the allocator, for exceptions or
# for the C library's assert and abort,
# or when an engine source includes anything but engine headers and the
# freestanding part of the standard library.
#
# Run as: cmake -DENGINE_LIBRARY=... -DENGINE_SOURCE_DIR=... -DNM=... -P this

if(NOT EXISTS "${ENGINE_LIBRARY}")
  message(FATAL_ERROR "engine library not built: ${ENGINE_LIBRARY}")
endif()

execute_process(COMMAND "${NM}" --undefined-only "${ENGINE_LIBRARY}"
                OUTPUT_VARIABLE undefined RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ENGINE_LIBRARY}")
endif()

# Mangled operator new/new[]/delete/delete[] (every overload), the C
# allocator, exceptions, the standard library's throwing helpers, and the C
# library's ways to stop a program (the engine's assertions go through the hook
# each program supplies, engine_assertion_failed).
set(forbidden
  "_Znw" "_Zna" "_Zdl" "_Zda"
  "malloc" "calloc" "realloc" "free" "aligned_alloc" "posix_memalign"
  "__cxa_throw" "__cxa_allocate_exception" "__cxa_begin_catch" "__gxx_personality"
  "_ZSt.*__throw"
  "abort$" "exit$" "_exit$" "__assert")
set(failures "")
string(REPLACE "\n" ";" lines "${undefined}")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(NOT line MATCHES "^U ")
    continue()
  endif()
  string(REGEX REPLACE "^U +" "" symbol "${line}")
  foreach(pattern IN LISTS forbidden)
    if(symbol MATCHES "^${pattern}")
      list(APPEND failures "references ${symbol}")
    endif()
  endforeach()
endforeach()

# Allowed standard headers: the freestanding ones the engine needs.
set(allowed_std cstddef cstdint cstdarg climits limits type_traits)
file(GLOB sources "${ENGINE_SOURCE_DIR}/*.h" "${ENGINE_SOURCE_DIR}/*.cpp")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(include IN LISTS includes)
    if(include MATCHES "#[ \t]*include[ \t]*\"engine/[A-Za-z0-9_]+\\.h\"")
      continue()
    endif()
    if(include MATCHES "#[ \t]*include[ \t]*<([A-Za-z0-9_]+)>")
      list(FIND allowed_std "${CMAKE_MATCH_1}" found)
      if(NOT found EQUAL -1)
        continue()
      endif()
    endif()
    get_filename_component(name "${source}" NAME)
    list(APPEND failures "${name}: ${include}")
  endforeach()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " report "${failures}")
  message(FATAL_ERROR "engine is not freestanding:\n  ${report}")
endif()
list(LENGTH sources source_count)
message(STATUS "engine freestanding: ${source_count} files checked")
