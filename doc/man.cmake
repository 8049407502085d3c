# Builds one manual page: reads the scdoc source INPUT, puts in the shared parts that its
# "; include: FILE" lines name (FILE beside INPUT; scdoc itself takes those lines as comments), puts
# in @PROJECT_VERSION@, and writes the page that scdoc (SCDOC) makes to OUTPUT.
#   cmake -DINPUT=... -DOUTPUT=... -DSCDOC=... -DPROJECT_VERSION=... -P man.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${INPUT} source)
get_filename_component(folder ${INPUT} DIRECTORY)
set(directive "\n; include: ")
while(TRUE)
  string(FIND "${source}" "${directive}" start)
  if(start EQUAL -1)
    break()
  endif()
  string(LENGTH "${directive}" length)
  math(EXPR name_start "${start} + ${length}")
  string(SUBSTRING "${source}" ${name_start} -1 rest)
  string(FIND "${rest}" "\n" name_length)
  string(SUBSTRING "${rest}" 0 ${name_length} name)
  file(READ ${folder}/${name} part)
  string(REPLACE "${directive}${name}\n" "\n${part}" source "${source}")
endwhile()
string(CONFIGURE "${source}" source @ONLY)
file(WRITE ${OUTPUT}.scd "${source}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "scdoc failed on ${INPUT}: ${errors}")
endif()
