#!/usr/bin/env bash
# The tool's output rules on a POSIX system, as a user meets them: what each kind of
# destination ends as; rc leaves the folder byte for byte as it was whenever it fails;
# concurrent rc runs end with one run's output; an interrupted run leaves nothing behind;
# output begins before the input ends. (tool_test.sh covers what both systems share.)
#
# Device nodes and the unprivileged user need root; without it those rows say they did not
# run. Every device node is made inside this test's own temporary folder.
#
# usage: output_rules_test.sh QUORLINDE
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
chmod 755 "$work"
# A copy the unprivileged user can run wherever the build folder lives.
cp "$1" "$work/quorlinde"
tool=$work/quorlinde
cd "$work"
root=false; [ "$(id -u)" = 0 ] && root=true
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
no_temporaries() { [ -z "$(find . -name '.quorlinde-*' -print -quit)" ]; }
describe() {  # kind, mode, owner and content of a path, without following a last link
  local path=$1
  if [ -L "$path" ]; then echo "link->$(readlink "$path")"
  elif [ -p "$path" ]; then echo fifo
  elif [ -c "$path" ]; then echo "char $(stat -c '%t,%T' "$path")"
  elif [ -d "$path" ]; then echo directory
  elif [ -f "$path" ]; then echo "file $(stat -c '%a %U' "$path") $(od -An -tx1 "$path" | tr -d ' \n')"
  else echo missing
  fi
}
printf 'Testing' > text.txt  # encodes to f5 1d 0b

# One row per kind of destination: how to make it, whether it needs root, who runs the
# tool, the exit status, and what the destination (and, for links, their target) ends as.
#   kind           root  runner  status  destination after           extra check
rows=(
  "missing        no    root    0       file 644 root f51d0b"
  "regular        no    root    0       file 644 root f51d0b"
  "private        no    root    0       file 600 root f51d0b"
  "other-owner    yes   root    0       file 640 nobody f51d0b"
  "read-only      yes   nobody  1       file 444 nobody 6f6c64"
  "symlink        no    root    0       link->target.bin            target:file 600 root f51d0b"
  "dangling-link  no    root    0       link->made.bin              target:file 644 root f51d0b"
  "hard-link      no    root    0       file 644 root f51d0b        other:file 644 root 6f6c64"
  "fifo           no    root    0       fifo                        read:f51d0b"
  "null-device    yes   root    0       char 1,3"
  "full-device    yes   root    1       char 1,7                    says:No space left on device"
  "directory      no    root    1       directory                   says:Is a directory"
)
umask 022
for row in "${rows[@]}"; do
  read -r kind needs_root runner status expected_kind rest <<<"$row"
  expected=$expected_kind
  case $expected_kind in
    file) read -r m u c extra <<<"$rest"; expected="file $m $u $c" ;;
    char) read -r numbers extra <<<"$rest"; expected="char $numbers" ;;
    *) extra=$rest ;;
  esac
  if [ "$needs_root" = yes ] && ! $root; then echo "skipped: $kind (needs root to run)"; continue; fi
  dir=$work/$kind; mkdir -p "$dir"; chmod 777 "$dir"; cd "$dir"
  case $kind in
    regular) printf 'old' > out ;;
    private) printf 'old' > out; chmod 600 out ;;
    other-owner) printf 'old' > out; chmod 640 out; chown nobody out ;;
    read-only) printf 'old' > out; chmod 444 out; chown nobody out ;;
    symlink) printf 'old' > target.bin; chmod 600 target.bin; ln -s target.bin out ;;
    dangling-link) ln -s made.bin out ;;
    hard-link) printf 'old' > out; ln out other ;;
    fifo) mkfifo out; (od -An -tx1 out | tr -d ' \n' > read.txt) & reader=$! ;;
    null-device) mknod out c 1 3 ;;
    full-device) mknod out c 1 7 ;;
    directory) mkdir out ;;
  esac
  if [ "$runner" = nobody ]; then as_nobody "$tool" encode ../text.txt -o out 2>err.txt; else "$tool" encode ../text.txt -o out 2>err.txt; fi
  got_status=$?
  [ "$kind" = fifo ] && wait "$reader"
  check "$kind: exit status $status (got $got_status: $(cat err.txt))" [ "$got_status" = "$status" ]
  check "$kind: ends as '$expected' (got '$(describe out)')" [ "$(describe out)" = "$expected" ]
  case $extra in
    target:*) check "$kind: the link's target ends as '${extra#target:}'" [ "$(describe "$(readlink out)")" = "${extra#target:}" ] ;;
    other:*) check "$kind: the other name keeps the old file" [ "$(describe other)" = "${extra#other:}" ] ;;
    read:*) check "$kind: the reader got the text" [ "$(cat read.txt)" = "${extra#read:}" ] ;;
    says:*) check "$kind: the message says '${extra#says:}'" grep -q "out: cannot write: ${extra#says:}" err.txt ;;
  esac
  [ "$status" = 1 ] && check "$kind: the failure gives its reason" grep -q '^quorlinde: out: cannot write: .' err.txt
  check "$kind: no temporary file is left" no_temporaries
  cd "$work"
done

