# The SCSI/ATAPI midlayer: queueing and completion, sense interpretation,
# pass-through; and the SCSI bus with its probe.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_scsipi SOURCES
  ${d}/scsipi_base.cc
  ${d}/scsipi_sense.cc
  ${d}/scsipi_ioctl.cc
  ${d}/atapiconf.cc
  ${d}/uk.cc
  ${d}/cd.cc
  ${d}/sd.cc
  ${d}/scsipi_disk.cc
  ${d}/st.cc
  DEPS arch_arm_disksubr kern_disk kern_physio kern_autoconf libprop)
# The medium changer; the enclosure services with their two back ends.
zorvex_kernel_library(dev_scsipi_ch SOURCES ${d}/ch.cc DEPS dev_scsipi kern_autoconf)
zorvex_kernel_library(dev_scsipi_ses SOURCES ${d}/ses.cc ${d}/ses_safte.cc
  DEPS dev_scsipi kern_autoconf)
# Scanners with the Mustek and ScanJet command sets.
zorvex_kernel_library(dev_scsipi_ss SOURCES ${d}/ss.cc ${d}/ss_mustek.cc ${d}/ss_scanjet.cc
  DEPS dev_scsipi kern_physio kern_autoconf)
zorvex_kernel_library(dev_scsibus SOURCES ${d}/scsiconf.cc
  DEPS dev_scsipi kern_autoconf)
zorvex_vnode_if_header(dev_scsipi)
zorvex_vnode_if_header(dev_scsipi_ses)
zorvex_vnode_if_header(dev_scsipi_ss)
