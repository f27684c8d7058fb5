#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when they are missing. Runs as root (apt-get).
set -euo pipefail
pkgs=(cmake ninja-build g++ ccache libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user
  python3 e2fsprogs dosfstools libncurses-dev zlib1g-dev libxml2-utils openssl
  libssl-dev clang gdisk fdisk sleuthkit rng-tools5 xorriso python3-pyelftools
  hfsplus hfsutils mtools udftools ntfs-3g
  tcpdump libpcap-dev tshark python3-scapy python3-cryptography dnsmasq rpcbind nfs-ganesha nfs-ganesha-vfs rarpd bootparamd
  nfs-common kmod
  socat curl netcat-traditional libnfs-utils samba smbclient iputils-ping ndisc6 radvd
  python3-pil python3-numpy python3-matplotlib python3-mido edid-decode xkb-data
  python3-pyte libvterm-bin vttest
  ffmpeg python3-crcmod python3-pycryptodome python3-pyftpdlib gdb
  git iproute2 procps)
# One query for all of them: the package names that are installed.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { sub(/:.*/, "", $1); print $1 }' || true)
missing=()
for p in "${pkgs[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
