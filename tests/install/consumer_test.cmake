# Installs the build into a fresh prefix, builds the consumer project against it with the same
# compiler and flags, and runs it.
#   cmake -DBUILD_DIR=... -DWORK=... -DSOURCE=... -DCXX=... -DCXX_FLAGS=... -DLINK_FLAGS=...
#         -P consumer_test.cmake
file(REMOVE_RECURSE ${WORK})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix)
foreach(file include/ferrymark/version.h include/ferrymark/exchange/host_tasks.h
    lib/cmake/Ferrymark/FerrymarkConfig.cmake lib/cmake/Ferrymark/FerrymarkConfigVersion.cmake)
  if(NOT EXISTS ${WORK}/prefix/${file})
    message(FATAL_ERROR "the install holds no ${file}")
  endif()
endforeach()
run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${WORK}/prefix -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK}/build)
run("running the consumer" ${WORK}/build/consumer ${WORK}/store)
if(NOT output MATCHES "^1\\|Call supplier\\|1\\|.*\\|1\\|2/28/2008\\|0\\|1\\|[^|]+\n$")
  message(FATAL_ERROR "the consumer's list is not one synced task:\n${output}")
endif()
file(GLOB items ${WORK}/store/tasks/*.ics)
list(LENGTH items count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the store holds ${count} task files, not 1")
endif()
file(REMOVE_RECURSE ${WORK})
