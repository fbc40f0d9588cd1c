# The Debian package: `cpack -G DEB` in the build folder makes
# quillo_<version>_<arch>.deb with the program, its manual page, the bash
# completion and the copyright file (the "runtime" component), its
# dependencies found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VENDOR "the Quillo project")
set(CPACK_PACKAGE_CONTACT "the Quillo project <quillo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one e-mail message through an SMTP server")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "send one e-mail message through an SMTP server\n\
quillo composes one Internet message from its arguments and a body file and\n\
sends it through an SMTP server: plain, with STARTTLS or over TLS, with AUTH\n\
LOGIN, PLAIN, XOAUTH2 or OAUTHBEARER. The outcome is its exit status.")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quillo)
set(CPACK_DEBIAN_RUNTIME_FILE_NAME DEB-DEFAULT)
include(CPack)
