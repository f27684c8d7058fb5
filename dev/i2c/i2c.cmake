# The I2C framework and /dev/iic, the Marvell TWSI controller and the
# PCF8563 clock chip.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_i2c SOURCES
  ${d}/i2c_exec.cc
  ${d}/i2c.cc
  ${d}/../marvell/gttwsi_core.cc
  ${d}/../ic/pcf8563.cc
  DEPS kern_time kern_thread kern_proc kern_mem kern_sync arch_arm kern_prf)
# Their attachments in the device tree: the bus and the clock chip, and the
# TWSI unit on the Marvell SoC bus.
zorvex_kernel_library(dev_i2c_autoconf SOURCES ${d}/i2c_autoconf.cc ${d}/../marvell/gttwsi_mbus.cc
  DEPS dev_i2c kern_autoconf arch_marvell)
# The RS5C372 clock chip and its attachment on the bus.
zorvex_kernel_library(dev_i2c_rs5c372 SOURCES ${d}/rs5c372.cc DEPS dev_i2c kern_autoconf)
# The M41T00 clock chip, its attachment on the bus and its register device.
zorvex_kernel_library(dev_i2c_m41t00 SOURCES ${d}/m41t00.cc DEPS dev_i2c kern_autoconf)
# The digital-TV demodulators, for the TV bridges.
zorvex_kernel_library(dev_i2c_au8522 SOURCES ${d}/au8522.cc DEPS dev_i2c kern_mem kern_prf)
zorvex_kernel_library(dev_i2c_lg3303 SOURCES ${d}/lg3303.cc
  DEPS dev_i2c dev_dtv_math kern_mem kern_prf)
# The Xceive tuners and their firmware downloads.
zorvex_kernel_library(dev_i2c_xceive SOURCES ${d}/xceive.cc DEPS dev_i2c)
zorvex_kernel_library(dev_i2c_xc3028 SOURCES ${d}/xc3028.cc
  DEPS dev_i2c dev_i2c_xceive kern_mem kern_sync kern_prf)
zorvex_kernel_library(dev_i2c_xc5k SOURCES ${d}/xc5k.cc
  DEPS dev_i2c dev_i2c_xceive kern_mem kern_sync kern_prf)
