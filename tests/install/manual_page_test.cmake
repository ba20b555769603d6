# The manual page against the program: every option that `ferrymark --help`, `ferrymark sync
# --help` and `ferrymark show --help` list is in the page, and the page names no option that
# none of them lists.
#   cmake -DFERRYMARK=path/to/ferrymark -DPAGE=docs/ferrymark.1 -P manual_page_test.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${PAGE} page)
# roff writes a hyphen-minus as \-.
string(REPLACE "\\-" "-" page "${page}")
string(REGEX MATCHALL "--[a-z][a-z-]*" in_page "${page}")
list(REMOVE_DUPLICATES in_page)

set(listed)
foreach(invocation "--help" "sync;--help" "show;--help")
  string(REPLACE ";" " " shown "${invocation}")
  execute_process(COMMAND ${FERRYMARK} ${invocation} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ferrymark ${shown} failed (${status}):\n${out}${err}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z-]*" options "${out}")
  if(NOT options)
    message(FATAL_ERROR "ferrymark ${shown} listed no option:\n${out}")
  endif()
  foreach(option IN LISTS options)
    if(NOT option IN_LIST in_page)
      message(FATAL_ERROR
        "ferrymark ${shown} lists ${option}, which the manual page ${PAGE} does not name")
    endif()
  endforeach()
  list(APPEND listed ${options})
endforeach()

foreach(option IN LISTS in_page)
  if(NOT option IN_LIST listed)
    message(FATAL_ERROR "the manual page names ${option}, which no --help of ferrymark lists")
  endif()
endforeach()
