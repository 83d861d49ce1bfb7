# Turns one scdoc page into a compressed roff man page.
#
# Run as: cmake -DSCDOC=... -DSOURCE=page.1.scd -DOUTPUT=page.1.gz -P this

cmake_minimum_required(VERSION 3.25)

# gzip -n leaves the name and time out of the file, so the same page gives
# the same bytes.
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}"
                COMMAND gzip -9 -n OUTPUT_FILE "${OUTPUT}.part"
                RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "scdoc could not turn ${SOURCE} into a man page (status ${results})")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
