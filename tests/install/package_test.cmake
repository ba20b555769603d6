# Builds the Debian package of this build, unpacks it with dpkg-deb, looks for its files (the
# manual page among them) and runs the packaged command-line host: its version and one pass of a
# task file against a new store.
#   cmake -DBUILD_DIR=... -DWORK=... -DVERSION=... -DQT=ON|OFF -P package_test.cmake
file(REMOVE_RECURSE ${WORK})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("packing" ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK}/out)
file(GLOB deb ${WORK}/out/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} .deb files, not 1")
endif()

run("reading the package's fields" dpkg-deb --field ${deb} Package Version Depends)
foreach(expected "Package: ferrymark" "Version: ${VERSION}" "libical3" "libicu" "libical-dev")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package's fields lack \"${expected}\":\n${output}")
  endif()
endforeach()

run("unpacking" dpkg-deb --extract ${deb} ${WORK}/root)
set(expected_files usr/bin/ferrymark usr/share/man/man1/ferrymark.1.gz
  usr/include/ferrymark/version.h
  usr/lib/libferrymark.a usr/lib/libferrymark_store_vdir.a
  usr/lib/cmake/Ferrymark/FerrymarkConfig.cmake usr/lib/cmake/Ferrymark/FerrymarkConfigVersion.cmake)
if(QT)
  list(APPEND expected_files usr/bin/demo-host usr/lib/libferrymark-qt.a)
endif()
foreach(file IN LISTS expected_files)
  if(NOT EXISTS ${WORK}/root/${file})
    message(FATAL_ERROR "the package holds no ${file}")
  endif()
endforeach()

run("testing the packaged manual page" gzip --test ${WORK}/root/usr/share/man/man1/ferrymark.1.gz)

set(ferrymark ${WORK}/root/usr/bin/ferrymark)
run("ferrymark --version" ${ferrymark} --version)
if(NOT output STREQUAL "ferrymark ${VERSION}\n")
  message(FATAL_ERROR "ferrymark --version printed \"${output}\"")
endif()

file(WRITE ${WORK}/tasks.txt
  "7|Packaged pass|2|||0||3/1/2008|3/5/2008|||||1|2/28/2008|0|0|3/1/2008 10:15:00 AM\n")
run("a pass of the packaged ferrymark" ${ferrymark} sync --store ${WORK}/store --locale en_US
  --task-file ${WORK}/tasks.txt --on-error stop)
file(READ ${WORK}/tasks.txt tasks)
if(NOT tasks MATCHES "^7\\|Packaged pass\\|2\\|.*\\|1\\|2/28/2008\\|0\\|0\\|[^|]+\n$")
  message(FATAL_ERROR "the task file after the pass:\n${tasks}")
endif()
file(GLOB items ${WORK}/store/tasks/*.ics ${WORK}/store/calendar/*.ics)
list(LENGTH items count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the store holds ${count} item files, not a task item and an appointment")
endif()
file(REMOVE_RECURSE ${WORK})
