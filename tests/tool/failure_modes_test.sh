#!/usr/bin/env bash
# The tool where runs go wrong, on a POSIX system: outputs that name one folder or one file
# two ways, runs killed outright, signals that were ignored, memory and file size limits,
# output that cannot be written, names that hold line breaks, and the folder lock.
#
# usage: failure_modes_test.sh QUORLINDE
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$work"
leftovers() { find "${1:-.}" -name '.quorlinde-*'; }
no_leftovers() { [ -z "$(leftovers "$@")" ]; }
snapshot() { (cd "$1" && find . -printf '%p %y %m %s\n' | sort && find . -type f -exec md5sum {} + | sort); }
printf '1 Hello\n2 World\n' > texts.catalog

# One folder named two ways: each run must finish (a hang is caught by the timeout).
mkdir -p one sub && ln -s sub sublink
for outputs in "-o one/t.rc --header $work/one/t.h" "-o sub/t.rc --header sub/./t.h" "-o sub/t.rc --header sublink/t.h"; do
  timeout 10 "$tool" rc texts.catalog $outputs 2>err.txt
  status=$?
  check "rc $outputs finishes with 0 (got $status: $(cat err.txt))" [ "$status" = 0 ]
done

# Outputs that are one file, or the catalog itself: refused as bad usage, nothing written.
mkdir same && cp texts.catalog same/ && cd same
"$tool" rc texts.catalog -o t.rc
ln -s texts.catalog catalog-link
for header in t-2001.bin t.rc texts.catalog ./t.rc catalog-link t-2002.bin; do
  before=$(snapshot .)
  "$tool" rc texts.catalog -o t.rc --header "$header" 2>../err.txt
  status=$?
  check "rc --header $header exits 2 (got $status)" [ "$status" = 2 ]
  check "rc --header $header says which files clash" grep -q "same file as" ../err.txt
  check "rc --header $header changes nothing" [ "$(snapshot .)" = "$before" ]
done
rm -f t-2001.bin t-2002.bin
"$tool" rc texts.catalog -o t.rc --header t-2001.bin 2>err.txt
check "a clash with a resource file not yet written is refused too" [ $? = 2 -a ! -e t-2001.bin ]
cd "$work"

# Runs killed outright: what they leave is removed by the next run into that folder, and
# that run succeeds. Another process's files, and names the tool never makes, stay.
mkdir killed && cd killed
for n in $(seq 1 20000); do echo "$n Text"; done > big.catalog
for delay in 0.05 0.1 0.2 0.3 0.4 0.6 0.8; do
  "$tool" rc big.catalog -o big.rc & pid=$!
  sleep "$delay"; kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
done
sleep 30 & live=$!
sh -c 'exit 0' & dead=$!; wait "$dead"
touch ".quorlinde-p$live-0123abcd.tmp" ".quorlinde-p$dead-0123abcd.old" ".quorlinde-p$dead-0123abcd.tmp" .quorlinde-notours
"$tool" rc big.catalog -o big.rc 2>err.txt
status=$?
check "rc after killed runs succeeds (got $status: $(head -c 300 err.txt))" [ "$status" = 0 ]
check "and removes what the killed runs left" [ "$(leftovers | sort | tr '\n' ' ')" = "./.quorlinde-notours ./.quorlinde-p$live-0123abcd.tmp " ]
kill "$live"; rm -f .quorlinde-*
printf 'Testing' > text.txt
touch ".quorlinde-p$dead-89abcdef.tmp"
"$tool" encode text.txt -o encoded.bin
check "encode also removes a dead run's temporaries from its folder" no_leftovers
cd "$work"

# A signal ignored when the tool starts stays ignored (nohup, background jobs).
mkdir ignored && cd ignored
for signal in HUP INT; do
  rm -f in; mkfifo in
  env --ignore-signal="$signal" "$tool" encode in -o out.bin & pid=$!
  exec 3<>in  # read-write: never blocks, even if the tool is gone
  printf 'Hello' >&3
  for _ in $(seq 100); do [ -n "$(leftovers)" ] && break; sleep 0.05; done
  kill -s "$signal" "$pid"; sleep 0.2
  exec 3>&-
  wait "$pid"; status=$?
  check "an ignored SIG$signal leaves the run going (status $status)" [ "$status" = 0 -a "$("$tool" decode out.bin)" = Hello ]
done
cd "$work"

# Limits: out of memory and a file size limit end the run with a message, status 1, and no
# temporary.
mkdir limits && cd limits
# A sanitizer build reserves terabytes of address space and cannot start under a limit.
if (ulimit -v 100000; "$tool" --version >/dev/null 2>&1); then memory_limits=true; else memory_limits=false; fi
if $memory_limits; then
  head -c 20000000 /dev/zero | tr '\0' 'a' > long.txt
  (ulimit -v 100000; "$tool" encode long.txt -o out.bin) 2>err.txt
  status=$?
  check "out of memory exits 1 (got $status: $(head -c 200 err.txt))" [ "$status" = 1 ]
  check "out of memory says so" [ "$(cat err.txt)" = "quorlinde: out of memory" ]
  check "out of memory leaves no temporary" no_leftovers
