# The SheevaPlug's board record for the Marvell start-up of
# arch/brimos/de2120/; conf/std.sheevaplug names it beside that start-up.
zorvex_kernel_library(brimos_sheevaplug SOURCES
  ${PROJECT_SOURCE_DIR}/arch/brimos/sheevaplug/sheevaplug_machdep.cc
  DEPS arch_marvell)
