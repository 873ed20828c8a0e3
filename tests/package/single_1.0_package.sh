#!/usr/bin/env bash
# Makes the single homepanel 1.0-1 package, as it was before the split into
# homepanel, homepanel-gateway and homepanel-common, from the split packages'
# files: one package that owns them all, /etc/homepanel/homepanel.INI as its
# conffile, the gateway's unit with 1.0's maintainer scripts. The upgrade test
# installs it first.
#   single_1.0_package.sh OUT_DIR COMMON.deb HOMEPANEL.deb GATEWAY.deb  -> prints the .deb
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
packaging="$here/../../packaging/debian"
out="$1"; shift
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

for deb in "$@"; do dpkg-deb -x "$deb" "$tree/root"; done
# 1.0-1 had one documentation folder.
mkdir -p "$tree/root/usr/share/doc/homepanel"
for doc in "$tree"/root/usr/share/doc/homepanel-*; do
  cp -n "$doc"/* "$tree/root/usr/share/doc/homepanel/"
  rm -rf "$doc"
done

control="$tree/root/DEBIAN"
mkdir -p "$control"
depends="$(for deb in "$@"; do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' | sed 's/^ *//' \
  | grep -v '^homepanel-common' | grep -v '^$' | sort -u | paste -sd ',' | sed 's/,/, /g')"
cat > "$control/control" <<CONTROL
Package: homepanel
Version: 1.0-1
Architecture: $(dpkg --print-architecture)
Maintainer: homepanel maintainers <maintainers@users.noreply.c-seed-924a9a3c.example>
Depends: $depends
Section: utils
Priority: optional
Description: Control panel for a networked smart-home controller
 The single package of homepanel 1.0-1, remade for the upgrade test.
CONTROL
echo /etc/homepanel/homepanel.INI > "$control/conffiles"
install -m 0755 "$packaging/homepanel-gateway.postinst" "$control/postinst"
install -m 0755 "$packaging/homepanel-gateway.prerm" "$control/prerm"
# 1.0-1's postrm: the purge of /etc/homepanel, then the unit's part.
{ cat "$packaging/homepanel-common.postrm"; sed '1,/^set -e$/d' "$packaging/homepanel-gateway.postrm"; } > "$control/postrm"
chmod 0755 "$control/postrm"
deb="$out/homepanel_1.0-1_$(dpkg --print-architecture).deb"
mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$tree/root" "$deb" > /dev/null
echo "$deb"