# rc: every failure leaves the folder byte for byte as it was.
snapshot() { (cd "$1" && find . -printf '%p %y %m %s\n' | sort && find . -type f -exec md5sum {} + | sort); }
mkdir rc && cd rc
printf '1 Hello\n2 World\n3 Again\n' > good.catalog
"$tool" rc good.catalog -o texts.rc
printf '1 Changed\n2 Texts\n3 Here\n' > new.catalog
printf '1 Fine\n2 Two words\n' > bad.catalog
rc_failure() {  # rc_failure DESCRIPTION EXPECTED_STATUS SETUP [RUNNER]
  local what=$1 expected=$2 setup=$3 runner=${4:-}
  eval "$setup"
  local before; before=$(snapshot .)
  $runner "$tool" rc "${catalog-new.catalog}" -o "${script-texts.rc}" 2>/dev/null
  local status=$?
  check "rc $what: exits $expected (got $status)" [ "$status" = "$expected" ]
  check "rc $what: the folder is as it was" [ "$(snapshot .)" = "$before" ]
  unset catalog script
}
rc_failure "of a bad catalog" 1 "catalog=bad.catalog"
rc_failure "with a folder in the way of a .bin file" 1 "rm texts-2002.bin; mkdir texts-2002.bin"
rmdir texts-2002.bin
rc_failure "with a folder in the way of the script" 1 "mkdir other.rc; script=other.rc"
rmdir other.rc
rc_failure "into a missing folder" 1 "script=missing/texts.rc"
rc_failure "to standard output" 2 "script=-"
rc_failure "to an empty name" 2 "script="
rc_failure "to a name with a line break" 2 "script=\$'two\nlines.rc'"
if $root; then
  chmod 755 . && chmod 644 ./*
  rc_failure "into a folder the user may not write" 1 "" as_nobody
else
  echo "skipped: rc into a read-only folder (needs root to run as another user)"
fi
"$tool" rc new.catalog -o texts.rc
check "rc replaces all texts when it succeeds" [ "$("$tool" decode texts-2001.bin)" = Changed ]

# Concurrent runs into one folder: each round ends with one catalog's output, whole.
for n in $(seq 1 60); do echo "$n Alpha"; done > alpha.catalog
for n in $(seq 1 60); do echo "$n Beta"; done > beta.catalog
mixed=0
for round in 1 2 3 4 5; do
  "$tool" rc alpha.catalog -o race.rc & "$tool" rc beta.catalog -o race.rc & wait
  texts=$(for n in $(seq 1 60); do "$tool" decode "race-$((n + 2000)).bin"; echo; done | sort -u)
  case $texts in
    Alpha|Beta) grep -q "from ${texts,,}.catalog;" race.rc || mixed=$((mixed + 1)) ;;
    *) mixed=$((mixed + 1)) ;;
  esac
done
check "concurrent rc runs never mix two catalogs ($mixed mixed rounds)" [ "$mixed" = 0 ]
check "concurrent rc runs leave no temporary file" no_temporaries
cd "$work"

# A temporary of a live run of another user stays: to an unprivileged run, probing another
# user's process fails with EPERM, which is not "gone".
if $root; then
  mkdir others && chmod 777 others
  sleep 60 & live=$!
  touch "others/.quorlinde-p$live-0123abcd.tmp"
  (cd others && as_nobody "$tool" encode ../text.txt -o out)
  check "a live run's temporary stays when its process is another user's" [ -e "others/.quorlinde-p$live-0123abcd.tmp" ]
  kill "$live"; wait "$live" 2>/dev/null
  rm -rf others
else
  echo "skipped: another user's live temporary (needs root to run as another user)"
fi

# Crossed folders: each run locks both folders in one order, whatever the order of its
# outputs, so two runs that name them the other way round never wait on each other. A third
# party holds folder A meanwhile; the run whose outputs start in A waits for it first, and the
# one whose outputs start in B would hold B by the time A comes free.
mkdir -p crossed/A crossed/B && cd crossed
printf '1 Alpha\n' > a.catalog
printf '1 Beta\n' > b.catalog
hung=0
for round in 1 2 3 4 5 6; do
  flock A sleep 1 & holder=$!
  sleep 0.2
  timeout 10 "$tool" rc a.catalog -o A/t.rc --header B/t.h & first=$!
  sleep 0.2
  timeout 10 "$tool" rc b.catalog -o B/t.rc --header A/t.h & second=$!
  wait "$first"; [ $? = 124 ] && hung=$((hung + 1))
  wait "$second"; [ $? = 124 ] && hung=$((hung + 1))
  wait "$holder"
done
check "rc runs writing into two folders the other way round never deadlock ($hung hung)" [ "$hung" = 0 ]
cd "$work"

# An interrupted run leaves no temporary file and the destination as it was.
mkdir interrupt && cd interrupt
for signal in INT TERM HUP; do
  printf 'old' > out.bin
  mkfifo in
  # A background job starts with SIGINT ignored: the run gets each signal's default.
  env --default-signal="$signal" "$tool" encode in -o out.bin &
  pid=$!
  exec 3>in
  printf 'Hello' >&3
  for _ in $(seq 100); do [ -n "$(find . -name '.quorlinde-*' -print -quit)" ] && break; sleep 0.05; done
  kill -s "$signal" "$pid"
  wait "$pid" 2>/dev/null
  status=$?
  exec 3>&-
  rm in
  check "SIG$signal ends the run by that signal (status $status)" [ "$status" -gt 128 ]
  check "SIG$signal leaves no temporary file" no_temporaries
  check "SIG$signal leaves the destination as it was" [ "$(cat out.bin)" = old ]
done
cd "$work"

# Streaming: decode's output begins while its input is still open.
mkfifo stream-in
"$tool" decode stream-in -o stream-out &
pid=$!
exec 3>stream-in
printf '\xF5\x5A\x05' >&3
for _ in $(seq 100); do [ -n "$(find . -maxdepth 1 -name '.quorlinde-*' -size +0 -print -quit)" ] && break; sleep 0.05; done
check "decode writes output before its input ends" [ -n "$(find . -maxdepth 1 -name '.quorlinde-*' -size +0 -print -quit)" ]
exec 3>&-
wait "$pid"
check "and the output is complete once it does" [ "$(cat stream-out)" = Testing ]

finish
