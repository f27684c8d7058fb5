# Infrared: the shared print routine and SIR framing, the IrDA frame
# device and the consumer-IR class.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_ir SOURCES ${d}/ir.cc ${d}/sir.cc DEPS kern_prf)
zorvex_kernel_library(dev_irframe SOURCES ${d}/irframe.cc DEPS dev_ir kern_autoconf kern_prf)
zorvex_vnode_if_header(dev_irframe)
zorvex_kernel_library(dev_cir SOURCES ${d}/cir.cc DEPS dev_ir kern_autoconf kern_prf)
zorvex_vnode_if_header(dev_cir)
