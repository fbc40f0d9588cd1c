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
set(CPACK_COMPONENTS_ALL runtime mta)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quillo)
set(CPACK_DEBIAN_RUNTIME_FILE_NAME DEB-DEFAULT)
# quillo-mta: quillo as the machine's sendmail. It takes the place of any
# other mail transport agent, so only one holds /usr/sbin/sendmail; the
# quillo package itself stays installable beside Postfix.
set(CPACK_DEBIAN_MTA_PACKAGE_NAME quillo-mta)
set(CPACK_DEBIAN_MTA_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_MTA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_MTA_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_MTA_PACKAGE_DEPENDS "quillo (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_MTA_PACKAGE_RECOMMENDS "")
set(CPACK_DEBIAN_MTA_PACKAGE_PROVIDES mail-transport-agent)
set(CPACK_DEBIAN_MTA_PACKAGE_CONFLICTS mail-transport-agent)
set(CPACK_DEBIAN_MTA_PACKAGE_REPLACES mail-transport-agent)
set(CPACK_DEBIAN_MTA_DESCRIPTION
    "quillo as the machine's sendmail\n\
The package links /usr/sbin/sendmail and /usr/lib/sendmail to quillo, which\n\
then sends what cron, PHP's mail(), git send-email and mail readers pipe into\n\
sendmail through the account of /etc/quillo/config.toml, the message as it\n\
is. It keeps no queue and delivers nothing locally.")
set(CPACK_DEBIAN_MTA_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/mta/conffiles)
include(CPack)
