#!/usr/bin/env bash
# Builds a kernel image and the root disk image and boots the image on its
# simulated board: by default zorvex-DE2120-wd0e ("root on wd0e") with the
# build's root image (the test program as /sbin/init) as the SATA disk.
# Other arguments go to the machine (see --help).
set -euo pipefail
cd "$(dirname "$0")"
kernel=zorvex-DE2120-wd0e
disks=()
args=()
net=
# The images the configurations declare: the configured build's list, or
# the configurations' own config lines before the first configure.
images() {
  if [ -f build/images.txt ]; then
    cat build/images.txt
  else
    awk '$1 == "config" { print $2 "\t" FILENAME ": root on " $5 " type " $7 }' \
      $(grep -l '^config[[:space:]]' conf/* 2>/dev/null) | sed 's|\tconf/|\t|'
  fi
}
while [ $# -gt 0 ]; do
  case $1 in
  --kernel)
    [ $# -ge 2 ] || { echo "run.sh: --kernel needs a name" >&2; exit 2; }
    kernel=$2; shift 2 ;;
  --disk)
    [ $# -ge 2 ] || { echo "run.sh: --disk needs a path" >&2; exit 2; }
    disks+=(--disk "$2"); shift 2 ;;
  --net)
    net=1; shift ;;
  -h|--help)
    cat <<'USAGE'
usage: ./run.sh [--kernel NAME] [--disk PATH]... [--net] [machine options...]
  --kernel NAME   the kernel image to boot (default zorvex-DE2120-wd0e); one of
                  the images below ("root on ?" asks for the root device)
  --disk PATH     a disk image, one per SATA port in the order given (default:
                  the build's root image build/root.img, the test program as
                  /sbin/init on an ext2 volume in partition e, on the first)
  --net           as root: boot inside a network namespace made for the run
                  (it ends with it) with the port on a TAP, dnsmasq giving
                  the address by DHCP, and rpcbind and nfs-ganesha exporting
                  the build's root directory build/root over NFS version 3,
                  e.g. ./run.sh --kernel zorvex-DE2120-mvgbe0 --net
Machine options (passed on):
USAGE
    ./build/"$kernel" --help 2>/dev/null | sed -n '/^  --/,$p' || true
    echo "Kernel images:"
    images | awk -F '\t' '{ printf "  %-22s %s\n", $1, $2 }'
    exit 0 ;;
  *)
    args+=("$1"); shift ;;
  esac
done
if ! images | cut -f1 | grep -qxF -- "$kernel"; then
  echo "run.sh: no kernel image named $kernel" >&2
  exit 2
fi
if [ -n "$net" ] && [ "$(id -u)" != 0 ]; then
  echo "run.sh: --net needs root (a network namespace, a TAP device and the NFS server)" >&2
  exit 1
fi
./tools/deps.sh
# The SMDK2800_GSIP kernels drive the DP83820 card in the board's slot.
case $kernel in
zorvex-SMDK2800_GSIP*) export ZORVEX_SMDK2800_NIC=${ZORVEX_SMDK2800_NIC:-dp83820} ;;
# The VOZAVEZ's LAN9118 board interrupts on a PXA270 pin.
zorvex-VOZAVEZ-smsh0)
  export ZORVEX_VOZAVEZ_CPU=${ZORVEX_VOZAVEZ_CPU:-pxa270}
  export ZORVEX_VOZAVEZ_ETHER=${ZORVEX_VOZAVEZ_ETHER:-lan9118} ;;
# The IQ80321's wm0 image roots on the Intel gigabit card in slot 6.
zorvex-IQ80321-wm0) args+=(--net-card wm) ;;
esac
# A configured build re-runs cmake itself when a CMake file changed.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
if [ -n "$net" ]; then
  # The GEMINI's FA526 and the IXM1200's StrongARM are ARMv4 cores: their
  # root holds the first program built for ARMv4.
  case $kernel in
  zorvex-GEMINI-*|zorvex-IXM1200-*) rootdir=root_v4; ninja -C build "$kernel" rootdir_v4 >&2 ;;
  *) rootdir=root; ninja -C build "$kernel" rootdir >&2 ;;
  esac
  exec ./tools/netboot.py build/$rootdir ./build/"$kernel" "${disks[@]}" "${args[@]}"
elif [ ${#disks[@]} -eq 0 ]; then
  ninja -C build "$kernel" rootimg >&2
  disks=(--disk build/root.img)
  # The HDL-G's, the IQ80321's, the CP3100's, the IQ80310's, the BRH's and the TS7200's root is
  # wd0a: the same volume behind a disk label.
  case $kernel in
  zorvex-HDL_G-*|zorvex-IQ80321-wd0|zorvex-IQ80310-wd0|zorvex-TS7200-wd0|zorvex-CP3100-wd0a|zorvex-ADI_BRH-wd0)
    python3 tests/arch/brimos/hdlg/host/wd0a_disk.py build/root.img build/wd0a.img
    disks=(--disk build/wd0a.img) ;;
  # The GEMINI's FA526 and the IXM1200's StrongARM are ARMv4 cores: their
  # root holds the first program built for ARMv4.
  zorvex-GEMINI|zorvex-IXM1200)
    ninja -C build rootimg_v4 >&2
    disks=(--disk build/root_v4.img) ;;
  # The IQ80321's, the BRH's and the IQ80310 family's sd0 root: that disk at target 0
  # of its SCSI card.
  zorvex-IQ80321-sd0|zorvex-ADI_BRH-sd0|zorvex-IQ80310-sd0|zorvex-TEAMASA_NPWR-sd0|\
  zorvex-INTEGRATOR-sd0|zorvex-CP3100-sd0a)
    python3 tests/arch/brimos/hdlg/host/wd0a_disk.py build/root.img build/wd0a.img
    disks=(--scsi build/wd0a.img) ;;
  esac
else
  ninja -C build "$kernel" >&2
fi
exec ./build/"$kernel" "${disks[@]}" "${args[@]}"
