# The Gemini SoC: its bus-space and bus-DMA tags, and its units in the
# device tree (the on-board bus with the order its critical units attach
# in, the interrupt controller, the timers with the clock, the watchdog,
# the console UART's attachment and the PCI host bridge).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_gemini SOURCES
  ${d}/gemini_space.cc
  ${d}/gemini_icu.cc
  ${d}/gemini_obio.cc
  ${d}/gemini_timer.cc
  ${d}/gemini_wdt.cc
  ${d}/gemini_com.cc
  ${d}/gemini_pci.cc
  DEPS arch_arm arch_arm_pmap kern_autoconf dev_com dev_com_tty dev_pci)
# The EHCI controllers' attachment, linked where they are configured.
zorvex_kernel_library(arch_gemini_ehci SOURCES ${d}/gemini_ehci.cc DEPS arch_gemini dev_ehci)
