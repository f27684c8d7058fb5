# The DE2120's start-up code and the ARM port's machine-dependent services
# its images take; conf/std.de2120 names these libraries for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
# The reboot path names the file systems' way down (sys/mount.h, which
# needs the generated vnode operations header) without linking them; the
# header is known once kern/ is read.
zorvex_arm32_board(brimos_de2120 SOURCES
  ${d}/brimos/de2120/de2120_start.cc
  ${d}/brimos/de2120/de2120_machdep.cc
  DEPS arch_marvell arch_marvell_devreg arch_arm kern_prf libprop)

# The board's cpu_initclocks: the clock interrupt until autoconfiguration
# attaches the timers.
zorvex_kernel_library(brimos_de2120_clock SOURCES ${d}/brimos/de2120/de2120_clock.cc
  DEPS arch_marvell arch_arm)
