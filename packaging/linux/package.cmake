# The Debian package, made by CPack from the install rules below:
#   cmake --workflow --preset package      (scripts/package.sh also installs what it needs
#                                           and checks the result with lintian)
# Included from the top-level CMakeLists.txt on Linux when the application is built.
include(GNUInstallDirs)
set(pkg ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS tarvexvpn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The root helper, started through pkexec; its directory is the build constant HELPER_DIR.
if(TARGET tarvexvpn-helper)
  install(TARGETS tarvexvpn-helper RUNTIME DESTINATION ${HELPER_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
if(EXISTS ${pkg}/com.tarvexvpn.app.policy)
  install(FILES ${pkg}/com.tarvexvpn.app.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()
# The sudo fallback for machines without a polkit agent: one rule for the helper only.
# Checked with visudo -cf by scripts/package.sh; a conffile, as everything under /etc.
if(EXISTS ${pkg}/sudoers)
  install(FILES ${pkg}/sudoers DESTINATION /etc/sudoers.d RENAME tarvexvpn PERMISSIONS OWNER_READ GROUP_READ)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/sudoers.d/tarvexvpn\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
endif()

install(FILES ${pkg}/com.tarvexvpn.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/com.tarvexvpn.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME com.tarvexvpn.app.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME com.tarvexvpn.app.svg)

# Debian's policy: a copyright file and a compressed changelog in the package's doc folder.
set(changelog_gz ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9n -c ${pkg}/changelog > ${changelog_gz}
  DEPENDS ${pkg}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${pkg}/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvexvpn)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvexvpn)
set(CPACK_PACKAGE_VERSION ${TARVEX_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarvex VPN")
set(CPACK_PACKAGE_CONTACT "Tarvex VPN packages <packages@tarvexvpn.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarvex VPN Desktop Client")
set(CPACK_PACKAGE_DESCRIPTION "Sign in to a Tarvex VPN account, pick a server and connect over WireGuard.
The tunnel is set up by a small root helper started through pkexec; a kill switch
in nftables keeps traffic inside the tunnel while it is up.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tarvexvpn.com)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wireguard-tools, nftables, iproute2, pkexec")
# Debian's kernels have WireGuard; wireguard-go serves kernels without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireguard-go")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
