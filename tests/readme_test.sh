#!/usr/bin/env bash
# Runs the README's commands as they are written there, and fails when they
# stop working:
#   tests/readme_test.sh README TOOL_DIR PFPSAMPL
# TOOL_DIR is the bin folder of the build, whose install is tried too.
# The blocks it runs are marked in the README by a line
# "<!-- test: NAME -->" just above the block. A console block (try-check)
# shows commands as "$ COMMAND", each followed by what it prints, which
# must be what the tools print. The tools come from TIDEWAR_TOOL_DIR when
# it is set, else TOOL_DIR. With TIDEWAR_TOOL_RUNNER set to wine, the
# Windows blocks run under Wine's cmd against the Windows programs;
# otherwise the Linux blocks run under bash.
#
# Every relative link of the README and of the documents installed beside
# it must lead to a file, in the source tree and in the installed tree (as
# the .tar.gz holds it). The install block runs as it stands, in a copy of
# the top folder whose build/default is this build, for a user whose home
# is empty; then the shell and man must find every program and its page.
#
# Each edit is done as a user does it: a game folder made by PFPSAMPL,
# with upper-case names; the block up to its comment line; an edit of one
# loose file (or one of each archive) where the comment says; the rest of
# the block. Then the game folder is unpacked again: every loose file and
# the list must be the edited ones, and the section not edited the one it
# was.
#
# The mods go as a modder and a player take them: the modder's block makes
# BETTER.PFM of one text edit in a work folder; this script makes a second
# mod, SHIPS.PFM, of one shp edit; the player's block runs a line at a
# time in a folder holding the two, and after each line the game's files
# must be, byte for byte, those of a fresh copy of the game with the mods
# it should then hold put in by the native PFPINST. The console blocks
# between them run at that point of the walk-through, under Wine too.
set -euo pipefail

readme=$1
build_dir=$(cd "$2/.." && pwd)
tool_dir=$(cd "${TIDEWAR_TOOL_DIR:-$2}" && pwd)
pfpsampl=$(realpath "$3")
# Always native: the programs beside PFPSAMPL unpack the results and make
# the mods' expected results.
native_bin=$(dirname "$pfpsampl")

runner=${TIDEWAR_TOOL_RUNNER:-}
case "$runner" in
  "") mode=sh ;;
  wine | */wine) mode=bat ;;
  *) echo "The README test runs the Windows blocks under wine only, not under $runner: skipped"; exit 77 ;;
esac

root=$(mktemp -d "${TMPDIR:-/tmp}/readme-test-XXXXXX")
trap 'rm -rf "$root"' EXIT

fail() {
  echo "README test FAILED: $*" >&2
  exit 1
}

