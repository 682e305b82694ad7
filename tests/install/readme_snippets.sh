#!/usr/bin/env bash
# usage: readme_snippets.sh README EXAMPLES_DIR
# The README's C++ snippets are taken from the examples, which are built
# and run against the installed packages: every line of every ```cpp block
# must be a line of one of them (leading spaces aside; blank lines and
# "// ..." elisions excepted), so a snippet cannot drift into code that
# does not compile.
set -euo pipefail
readme="$1"; examples="$2"
known=$(mktemp); trap 'rm -f "$known"' EXIT
sed 's/^[[:space:]]*//; s/[[:space:]]*$//' "$examples"/*.cpp | sort -u >"$known"
missing=$(awk '/^```cpp$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$readme" |
  sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | grep -v -e '^$' -e '^// \.\.\.$' | grep -vxFf "$known" || true)
blocks=$(grep -c '^```cpp$' "$readme" || true)
[ "$blocks" -gt 0 ] || { echo "no C++ snippet in $readme"; exit 1; }
if [ -n "$missing" ]; then
  echo "README lines that are in no example:"; echo "$missing"; exit 1
fi
echo "README: $blocks C++ snippets, every line from examples/"
