# The Debian package: `cpack -G DEB` in the build folder makes
# quillo_<version>_<arch>.deb with the program, its manual page, the bash
# completion, the copyright file and the changelog (the "runtime"
# component), its library dependencies found by dpkg-shlibdeps. lintian
# finds nothing to warn about in it (tests/install/deb_test.sh).
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VENDOR "the Quillo project")
set(CPACK_PACKAGE_CONTACT "Quillo developers <developers@quillo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one e-mail message through an SMTP server")
# The extended description only: the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quillo composes one Internet message from its arguments and a body file and\n\
sends it through an SMTP server: plain, with STARTTLS or over TLS, with AUTH\n\
LOGIN, PLAIN, XOAUTH2 or OAUTHBEARER. The outcome is its exit status.")
# TLS verifies servers against the system's CAs; attachment types come from
# /etc/mime.types, without which every attachment is application/octet-stream.
# libssl is loaded at run time, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS media-types)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quillo)
set(CPACK_DEBIAN_RUNTIME_FILE_NAME DEB-DEFAULT)
include(CPack)
