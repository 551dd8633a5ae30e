# Run by CPack on each package's staging tree before it is packed.
#
# The Linux packages' programs lose the .comment section that the C
# runtime's start files bring (CPack's strip leaves it).
#
# The .deb keeps its documents as Debian wants them: the licence in the
# machine-readable copyright file (packaging/copyright) in place of
# LICENSE, and the changelog gzipped as changelog.gz. The .tar.gz and the
# .zip keep LICENSE and the changelog as they are.
if(CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
set(top ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

file(GLOB programs ${top}/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_TIDEWAR_STRIP} --remove-section=.comment ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip of ${program} failed")
  endif()
endforeach()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(doc ${top}/share/doc/tidewar-tools)
if(NOT EXISTS ${doc}/changelog OR NOT EXISTS ${doc}/LICENSE)
  message(FATAL_ERROR "no changelog or LICENSE in ${doc}")
endif()
file(REMOVE ${doc}/LICENSE)
file(COPY_FILE ${CPACK_TIDEWAR_SOURCE_DIR}/packaging/copyright ${doc}/copyright)
execute_process(COMMAND ${CPACK_TIDEWAR_GZIP} -9 -n -f ${doc}/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of ${doc}/changelog failed")
endif()
