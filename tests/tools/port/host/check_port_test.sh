#!/usr/bin/env bash
# tools/check-port.sh on one temporary tree per case: a file and its text,
# and whether the check must pass or name the file.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
run_case() {
	local want=$1 file=$2 text=$3
	local tree=$tmp/case$RANDOM$RANDOM
	mkdir -p "$tree/kern" "$tree/sys"
	# A CPU port with its own folders and a SoC's, a board port with a board.
	mkdir -p "$tree/arch/arm/include" "$tree/arch/arm/arm32" "$tree/arch/arm/arm" \
		"$tree/arch/arm/pic" "$tree/arch/arm/marvell" "$tree/arch/brimos/de2120"
	printf '#include "sys/systm.h"\n#include "machine/cpu.h"\n' > "$tree/kern/good.cc"
	printf 'void hw_idle(void);\n' > "$tree/sys/hw.h"
	# Configurations in their boards' folders, whose libraries tests take
	# through their images; one whose name and board line's name are not
	# its folder's, on a SoC whose device file is in conf/.
	mkdir -p "$tree/conf" "$tree/arch/brimos/de2120/conf" "$tree/arch/brimos/g42xxeb/conf"
	: > "$tree/arch/brimos/de2120/conf/majors.DE2120"
	printf 'config\tzorvex-DE2120\troot on ? type ?\n' > "$tree/arch/brimos/de2120/conf/DE2120"
	: > "$tree/arch/brimos/g42xxeb/conf/majors.TWINTAIL"
	printf 'include "conf/std.g42xxeb"\nconfig\tzorvex-TWINTAIL\troot on ? type ?\n' \
		> "$tree/arch/brimos/g42xxeb/conf/TWINTAIL"
	printf 'board\tG4250: brimos_g42xxeb arch_arm_xscale\ninclude "conf/files.pxa2x0"\n' \
		> "$tree/arch/brimos/g42xxeb/conf/std.g42xxeb"
	: > "$tree/conf/files.pxa2x0"
	# A bus's device file, named after its dev/ folder: no SoC.
	mkdir -p "$tree/dev/pcmcia"
	: > "$tree/conf/files.pcmcia"
	# A SoC whose code is in the CPU port's own folder, by its library.
	mkdir -p "$tree/arch/arm/xscale"
	: > "$tree/arch/arm/xscale/i80321.cc"
	printf 'library arch_arm_xscale_i80321 iopxs\n' > "$tree/conf/files"
	mkdir -p "$tree/$(dirname "$file")"
	printf '%b' "$text" > "$tree/$file"
	local out rc=0
	out=$("$check" "$tree" 2>&1) || rc=$?
	if [ "$want" = pass ] && [ $rc -ne 0 ]; then
		echo "FAIL: $file should pass:"; echo "$out"; failures=$((failures + 1))
	elif [ "$want" = fail ] && { [ $rc -eq 0 ] || ! grep -q "^$file:" <<<"$out"; }; then
		echo "FAIL: $file should be named (rc $rc):"; echo "$out"; failures=$((failures + 1))
	fi
}

run_case fail kern/bad.cc        '#include "arch/arm/include/cpu.h"\n'
run_case fail dev/ic/bad.cc      '#include "../../arch/arm/marvell/mvsocvar.h"\n'
run_case fail uvm/bad.h          '  #  include <arch/arm/include/pmap.h>\n'
run_case fail sys/bad.h          '#include "arch/arm/include/proc.h"\n'
run_case fail fs/tmpfs/bad.cc    '#include "sys/hw.h"\n'
run_case fail net/bad.cc         'void f(void) { (void)hw_clock_ns(); }\n'
run_case fail ufs/ffs/bad.cc     'int x = hw_reg_read (0, 4);\n'
run_case fail kern/board.cc      'void\tbrimos_de2120_clock(void) __attribute__((weak));\n'
run_case fail nfs/board.cc       'const char *vc = "Zorvex:brimos:kernel";\n'
run_case fail kern/ident.cc      'const char kernel_ident[] = "DE2120";\n'
run_case fail dev/x/x.cmake      'zorvex_kernel_library(x SOURCES ${CMAKE_SOURCE_DIR}/arch/arm/marvell/a.cc)\n'
run_case fail dev/y/y.cmake      'target_link_libraries(ioconf_DE2120 PUBLIC y)\n'
run_case fail arch/arm/arm32/b.cc '#include "arch/brimos/de2120/de2120var.h"\n'
run_case fail arch/arm/include/s.h 'void\tmarvell_device_register(struct device *, void *);\n'
run_case pass arch/arm/marvell/ok.cc 'void marvell_device_register(struct device *, void *);\n'
run_case pass arch/brimos/de2120/ok.cc '#include "arch/arm/marvell/mvsocvar.h"\nint de2120;\n'
run_case pass arch/arm/pic/ok.cc '// not the port'"'"'s own code: the pic framework\n'
run_case pass kern/ok_inner.cc   'int sabrimosa;\n'
run_case pass kern/ok_comment.cc '// hw_idle() is the port'"'"'s business\n'
run_case pass kern/ok_sysctl.cc  'int sysctl_hw_disknames(void);\n'
run_case pass kern/ok_machine.cc '#include "machine/intr.h"\n'
run_case pass arch/arm/ok.cc     '#include "sys/hw.h"\n#include "arch/arm/include/cpu.h"\nvoid cpu_idle(void) { hw_idle(); }\n'
run_case fail tests/x/x.cmake    'zorvex_ktest(x SOURCES x.cc LIBS x_env ioconf_DE2120 kern_prf)\n'
run_case fail bench/x/x.cmake    'zorvex_bench(x KERNEL x.cc LIBS ${ZORVEX_DE2120_LIBS})\n'
run_case fail tests/y/y.cmake    'zorvex_ktest(y SOURCES y.cc LIBS devsw_DE2120_stubs)\n'
run_case pass tests/x/ok.cmake   'zorvex_image_tables(t zorvex-DE2120)\nzorvex_ktest(x SOURCES de2120_x.cc LIBS ${t})\n'
run_case fail kern/tw.cc         'int twintail_probe;\n'
run_case fail dev/x/g.cc         'void g4250_attach(void);\n'
run_case fail dev/ic/p.cc        'void pxa2x0_probe(void);\n'
run_case fail dev/ic/i.h         'extern int i80321_regs;\n'
run_case fail dev/x/z.cmake      '# the TWINTAIL_SDDMA board\n'
run_case pass dev/pcmcia/ok.cc   'int pcmcia_card_attach(void);\n'
run_case pass arch/arm/xscale/ok.cc 'void pxa2x0_attach(void);\nint i80321;\n'
run_case pass dev/ic/ok_com.cc   'int t = COM_TYPE_PXA2x0;\n'
run_case pass tests/kern/ok.cc   '#include "arch/arm/include/cpu.h"\n#include "sys/hw.h"\n'
run_case pass sim/ok.cc          '#include "sys/hw.h"\n'
run_case pass bench/x/host/ok.cc '#include "sys/hw.h"\n'

[ $failures -eq 0 ] || exit 1
echo "all cases as expected"
