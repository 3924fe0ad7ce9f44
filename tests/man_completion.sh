#!/usr/bin/env bash
# What a packager and a person at a shell see: --version of both programs,
# the man pages built from their sources and rendered by man(1), and the bash
# completion offering command words, options, files and directories. The man
# page and the completion of tavorsim must know every option its --help lists.
#
# Usage: man_completion.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
export LC_ALL=C MANWIDTH=80

fail() {
  echo "man_completion: FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(Folioforge VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
for program in folioforge tavorsim; do
  out=$("$build/$program" --version) || fail "$program --version: status $?"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in folioforge tavorsim; do
  file=$build/man/$page.1
  [ -s "$file" ] || fail "$file was not built"
  man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $file: status $?"
  [ ! -s "$work/$page.err" ] || fail "man -l $file warns: $(cat "$work/$page.err")"
  grep -q "^NAME" "$work/$page.txt" || fail "$page(1) has no NAME section"
  grep -q "^ *$page - " "$work/$page.txt" || fail "$page(1) names no '$page - ...'"
  grep -q "^Folioforge $version  " "$work/$page.txt" || fail "$page(1) does not carry version $version"
done

# Completion: called as bash calls it, with COMP_WORDS and COMP_CWORD, in a
# directory holding one directory and one file.
mkdir -p "$work/tree/site"
touch "$work/tree/image.bin"
complete_words() {  # WORD... (the last one is the word being completed)
  (cd "$work/tree" && bash -c '
    source "$1/completion/folioforge"
    source "$1/completion/tavorsim"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    "_${COMP_WORDS[0]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' _ "$source_dir" "$@")
}
# words being typed | what the completion offers, in its order
cases=(
  "folioforge /|/makefs /combine /search /updatefs /cleanfs /list /verify /unpack /pullfs /checkfs /help"
  "folioforge /up|/updatefs"
  "folioforge /unpack image.bin |site"
  "folioforge --v|--version"
  "folioforge /makefs |site"
  "folioforge /makefs site |image.bin site"
  "folioforge /combine image.bin i|image.bin"
  "folioforge /updatefs i|image.bin"
  "folioforge /updatefs image.bin |all"
  "folioforge /updatefs image.bin @i|@image.bin"
  "folioforge /cleanfs |all"
  "folioforge /cleanfs all /j|/jobs= /json"
  "folioforge /search /|/jobs= /json"
  "folioforge /pullfs @|@image.bin @site"
  "folioforge /search |"
  "tavorsim --h|--http --help"
  "tavorsim --no-|--no-broadcast --no-http --no-challenge"
  "tavorsim --store |site"
  "tavorsim --image |image.bin site"
  "tavorsim --log = i|image.bin"
  "tavorsim --tcp-fault |never-answer close late-other cut status="
  "tavorsim --http |"
  "tavorsim --count |"
)
for c in "${cases[@]}"; do
  typed=${c%%|*}
  read -ra words <<<"$typed"
  if [[ $typed == *" " ]]; then words+=(""); fi  # a new word, nothing typed of it yet
  got=$(complete_words "${words[@]}" | sort | tr '\n' ' ')
  want=$(tr ' ' '\n' <<<"${c#*|}" | grep -v '^$' | sort | tr '\n' ' ' || true)
  [ "$got" = "$want" ] || fail "completing '$typed': offered '$got', expected '$want'"
done

# Every option of tavorsim's help is in its man page and its completion.
offered=$(complete_words tavorsim -- | tr '\n' ' ')
for option in $("$build/tavorsim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" "$work/tavorsim.txt" || fail "tavorsim(1) does not describe $option"
  [[ " $offered " == *" $option "* ]] || fail "the completion does not offer $option"
done
# Every command word of folioforge's usage is in its man page and its completion.
offered=$(complete_words folioforge / | tr '\n' ' ')
for word in $("$build/folioforge" /help | grep -o $'^\t/[a-z][a-z]*' | tr -d '\t' | sort -u); do
  grep -q -- "$word" "$work/folioforge.txt" || fail "folioforge(1) does not describe $word"
  [[ " $offered " == *" $word "* ]] || fail "the completion does not offer $word"
done
echo "man_completion: versions, man pages and completion as expected"
