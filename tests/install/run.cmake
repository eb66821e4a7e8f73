# Installs the build tree into a fresh temporary prefix, then configures, builds and runs the
# consumer project against it twice: through find_package and through pkg-config.
set(work ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${work})
set(prefix ${work}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/zarvel/zarvel.h lib/libzarvel.a lib/pkgconfig/zarvel.pc
        lib/cmake/zarvel/zarvelConfig.cmake bin/zarvel)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

foreach(way package pkgconfig)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${work}/${way} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DWAY=${way} -DCMAKE_BUILD_TYPE=Release)
  run(${CMAKE_COMMAND} --build ${work}/${way})
  run(${work}/${way}/consumer)
  if(NOT last_output STREQUAL "cut 1 blocks 0 0 1 1\n")
    message(FATAL_ERROR "${way}: unexpected output `${last_output}`")
  endif()
endforeach()
