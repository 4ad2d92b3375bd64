#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing, the npm
# package of the accuracy reports, and generates the locales the tests use.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

SUDO=""
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; fi
fi

missing=()
while read -r pkg; do
  pkg="${pkg%%#*}"; pkg="$(echo "$pkg" | xargs)"
  [ -z "$pkg" ] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$here/packages.txt"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm package of the filters' accuracy reports (tests only), pinned by its lock file;
# its install scripts are not run.
# Debian's nodejs comes without npm (its npm package); other builds of nodejs bring it.
anchors="$here/../filtercommon/testsupport/anchors"
if ! command -v npm >/dev/null; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm ||
    echo "warning: npm could not be installed" >&2
fi
if [ ! -f "$anchors/node_modules/ahrs/package.json" ]; then
  # Without it only the accuracy report fails (and says so); the rest still builds and runs.
  npm ci --prefix "$anchors" --ignore-scripts --no-audit --no-fund >/dev/null ||
    echo "warning: the npm package ahrs could not be installed into $anchors" >&2
fi

# Locales for the locale-independence tests.
if command -v locale >/dev/null && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/; s/^# *\(tr_TR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $SUDO locale-gen >/dev/null || true
  fi
fi
