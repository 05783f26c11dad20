#!/usr/bin/env bash
# How patch replaces a program. In place, it reads the program under its folder's lock and
# holds that until the new one is in place: two runs at once go one after the other, the
# second patching what the first wrote; a program that anything else writes to between the
# read and the rename is left as that writer left it, with a message and status 1, and no
# temporary file. A new program (-o) gets the input's permissions, less the umask.
#
# usage: patch_replace_test.sh QUORLINDE WIN64_BUILD
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
# The program patched: Quorlinde.dll, which holds no texts, so every text is longer than
# its longest (--allow-longer).
program=$2/Quorlinde.dll
cd "$work"
no_temporaries() { [ -z "$(find . -name '.quorlinde-*' -print -quit)" ]; }
texts() { "$tool" extract "$1" | grep -v '^#'; }
printf '1 First.\n' > first.catalog
printf '1 Second.\n' > second.catalog
mkfifo catalog.fifo

# The program is read before the catalog: a run given a FIFO as its catalog holds still, the
# program read and its lock held, until the FIFO is written. start_blocked PROGRAM starts
# such a run (its process in $blocked) and returns once it waits on the catalog.
start_blocked() {
  "$tool" patch "$1" catalog.fifo --in-place --allow-longer 2>blocked-err.txt & blocked=$!
  exec 3>catalog.fifo
}
# feed_blocked CATALOG: writes the catalog; the blocked run goes on.
feed_blocked() { cat "$1" >&3; exec 3>&-; }

# Another writer changes the program meanwhile: nothing is written over its change.
for change in append truncate replace chmod; do
  cp "$program" app.dll
  start_blocked app.dll
  case $change in
    append) printf 'more' >> app.dll ;;
    truncate) truncate -s 1024 app.dll ;;
    replace) cp "$program" new.dll && mv new.dll app.dll ;;
    chmod) chmod 0700 app.dll ;;
  esac
  cp app.dll changed.dll
  feed_blocked first.catalog
  wait "$blocked"
  status=$?
  check "$change meanwhile: patch --in-place exits 1 (got $status)" [ "$status" = 1 ]
  check "$change meanwhile: says why ($(cat blocked-err.txt))" \
    [ "$(tail -n 1 blocked-err.txt)" = "quorlinde: app.dll changed since it was read: nothing written" ]
  check "$change meanwhile: the program is as the other writer left it" cmp -s app.dll changed.dll
  check "$change meanwhile: no temporary file is left" no_temporaries
done

# Two runs at once: the second waits for the first's lock, then patches what it wrote.
cp "$program" app.dll
start_blocked app.dll
"$tool" patch app.dll second.catalog --in-place --allow-longer 3>&- 2>second-err.txt & second=$!
# The second run is known to wait once the kernel lists it as waiting for a lock.
for _ in $(seq 600); do grep -q -- "-> FLOCK .* $second " /proc/locks && break; sleep 0.1; done
check "the second run waits for the first's lock" grep -q -- "-> FLOCK .* $second " /proc/locks
feed_blocked first.catalog
wait "$blocked"; first_status=$?
wait "$second"; second_status=$?
check "the first run succeeds (got $first_status: $(cat blocked-err.txt))" [ "$first_status" = 0 ]
check "and the second after it (got $second_status: $(cat second-err.txt))" [ "$second_status" = 0 ]
check "the program holds the second run's texts" [ "$(texts app.dll)" = "1 Second." ]
check "two runs leave no temporary file" no_temporaries

# -o: a new program gets the input's permissions less the umask; an existing one keeps its own.
umask 022
for row in "0755 missing 755" "0640 missing 640" "0777 missing 755" "0755 0600 600"; do
  read -r input existing expected <<<"$row"
  cp "$program" in.dll && chmod "$input" in.dll
  rm -f out.dll
  [ "$existing" = missing ] || { : > out.dll; chmod "$existing" out.dll; }
  "$tool" patch in.dll first.catalog -o out.dll --allow-longer 2>err.txt
  check "-o from a $input program over a $existing output exits 0 ($(cat err.txt))" [ $? = 0 ]
  check "and gives mode $expected (got $(stat -c %a out.dll))" [ "$(stat -c %a out.dll)" = "$expected" ]
done

finish
