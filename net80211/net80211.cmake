# The 802.11 layer the wireless drivers link.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(net80211 SOURCES ${d}/ieee80211.cc ${d}/ieee80211_node.cc
  ${d}/ieee80211_proto.cc ${d}/ieee80211_crypto.cc ${d}/ieee80211_output.cc
  ${d}/ieee80211_glue.cc ${d}/ieee80211_scan.cc ${d}/ieee80211_input.cc
  ${d}/ieee80211_amrr.cc ${d}/ieee80211_rssadapt.cc ${d}/ieee80211_crypto_wep.cc
  ${d}/ieee80211_crypto_ccmp.cc ${d}/ieee80211_crypto_tkip.cc
  ${d}/ieee80211_beacon.cc ${d}/ieee80211_ioctl.cc ${d}/ieee80211_sysctl.cc
  DEPS net_if crypto_rijndael kern_uipc kern_mem kern_sync kern_time kern_prf)
