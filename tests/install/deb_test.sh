#!/usr/bin/env bash
# Builds the Debian package from the build folder into a temporary folder
# and checks its control data and its files.
#
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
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
# The program links OpenSSL for TLS.
for library in libc6 libstdc++6 libssl3; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends"; exit 1; }
done

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/quillo ./usr/share/man/man1/quillo.1 ./usr/share/doc/quillo/copyright \
  ./usr/share/bash-completion/completions/quillo; do
  grep -qx -- "$file" <<<"$files" || { echo "package lacks $file:"; echo "$files"; exit 1; }
done
if grep -q -e '/include/' -e '\.a$' <<<"$files"; then
  echo "the package holds development files:"; echo "$files"; exit 1
fi
echo "package $(basename "$deb"): ok"
