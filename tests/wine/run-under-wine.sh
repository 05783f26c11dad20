#!/usr/bin/env bash
# Runs a Windows program under wine64 with the project's own prefix, created on first use.
# usage: run-under-wine.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail
prefix=$(realpath -m "$1"); shift

wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
if [ -z "$wine" ]; then
  echo "wine64 is missing: install the Debian package wine64 (scripts/install-deps does)" >&2
  exit 1
fi

# Wine takes the encoding of Unix file names and arguments from the locale: UTF-8 here.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# Several tests may start at once; only one creates the prefix.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
fi
# A server that outlives its programs by 30 s, started before any program: a program that
# starts just as a server with no programs left shuts down now and then fails to start at
# all (status 1, nothing printed). When a server already runs this returns at once.
"$(dirname "$wine")/wineserver" -p30 2>/dev/null || wineserver -p30 2>/dev/null || true
flock -u 9
# The program's locale, and so its thread's and user's language: QUORLINDE_WINE_LOCALE (such
# as de_DE.UTF-8, which Wine reads as German whether or not this system has that locale).
exec env LC_ALL="${QUORLINDE_WINE_LOCALE:-C.UTF-8}" "$wine" "$@"
