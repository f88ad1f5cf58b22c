#!/bin/sh
# The JUnit reports the program writes, checked by a real reader of the
# format: every sample report written by WRITER is well-formed and valid
# against junit.xsd; every file under invalid/ is well-formed but rejected by
# the schema, and a report holding a raw control character is rejected as
# not well-formed, so that the validation cannot pass by accepting anything.
# Usage: schema_test.sh WRITER
set -u
here="$(cd "$(dirname "$0")" && pwd)"
validate="$here/validate_junit.sh"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

"$1" "$dir" > "$dir/written" || fail "the writer failed"
[ -s "$dir/written" ] || fail "the writer wrote no report"
while read -r report; do
  sh "$validate" "$report" || fail "$(basename "$report") was rejected"
done < "$dir/written"

for invalid in "$here"/invalid/*.xml; do
  xmllint --noout "$invalid" || fail "$(basename "$invalid") is not even well-formed"
  if sh "$validate" "$invalid" 2>/dev/null; then
    fail "$(basename "$invalid") was accepted"
  fi
done

# What the report's writer must keep out of the file: U+0001 as it is.
printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites><testsuite name="s" tests="1"><testcase name="c"><system-out>a\001b</system-out></testcase></testsuite></testsuites>\n' > "$dir/control.xml"
if sh "$validate" "$dir/control.xml" 2>/dev/null; then
  fail "a raw control character was accepted"
fi

[ $failed -eq 0 ] && echo "schema_test: all reports valid, every invalid one rejected"
exit $failed
