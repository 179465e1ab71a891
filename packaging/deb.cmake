# The Debian package: `cpack -G DEB` in a build directory configured with
# CMAKE_INSTALL_PREFIX=/usr (the package always installs below /usr).
set(CPACK_PACKAGE_NAME mlarchive)
set(CPACK_PACKAGE_VENDOR "mlarchive developers")
set(CPACK_PACKAGE_CONTACT "mlarchive developers <mlarchive@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "static web archive of a mailing list, kept up to date from cron")
set(CPACK_PACKAGE_DESCRIPTION "archiver reads the directory of a mailing list and keeps a static web
site of its mails: one page per mail, threaded, by-date and by-author
month indexes and a main index, rendered from templates. Each run imports
only the mails that arrived since the last one.
.
The package holds archiver, archiver-lists (the page of all lists),
render-template (template preview), stencilize (template converter), the
default theme in /usr/share/archiver/templates, the manual pages, an
example list, a configuration for serving the site with nginx
(/usr/share/doc/mlarchive/examples/nginx.conf) and systemd units for
many lists (archiver@.timer per list, archiver-lists.timer).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libsqlite3-0 (>= 3.35), libxml2 (>= 2.9), libnettle8, libstdc++6 (>= 12), libgcc-s1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cron | systemd, nginx")
set(CPACK_GENERATOR DEB)
include(CPack)
