#!/usr/bin/env bash
# Applies the house style (.clang-format) to every C++ file of the project, or with --check
# lists the files that stray from it and fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -d '' files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [[ "${1:-}" == "--check" ]]; then
  mapfile -t stray < <(clang-format --dry-run -Werror --ferror-limit=1 "${files[@]}" 2>&1 \
                         | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
  if ((${#stray[@]})); then
    printf 'not in the house style (make format applies it):\n'; printf '  %s\n' "${stray[@]}"
    exit 1
  fi
  echo "${#files[@]} files in the house style"
else
  clang-format -i "${files[@]}"
fi
