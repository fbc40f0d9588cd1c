#!/usr/bin/env bash
# The manual page: mandoc finds nothing to warn about, and it documents
# exactly the options that `quillo --help` lists, and the same environment
# variables.
#
#   manual_test.sh MANUAL_PAGE QUILLO_BINARY
set -euo pipefail
manual=$1
quillo=$2

lint=$(mandoc -T lint -W warning "$manual" 2>&1 || true)
[ -z "$lint" ] || { echo "mandoc -T lint:"; echo "$lint"; exit 1; }

help=$("$quillo" --help)
# Options: "-h, --help" and "--port N" lines of the help; ".It Fl h , Fl -help"
# lines of the manual.
help_options=$(grep -oE '^ +(-[A-Za-z], )?--[a-z0-9-]+' <<<"$help" | grep -oE -- '-{1,2}[A-Za-z0-9-]+' | sort -u)
manual_options=$(grep -E '^\.It Fl ' "$manual" | grep -oE 'Fl -?[A-Za-z0-9-]+' |
  sed -E 's/^Fl -(.*)$/--\1/; s/^Fl (.)$/-\1/' | sort -u)
if [ "$help_options" != "$manual_options" ]; then
  echo "options differ between --help (<) and the manual page (>):"
  diff <(echo "$help_options") <(echo "$manual_options") || true
  exit 1
fi
help_environment=$(grep -oE 'QUILLO_[A-Z0-9_]+' <<<"$help" | sort -u)
manual_environment=$(grep -oE 'QUILLO_[A-Z0-9_]+' "$manual" | sort -u)
if [ "$help_environment" != "$manual_environment" ]; then
  echo "environment variables differ between --help (<) and the manual page (>):"
  diff <(echo "$help_environment") <(echo "$manual_environment") || true
  exit 1
fi
echo "manual page: lint clean, $(wc -l <<<"$help_options") options as in --help"
