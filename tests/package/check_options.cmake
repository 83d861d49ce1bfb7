# Every option and command word that a program's --help names is in its man
# page, in bold as the page's lists give them, and in the bash completion.
#
# From the help text: the options (--name; --comN stands for --com1..--com4),
# the command words of the usage lines (those that begin with the program's
# name: "upload", "mailbox put", "log send"...), the values given as
# alternatives ("[,crtscts]", "|now]"), and the port kinds and modem options
# of qrvw (the words at the start of the help's indented lists, as "none",
# "listen=").
#
# Run as: cmake -DPROGRAM=... -DMAN_PAGE=page.1.scd -DCOMPLETION=... -P this

cmake_minimum_required(VERSION 3.25)

# Some versions of a program print their help on standard error.
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(help "${out}${err}")
get_filename_component(name "${PROGRAM}" NAME)

string(REGEX MATCHALL "--[a-z][a-z0-9-]*" words "${help}")
if(help MATCHES "--comN")
  list(REMOVE_ITEM words --com)
  list(APPEND words --com1 --com2 --com3 --com4)
endif()
# Values offered as alternatives: "tty:DEVICE[,crtscts]", "[... |now]".
string(REGEX MATCHALL "(\\[,|\\|)[a-z]+\\]" alternatives "${help}")
foreach(word IN LISTS alternatives)
  string(REGEX REPLACE "[^a-z]" "" word "${word}")
  list(APPEND words ${word})
endforeach()
string(REPLACE "\n" ";" lines "${help}")
foreach(line IN LISTS lines)
  if(line MATCHES "^(usage: +| +)${name} (.*)$")
    # The command words: what is left without the options, their values
    # (upper case) and bracketed placeholders such as [options].
    set(rest "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "\\[[a-z]+\\]" " " rest "${rest}")
    string(REGEX REPLACE "--[a-z0-9-]+" " " rest "${rest}")
    string(REGEX MATCHALL "(^|[ |])[a-z]+" found "${rest}")
    foreach(word IN LISTS found)
      string(REGEX REPLACE "^[ |]" "" word "${word}")
      list(APPEND words ${word})
    endforeach()
  elseif(line MATCHES "^      (  )?([a-z][a-z-]*)(=[A-Z]|\\[|:[A-Z]|  )")
    list(APPEND words ${CMAKE_MATCH_2})
  endif()
endforeach()
list(REMOVE_DUPLICATES words)
list(LENGTH words count)
if(count LESS 3)
  message(FATAL_ERROR "${name} --help named only \"${words}\": is it the help text?\n${help}")
endif()

file(READ "${MAN_PAGE}" page)
file(READ "${COMPLETION}" completion)
set(failures "")
foreach(word IN LISTS words)
  if(NOT page MATCHES "\\*([^*\n]*[ |])?${word}([^a-z0-9*-][^*\n]*)?\\*")
    list(APPEND failures "${MAN_PAGE} has no \"${word}\" in bold")
  endif()
  if(NOT completion MATCHES "(^|[^a-z0-9-])${word}([^a-z0-9-]|$)")
    list(APPEND failures "${COMPLETION} never offers \"${word}\"")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n  " report "${failures}")
  message(FATAL_ERROR "${name} --help names what its documents lack:\n  ${report}")
endif()
string(REPLACE ";" " " words "${words}")
message(STATUS "${name}: in the man page and the completion: ${words}")
