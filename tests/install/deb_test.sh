#!/usr/bin/env bash
# Builds the Debian package from the build folder into a temporary folder
# and checks its control data and its files, then has lintian check it:
# no error and no warning.
#
#   deb_test.sh BUILD_DIR SANITIZE(ON|OFF)
set -euo pipefail
build=$1
sanitize=${2:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
debs=("$work"/quillo_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no single quillo_*.deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}
case $(basename "$deb") in
  quillo_[0-9]*_"$(dpkg --print-architecture)".deb) ;;
  *) echo "unexpected package file name: $(basename "$deb")"; exit 1 ;;
esac

info=$(dpkg-deb -I "$deb")
for field in "Package: quillo" "Section: mail"; do
  grep -q "^ $field\$" <<<"$info" || { echo "control lacks '$field':"; echo "$info"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
# The program links OpenSSL for TLS, which verifies servers against the CAs
# of ca-certificates.
# quillo-oauth (in /usr/lib/quillo) makes its HTTPS requests with libcurl.
for package in libc6 libstdc++6 libssl3 ca-certificates libcurl4; do
  grep -qw "$package" <<<"$depends" || { echo "Depends lacks $package: $depends"; exit 1; }
done
# Attachment types come from /etc/mime.types.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw media-types <<<"$recommends" || { echo "Recommends lacks media-types: $recommends"; exit 1; }

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/quillo ./usr/share/man/man1/quillo.1.gz ./usr/share/doc/quillo/copyright \
  ./usr/share/doc/quillo/changelog.gz ./usr/share/bash-completion/completions/quillo \
  ./usr/lib/quillo/quillo-oauth; do
  grep -qx -- "$file" <<<"$files" || { echo "package lacks $file:"; echo "$files"; exit 1; }
done
if grep -q -e '/include/' -e '\.a$' <<<"$files"; then
  echo "the package holds development files:"; echo "$files"; exit 1
fi

# The changelog's latest entry is this version: a new version needs its entry
# in packaging/changelog.
dpkg-deb -x "$deb" "$work/tree"
version=$(dpkg-deb -f "$deb" Version)
logged=$(zcat "$work/tree/usr/share/doc/quillo/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$logged" = "$version" ] || {
  echo "packaging/changelog's latest entry is $logged, the package $version: add an entry"
  exit 1
}

# Informational tags (hardening hints, spelling guesses in the binary) do
# not fail the package; errors and warnings do. A sanitizer build's program
# is not one anybody ships.
if [ "$sanitize" != ON ] && ! report=$(lintian --fail-on error,warning "$deb" 2>&1); then
  echo "lintian finds faults in the package:"; echo "$report"; exit 1
fi
echo "package $(basename "$deb"): ok"
