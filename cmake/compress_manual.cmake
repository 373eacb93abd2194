# Run by CPack on its staging tree before the package is made: compresses every manual page with
# `gzip -9n` (no name or time stamp inside, so the package is reproducible). CPACK_CARDROLL_MANDIR
# is the manual directory below the prefix, from packaging.cmake.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/${CPACK_CARDROLL_MANDIR}/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
endforeach()
