# Installation: `make install` (cmake --install) and the Debian package (`make deb`, CPack).
# Installs the three programs, a man page for each made at build time from the program's
# own --help text (so the two never drift), crv's shell completions printed by crv itself,
# the systemd unit with the installed path of crv-server, and the service's system user.
include(GNUInstallDirs)

# The version has one home: kVersion in cmd/version/version.h.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmd/version/version.h crv_version_line REGEX "kVersion = \"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" CRV_VERSION "${crv_version_line}")

install(TARGETS crv-server crv crv-verify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(crv_man_pages)
  set(name_crv-server "private publishing server for a knowledge base of HTML papers")
  set(name_crv "command-line client of crv-server: write, check and publish papers")
  set(name_crv-verify "verify a crv-server data directory or a backup of it, read-only")
  foreach(prog crv-server crv crv-verify)
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${name_${prog}}"
              --version-string=${CRV_VERSION} --output=${page} $<TARGET_FILE:${prog}>
      DEPENDS ${prog}
      COMMENT "Man page of ${prog}"
      VERBATIM)
    list(APPEND crv_man_pages ${page})
  endforeach()
  add_custom_target(crv_man ALL DEPENDS ${crv_man_pages})
  install(FILES ${crv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man pages are built (scripts/install-deps.sh installs it)")
endif()

# Shell completions, printed by `crv completion SHELL` once crv has that command.
file(GLOB crv_client_sources ${CMAKE_SOURCE_DIR}/cmd/crv/*.cpp)
list(FILTER crv_client_sources EXCLUDE REGEX "_test\\.cpp$")
set(crv_has_completion OFF)
foreach(src ${crv_client_sources})
  file(STRINGS ${src} hit REGEX "\"completion\"")
  if(hit)
    set(crv_has_completion ON)
  endif()
endforeach()
if(crv_has_completion)
  # zsh reads /usr/share/zsh/vendor-completions for packages, site-functions elsewhere.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(crv_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  else()
    set(crv_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  endif()
  set(crv_completions)
  foreach(shell bash zsh)
    set(out ${CMAKE_BINARY_DIR}/completions/crv.${shell})
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completions
      COMMAND sh -c "\"$0\" completion ${shell} > \"$1\"" $<TARGET_FILE:crv> ${out}
      DEPENDS crv
      COMMENT "crv completion ${shell}"
      VERBATIM)
    list(APPEND crv_completions ${out})
  endforeach()
  add_custom_target(crv_completions ALL DEPENDS ${crv_completions})
  install(FILES ${CMAKE_BINARY_DIR}/completions/crv.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME crv)
  install(FILES ${CMAKE_BINARY_DIR}/completions/crv.zsh DESTINATION ${crv_zsh_dir} RENAME _crv)
else()
  message(STATUS "crv has no completion command yet: no shell completions are installed")
endif()

# The systemd unit names crv-server where this installation puts it; the user it runs as
# comes from its sysusers.d file.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/crv-server.service)
file(READ ${CMAKE_SOURCE_DIR}/packaging/crv-server.service crv_unit)
string(REPLACE "/usr/bin/crv-server" "${CMAKE_INSTALL_FULL_BINDIR}/crv-server" crv_unit "${crv_unit}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/crv-server.service "${crv_unit}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/crv-server.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/crv-server.sysusers
        DESTINATION lib/sysusers.d RENAME crv-server.conf)

# The Debian package: the same files under /usr (configure with CMAKE_INSTALL_PREFIX=/usr).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME crv-server)
set(CPACK_PACKAGE_VERSION ${CRV_VERSION})
set(CPACK_PACKAGE_CONTACT "crv-server maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private single-user publishing server for HTML papers")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(CRV_TESTS)
  add_test(NAME crv_install
           COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/install_test.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_INSTALL_PREFIX})
  set_tests_properties(crv_install PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
endif()

# The server behind the documented nginx configuration, with an https origin.
if(CRV_TESTS)
  find_program(CRV_NGINX nginx PATHS /usr/sbin /sbin)
  find_program(CRV_OPENSSL openssl)
  find_program(CRV_CURL curl)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(CRV_NGINX AND CRV_OPENSSL AND CRV_CURL)
    add_test(NAME crv_tls_proxy
             COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/packaging/nginx/proxy_test.py
                     $<TARGET_FILE:crv-server> $<TARGET_FILE:crv>
                     ${CMAKE_SOURCE_DIR}/packaging/nginx/crv-server.conf ${CRV_NGINX})
    set_tests_properties(crv_tls_proxy PROPERTIES TIMEOUT 120)
  else()
    message(STATUS "nginx, openssl or curl missing: the TLS proxy test is not run")
  endif()
endif()
