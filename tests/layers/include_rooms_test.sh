#!/usr/bin/env bash
# Fails when a lower room of the source includes a higher one. The include
# path publishes all of src/, so the compiler would accept it: this is what
# keeps the modelled machine and the console free of the real world and,
# inside the host, each room free of the rooms built on it: the loop at the
# bottom, then the devices, the line to the rig, the rigctld server.
#
# It fails too when two units of the host include each other.
#
# Usage: include_rooms_test.sh SOURCE_DIR
# A crossing that is known and being taken away is listed, one
# "file included-header" pair a line, in known_crossings.txt beside this
# script; one listed there that no longer happens fails too, so the list
# only shrinks.
set -euo pipefail

source_dir="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$source_dir"

# room: the include prefixes its files must not name.
rules=(
  "src/pc:host/"
  "src/console:host/"
  "src/screen:host/"
  "src/seriallink:host/"
  "src/rigsim:host/"
  "src/host/loop:host/terminal/ host/files/ host/state/ host/devices/ host/line/ host/rigctld/ host/vorad/ host/rigsim_tool/"
  "src/host/terminal:host/devices/ host/line/ host/rigctld/ host/state/ host/vorad/"
  "src/host/devices:host/line/ host/rigctld/ host/state/ host/terminal/ host/vorad/"
  "src/host/state:host/line/ host/rigctld/ host/terminal/ host/vorad/"
  "src/host/line:host/rigctld/ host/terminal/ host/vorad/"
  "src/host/rigctld:host/terminal/ host/vorad/"
)

known=()
while read -r file header; do
  [[ -z "$file" || "$file" == \#* ]] && continue
  known+=("$file $header")
done <"$here/known_crossings.txt"

found=()
for rule in "${rules[@]}"; do
  room="${rule%%:*}"
  [[ -d "$room" ]] || continue
  for prefix in ${rule#*:}; do
    # file:line:#include "header" for every include of that prefix.
    while IFS= read -r hit; do
      file="${hit%%:*}"
      header="$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*)[">].*/\1/' <<<"$hit")"
      found+=("$file $header")
    done < <(grep -rnE --include='*.h' --include='*.cpp' \
               "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]${prefix}" "$room" || true)
  done
done

status=0
is_known() {
  local entry
  for entry in "${known[@]}"; do [[ "$entry" == "$1" ]] && return 0; done
  return 1
}
for crossing in "${found[@]}"; do
  if is_known "$crossing"; then
    echo "known: ${crossing/ / includes }"
  else
    echo "FAIL: ${crossing/ / includes }, which its room may not include"
    status=1
  fi
done
for entry in "${known[@]}"; do
  seen=0
  for crossing in "${found[@]}"; do [[ "$crossing" == "$entry" ]] && seen=1; done
  if ((seen == 0)); then
    echo "FAIL: '$entry' no longer happens: take it out of tests/layers/known_crossings.txt"
    status=1
  fi
done
((status != 0)) || echo "ok: no room includes one above it (${#found[@]} known crossing(s))"

# No two units of the host (a header and its source file) include each
# other: one of them is the lower, and the other is built on it.
pairs="$(grep -rnoE --include='*.h' --include='*.cpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+\.h"' src/host |
         sed -E 's/^src\/([^:]*)\.(h|cpp):[0-9]+:.*"([^"]*)\.h".*/\1 \3/' | sort -u)"
mutual="$(awk '$1 != $2 { edge[$1 " " $2] = 1 }
               END { for (e in edge) { split(e, u, " "); if ((u[2] " " u[1]) in edge && u[1] < u[2]) print u[1] " and " u[2] } }' \
          <<<"$pairs")"
if [[ -n "$mutual" ]]; then
  while IFS= read -r pair; do echo "FAIL: $pair include each other"; done <<<"$mutual"
  status=1
else
  echo "ok: no two units include each other"
fi
exit "$status"
