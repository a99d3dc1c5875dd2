# The Debian package of the Linux build:
#   cmake --build build --target package
# writes build/stillo_<version>_amd64.deb. Besides the program, menu entry
# and icon it installs the AppStream metadata, the manual page and the
# copyright and changelog files that Debian asks of every package.
if(NOT WIN32)
  include(GNUInstallDirs)

  # These files carry the version as text; a package whose metadata names
  # another version than the program's would be wrong, so stop early.
  set(_metainfo ${PROJECT_SOURCE_DIR}/resources/org.example.stillo.metainfo.xml)
  set(_changelog ${PROJECT_SOURCE_DIR}/resources/changelog)
  file(STRINGS ${_metainfo} _release REGEX "<release version=\"${PROJECT_VERSION}\"")
  file(STRINGS ${_changelog} _entry LIMIT_COUNT 1)
  if(NOT _release OR NOT _entry MATCHES "^stillo \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "The newest release in ${_metainfo} and the first entry of "
                        "${_changelog} must both be version ${PROJECT_VERSION}")
  endif()

  # Debian wants compressed manual pages and changelogs, without a time
  # stamp in the gzip header so that equal sources give equal packages.
  set(_pkgdir ${CMAKE_BINARY_DIR}/package)
  file(MAKE_DIRECTORY ${_pkgdir})
  function(stillo_gzip in out)
    string(REGEX REPLACE "\\.gz$" "" plain ${out})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${in} ${plain}
      COMMAND gzip -9nf ${plain}
      DEPENDS ${in} VERBATIM)
  endfunction()
  stillo_gzip(${PROJECT_SOURCE_DIR}/resources/stillo.6 ${_pkgdir}/stillo.6.gz)
  stillo_gzip(${_changelog} ${_pkgdir}/changelog.gz)
  add_custom_target(package_docs ALL DEPENDS ${_pkgdir}/stillo.6.gz ${_pkgdir}/changelog.gz)

  install(FILES ${_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${_pkgdir}/stillo.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright ${_pkgdir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Debian puts games in /usr/games, and lintian rejects a package of section
  # games with nothing there. The program itself stays in /usr/bin, where
  # `cmake --install` puts it too; a link names it in /usr/games as well.
  file(CREATE_LINK ../bin/stillo ${_pkgdir}/stillo SYMBOLIC)
  install(FILES ${_pkgdir}/stillo DESTINATION games)

  # Last touches on the tree CPack is about to pack. The installed
  # directories take the umask of the build, and CPack packs them as they
  # are: under umask 077 the package would put 0700 directories such as
  # /usr/share/metainfo on the system. CPack's strip keeps the .comment and
  # .note sections, which Debian's own packaging drops.
  set(_finish ${_pkgdir}/finish.cmake)
  string(CONFIGURE [=[
set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE _dirs LIST_DIRECTORIES true "${_root}/*")
foreach(_dir IN LISTS _dirs)
  if(IS_DIRECTORY "${_dir}" AND NOT IS_SYMLINK "${_dir}")
    file(CHMOD "${_dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
                "${_root}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/stillo" COMMAND_ERROR_IS_FATAL ANY)
]=] _script @ONLY)
  file(WRITE ${_finish} "${_script}")
  set(CPACK_PRE_BUILD_SCRIPTS ${_finish})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME stillo)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The Stillo team")
  set(CPACK_PACKAGE_CONTACT "The Stillo team <team@stillo.example.org>")
  set(CPACK_PACKAGE_HOMEPAGE_URL https://stillo.example.org)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop prank that freezes the screen")
  # One paragraph, wrapped here: CPack keeps the lines as they are.
  set(CPACK_PACKAGE_DESCRIPTION [=[
Stillo copies the picture of the primary monitor and shows that copy in a
borderless full-screen window. The desktop looks exactly as it did a moment
before, but nothing on it responds: every key press and every mouse click
is swallowed. F1 shows the caption 'Stillo!' and ends the prank a second
later, F9 shows a small about box.]=])
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
