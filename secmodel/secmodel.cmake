# The security-model registry and the traditional models.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(secmodel SOURCES
  ${d}/secmodel.cc
  ${d}/suser/secmodel_suser.cc
  ${d}/securelevel/secmodel_securelevel.cc
  ${d}/extensions/secmodel_extensions.cc
  ${d}/qor44/secmodel_qor44.cc)
# The extensions model looks at mounts and vnodes (the generated vnode
# operations header), without linking the file-system layer.
zorvex_vnode_if_header(secmodel)
