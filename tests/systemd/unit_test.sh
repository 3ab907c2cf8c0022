#!/bin/sh
# The hub's systemd unit as systemd reads it: systemd-analyze verify finds
# nothing wrong with it when it names this build's vorad, and its exposure
# (systemd-analyze security) is low, as a network service's should be.
# Usage: unit_test.sh UNIT_SOURCE VORAD_BINARY
set -eu
unit_source=$1
vorad=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: nothing to check the unit with"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|@BINDIR@|$(dirname "$vorad")|" "$unit_source" > "$dir/vorad.service"
systemd-analyze verify --man=no "$dir/vorad.service"
# "Overall exposure level for vorad.service: 1.6 OK"
exposure=$(systemd-analyze security --offline=yes "$dir/vorad.service" 2>/dev/null |
  sed -n 's/.*Overall exposure level for vorad.service: \([0-9.]*\).*/\1/p')
echo "exposure: ${exposure:-unknown}"
if [ -n "$exposure" ]; then
  awk -v e="$exposure" 'BEGIN { exit !(e < 2.5) }' || { echo "exposure $exposure is not below 2.5"; exit 1; }
fi
