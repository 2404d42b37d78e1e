#!/usr/bin/env bash
# Installs Pellamo for the current user from the build folder: the program into ~/.local/bin,
# the desktop file into ~/.local/share/applications, and Pellamo as the handler of the
# kestrova0: URL scheme, so that `xdg-open kestrova0://TQ/<link>` hands the link to Pellamo.
# PREFIX (default ~/.local) and the XDG folders are honoured.
set -euo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")/.." && pwd)"
exe="$build/src/app/pellamo"
if [ ! -x "$exe" ]; then
  echo "install: $exe is not built; run 'make build' first" >&2; exit 1
fi

prefix="${PREFIX:-$HOME/.local}"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
bindir="$prefix/bin"
appdir="$data_home/applications"
mkdir -p "$bindir" "$appdir" "$config_home"

install -m 0755 "$exe" "$bindir/pellamo"
# The desktop file names the installed program by its full path: the desktop's launcher need not
# have ~/.local/bin on its PATH.
sed "s|^Exec=pellamo |Exec=\"$bindir/pellamo\" |" "$here/resources/desktop/pellamo.desktop" > "$appdir/pellamo.desktop"
chmod 0644 "$appdir/pellamo.desktop"

if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$appdir/pellamo.desktop"; fi
if command -v update-desktop-database >/dev/null; then update-desktop-database "$appdir" || true; fi

# Pellamo becomes the default handler of the scheme in the user's mimeapps.list.
python3 - "$config_home/mimeapps.list" <<'PY'
import sys
path, key, value = sys.argv[1], "x-scheme-handler/kestrova0", "pellamo.desktop"
try:
    lines = open(path, encoding="utf-8").read().splitlines()
except FileNotFoundError:
    lines = []
out, section, done = [], None, False
for line in lines:
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        if section == "[Default Applications]" and not done:
            out.append(f"{key}={value}"); done = True
        section = s
    elif section == "[Default Applications]" and s.split("=", 1)[0].strip() == key:
        if not done:
            out.append(f"{key}={value}"); done = True
        continue
    out.append(line)
if not done:
    if section != "[Default Applications]":
        if out and out[-1].strip():
            out.append("")
        out.append("[Default Applications]")
    out.append(f"{key}={value}")
open(path, "w", encoding="utf-8").write("\n".join(out) + "\n")
PY

echo "Installed $bindir/pellamo and $appdir/pellamo.desktop; kestrova0: links now open in Pellamo."
case ":$PATH:" in *":$bindir:"*) ;; *) echo "Note: $bindir is not on your PATH." ;; esac
