#!/usr/bin/env bash
# usage: check_layers.sh CHECKOUT
#
# Fails when a folder of src/ includes one that src/CMakeLists.txt lists after it, or when a public
# header includes anything of src/.
set -euo pipefail
cd "$1"

allowed=zun
status=0
# check FOLDER
check() { ! grep -rn '^#include "' "$1" | grep -vE "#include \"($allowed)/" || status=1; }

check include/zun
for layer in $(grep -oP '^add_subdirectory\(\K\w+' src/CMakeLists.txt); do
  allowed+="|$layer"
  check "src/$layer"
done
exit $status
