#!/usr/bin/env bash
# Makes the Debian package from this build, as `cpack -G DEB` does for a
# user, and checks what a user gets from it: its control fields, both
# programs stripped, the manual pages compressed and naming the examples
# where the package put them, and the installed vorad running. The package
# is unpacked into a scratch root (dpkg -x), never installed on this
# machine.
#
# Usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION
# Exits 77 (skipped) when the Debian tools it needs are missing.
set -euo pipefail

cpack="$1" build="$2" source="$3" version="$4"

for tool in dpkg-deb dpkg-shlibdeps file gzip; do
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
expected=(
  /usr/bin/vorad
  /usr/bin/vorad-rigsim
  /usr/share/man/man1/vorad.1.gz
  /usr/share/man/man1/vorad-rigsim.1.gz
)
for example in "$source"/examples/*; do
  expected+=("/usr/share/vorad/examples/$(basename "$example")")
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

if ((failures > 0)); then
  echo "$failures check(s) failed; the package's contents:"
  cat "$scratch/contents"
  exit 1
fi
echo "ok: $(basename "$deb"), $(wc -l <"$scratch/contents") paths, Depends: $depends"
