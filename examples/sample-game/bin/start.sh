#!/bin/sh
# The sample game: prints its level list and exits.
here=$(cd "$(dirname "$0")/.." && pwd)
echo "Sample Game 1.0"
for level in "$here"/data/levels/*.txt; do
    echo "level: $(head -n 1 "$level")"
done
