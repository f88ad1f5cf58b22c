#!/bin/sh
# Checks JUnit reports as a CI system's reader would: each FILE well-formed
# XML (xmllint), then valid against the project's schema (junit.xsd beside
# this script). Usage: validate_junit.sh FILE...; exit 0 when every file
# passes both, 1 otherwise (xmllint's messages on standard error).
set -u
if [ $# -eq 0 ]; then
  echo "usage: validate_junit.sh FILE..." >&2
  exit 2
fi
schema="$(dirname "$0")/junit.xsd"
status=0
for file in "$@"; do
  if ! xmllint --noout "$file"; then
    echo "validate_junit.sh: $file is not well-formed XML" >&2
    status=1
  elif ! xmllint --noout --schema "$schema" "$file"; then
    echo "validate_junit.sh: $file does not follow the JUnit schema" >&2
    status=1
  fi
done
exit $status
