# Installation layout, man pages and the Debian package.
#
#   kd_add_man_page(<target> <section> "<one-line description>" [<help2man include file>])
#     Makes the program's man page from its own --help output at build time
#     (help2man) and installs it. Every program installed in the bin folder
#     gets one; the release package build (scripts/package.sh) installs
#     help2man first, so a package always has them. Without help2man a build
#     goes on without man pages (KD_MAN_PAGES is then OFF).
include(GNUInstallDirs)

set(KD_PACKAGE_NAME kd7263-tool)
# The desktop entry, metainfo and window share this identifier.
set(KD_APP_ID "com.example.kd7263tool")
set(KD_PACKAGE_MAINTAINER "KD7263 tool developers <kd7263-tool@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

find_program(KD_HELP2MAN help2man)
find_program(KD_GZIP gzip REQUIRED)
if(WIN32)
  # Windows has no man pages, and a cross build cannot run its programs.
  set(KD_MAN_PAGES OFF)
elseif(KD_HELP2MAN)
  set(KD_MAN_PAGES ON)
else()
  set(KD_MAN_PAGES OFF)
  message(WARNING "help2man not found: building without man pages (scripts/install-deps.sh installs it)")
endif()

# Everything the package holds; scripts/package.sh builds only this.
add_custom_target(kd_package_files)

function(kd_add_man_page target section description)
  if(NOT KD_MAN_PAGES)
    return()
  endif()
  # An optional fourth argument: a help2man include file (extra sections).
  set(include_args)
  if(ARGC GREATER 3)
    set(include_args --include=${ARGV3})
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.${section})
  # The version comes from the project, not from running the program, so the
  # page is right even for a program whose --version prints more.
  # Leak reports of a sanitizer build would fail the run at exit. A UTF-8
  # locale keeps units such as °C (help2man's default C locale mangles them).
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${KD_HELP2MAN} --no-info --no-discard-stderr --locale=C.UTF-8 --section=${section}
            "--name=${description}" "--version-string=${target} ${PROJECT_VERSION}" ${include_args}
            --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${KD_GZIP} -9nf ${page}
    DEPENDS ${target} ${ARGV3}
    COMMENT "Man page ${target}(${section})"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  set_property(GLOBAL APPEND PROPERTY KD_MAN_PAGE_FILES ${page}.gz)
  add_dependencies(kd_package_files ${target}_man)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# The Debian package: kd7263-tool_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KD_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration tool for KD7263 temperature transmitter modules")
set(CPACK_PACKAGE_DESCRIPTION
    "A bench tool for KD7263 four-channel temperature transmitter modules on a\n"
    "serial line (Modbus RTU): read and write channel temperatures, sensor types,\n"
    "calibration values and the module's line settings, with a traffic monitor.\n"
    "The window speaks Chinese and English (by the locale, or --lang);\n"
    "kd7263ctl sets modules up on a production line and keeps a record of each\n"
    "in an SQLite file or on a shared PostgreSQL server. Includes kd7263-sim, a\n"
    "module simulator for training and tests.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the binaries' libraries by dpkg-shlibdeps; Qt's
# SQL drivers are plugins it cannot see. The bench's own record store is an
# SQLite file; a shared PostgreSQL server is a choice.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6sql6-sqlite)
# kd7263ctl's completion needs bash-completion; Qt's own dialogs speak
# Chinese in the Chinese window with Qt's translations; Chinese text (the
# window's, a certificate's) takes a Simplified Chinese font, and a
# certificate's is searchable as written in Droid Sans Fallback. The programs
# run without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "bash-completion, libqt6sql6-psql, qt6-translations-l10n, fonts-noto-cjk, fonts-droid-fallback")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# lintian finds no errors or warnings in the release package. Notes left:
# binary-has-unneeded-section .comment (CPack's strip takes no options; the
# section holds only the compiler's name), and spelling-error-in-binary
# "WtH" in kd7263-sim (bytes of machine code, not text). The dev build's
# package, checked by the package test, also lacks Debian's hardening flags,
# which scripts/package.sh adds.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