else
  echo "not run: out of memory (this build cannot run under a memory limit: sanitizers)"
fi
head -c 200000 /dev/urandom > random.bin
(ulimit -f 8; "$tool" decode random.bin -o out.txt) 2>err.txt
status=$?
check "a file size limit exits 1 (got $status)" [ "$status" = 1 ]
check "a file size limit gives the reason" grep -q '^quorlinde: out.txt: cannot write: File too large$' err.txt
check "a file size limit leaves no temporary" no_leftovers
cd "$work"

# Millions of errors: reported in bounded memory and lines.
head -c 3000000 /dev/zero | tr '\0' ',' | sed 's/^/1 a/' > spaces.catalog
(if $memory_limits; then ulimit -v 400000; fi; "$tool" rc spaces.catalog -o spaces/t.rc) 2>err.txt
status=$?
check "a catalog of 3 million bad characters exits 1 (got $status)" [ "$status" = 1 ]
check "and lists a few of them, then counts the rest" \
  [ "$(wc -l <err.txt)" = 12 -a "$(sed -n 11p err.txt)" = "quorlinde: spaces.catalog:1:14: 2999990 more characters on this line have no fragment" ]
for n in $(seq 1 300); do echo "$n a b"; done > many.catalog
"$tool" rc many.catalog -o many/t.rc 2>err.txt
check "errors past the listed ones are counted" [ "$(wc -l <err.txt)" = 102 -a "$(sed -n 101p err.txt)" = "quorlinde: many.catalog: 200 more errors" ]

# --help and --version fail like any command when their output cannot be written.
for arguments in --help --version "rc --help"; do
  "$tool" $arguments >/dev/full 2>err.txt
  check "'$arguments' to a full device exits 1 (got $?)" [ $? = 1 ]
  check "'$arguments' to a full device says why" grep -q '^quorlinde: standard output: cannot write: No space left on device$' err.txt
  "$tool" $arguments >&- 2>err.txt
  status=$?
  check "'$arguments' to a closed output exits 1 (got $status)" [ "$status" = 1 ]
  check "'$arguments' to a closed output says why" grep -q '^quorlinde: standard output: cannot write: ' err.txt
done

# Names in messages: a control character cannot start a line of its own.
"$tool" encode $'no\nquorlinde: forged' 2>err.txt
check "a line break in a file name stays on the message's line" [ "$(wc -l <err.txt)" = 1 ]
check "and is shown as \\x0A" grep -q '^quorlinde: no\\x0Aquorlinde: forged: cannot open' err.txt
"$tool" rc texts.catalog -o sub/ 2>err.txt
check "rc -o FOLDER/ exits 2 (got $?)" [ $? = 2 ]
check "rc -o FOLDER/ says it names a folder" grep -q "'sub/' names a folder" err.txt
"$tool" rc texts.catalog -o empty/t.rc --header "" 2>err.txt
check "rc --header '' exits 2 and writes nothing" [ $? = 2 -a ! -e empty ]
printf '\xFF\xFE1\x00 \x00H\x00i\x00\n\x00' > utf16.catalog
"$tool" rc utf16.catalog -o u/t.rc 2>err.txt
check "a UTF-16 catalog is named as such" grep -q '^quorlinde: utf16.catalog:1:1: the catalog is in UTF-16: save it as UTF-8' err.txt

# A destination path just under the system's limit works: the temporary is named within its
# folder, not by a longer path.
component() { printf "$1%.0s" $(seq 1 "$2"); }
deep=$work
while [ ${#deep} -lt 3870 ]; do deep=$deep/$(component d 200); mkdir "$deep"; done
deep=$deep/$(component e $((4085 - ${#deep}))); mkdir "$deep"
name=$deep/f
printf 'Testing' | "$tool" encode - -o "$name" 2>err.txt
check "a destination path of ${#name} bytes is written" [ $? = 0 -a -s "$name" ]
check "and no temporary is left beside it" no_leftovers "$deep"

# The folder lock: a run waits while another holds it, then finishes.
mkdir locked
exec 9<locked
flock 9
"$tool" rc texts.catalog -o locked/t.rc & pid=$!
sleep 2
check "rc waits while the folder is locked" [ ! -e locked/t.rc ]
flock -u 9; exec 9<&-
wait "$pid"
check "and writes once the lock is free" [ $? = 0 -a -e locked/t.rc ]

finish
