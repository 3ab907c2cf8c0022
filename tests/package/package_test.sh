#!/usr/bin/env bash
# Makes the Debian package from this build, as `cpack -G DEB` does for a
# user, and checks what a user gets from it: its control fields, its paths,
# both programs stripped and built with Debian's hardening, the manual
# pages compressed and naming the examples where the package put them, the
# copyright file and the changelog, the installed vorad running, and
# lintian's verdict (where lintian is installed: no error, no warning). The
# package is unpacked into a scratch root (dpkg -x), never installed on
# this machine.
#
# Usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION HARDENED
# HARDENED is ON when the build has Debian's build flags; the sanitizer
# build has not, and its package is checked for everything else.
# Exits 77 (skipped) when the Debian tools it needs are missing.
set -euo pipefail

cpack="$1" build="$2" source="$3" version="$4" hardened="$5"

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file gzip readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (apt-get install dpkg-dev file)"
    exit 77
  fi
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
debs=("$scratch"/out/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f "${debs[0]}" ]]; then
  echo "FAIL: expected one package in $scratch/out, found: ${debs[*]}"
  exit 1
fi
deb="${debs[0]}"
arch="$(dpkg --print-architecture)"
[[ "$(basename "$deb")" == "vorad_${version}-1_${arch}.deb" ]] ||
  fail "package file is $(basename "$deb"), not vorad_${version}-1_${arch}.deb"

# The control fields a package manager shows and acts on.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == vorad ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "${version}-1" ]] || fail "Version is '$(field Version)'"
[[ "$(field Section)" == hamradio ]] || fail "Section is '$(field Section)'"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Description | head -1)" == *FT-757GX* ]] || fail "Description's summary is '$(field Description | head -1)'"
(($(field Description | wc -l) > 2)) || fail "Description has no long text"
# Found from the libraries the programs link, with versions.
depends="$(field Depends)"
for lib in libc6 libncursesw6 libstdc++6; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks $lib: '$depends'"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | sort >"$scratch/contents"
# Every file the package must hold; a file a new feature installs goes here.
expected=(
  /usr/bin/vorad
  /usr/bin/vorad-rigsim
  /usr/share/man/man1/vorad.1.gz
  /usr/share/man/man1/vorad-rigsim.1.gz
  /usr/share/doc/vorad/copyright
  /usr/share/doc/vorad/changelog.Debian.gz
  /usr/share/lintian/overrides/vorad
  /usr/share/bash-completion/completions/vorad
  /usr/lib/systemd/system/vorad.service
)
for example in "$source"/examples/*; do
  expected+=("/usr/share/vorad/examples/$(basename "$example")")
done
# The documents, compressed as Debian compresses them: over 4 kB.
for doc in "$source"/README.md "$source"/docs/*; do
  path="/usr/share/doc/vorad/${doc#"$source"/}"
  (($(stat -c %s "$doc") > 4096)) && path+=.gz
  expected+=("$path")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
done
# Nothing outside /usr, no uncompressed page beside a compressed one.
grep -v -e '^/$' -e '^/usr/' "$scratch/contents" && fail "the package holds files outside /usr"
grep -E '/man/.*\.[0-9]$' "$scratch/contents" && fail "the package holds an uncompressed manual page"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

for program in vorad vorad-rigsim; do
  binary="$root/usr/bin/$program"
  what="$(file -b "$binary")"
  [[ "$what" == *ELF* && "$what" == *", stripped"* ]] || fail "$program is not a stripped ELF program: $what"
  if [[ "$hardened" == ON ]]; then
    # What Debian's hardening leaves in a program: position-independent,
    # bound at start with read-only relocations, the stack protector and
    # fortified functions called.
    [[ "$(readelf -h "$binary")" == *"Position-Independent Executable"* ]] || fail "$program is not PIE"
    dynamic="$(readelf -d "$binary")"
    [[ "$dynamic" == *BIND_NOW* ]] || fail "$program is not bound now"
    readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
    symbols="$(readelf --dyn-syms -W "$binary")"
    [[ "$symbols" == *__stack_chk_fail* ]] || fail "$program has no stack protector"
    grep -qE '__[a-z_]+_chk' <<<"$symbols" || fail "$program calls no fortified function"
  fi
  ! readelf -SW "$binary" | grep -qE '\] \.comment ' || fail "$program keeps its .comment section"
  out="$("$binary" --version </dev/null 2>&1)" || fail "$program --version failed: $out"
  [[ "$(head -1 <<<"$out")" == "$program $version" ]] || fail "$program --version says '$out'"
done

for page in vorad vorad-rigsim; do
  gz="$root/usr/share/man/man1/$page.1.gz"
  gzip -t "$gz" || fail "$page.1.gz is not a gzip file"
  zcat "$gz" | head -1 | grep -q "^\.TH ${page^^} 1 " || fail "$page.1.gz does not start with its .TH line"
done
# vorad's page names the examples where this package put them.
ex="$(zcat "$root/usr/share/man/man1/vorad.1.gz" | sed -n 's/^\.ds Ex //p')" || true
[[ "$ex" == /usr/share/vorad/examples ]] || fail "vorad.1 names the examples at '$ex'"
for example in "$source"/examples/*; do
  cmp -s "$example" "$root$ex/$(basename "$example")" || fail "$(basename "$example") differs from the source's"
done

# The copyright file, in Debian's machine-readable format, and the
# changelog's newest entry naming this package's version.
copyright="$root/usr/share/doc/vorad/copyright"
head -1 "$copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright does not start with the format's Format line"
for line in "Upstream-Name: vorad" "Files: *" "License: GPL-3+"; do
  grep -qxF "$line" "$copyright" || fail "copyright lacks '$line'"
done
grep -qF "/usr/share/common-licenses/GPL-3" "$copyright" || fail "copyright does not point at the licence's text"
zcat "$root/usr/share/doc/vorad/changelog.Debian.gz" >"$scratch/changelog" || fail "changelog.Debian.gz is not a gzip file"
for f in Source:vorad Version:"${version}-1"; do
  got="$(dpkg-parsechangelog -l "$scratch/changelog" -S "${f%%:*}" 2>&1)" || true
  [[ "$got" == "${f#*:}" ]] || fail "the changelog's ${f%%:*} is '$got'"
done

if command -v lintian >/dev/null; then
  lintian_rc=0
  lintian "$deb" >"$scratch/lintian" 2>"$scratch/lintian.err" || lintian_rc=$?
  if grep -E '^[EW]: ' "$scratch/lintian"; then
    fail "lintian reports errors or warnings"
  elif ((lintian_rc != 0)); then
    cat "$scratch/lintian" "$scratch/lintian.err"
    fail "lintian failed ($lintian_rc)"
  fi
else
  echo "note: lintian is not installed; its check was not run"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed; the package's contents:"
  cat "$scratch/contents"
  exit 1
fi
echo "ok: $(basename "$deb"), $(wc -l <"$scratch/contents") paths, Depends: $depends"
