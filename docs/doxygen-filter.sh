#!/bin/sh
# Doxygen input filter: the headers' plain comments become the reference's documentation, so the headers
# keep one comment style. A whole-line comment documents what follows it, a comment after a declaration
# documents that declaration, and the first line (the file's purpose) documents the file.
exec sed -e '1s|^// \(.*\)$|/// \\file\n/// \1|' \
         -e '2,$s|^\([[:space:]]*\)// |\1/// |' \
         -e '2,$s|\([;,{]\)\([[:space:]]*\)// |\1\2///< |' "$1"
