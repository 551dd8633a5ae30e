#!/usr/bin/env bash
# The demo: makes a sample data set in a scratch directory, takes both
# archives out into loose files and back in with the four tools, and shows
# that nothing was lost on the way.
#
#   demo/demo.sh [BIN_DIR]     (BIN_DIR: where the built programs are,
#                               default build/default/bin)
set -euo pipefail

bin=$(cd "${1:-$(dirname "$0")/../build/default/bin}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewar-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints a command, then runs it.
run() {
  echo "\$ $*"
  "$@"
}

# Runs a tool, prints its console text, and stops the demo on a non-zero status.
tool() {
  echo "\$ $1"
  local status=0
  "$bin/$1" || status=$?
  echo
  echo "($1 ended with status $status)"
  [ "$status" -eq 0 ] || { echo "demo FAILED: $1 did not succeed"; exit 1; }
}

step() {
  echo
  echo "=== $*"
}

check() {
  echo "ok: $*"
}

fail() {
  echo "demo FAILED: $*"
  exit 1
}

# Prints "name length addr" for COUNT index entries of FILE from byte START.
entries() {
  local file=$1 start=$2 count=$3
  od -An -v -t x1 -w16 -j "$start" -N $((count * 16)) "$file" | while read -r -a b; do
    local name="" char i
    for i in 0 1 2 3 4 5 6 7; do
      [ "${b[i]}" = 00 ] && break
      printf -v char "\\x${b[i]}"
      name+=$char
    done
    echo "$name $((16#${b[11]}${b[10]}${b[9]}${b[8]})) $((16#${b[15]}${b[14]}${b[13]}${b[12]}))"
  done
}

# The 8 name bytes of COUNT index entries of FILE from byte START, in hex.
name_fields() {
  od -An -v -t x1 -w16 -j "$2" -N $(($3 * 16)) "$1" | cut -d' ' -f1-9
}

# Compares two indexes outside the length and addr fields of COUNT entries
# from byte START: the bytes before and after the section, and every name.
same_outside_lengths() {
  local old=$1 new=$2 start=$3 count=$4 end=$(($3 + $4 * 16))
  [ "$(stat -c %s "$old")" -eq "$(stat -c %s "$new")" ] || fail "$new and $old differ in length"
  cmp -n "$start" "$old" "$new" || fail "$new differs from $old before byte $start"
  cmp -i "$end" "$old" "$new" || fail "$new differs from $old from byte $end on"
  cmp <(name_fields "$old" "$start" "$count") <(name_fields "$new" "$start" "$count") ||
    fail "$new differs from $old in a name field"
}

# Checks that the entries listed in LISTING (as `entries` prints them) give
# each loose file, name + EXT, its length, and positions that start at 0 and
# grow by each length in turn.
lengths_follow_loose_files() {
  local listing=$1 ext=$2 addr=0 name length at size
  local -A sizes
  while read -r size name; do
    sizes[$name]=$size
  done < <(stat -c '%s %n' ./*"$ext")
  while read -r name length at; do
    [ "$length" -eq "${sizes[./$name$ext]}" ] || fail "entry $name: length $length, file ${sizes[./$name$ext]}"
    [ "$at" -eq "$addr" ] || fail "entry $name: addr $at, $addr expected"
    addr=$((addr + length))
  done <"$listing"
}

# The files two unpacking runs wrote, FIRST/*EXT and SECOND/*EXT, must be
# the same, byte for byte; sets `compared` to their number.
same_loose_files() {
  local first=$1 second=$2 ext=$3 f
  compared=0
  for f in "$first"/*"$ext"; do
    cmp "$f" "$second/${f##*/}" || fail "${f##*/} differs after the second unpack"
    compared=$((compared + 1))
  done
  local written=("$second"/*"$ext")
  [ "${#written[@]}" -eq "$compared" ] || fail "the second unpack wrote other files"
}

echo "Tidewar data tools demo, in $work"

step "A made-up data set"
run "$bin/PFPSAMPL" --seed 2026 "$work/set"
run ls -l "$work/set"

step "shp archive: out with FORMOUT, back in with FORMSIN"
mkdir "$work/shp"
cd "$work/shp"
run cp ../set/pfpdata.idx ../set/shp.pfp .
tool FORMOUT
echo "FORMOUT wrote $(ls *.shp | wc -l) loose .shp files and shplst.txt ($(wc -l <shplst.txt) lines)"
tool FORMSIN
run ls -l _pfpdata.idx _shp.pfp

step "Checking the shp round trip"
same_outside_lengths pfpdata.idx _pfpdata.idx 14500 267
check "_pfpdata.idx equals pfpdata.idx except the length and addr of shp entries"
entries _pfpdata.idx 14500 267 >../shp-entries
lengths_follow_loose_files ../shp-entries .shp
check "the shp lengths are those of the loose files; the addrs run from 0 without gaps"
tr -d '\r' <shplst.txt | while read -r name; do cat "$name.shp"; done | cmp - _shp.pfp || fail "_shp.pfp is not the loose files in list order"
check "_shp.pfp is the loose files one after another, in list order"
mkdir ../shp-again
run cp _pfpdata.idx ../shp-again/pfpdata.idx
run cp _shp.pfp ../shp-again/shp.pfp
cd ../shp-again
tool FORMOUT
cmp ../shp/shplst.txt shplst.txt || fail "shplst.txt differs after the second unpack"
same_loose_files ../shp . .shp
check "unpacking the new pair gives the same shplst.txt and the same $compared loose files"

step "text archive: out with WORDOUT, back in with WORDSIN"
mkdir "$work/txt"
cd "$work/txt"
run cp ../set/pfpdata.idx ../set/txt.pfp .
tool WORDOUT
echo "WORDOUT wrote $(ls *.tx_ | wc -l) loose .tx_ files"
tool WORDSIN
run ls -l newpfp.idx newtxt.pfp

step "Checking the text round trip"
same_outside_lengths pfpdata.idx newpfp.idx 4 906
check "newpfp.idx equals pfpdata.idx except the length and addr of text entries"
entries newpfp.idx 4 906 >../txt-entries
lengths_follow_loose_files ../txt-entries .tx_
check "the text lengths are those of the loose files; the addrs run from 0 without gaps"
while read -r name _; do cat "$name.tx_"; done <../txt-entries | cmp - newtxt.pfp || fail "newtxt.pfp is not the loose files in index order"
check "newtxt.pfp is the loose files one after another, in index order"
mkdir ../txt-again
run cp newpfp.idx ../txt-again/pfpdata.idx
run cp newtxt.pfp ../txt-again/txt.pfp
cd ../txt-again
tool WORDOUT
same_loose_files ../txt . .tx_
check "unpacking the new pair gives the same $compared loose files"

echo
echo "Demo done: both archives went out and back in unchanged."
