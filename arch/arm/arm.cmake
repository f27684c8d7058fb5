# ARM CPU support: priority levels and the interrupt-controller framework,
# context switch, CPU identification and CPU-function tables, user-memory
# access, the idle wait, and the reboot of a kernel without board code.
set(ARM_DIR ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_arm SOURCES
  ${ARM_DIR}/pic/pic.cc
  ${ARM_DIR}/arm/cpufunc.cc
  ${ARM_DIR}/arm/cpufunc_opts.cc
  ${ARM_DIR}/arm32/cpu_info.cc
  ${ARM_DIR}/arm32/cpu.cc
  ${ARM_DIR}/arm32/cpuswitch.cc
  ${ARM_DIR}/arm32/irq_entry.cc
  ${ARM_DIR}/arm32/uaccess.cc
  ${ARM_DIR}/arm32/cpu_idle.cc
  ${ARM_DIR}/arm32/lwp_where.cc
  ${ARM_DIR}/arm32/reboot_standin.cc
  ${ARM_DIR}/arm32/board_hooks.cc
  ${ARM_DIR}/arm32/pmap_bootmap.cc)
# The pic framework's levels and IRQ entry, which a mask-model image
# leaves out: its board brings its own.
set_property(TARGET arch_arm PROPERTY ZORVEX_PIC_SOURCES
  ${ARM_DIR}/pic/pic.cc ${ARM_DIR}/arm32/irq_entry.cc)
# ARMv6 support for the kernels of ARMv6 boards: the ARM11 CPU-function
# tables, the cycle-counter delay and the pmap's choice of addresses by
# cache colour.
zorvex_kernel_library(arch_arm_v6 SOURCES ${ARM_DIR}/arm/cpufunc_arm11.cc
  ${ARM_DIR}/arm/arm11_pmc.cc
  ${ARM_DIR}/arm32/pmap_prefer.cc DEPS arch_arm)
# The StrongARM cores' CPU functions (SA-110, IXP1200).
zorvex_kernel_library(arch_arm_sa1 SOURCES ${ARM_DIR}/arm/cpufunc_sa1.cc DEPS arch_arm)
# The CPU functions of the ARM9 (ARM920T), FA526, ARM10 and Sheeva cores.
zorvex_kernel_library(arch_arm_arm9 SOURCES ${ARM_DIR}/arm/cpufunc_arm9.cc DEPS arch_arm)
zorvex_kernel_library(arch_arm_fa526 SOURCES ${ARM_DIR}/arm/cpufunc_fa526.cc DEPS arch_arm)
zorvex_kernel_library(arch_arm_arm10 SOURCES ${ARM_DIR}/arm/cpufunc_armv5.cc DEPS arch_arm)
zorvex_kernel_library(arch_arm_sheeva SOURCES ${ARM_DIR}/arm/cpufunc_sheeva.cc DEPS arch_arm)
# The VFP unit's support: linked, its hooks join the LWP code.
zorvex_kernel_library(arch_arm_vfp SOURCES ${ARM_DIR}/vfp/vfp_init.cc
  DEPS arch_arm_trap arch_arm)
# Fast soft interrupts: linked, they replace the soft-interrupt threads.
zorvex_kernel_library(arch_arm_softint_fast SOURCES ${ARM_DIR}/arm32/softint_fast.cc
  DEPS arch_arm)

# The pmap proper, bus space and bus DMA: the pmap takes its records from
# pools and kernel memory, so it is a library of its own above kern_mem.
zorvex_kernel_library(arch_arm_pmap SOURCES
  ${ARM_DIR}/arm32/pmap_kernel.cc
  ${ARM_DIR}/arm32/pmap_pv.cc
  ${ARM_DIR}/arm32/pmap_space.cc
  ${ARM_DIR}/arm32/pmap_lwp.cc
  ${ARM_DIR}/arm32/pmap_dump.cc
  ${ARM_DIR}/arm32/bus_dma.cc
  ${ARM_DIR}/arm32/bus_space_generic.cc
  ${ARM_DIR}/arm32/bus_space_devmap.cc
  ${ARM_DIR}/arm32/bus_space_io.cc
  ${ARM_DIR}/arm32/mainbus_space.cc)

# The pmap's cache colours for the virtually indexed data caches of the
# ARMv6 cores.
zorvex_kernel_library(arch_arm_pmap_vipt SOURCES ${ARM_DIR}/arm32/pmap_vipt.cc
  DEPS arch_arm_pmap)

# The machdep sysctl subtree.
zorvex_kernel_library(arch_arm_sysctl SOURCES ${ARM_DIR}/arm32/arm32_sysctl.cc
  DEPS kern_sysctl_base arch_arm)

# The root of the device tree: mainbus, the cpu device, cpu_configure.
zorvex_kernel_library(arch_arm_mainbus SOURCES
  ${ARM_DIR}/mainbus/mainbus.cc
  ${ARM_DIR}/arm32/autoconf.cc
  ${ARM_DIR}/arm32/cpu_mainbus.cc
  DEPS kern_autoconf arch_arm kern_mem)
