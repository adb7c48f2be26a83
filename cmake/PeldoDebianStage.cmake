# Run by CPack on the staged files before it makes the Debian package: what Debian asks of a
# package beyond the install rules: the manual pages compressed, the copyright file and lintian's
# overrides for the few rules peldo departs from, each with its reason.
set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB manuals ${stage}/share/man/man*/*)
foreach(manual IN LISTS manuals)
  # -n: no name or time stamp inside, so that the package is the same at every build.
  execute_process(COMMAND gzip -9nf ${manual} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# file(COPY), not file(INSTALL): CPack's DESTDIR would go in front of the stage's path.
set(readable FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${CPACK_PELDO_DEBIAN_DIR}/copyright DESTINATION ${stage}/share/doc/peldo ${readable})
file(MAKE_DIRECTORY ${stage}/share/lintian/overrides)
file(COPY_FILE ${CPACK_PELDO_DEBIAN_DIR}/lintian-overrides ${stage}/share/lintian/overrides/peldo)
