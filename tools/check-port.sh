#!/usr/bin/env bash
# Machine-independent code reaches the port only through its contracts:
# the sys/ headers and the port's own headers as "machine/...". Only the
# port (arch/), the machine (sim/), the test environments (tests/, bench/)
# and machine-world folders (host/) may name a file under arch/ or include
# the machine boundary, sys/hw.h; outside them no code calls the
# boundary's hw_ routines.
#
# No board or SoC is named there either, nor in the CPU port's own
# folders (arch/<cpu>/{arm,arm32,include}): the names are the folders of
# the board ports (arch/<port>/ without an include/ folder) and of their
# boards, and the SoC folders of the CPU ports (arch/<cpu>/<soc>/, all but
# the port's own). Machine-independent code may not name a SoC's folder
# either; the CMake fragments beside it count as its code.
#
# Tests and benchmarks take a configuration's libraries by the name of an
# image it declares (zorvex_image_libs, zorvex_image_tables, ...), never
# by the configuration's own library names (ioconf_<NAME>, devsw_<NAME>,
# ZORVEX_<NAME>_LIBS): what they link follows the image's configuration.
#
# Usage: check-port.sh [tree]. In a git work tree the tracked files are
# checked, elsewhere every file.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

allowed='^(arch|sim|tests|bench|tools|userland)/|/host/'

list_files() {
	if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
		git ls-files '*.cc' '*.h' '*.c' '*.cpp'
	else
		find . -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' -o -name '*.cpp' \) |
			sed 's|^\./||' | sort
	fi
}

list_fragments() {
	if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
		git ls-files '*.cmake' '*CMakeLists.txt'
	else
		find . -type f \( -name '*.cmake' -o -name 'CMakeLists.txt' \) | sed 's|^\./||' | sort
	fi
}

# The CPU port's own folders; every other folder of a CPU port is a SoC's.
# vfp (the ARMv6 cores' floating-point unit) and xscale (the XScale core's
# functions) are code of cores, not of SoCs; sa11x0 (the PC Card socket
# layer the SA-11x0 and the PXA2x0 share) is a family's, named by the
# family's routines in xscale.
cpu_own=' arm arm32 include mainbus pic vfp xscale sa11x0 '
# A SoC whose core has CPU functions of its own under the SoC's name (the
# IXP12x0's StrongARM: ixp12x0_cpufuncs and its cache-clean window): the
# CPU port's own files may name it as that core.
core_socs=' ixp12x0 '
boards=()
socs=()
soc_dirs=()
own_dirs=()
for port in arch/*/; do
	[ -d "$port" ] || continue
	port=${port%/}
	if [ -d "$port/include" ]; then
		for sub in "$port"/*/; do
			sub=${sub%/}
			name=${sub##*/}
			if [[ $cpu_own == *" $name "* ]]; then
				[ "$name" = mainbus ] || [ "$name" = pic ] || own_dirs+=("$sub/")
			else
				socs+=("$name")
				soc_dirs+=("$sub")
			fi
		done
	else
		boards+=("${port##*/}")
		for sub in "$port"/*/; do
			[ -d "$sub" ] && { sub=${sub%/}; boards+=("${sub##*/}"); }
		done
	fi
done
join() { local IFS='|'; echo "$*"; }
# The names the configurations give (arch/<port>/<board>/conf/): each
# configuration's own (the one with its majors beside it) and its board
# line's. The SoCs they name: the SoC device files of conf/ they include
# (files.<soc>; a bus's, named after its dev/ folder, is none), and the
# SoCs whose code lies in the CPU port's own folders, by the libraries
# the configurations select (arch_<cpu>_<folder>_<soc>..., where a file of
# that folder starts with <soc>). These SoC names are forbidden only in
# machine-independent code: the CPU port's own folder holds their code.
# A chip variant a machine-independent driver serves under the SoC's
# name (the com driver's PXA2x0 UART, whose IER carries a unit enable).
mi_variants='COM_TYPE_PXA2x0'
confs=()
mi_socs=()
conf_texts=()
for f in arch/*/*/conf/*; do
	[ -f "$f" ] || continue
	conf_texts+=("$f")
	n=${f##*/}
	[ -f "${f%/*}/majors.$n" ] && confs+=("$n")
done
for f in conf/files.*; do
	[ -f "$f" ] && conf_texts+=("$f")
