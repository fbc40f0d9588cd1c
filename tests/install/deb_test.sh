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
# The program loads OpenSSL for TLS at run time, so dpkg-shlibdeps cannot see
# it and the dependency is declared; TLS verifies servers against the CAs of
# ca-certificates. quillo-oauth (in /usr/lib/quillo) makes its HTTPS requests
# with libcurl.
for package in libc6 libstdc++6 libssl3 ca-certificates libcurl4; do
  grep -qw "$package" <<<"$depends" || { echo "Depends lacks $package: $depends"; exit 1; }
done
# Attachment types come from /etc/mime.types.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw media-types <<<"$recommends" || { echo "Recommends lacks media-types: $recommends"; exit 1; }

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/quillo ./usr/share/man/man1/quillo.1.gz ./usr/share/doc/quillo/copyright \
  ./usr/share/doc/quillo/changelog.gz ./usr/share/bash-completion/completions/quillo \
  ./usr/lib/systemd/user/quillo-queue.service ./usr/lib/systemd/user/quillo-queue.timer \
  ./usr/lib/systemd/system/quillo-queue.service ./usr/lib/systemd/system/quillo-queue.timer \
  ./usr/lib/tmpfiles.d/quillo.conf ./usr/lib/quillo/quillo-oauth; do
  grep -qx -- "$file" <<<"$files" || { echo "package lacks $file:"; echo "$files"; exit 1; }
done
if grep -q -e '/include/' -e '\.a$' <<<"$files"; then
  echo "the package holds development files:"; echo "$files"; exit 1
fi

# The queue's units are ones systemd takes, each timer starting its service
# (the program as the package installs it, found in the unpacked tree).
dpkg-deb -x "$deb" "$work/units"
for scope in user system; do
  mkdir -p "$work/$scope"
  for unit in quillo-queue.service quillo-queue.timer; do
    sed "s|/usr/bin/quillo|$work/units/usr/bin/quillo|" \
      "$work/units/usr/lib/systemd/$scope/$unit" >"$work/$scope/$unit"
  done
  if ! report=$(systemd-analyze verify --man=no "$work/$scope"/quillo-queue.{service,timer} 2>&1); then
    echo "systemd-analyze refuses the $scope units:"; echo "$report"; exit 1
  fi
done

# The changelog's latest entry is this version: a new version needs its entry
# in packaging/changelog.
dpkg-deb -x "$deb" "$work/tree"
# A run without TLS loads no OpenSSL: the program does not name it.
if needed=$(readelf -d "$work/tree/usr/bin/quillo" | grep -E 'NEEDED.*lib(ssl|crypto)'); then
  echo "the program links OpenSSL at load time: $needed"; exit 1
fi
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

# quillo-mta: quillo as the machine's sendmail, in place of any other mail
# transport agent; nothing but links, its manual page and a commented
# configuration.
mtas=("$work"/quillo-mta_*.deb)
[ ${#mtas[@]} -eq 1 ] && [ -f "${mtas[0]}" ] || { echo "no single quillo-mta_*.deb: ${mtas[*]}"; exit 1; }
mta=${mtas[0]}
for field in Provides Conflicts Replaces; do
  [ "$(dpkg-deb -f "$mta" "$field")" = mail-transport-agent ] ||
    { echo "quillo-mta's $field is not mail-transport-agent: $(dpkg-deb -f "$mta" "$field")"; exit 1; }
done
[ "$(dpkg-deb -f "$mta" Depends)" = "quillo (= $version)" ] ||
  { echo "quillo-mta does not depend on quillo (= $version): $(dpkg-deb -f "$mta" Depends)"; exit 1; }
# The main package must stay installable beside another mail transport agent.
for field in Provides Conflicts Replaces; do
  [ -z "$(dpkg-deb -f "$deb" "$field")" ] || { echo "quillo has a $field field"; exit 1; }
done
listing=$(dpkg-deb -c "$mta")
for link in "./usr/sbin/sendmail -> ../bin/quillo" "./usr/lib/sendmail -> ../sbin/sendmail"; do
  grep -qF -- "$link" <<<"$listing" || { echo "quillo-mta lacks $link:"; echo "$listing"; exit 1; }
done
for file in ./etc/quillo/config.toml ./usr/share/man/man8/sendmail.8.gz \
  ./usr/share/doc/quillo-mta/copyright; do
  grep -q -- " $file\$" <<<"$listing" || { echo "quillo-mta lacks $file:"; echo "$listing"; exit 1; }
done
dpkg-deb -e "$mta" "$work/mta-control"
grep -qx /etc/quillo/config.toml "$work/mta-control/conffiles" ||
  { echo "/etc/quillo/config.toml is no conffile"; exit 1; }
# Every line of the example is a comment or blank: installing it changes nothing.
dpkg-deb -x "$mta" "$work/mta-tree"
if grep -v -e '^#' -e '^$' "$work/mta-tree/etc/quillo/config.toml"; then
  echo "the example configuration sets something"; exit 1
fi
if [ "$sanitize" != ON ] && ! report=$(lintian --fail-on error,warning "$mta" 2>&1); then
  echo "lintian finds faults in quillo-mta:"; echo "$report"; exit 1
fi
echo "package $(basename "$mta"): ok"
