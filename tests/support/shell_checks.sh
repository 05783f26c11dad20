# Shared by the end-to-end shell tests (source it after `set -u`): a temporary folder $work,
# removed at exit; check DESCRIPTION COMMAND... counting passes and failures; catalog_texts;
# and finish, which prints the count and fails when any check did.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what" >&2; fi
}

# The texts a catalog should give: "<set><TAB><text>" for every non-comment line, sorted.
catalog_texts() { grep -v '^[[:space:]]*\(#\|$\)' "$1" | sed 's/^[[:space:]]*\([-0-9]*\)[[:space:]]*/\1\t/' | sort; }

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
