# Install rules and the Debian package: the programs in bin/, their manual
# pages in share/man/man1/. `cmake --install build` installs them;
# `cpack -G DEB` (in the build directory) makes tavelmor_<version>_<arch>.deb.
include(GNUInstallDirs)

install(TARGETS tavelmor tavelmor-filter tavelmor-folder tavelmor-show RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go out compressed, as man(1) reads them and Debian wants them.
set(TAVELMOR_MAN_PAGES tavelmor.1 tavelmor-filter.1 tavelmor-folder.1 tavelmor-show.1)
find_program(TAVELMOR_GZIP gzip)
set(man_outputs "")
foreach(page ${TAVELMOR_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(TAVELMOR_GZIP)
    set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
    # -n: no name or time stamp inside, so the same page gives the same bytes
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TAVELMOR_GZIP} -9 -n -c ${source} > ${output}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND man_outputs ${output})
  else()
    list(APPEND man_outputs ${source})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavelmor)
set(CPACK_PACKAGE_VENDOR "Tavelmor Authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavelmor Authors <tavelmor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail filter that adds plain and HTML renderings to text/enriched mail")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tavelmor Authors <tavelmor@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# cpack puts the summary line first and indents these lines as Debian wants
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mail readers that cannot show text/enriched (RFC 1896) messages show a
converted message instead: tavelmor rewrites a stored message file in place,
tavelmor-filter converts a message on its way through a delivery agent such
as procmail or maildrop, tavelmor-folder converts whole Maildirs and mbox
files. The converted message is multipart/alternative with
a text/plain rendering, an HTML rendering and the original message, byte for
byte, as the last part. tavelmor-show renders a text/enriched body as plain
text, HTML or for a terminal, as the viewer a mail reader's mailcap names.")
# the package depends on exactly the shared libraries the programs link
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
