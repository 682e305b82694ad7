#!/usr/bin/env bash
# usage: msvc_names.sh OUT_DIR MINGW_CXX MINGW_NM
# Writes OUT_DIR/krelm-exports.def (krelm.dll exports each member under
# MSVC's decorated name) and OUT_DIR/krelm-import.def (an import library in
# which GCC's name of each member imports that decorated name). The names
# are read from what clang's MSVC target and the mingw compiler make of the
# same uses of the header, paired through their demangled forms.
set -euo pipefail
out="$1"; mingw_cxx="$2"; mingw_nm="$3"
here="$(cd "$(dirname "$0")" && pwd)"
include="$here/../include"
tool() { command -v "$1" || command -v "$1-14" || { echo "msvc_names.sh: $1 not found" >&2; exit 1; }; }
clang="$(tool clang++)"; llvm_nm="$(tool llvm-nm)"; undname="$(tool llvm-undname)"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

"$clang" --target=i686-pc-windows-msvc -ffreestanding -I"$include" -c "$here/member_uses.cpp" -o "$work/msvc.obj"
"$mingw_cxx" -I"$include" -c "$here/member_uses.cpp" -o "$work/mingw.o"

# "qualified::name decorated" per imported member.
qualified() { sed -E 's/\(.*//; s/.* ([^ ]+)$/\1/'; }
"$llvm_nm" --undefined-only --format=just-symbols "$work/msvc.obj" | sed -n 's/^__imp_//p' | sort -u |
  while read -r sym; do
    plain="$("$undname" "$sym" | sed -n 2p)"
    # Static members are __cdecl, the others __thiscall: what GCC does too.
    grep -qE '^public: (static .* __cdecl|.* __thiscall) ' <<<"$plain" ||
      { echo "msvc_names.sh: unexpected convention: $plain" >&2; exit 1; }
    echo "$(qualified <<<"$plain") $sym"
  done | sort >"$work/msvc.txt"
"$mingw_nm" --undefined-only --format=just-symbols "$work/mingw.o" | sed -n 's/^__imp___/_/p' | sort -u |
  while read -r sym; do echo "$(c++filt "$sym" | qualified) $sym"; done | sort >"$work/mingw.txt"

if [ "$(cut -d' ' -f1 "$work/msvc.txt")" != "$(cut -d' ' -f1 "$work/mingw.txt")" ] || [ ! -s "$work/msvc.txt" ]; then
  echo "msvc_names.sh: the two compilers import different members:" >&2
  cat "$work/msvc.txt" "$work/mingw.txt" >&2
  exit 1
fi
join "$work/msvc.txt" "$work/mingw.txt" >"$work/pairs.txt"
{ echo "LIBRARY krelm.dll"; echo "EXPORTS"
  while read -r _ msvc gcc; do echo "    \"$msvc\" = $gcc"; done <"$work/pairs.txt"; } >"$out/krelm-exports.def"
{ echo "LIBRARY krelm.dll"; echo "EXPORTS"
  while read -r _ msvc gcc; do echo "    $gcc == \"$msvc\""; done <"$work/pairs.txt"; } >"$out/krelm-import.def"
