#!/usr/bin/env bash
# man sensorsim names every command of sensorsim's command table and every option its parser takes, each as
# an entry of its own (the tag of an indented paragraph), as man shows them.
# Usage: man_page.sh SENSORSIM PAGE.gz PARSER.cpp CROSSCOMPILING
set -euo pipefail
program=$1 page=$2 parser=$3 cross=$4
if [ ! -f "$page" ]; then
  if [ "$cross" = 1 ]; then echo "a cross build makes no man pages"; exit 77; fi
  echo "no man page $page: help2man is not installed (scripts/deps.sh installs it)"; exit 1
fi

# The entries: the line after each .TP, with font changes dropped and hyphens unescaped, as man shows them.
entries=$(gzip -dc "$page" | sed -n '/^\.TP/{n;p;}' | sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g')
# The commands as the program's table lists them; the options as its parser compares them.
commands=$("$program" help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
options=$(grep -oE 'arg == "-{1,2}[a-z][a-z-]*"' "$parser" | grep -oE -- '-[-a-z]+' | sort -u)
[ "$(wc -w <<<"$commands")" -gt 0 ] || { echo "sensorsim help listed no commands"; exit 1; }
[ "$(wc -w <<<"$options")" -gt 0 ] || { echo "no options found in $parser"; exit 1; }

missing=0
for command in $commands; do
  grep -qE "^$command( |$)" <<<"$entries" || { echo "man sensorsim has no entry for the command $command"; missing=1; }
done
for option in $options; do
  grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$entries" || { echo "man sensorsim has no entry for the option $option"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1
echo "man sensorsim: $(wc -w <<<"$commands") commands and $(wc -w <<<"$options") options, each an entry"
