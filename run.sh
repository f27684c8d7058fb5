#!/usr/bin/env bash
# Builds a kernel image and the root its configuration declares and boots
# the image on its simulated board: by default the image a configuration
# declares the default, with the build's root image (the test program as
# /sbin/init). Other arguments go to the machine (see --help).
set -euo pipefail
cd "$(dirname "$0")"
kernel=
disks=()
args=()
net=
build=
bdir=build
scratch=
# The images the configurations declare: the configured build's list, or
# the configurations' own config lines before the first configure.
images() {
  if [ -f "$bdir/images.txt" ]; then
    cat "$bdir/images.txt"
  else
    awk '$1 == "config" { n = split(FILENAME, p, "/")
        print $2 "\t" p[n] ": root on " $5 " type " $7 }' \
      $(grep -l '^config[[:space:]]' arch/*/*/conf/* 2>/dev/null)
  fi
}
default_image() {
  images | awk -F '\t' '$7 == "default" { print $1; exit }'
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
  --no-build)
    build=no; shift ;;
  --build-dir)
    [ $# -ge 2 ] || { echo "run.sh: --build-dir needs a directory" >&2; exit 2; }
    bdir=$2; shift 2 ;;
  --scratch)
    [ $# -ge 2 ] || { echo "run.sh: --scratch needs a directory" >&2; exit 2; }
    scratch=$2; shift 2 ;;
  -h|--help)
    cat <<'USAGE'
usage: ./run.sh [--build-dir DIR] [--kernel NAME] [--disk PATH]... [--net]
                [--no-build] [--scratch DIR] [machine options...]
  --build-dir DIR the build to take the images and roots from (default
                  build; give it before --help)
  --kernel NAME   the kernel image to boot (default: the one marked below);
                  one of the images below, booted as its configuration declares:
                  the root disk its root needs (the build's root image,
                  the test program as /sbin/init on an ext2 volume, made
                  into the partition it names), its machine options
  --disk PATH     a disk image, one per disk port in the order given, in
                  place of the declared root disk
  --net           as root, for an image whose root is over NFS: boot inside
                  a network namespace made for the run (it ends with it)
                  with the port on a TAP, dnsmasq giving the address by
                  DHCP (or rarpd and rpc.bootparamd, for a bootparams
                  image), and rpcbind and nfs-ganesha exporting the build's
                  root directory over NFS version 3
  --no-build      boot what is built (build nothing)
  --scratch DIR   boot a copy of the root disk, made in DIR
Machine options (passed on):
USAGE
    "$bdir/${kernel:-$(default_image)}" --help 2>/dev/null | sed -n '/^  --/,$p' || true
    echo "Kernel images (* the default):"
    images | awk -F '\t' '{ printf "%s %-22s %s\n", $7 == "default" ? "*" : " ", $1, $2 }'
    exit 0 ;;
  *)
    args+=("$1"); shift ;;
  esac
done
# The declared facts are the configured build's: configure first.
if [ -z "$build" ] && [ ! -f "$bdir/images.txt" ]; then
  ./tools/deps.sh
  cmake -S . -B "$bdir" -G Ninja >/dev/null
fi
[ -n "$kernel" ] || kernel=$(default_image)
if [ -z "$kernel" ]; then
  echo "run.sh: no image is declared the default: name one with --kernel" >&2
  exit 2
fi
if ! images | cut -f1 | grep -qxF -- "$kernel"; then
  echo "run.sh: no kernel image named $kernel" >&2
  exit 2
fi
if [ -n "$net" ] && [ "$(id -u)" != 0 ]; then
  echo "run.sh: --net needs root (a network namespace, a TAP device and the NFS server)" >&2
  exit 1
fi
if [ -z "$build" ]; then
  ./tools/deps.sh
  # A configured build re-runs cmake itself when a CMake file changed.
  [ -f "$bdir/build.ninja" ] || cmake -S . -B "$bdir" -G Ninja >/dev/null
fi
# The image's declared facts: what it is, its userland, its root form, the
# answer to its root question, its machine options.
IFS=$'\t' read -r _ what userland root answer opts _ < <(images | awk -F '\t' -v k="$kernel" '$1 == k') || true
if [ -z "${root:-}" ]; then
  echo "run.sh: $kernel declares no boot (its configuration's boot line)" >&2
  exit 2
fi
form=${root%% *} part=${root#* }
if [ "$form" = none ]; then
  echo "run.sh: $kernel: ${what#*; }" >&2
  exit 2
fi
# The first program as the image's core runs it: the build's root, or its
# ARMv4 twin for the cores without Thumb.
suffix=
[ "$userland" = armv4 ] && suffix=_v4
# Machine options: words for the machine, and board variables (NAME=VALUE)
# for the boards that still read their environment (the user's own value
# wins).
[ "${opts:-}" = - ] && opts=
words=()
for w in ${opts:-}; do
  case $w in
  [A-Z]*=*) name=${w%%=*}; [ -n "${!name:-}" ] || export "$w" ;;
  *) words+=("$w") ;;
  esac
done
args=("${words[@]}" "${args[@]}")
[ "${answer:-}" = - ] && answer=
[ -z "${answer:-}" ] || echo "run.sh: $kernel asks for its root device: answer $answer" >&2
build_targets() { [ -n "$build" ] || ninja -C "$bdir" "$@" >&2; }
if [ -n "$net" ]; then
  build_targets "$kernel" rootdir$suffix
  mode=()
  [ "$form" = bootparams ] && mode=(--bootparams)
  exec ./tools/netboot.py "${mode[@]}" "$bdir/root$suffix" "$bdir/$kernel" "${disks[@]}" "${args[@]}"
fi
case $form in
nfs|bootparams)
  echo "run.sh: $kernel roots over NFS: boot it with --net (as root)" >&2
  exit 2 ;;
esac
if [ ${#disks[@]} -eq 0 ] && [ "$form" != md ]; then
  build_targets "$kernel" rootimg$suffix
  disk=$bdir/root$suffix.img
  dir=${scratch:-$bdir}
  mkdir -p "$dir"
  if [ "$part" != e ]; then
    python3 tools/rootdisk.py "$disk" "$dir/$kernel.img" "$part"
    disk=$dir/$kernel.img
  elif [ -n "$scratch" ]; then
    cp "$disk" "$dir/$kernel.img"
    disk=$dir/$kernel.img
  fi
  case $form in
  scsi) disks=(--scsi "$disk") ;;
  *) disks=(--disk "$disk") ;;
  esac
else
  build_targets "$kernel"
fi
exec "$bdir/$kernel" "${disks[@]}" "${args[@]}"
