# The PC Card socket layer the SA-11x0 and PXA2x0 boards share.
zorvex_kernel_library(arch_arm_sa11x0_pcic SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sa11x0_pcic.cc
  DEPS dev_pcmcia)
zorvex_intr_mask(arch_arm_sa11x0_pcic)
