# Builds one manual page: reads the scdoc source INPUT, puts in the shared parts that its
# "; include: FILE" lines name (FILE beside INPUT; scdoc itself takes those lines as comments), puts
# in @PROJECT_VERSION@, and writes the page that scdoc (SCDOC) makes to OUTPUT. A Japanese page
# (LANGUAGE ja) gets a place where a line may break (\:) after each character of three bytes of
# UTF-8 in its text lines (Japanese text has no spaces, and groff breaks lines at spaces only), but
# not before closing punctuation nor after opening, nor in its NAME section, which whatis reads;
# its paragraphs are written one a line, since a line break in the source becomes a space.
#   cmake -DINPUT=... -DOUTPUT=... -DSCDOC=... -DSED=... -DLANGUAGE=en|ja -DPROJECT_VERSION=...
#         -P man.cmake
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
if(LANGUAGE STREQUAL "ja")
  set(ENV{LC_ALL} C)  # bytes, whatever the build's locale
  execute_process(
    COMMAND ${SED} -i -e "/^\\.SH 名前$/,/^\\.SH/b"
            -e "/^[.']/!s/\\([\\xe0-\\xef][\\x80-\\xbf][\\x80-\\xbf]\\)/\\1\\\\:/g"
            -e "s/\\\\:\\(、\\|。\\|，\\|．\\|）\\|」\\|』\\|ー\\)/\\1/g"
            -e "s/\\(（\\|「\\|『\\)\\\\:/\\1/g" ${OUTPUT}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "sed failed on ${OUTPUT}")
  endif()
endif()
