#!/usr/bin/env bash
# Checks that libpraxel.so exports exactly its interface: every symbol of the list, and nothing else (no sim,
# test or internal helper, no private member function, no stray template or type information).
# Usage: library_exports.sh LIBRARY LIST
set -euo pipefail
lib="$1"
list="$2"

# The library's defined dynamic symbols, demangled, in the list's spelling of the standard types. Left out:
# AddressSanitizer's one-definition-rule indicators, which its builds add beside every exported global.
exported=$(nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-fA-F]+ +[A-Za-z] +//' | grep -v '^__odr_asan\.' |
  sed -E -e 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' \
         -e 's/\[abi:cxx11\]//g' \
         -e 's/std::vector<([A-Za-z:]+), std::allocator<\1 ?> >/std::vector<\1>/g' \
         -e 's/\blong long\b/INT64/g; s/\blong\b/INT64/g' | sort -u)
expected=$(grep -v -E '^(#|$)' "$list" | sort -u)

missing=$(comm -13 <(printf '%s\n' "$exported") <(printf '%s\n' "$expected"))
extra=$(comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$expected"))
status=0
if [ -n "$missing" ]; then echo "not exported, though part of the interface:"; sed 's/^/  /' <<<"$missing"; status=1; fi
if [ -n "$extra" ]; then echo "exported, though not part of the interface:"; sed 's/^/  /' <<<"$extra"; status=1; fi
[ $status -eq 0 ] && echo "libpraxel.so exports its $(wc -l <<<"$expected") interface symbols and nothing else"
exit $status
