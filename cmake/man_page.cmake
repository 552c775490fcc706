# cmake -DPROGRAM=... -DSUMMARY=... -DVERSION=... -DOUTPUT=....1.gz -DHELP2MAN=... -P man_page.cmake
#
# The manual page of one program, made by help2man from the program's own --help and
# --version, compressed as Debian installs manual pages (gzip -9n: no name, no time stamp).
# The programs write "usage:" as the tools here do; help2man only takes "Usage:" for the
# synopsis, so it runs a wrapper that capitalises that one word.
foreach(var PROGRAM SUMMARY VERSION OUTPUT HELP2MAN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake: ${var} is not set")
  endif()
endforeach()
get_filename_component(name "${PROGRAM}" NAME)
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(wrap_dir "${out_dir}/wrap")
file(MAKE_DIRECTORY "${wrap_dir}")
file(WRITE "${wrap_dir}/${name}"
     "#!/bin/sh\nout=$(\"${PROGRAM}\" \"$@\") || exit $?\n"
     "printf '%s\\n' \"$out\" | sed '1s/^usage:/Usage:/'\n")
file(CHMOD "${wrap_dir}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(page "${out_dir}/${name}.1")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1
          "--name=${SUMMARY}" "--version-string=${VERSION}" "--output=${page}"
          "${wrap_dir}/${name}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make the manual page of ${name}")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "could not compress ${page}")
endif()