# The marked blocks, one file each in $root/blocks.
mkdir "$root/blocks"
awk -v dir="$root/blocks" '
  /^<!-- test: [a-z0-9-]+ -->$/ { name = substr($0, 12, length($0) - 15); fence = 1; next }
  fence {
    if ($0 !~ /^```/) { print "README: no code block after <!-- test: " name " -->"; exit 1 }
    fence = 0; out = dir "/" name; printf "" > out; next
  }
  out != "" && /^```$/ { close(out); out = ""; next }
  out != "" { print > out }
' "$readme" || fail "the marked blocks of $readme cannot be read"

needed=("work-$mode" "shp-$mode" "txt-$mode" "both-$mode" "mod-make-$mode" "mods-$mode" mod-list mods-plan mods-list
  mods-conflict)
[ "$mode" = bat ] || needed+=(try try-check install)
for name in "${needed[@]}"; do
  [ -s "$root/blocks/$name" ] || fail "$readme has no block marked <!-- test: $name -->"
done

block() {
  cat "$root/blocks/$1"
}

# The lines of block $1 before its one comment line, or (with "after")
# after it.
part() {
  local comment='^#'
  [ "$mode" = bat ] && comment='^rem '
  [ "$(grep -c "$comment" "$root/blocks/$1")" -eq 1 ] || fail "block $1 must have one comment line, where the edit goes"
  if [ "$2" = before ]; then
    block "$1" | sed -n "/$comment/q;p"
  else
    block "$1" | sed -n "/$comment/,\$p" | tail -n +2
  fi
}

# Fails unless every relative link target of the Markdown file $1 names a
# file or folder, taken from the folder $1 is in.
links_resolve() {
  local doc=$1 where=$2 target
  while read -r target; do
    target=${target%%#*}
    [ -n "$target" ] || continue
    [ -e "$(dirname "$doc")/$target" ] || fail "$where: ${doc##*/} links to $target, which is not there"
  done < <(grep -o '\]([^)]*)' "$doc" | sed 's/^](//; s/)$//' | grep -Ev '^[a-z]+:' || true)
}

links_resolve "$readme" "the source tree"
install_tree=$root/installed
cmake --install "$build_dir" --prefix "$install_tree" >/dev/null || fail "cmake --install $build_dir failed"
doc_dir=$install_tree/share/doc/tidewar-tools
[ -f "$doc_dir/README.md" ] || fail "the install holds no README.md in share/doc/tidewar-tools"
cmp -s "$readme" "$doc_dir/README.md" || fail "the installed README.md is not this README"
while read -r doc; do
  links_resolve "$doc" "the installed tree"
done < <(find "$doc_dir" -name '*.md')
echo "ok: every relative link of the README and the documents beside it resolves, in the source and the installed tree"

# The edits a user makes in the work folder: one .shp, one .tx_ grows.
edit_shp() {
  local name
  name=$(head -n1 shplst.txt | tr -d '\r')
  printf 'edited by the README test\r\n' >>"$name.shp"
}
edit_txt() {
  # The first in byte order, whatever the user's locale: the README shows
  # what a mod of this edit holds.
  local LC_ALL=C
  local files=(*.tx_)
  printf '%s\r\n' "${1:-edited by the README test}" >>"${files[0]}"
}

# The game folder as its DOS install has it, from the same made-up set.
"$pfpsampl" --seed 11 "$root/set" >/dev/null
new_game() {
  rm -rf "$root/game"
  mkdir "$root/game"
  cp "$root/set/pfpdata.idx" "$root/game/PFPDATA.IDX"
  cp "$root/set/txt.pfp" "$root/game/TXT.PFP"
  cp "$root/set/shp.pfp" "$root/game/SHP.PFP"
}

# Unpacks the game folder into $1/shp and $1/txt with the native programs.
unpack_game() {
  mkdir -p "$1/shp" "$1/txt"
  cp "$root/game/PFPDATA.IDX" "$root/game/SHP.PFP" "$1/shp/"
  cp "$root/game/PFPDATA.IDX" "$root/game/TXT.PFP" "$1/txt/"
  local tool status
  for tool in FORMOUT:shp WORDOUT:txt; do
    status=0
    (cd "$1/${tool#*:}" && "$native_bin/${tool%:*}" >"$1/${tool%:*}.log") || status=$?
    [ "$status" -eq 0 ] || fail "${tool%:*} cannot unpack the game folder (status $status):" \
      "$(grep -m3 -E 'Warning|Error' "$1/${tool%:*}.log" || tail -c 300 "$1/${tool%:*}.log")"
    rm "$1/${tool#*:}/PFPDATA.IDX"
  done
  rm "$1/shp/SHP.PFP" "$1/txt/TXT.PFP"
}
new_game
unpack_game "$root/original"

# The files FILES (a glob) of folder $1 must be those of $2, byte for byte.
same_files() {
  local got=$1 want=$2 pattern=$3 f
  [ "$(cd "$got" && ls $pattern)" = "$(cd "$want" && ls $pattern)" ] || fail "$got holds other $pattern files than $want"
  for f in "$want"/$pattern; do
    cmp -s "$f" "$got/${f##*/}" || fail "${f##*/} in $got differs from $want"
  done
}

# The Windows name of the absolute path $1 under Wine, whose drive Z: is
# the root: made here, since a winepath started on a loaded machine may
# print Wine's failure in place of the name.
win_path() {
  [[ "$1" == /* ]] || fail "$1 is not an absolute path"
  printf 'Z:%s' "${1//\//\\}"
}

# The first lines of a cmd script run in folder $1: the Windows programs
# first on PATH, GAME the game folder.
bat_head() {
  echo '@echo off'
  echo "set \"PATH=$(win_path "$tool_dir");%PATH%\""
  echo "set \"GAME=$(win_path "$root/game")\""
  echo "cd /d \"$(win_path "$1")\""
}

# Runs block $1 in the shell of this mode, in folder $2, with the game in
# $root/game; every command must end with status 0.
run() {
  local name=$1 dir=$2 script=$root/$1.$mode log=$root/$1.log status=0
  if [ "$mode" = sh ]; then
    # PFPDIFF answers as diff does: 1 is its "differences", no failure.
    { echo 'PFPDIFF() { command PFPDIFF "$@" || [ $? -eq 1 ]; }'; cat; } >"$script"
    (cd "$dir" && GAME=$root/game HOME=$root/home \
      PATH="$tool_dir:$native_bin:$PATH" bash -ex "$script") >"$log" 2>&1 || status=$?
  else
    # cmd goes on after a failure: each line is followed by a check.
    {
      bat_head "$dir"
      awk '{ print; print "if errorlevel " ($0 ~ /^PFPDIFF / ? 2 : 1) " (echo README test: line " NR " of the block ended with status %errorlevel% & exit 1)" }'
    } | sed 's/$/\r/' >"$script"
    wine cmd /c "$(win_path "$script")" >"$log" 2>&1 </dev/null || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "... the end of what block $name printed:" >&2
    tail -c 1500 "$log" >&2
    echo >&2
    fail "block $name ended with status $status"
  fi
}

# Runs console block $1 in folder $2, with the game in $root/game: its
# lines "$ COMMAND" one after another in one shell; what they print,
# standard error included, must be the block's other lines exactly. A
# command must end with status 0 unless the next one is "echo $?", which
# shows its status (cmd's echo leaves the status as it was). Under Wine the commands run in cmd, "$GAME" and "$?"
# written as cmd writes them, and the console's CR LF read as LF.
console() {
  local name=$1 dir=$2
  grep -v '^\$ ' "$root/blocks/$name" >"$root/$name.want" || true
  sed -n 's/^\$ //p' "$root/blocks/$name" >"$root/$name.cmds"
  if [ "$mode" = sh ]; then
    awk '{ line[NR] = $0 } END { for (i = 1; i <= NR; i++) { print line[i]
      if (line[i] != "echo $?" && line[i + 1] != "echo $?") print "s=$?; [ $s -eq 0 ] || echo \"README test: status $s\"" } }' \
      "$root/$name.cmds" >"$root/$name.sh"
    (cd "$dir" && GAME=$root/game PATH="$tool_dir:$native_bin:$PATH" bash "$root/$name.sh") >"$root/$name.got" 2>&1 || true
  else
    {
      bat_head "$dir"
      sed 's/"\$GAME"/"%GAME%"/g; s/^echo \$?$/echo %errorlevel%/' "$root/$name.cmds" |
        awk '{ line[NR] = $0 } END { for (i = 1; i <= NR; i++) { print line[i]
          if (line[i] != "echo %errorlevel%" && line[i + 1] != "echo %errorlevel%") print "if errorlevel 1 echo README test: status %errorlevel%" } }'
    } | sed 's/$/\r/' >"$root/$name.bat"
    wine cmd /c "$(win_path "$root/$name.bat")" 2>&1 </dev/null | tr -d '\r' >"$root/$name.got" || true
  fi
  diff -u "$root/$name.want" "$root/$name.got" >&2 || fail "block $name: the tools print other text than the README shows"
}

# Runs the edit flow in block $1 with the edits $2 and checks the game folder.
edit_flow() {
  local flow=$1 edits=$2 work
  new_game
  rm -rf "$root/home"
  mkdir -p "$root/home"
  { block "work-$mode"; part "$flow-$mode" before; } >"$root/$flow-out"
  run "$flow-out" "$root/home" <"$root/$flow-out"
  work=$root/home/tidewar-edit
  [ -d "$work" ] || fail "the work folder tidewar-edit was not made"
  for edit in $edits; do
    (cd "$work" && "edit_$edit")
  done
  part "$flow-$mode" after >"$root/$flow-in"
  run "$flow-in" "$work" <"$root/$flow-in"

  rm -rf "$root/check"
  unpack_game "$root/check"
  if [[ " $edits " == *" shp "* ]]; then
    same_files "$root/check/shp" "$work" '*.shp'
    cmp -s "$root/check/shp/shplst.txt" "$work/shplst.txt" || fail "$flow: shplst.txt differs"
    local first
    first=$(head -n1 "$work/shplst.txt" | tr -d '\r')
    ! cmp -s "$root/check/shp/$first.shp" "$root/original/shp/$first.shp" || fail "$flow: the edit of $first.shp did not reach the game"
  else
    same_files "$root/check/shp" "$root/original/shp" '*'
  fi
  if [[ " $edits " == *" txt "* ]]; then
    same_files "$root/check/txt" "$work" '*.tx_'
    ! (same_files "$root/check/txt" "$root/original/txt" '*.tx_' 2>/dev/null) || fail "$flow: the edit of the .tx_ file did not reach the game"
  else
    same_files "$root/check/txt" "$root/original/txt" '*'
  fi
  echo "ok: $flow: the edit reached the game folder, the rest stayed as it was"
}

if [ "$mode" = sh ]; then
  mkdir -p "$root/home"
  block try >"$root/try"
  run try "$root/home" <"$root/try"
  for f in _pfpdata.idx _shp.pfp newpfp.idx newtxt.pfp; do
    [ -s "$root/home/tidewar-try/$f" ] || fail "try: $f was not written"
  done
  echo "ok: try"
  console try-check "$root/home/tidewar-try"
  echo "ok: try-check: the console text is the README's"
fi
# The README's install for one user: programs on PATH, pages for man.
if [ "$mode" = sh ]; then
  top=$root/top
  mkdir -p "$top/build" "$root/user"
  ln -s "$build_dir" "$top/build/default"
  block install >"$root/install"
  (cd "$top" && HOME=$root/user bash -e "$root/install") >"$root/install.log" 2>&1 ||
    fail "the install block failed: $(tail -c 600 "$root/install.log")"
  while read -r program; do
    found=$(HOME=$root/user PATH="$root/user/.local/bin:/usr/bin:/bin" bash -c "command -v $program") ||
      fail "install: the shell does not find $program"
    [ "$found" = "$root/user/.local/bin/$program" ] || fail "install: $program is $found"
    if command -v man >/dev/null; then
      page=$(HOME=$root/user PATH="$root/user/.local/bin:/usr/bin:/bin" env -u MANPATH man -w "$program") ||
        fail "install: man finds no page for $program"
      [ "$page" = "$root/user/.local/share/man/man1/$program.1.gz" ] || fail "install: man $program shows $page"
    fi
  done <"$build_dir/programs.txt"
  command -v man >/dev/null || echo "note: man is not installed; the pages were not looked up"
  echo "ok: install: every program and its man page found from ~/.local"
fi

# The game folder's files as a fresh copy of the set with the mods $2...
# put in by the native PFPINST, in folder $root/expect-$1: what the
# player's game must hold, whatever the mods went through before.
expect_mods() {
  local name=$1 keep=$root/game.kept
  shift
  mv "$root/game" "$keep"
  new_game
  (cd "$root/downloads" && "$native_bin/PFPINST" --mod "$@" "$root/game" >/dev/null) ||
    fail "the native PFPINST cannot put in $*"
  rm -rf "$root/expect-$name"
  mkdir "$root/expect-$name"
  cp "$root/game/PFPDATA.IDX" "$root/game/TXT.PFP" "$root/game/SHP.PFP" "$root/expect-$name/"
  rm -rf "$root/game"
  mv "$keep" "$root/game"
}

# The game folder's three files must be those of folder $2.
same_game() {
  local f
  for f in PFPDATA.IDX TXT.PFP SHP.PFP; do
    cmp -s "$root/game/$f" "$2/$f" || fail "$1: $f in the game folder is not the one ${2##*/} holds"
  done
}

# The game folder unpacked must give the .tx_ files of folder $2 and the
# .shp files and list of folder $3.
game_holds() {
  rm -rf "$root/check"
  unpack_game "$root/check"
  same_files "$root/check/txt" "$2" '*.tx_'
  same_files "$root/check/shp" "$3" '*.shp'
  cmp -s "$root/check/shp/shplst.txt" "$3/shplst.txt" || fail "$1: shplst.txt differs"
}

# The mods: a modder makes BETTER.PFM of one text edit as the README says;
# this script makes SHIPS.PFM of one shp edit on the same game, and
# WORDS.PFM of another edit of BETTER.PFM's text; a player puts the first
# two in, lists them, takes one out and undoes that, a line of the block
# at a time, the game checked after each against a fresh install of the
# mods it should hold; then WORDS.PFM is refused, and the game unchanged.
mod_flow() {
  new_game
  rm -rf "$root/home"
  mkdir -p "$root/home"
  { block "work-$mode"; part "mod-make-$mode" before; } >"$root/mod-out"
  run mod-out "$root/home" <"$root/mod-out"
  local work=$root/home/tidewar-edit
  (cd "$work" && edit_txt)
  part "mod-make-$mode" after >"$root/mod-in"
  run mod-in "$work" <"$root/mod-in"
  [ -s "$work/BETTER.PFM" ] || fail "mod-make: BETTER.PFM was not made"
  same_game mod-make "$root/expect-none"
  console mod-list "$work"
  echo "ok: mod-make: the modder's mod made and listed"

  local ships=$root/ships words=$root/words
  rm -rf "$ships" "$words" "$root/downloads"
  mkdir "$ships" "$words" "$root/downloads"
  cp "$root/set/pfpdata.idx" "$root/set/txt.pfp" "$root/set/shp.pfp" "$ships/"
  (cd "$ships" && "$native_bin/FORMOUT" >/dev/null && edit_shp && "$native_bin/FORMSIN" >/dev/null &&
    "$native_bin/PFPMOD" --title "New ships" "$root/game" SHIPS.PFM >/dev/null) ||
    fail "the second mod, SHIPS.PFM, cannot be made"
  cp "$root/set/pfpdata.idx" "$root/set/txt.pfp" "$root/set/shp.pfp" "$words/"
  (cd "$words" && "$native_bin/WORDOUT" >/dev/null && edit_txt "edited otherwise" &&
    "$native_bin/WORDSIN" >/dev/null && "$native_bin/PFPMOD" --title "Other words" "$root/game" WORDS.PFM >/dev/null) ||
    fail "the third mod, WORDS.PFM, cannot be made"
  cp "$work/BETTER.PFM" "$ships/SHIPS.PFM" "$words/WORDS.PFM" "$root/downloads/"
  expect_mods both BETTER.PFM SHIPS.PFM
  expect_mods ships SHIPS.PFM

  console mods-plan "$root/downloads"
  same_game mods-plan "$root/expect-none"
  # What the game holds after each line of the player's block.
  local states=(both both ships both) line
  [ "$(wc -l <"$root/blocks/mods-$mode")" -eq ${#states[@]} ] ||
    fail "block mods-$mode must have ${#states[@]} lines: install, list, remove, restore"
  for line in 1 2 3 4; do
    sed -n "${line}p" "$root/blocks/mods-$mode" >"$root/mods-$line"
    run "mods-$line" "$root/downloads" <"$root/mods-$line"
    same_game "line $line of block mods-$mode" "$root/expect-${states[line - 1]}"
    if [ "$line" -eq 1 ]; then
      game_holds mods "$work" "$ships"
      console mods-list "$root/downloads"
    elif [ "$line" -eq 3 ]; then
      game_holds mods "$root/original/txt" "$ships"
    fi
  done
  echo "ok: mods: both mods in, listed, one taken out, put back; the game each time as a fresh install of its mods"
  console mods-conflict "$root/downloads"
  same_game mods-conflict "$root/expect-both"
  echo "ok: mods-conflict: a mod that changes BETTER.PFM's entry otherwise refused, the game unchanged"
}

new_game
mkdir "$root/expect-none"
cp "$root/game/PFPDATA.IDX" "$root/game/TXT.PFP" "$root/game/SHP.PFP" "$root/expect-none/"

edit_flow shp "shp"
edit_flow txt "txt"
edit_flow both "shp txt"
mod_flow
echo "The README's commands work as written ($mode)."
