# The pf packet filter: its records, rulesets and anchors, rule evaluation,
# the packet tests and their attachment to the packet-filter hooks.
set(d ${CMAKE_CURRENT_LIST_DIR}/net)
zorvex_kernel_library(pf SOURCES ${d}/pf.cc ${d}/pf_ruleset.cc ${d}/pf_rules.cc ${d}/pf_test.cc
  ${d}/pf_if.cc ${d}/pf_ioctl.cc ${d}/pf_table.cc ${d}/pf_table_req.cc ${d}/pf_state_tree.cc ${d}/pf_nat.cc ${d}/pf_print.cc
  ${d}/pf_state.cc ${d}/pf_track.cc ${d}/pf_state_cmd.cc ${d}/pf_send.cc
  ${d}/pf_norm.cc ${d}/pf_norm_tcp.cc ${d}/pf_osfp.cc
  ${d}/pf_absent.cc
  DEPS netinet net_if kern_uipc kern_mem kern_sync kern_prf)
# The log interfaces pflog0..15 and their capture header.
zorvex_kernel_library(pflog SOURCES ${d}/if_pflog.cc DEPS pf net_if kern_uipc kern_mem)
