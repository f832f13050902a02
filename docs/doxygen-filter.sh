#!/bin/sh
# Doxygen input filter: the headers' plain comments become the reference's documentation, so the headers
# keep one comment style. The first line (the file's purpose) documents the file; a one-line comment after a
# blank line or an access label that opens a run of two or more declarations without bodies names a member
# group; any other whole-line comment documents what follows it, and a comment after a declaration
# documents that one. Lines keep their numbers.
exec awk '
function isdecl(s) { return s !~ /^[[:space:]]*$/ && s !~ /^[[:space:]]*\/\// && s !~ /^[[:space:]]*#/ && s !~ /^[[:space:]]*(public|private|protected):/ && s !~ /^[[:space:]]*}/ }
function opens(s) { return gsub(/{/, "{", s) > gsub(/}/, "}", s) }
function member(s) { return isdecl(s) && !opens(s) }
function isbreak(s) { return s ~ /^[[:space:]]*$/ || s ~ /^[[:space:]]*(public|private|protected):/ || s ~ /^[[:space:]]*}/ }
{ line[NR] = $0 }
END {
    open = 0
    for (i = 1; i <= NR; i++) {
        s = line[i]
        if (open && (isbreak(s) || opens(s) || s ~ /^[[:space:]]*\/\//)) { printf "/**@}*/"; open = 0 }
        if (i == 1 && s ~ /^\/\/ /) { sub(/^\/\/ /, "", s); n = split(FILENAME, part, "/"); print "/** \\file " part[n] " " s " */"; continue }
        if (s ~ /^[[:space:]]*\/\/ / && (i == 1 || isbreak(line[i - 1])) && member(line[i + 1]) && member(line[i + 2])) {
            sub(/\/\/ /, "/** @name ", s); print s " */ /**@{*/"; open = 1; continue
        }
        if (s ~ /^[[:space:]]*\/\/ /) sub(/\/\/ /, "/// ", s)
        if (s !~ /^[[:space:]]*\/\/\// && sub(/[;,{][[:space:]]*\/\/ /, "&\001", s)) sub(/\/\/ \001/, "///< ", s)
        print s
    }
    if (open) print "/**@}*/"
}' "$1"
