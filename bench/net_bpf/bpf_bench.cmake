# Packets per second through the filter machine on a tcpdump-compiled
# filter over a scapy-made corpus, against libpcap's pcap_offline_filter
# on the same packets in the same run.
find_library(ZORVEX_PCAP_LIB pcap)
find_path(ZORVEX_PCAP_INCLUDE pcap/pcap.h)
if(ZORVEX_PCAP_LIB AND ZORVEX_PCAP_INCLUDE)
  zorvex_bench(bench_net_bpf
    KERNEL ${PROJECT_SOURCE_DIR}/tests/net/bpf_diff/bpf_diff_kernel.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/bpf_bench.cc
    LIBS net_bpf_filter)
  target_link_libraries(bench_net_bpf PRIVATE ${ZORVEX_PCAP_LIB})
  target_compile_definitions(bench_net_bpf PRIVATE
    ZORVEX_BPF_CORPUS="${PROJECT_SOURCE_DIR}/tests/net/bpf_diff/bpf_corpus.py")
endif()