done
if [ ${#conf_texts[@]} -gt 0 ]; then
	boards+=("${confs[@]}")
	while read -r n; do
		[ -n "$n" ] && boards+=("$n")
	done < <(awk '$1 == "board" { sub(":.*", "", $2); print $2 }' "${conf_texts[@]}" | sort -u)
	for f in conf/files.*; do
		n=${f##*/files.}
		[ -f "$f" ] && [ ! -d "dev/$n" ] && mi_socs+=("$n")
	done
	while read -r cpu folder soc; do
		[ -n "$soc" ] || continue
		for d in "${own_dirs[@]}"; do
			[ "$d" = "arch/$cpu/$folder/" ] || continue
			for g in "arch/$cpu/$folder/$soc"*; do
				[ -e "$g" ] && mi_socs+=("$soc")
				break
			done
		done
	done < <(grep -ohE '(^|[^A-Za-z0-9_])arch_[a-z0-9]+_[a-z0-9]+_[a-z0-9]+' "${conf_texts[@]}" conf/files 2>/dev/null |
		sed -E 's/^[^a]*arch_//; s/_/ /; s/_/ /' | sort -u)
fi

files=$(list_files | grep -vE "$allowed" | grep -v '^sys/hw\.h$' || true)
status=0
if [ -n "$files" ]; then
	inc=$(echo "$files" | xargs grep -nE \
		'^\s*#\s*include\s*["<](\.\./)*(arch/|sys/hw\.h)' 2>/dev/null || true)
	if [ -n "$inc" ]; then
		echo "machine-independent files naming the port by path (use sys/ or \"machine/...\"):"
		echo "$inc"
		status=1
	fi
	calls=$(echo "$files" | xargs grep -nE '(^|[^A-Za-z0-9_])hw_[A-Za-z0-9_]*\s*\(' 2>/dev/null |
		grep -vE '^[^:]*:[0-9]+:\s*//' || true)
	if [ -n "$calls" ]; then
		echo "machine-independent files calling the machine boundary:"
		echo "$calls"
		status=1
	fi
fi

# A board's or SoC's name, as a word or the start of one (DE2120_REGBASE,
# de2120var.h, ioconf_DE2120).
# A name that ends in a letter must end a word there too ("rpi" is not in
# "rpipe"); one that ends in a digit may run on ("iq80321var").
names_re() {
	local alts=() n
	for n in "$@"; do
		if [[ $n == *[A-Za-z] ]]; then alts+=("$n([^A-Za-z0-9]|\$)"); else alts+=("$n"); fi
	done
	echo "(^|[^A-Za-z0-9])($(join "${alts[@]}"))"
}
mi_code=$( { echo "$files"; list_fragments | grep -vE "$allowed|^conf/" || true; } | grep . || true)
if [ ${#boards[@]} -gt 0 ] && [ -n "$mi_code" ]; then
	hits=$(echo "$mi_code" | xargs grep -HniE "$(names_re "${boards[@]}")" 2>/dev/null || true)
	if [ -n "$hits" ]; then
		echo "machine-independent files naming a board ($(join "${boards[@]}")):"
		echo "$hits"
		status=1
	fi
fi
if [ ${#mi_socs[@]} -gt 0 ] && [ -n "$mi_code" ]; then
	hits=$(echo "$mi_code" | xargs grep -HniE "$(names_re $(printf '%s\n' "${mi_socs[@]}" | sort -u))" \
		2>/dev/null | grep -vE "^[^:]*:[0-9]+:.*($mi_variants)" || true)
	if [ -n "$hits" ]; then
		echo "machine-independent files naming a SoC ($(join $(printf '%s\n' "${mi_socs[@]}" | sort -u))):"
		echo "$hits"
		status=1
	fi
fi
if [ ${#soc_dirs[@]} -gt 0 ] && [ -n "$mi_code" ]; then
	hits=$(echo "$mi_code" | xargs grep -HnE "(^|/)($(join "${soc_dirs[@]}"))/" 2>/dev/null || true)
	if [ -n "$hits" ]; then
		echo "machine-independent files naming a SoC's folder:"
		echo "$hits"
		status=1
	fi
fi
if [ ${#own_dirs[@]} -gt 0 ] && [ $((${#boards[@]} + ${#socs[@]})) -gt 0 ]; then
	port_code=$( { list_files; list_fragments; } | grep -E "^($(join "${own_dirs[@]}"))" || true)
	if [ -n "$port_code" ]; then
		own_socs=()
		for n in "${socs[@]}"; do
			[[ $core_socs == *" $n "* ]] || own_socs+=("$n")
		done
		hits=$(echo "$port_code" | xargs grep -HniE "$(names_re "${boards[@]}" "${own_socs[@]}")" \
			2>/dev/null || true)
		if [ -n "$hits" ]; then
			echo "the CPU port's own files naming a board or SoC ($(join "${boards[@]}" "${socs[@]}")):"
			echo "$hits"
			status=1
		fi
	fi
fi
if [ ${#confs[@]} -gt 0 ]; then
	frags=$(list_fragments | grep -E '^(tests|bench)/' || true)
	if [ -n "$frags" ]; then
		c=$(join "${confs[@]}")
		hits=$(echo "$frags" | xargs grep -HnE \
			"(^|[^A-Za-z0-9_])((ioconf|devsw)_($c)|Z(ORVEX|CONFIG)_($c)_LIBS)([^A-Za-z0-9]|_|\$)" \
			2>/dev/null | grep -vE '^[^:]*:[0-9]+:\s*#' || true)
		if [ -n "$hits" ]; then
			echo "test or benchmark fragments naming a configuration's libraries (name its image):"
			echo "$hits"
			status=1
		fi
	fi
fi
exit $status
