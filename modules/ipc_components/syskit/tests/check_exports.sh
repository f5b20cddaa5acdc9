#!/bin/sh
# The shared library defines exactly the dynamic symbols its version script lists.
set -eu
lib=$1 map=$2
want=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from $map:"
  printf '%s\n' "$want" > /tmp/syskit-exports-want.$$
  printf '%s\n' "$have" | diff /tmp/syskit-exports-want.$$ - || true
  rm -f /tmp/syskit-exports-want.$$
  exit 1
fi
# The shared-memory calls stay imports, bound at run time.
for f in shmget shmat shmdt shmctl; do
  nm -D --undefined-only "$lib" | grep -qw "$f" || { echo "$f is not imported"; exit 1; }
done
readelf -d "$lib" | grep -q SYMBOLIC && { echo "library is linked -Bsymbolic"; exit 1; }
echo "exports ok: $(echo "$have" | wc -l) names"
