#!/usr/bin/env bash
# Proves that the .deb of a Linux build passes lintian, installs, runs and
# goes away again:
#   scripts/check-deb.sh [DEB]    (default: the one .deb in build/default/packages)
# Run it after `cmake --workflow --preset package-linux`, as root or with
# sudo. It runs lintian (any error or warning fails), installs the package
# with dpkg, runs each program of the build (build/default/programs.txt)
# from PATH, tries the tools on a made-up set, looks for the man pages and
# the documents, and removes the package.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check-deb FAILED: $*" >&2
  exit 1
}

scripts/setup.sh man-db lintian dpkg-dev

if [ $# -gt 0 ]; then
  deb=$1
else
  debs=(build/default/packages/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "want one .deb in build/default/packages, found: ${debs[*]}"
  deb=${debs[0]}
fi
deb=$(realpath "$deb")
package=$(dpkg-deb -f "$deb" Package)
release=$(dpkg-deb -f "$deb" Version)
# The build's own programs print the screens the installed ones must print.
build_bin=$PWD/build/default/bin
[ -s build/default/programs.txt ] || fail "build/default/programs.txt is missing: build the default preset first"
mapfile -t programs <build/default/programs.txt

# Debian's package checker: informational tags may stay (docs/BUILDING.md
# says which and why), errors and warnings fail.
echo "== lintian $deb"
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" ||
  fail "lintian finds errors or warnings in $deb"

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  fail "installing a package needs root or sudo"
fi
# The removal at the end must not take away an install that was there before.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  fail "$package is installed already; remove it first: dpkg -r $package"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/check-deb-XXXXXX")
installed=0
cleanup() {
  [ "$installed" -eq 0 ] || "${sudo[@]}" dpkg -r "$package" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# What the package holds, as paths on the system.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' >"$work/contents"

echo "== dpkg -i $deb"
"${sudo[@]}" dpkg -i "$deb"
installed=1
hash -r

# Runs TOOL from PATH with ARG in an empty directory: it must end with
# status WANT, print the screen the build's program prints (which names the
# tools), nothing on standard error, and leave the directory empty.
check_tool() {
  local tool=$1 arg=$2 want=$3 dir=$work/run-$1${2//[^a-z]/} status=0 path
  path=$(command -v "$tool") || fail "$tool is not on PATH"
  [ "$path" = "/usr/bin/$tool" ] || fail "$tool on PATH is $path, not /usr/bin/$tool"
  mkdir "$dir"
  (cd "$dir" && "$tool" "$arg" >"$work/$tool.out" 2>"$work/$tool.err" </dev/null) || status=$?
  [ "$status" -eq "$want" ] || fail "$tool $arg ended with status $status, not $want"
  [ ! -s "$work/$tool.err" ] || fail "$tool $arg wrote to standard error: $(cat "$work/$tool.err")"
  [ -z "$(ls -A "$dir")" ] || fail "$tool $arg left files: $(ls -A "$dir")"
  [ -s "$work/$tool.out" ] || fail "$tool $arg printed nothing"
  if [ -x "$build_bin/$tool" ]; then
    (cd "$dir" && "$build_bin/$tool" "$arg" >"$work/$tool.want" 2>/dev/null </dev/null) || true
    cmp -s "$work/$tool.want" "$work/$tool.out" || fail "$tool $arg printed other text than the build's $tool"
  fi
  echo "ok: $tool $arg: its screen, status $want, no file touched"
}

# Each program shows the screen --help gives it with the build's status:
# the four editing tools their old screens (they take no options), the
# newer ones their help with 0, and these tell their release on --version.
for tool in "${programs[@]}"; do
  want=0
  "$build_bin/$tool" --help >/dev/null 2>&1 </dev/null || want=$?
  check_tool "$tool" --help "$want"
  grep -q "Tidewar data tools" "$work/$tool.out" || fail "$tool's screen does not name the tools"
  if [ "$want" -eq 0 ]; then
    check_tool "$tool" --version 0
    [ "$(cat "$work/$tool.out")" = "$tool (Tidewar data tools) $release" ] ||
      fail "$tool --version prints $(cat "$work/$tool.out"), not the release $release"
  fi
done

# A user with only the package tries the tools on a made-up set, as the
# README shows it.
echo "== a made-up set, out and back in"
try=$work/try
(
  set -e
  PFPSAMPL --seed 7 "$try/set"
  cd "$try/set"
  FORMOUT
  WORDOUT
  FORMSIN
  WORDSIN
  PFPCHECK _pfpdata.idx txt.pfp _shp.pfp
  PFPCHECK newpfp.idx newtxt.pfp shp.pfp
) >"$work/try.log" 2>&1 || fail "the tools from the package fail on a made-up set: $(tail -c 600 "$work/try.log")"
echo "ok: PFPSAMPL, the editing tools and PFPCHECK from PATH on a made-up set"

# The documents: every relative link of the installed ones leads to a file.
doc=/usr/share/doc/$package
[ -f "$doc/copyright" ] && [ -f "$doc/changelog.gz" ] && [ -f "$doc/README.md" ] ||
  fail "$doc lacks its copyright, changelog.gz or README.md"
while read -r page; do
  while read -r target; do
    target=${target%%#*}
    [ -z "$target" ] || [ -e "$(dirname "$page")/$target" ] || fail "${page#"$doc"/} links to $target, which the package lacks"
  done < <(grep -o '\]([^)]*)' "$page" | sed 's/^](//; s/)$//' | grep -Ev '^[a-z]+:' || true)
done < <(find "$doc" -name '*.md')
echo "ok: $doc: copyright, changelog, and documents whose links resolve"
# The files the man pages point to are in the package (the pages as the
# package holds them, which dpkg may keep off the disk).
[ -d "$work/unpacked" ] || dpkg-deb -x "$deb" "$work/unpacked"
for tool in "${programs[@]}"; do
  while read -r path; do
    [ -e "$path" ] || fail "$tool(1) names $path, which the package lacks"
  done < <(zcat "$work/unpacked/usr/share/man/man1/$tool.1.gz" | sed 's/\\-/-/g' | grep -o '/usr/share/doc/[A-Za-z0-9_./-]*[A-Za-z0-9_/]' || true)
done
echo "ok: the files the man pages name are there"

# The man pages. Debian's minimal images keep /usr/share/man off the disk
# with a path-exclude line in /etc/dpkg/dpkg.cfg.d/; then the pages are
# checked as the package holds them.
excluded_by() {
  local line glob
  while read -r line; do
    glob=${line#path-exclude=}
    # shellcheck disable=SC2053 # the rule is a glob
    [[ $1 == $glob ]] && { echo "$line"; return 0; }
  done < <(cat /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* 2>/dev/null | grep '^path-exclude=')
  return 1
}
grep '^/usr/share/man/man1/' "$work/contents" >"$work/pages" || fail "the package holds no man page"
for tool in "${programs[@]}"; do
  grep -qx "/usr/share/man/man1/$tool.1.gz" "$work/pages" || fail "the package holds no $tool(1)"
done
dpkg -L "$package" >"$work/listed"
while read -r page; do
  name=${page##*/}
  name=${name%.1.gz}
  grep -qx "$page" "$work/listed" || fail "dpkg -L $package does not list $page"
  if [ -f "$page" ]; then
    found=$(man -w "$name") || fail "man -w $name finds nothing"
    [ "$found" = "$page" ] || fail "man -w $name gives $found, not $page"
    echo "ok: man -w $name: $found"
  elif rule=$(excluded_by "$page"); then
    echo "note: $page is left off the disk by dpkg's \"$rule\";" \
         "checking the page inside the package instead"
    [ -d "$work/unpacked" ] || dpkg-deb -x "$deb" "$work/unpacked"
    MANWIDTH=80 man -l "$work/unpacked$page" >"$work/$name.man" 2>"$work/$name.man-err" ||
      fail "man -l cannot show the $name page of the package"
    [ ! -s "$work/$name.man-err" ] || fail "man -l $name: $(cat "$work/$name.man-err")"
    head -n1 "$work/$name.man" | grep -q "^$name(1)" || fail "the $name page of the package does not show as $name(1)"
    echo "ok: man -l $name, from the package: $name(1)"
  else
    fail "$page is in the package but not on the disk"
  fi
done <"$work/pages"

echo "== dpkg -r $package"
"${sudo[@]}" dpkg -r "$package"
installed=0
hash -r
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" && fail "$package is still installed"
while read -r file; do
  [ ! -e "$file" ] || fail "$file is still there after dpkg -r"
done <"$work/contents"
for tool in "${programs[@]}"; do
  ! command -v "$tool" >/dev/null || fail "$tool is still on PATH: $(command -v "$tool")"
done
[ ! -e "/usr/share/doc/$package" ] || fail "/usr/share/doc/$package is still there"
echo "ok: $package removed, its programs, man pages and documents gone"
echo "check-deb: $deb installs, runs and is removed cleanly."
