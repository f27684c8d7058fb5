# Raw reads through ahc/sd (and mpt/sd, isp/sd) on the booted IQ80321 image against raw wd reads
# of the same image in the same run (its mask-model libraries, without the
# root mount: the boot ends in the scheduler loop).
set(ZORVEX_AHC_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ahc_bench)
  zorvex_image_twins(libs zorvex-IQ80321-sd0)
  list(REMOVE_ITEM libs kern_vfs_root_mask)
  set(k ${ZORVEX_AHC_BENCH_DIR}/ahc_read_bench.cc ${PROJECT_SOURCE_DIR}/bench/dev_scsipi/sd_wd_read.cc)
  zorvex_bench(bench_ahc_read
    KERNEL ${k}
    HOST ${ZORVEX_AHC_BENCH_DIR}/host/ahc_read_bench_host.cc
    LIBS ${libs} sim_board_iq80321)
  set_source_files_properties(${k} TARGET_DIRECTORY bench_ahc_read
    PROPERTIES COMPILE_DEFINITIONS ZORVEX_INTR_MASK)
  # The same reads through the 53c1030 IOC in the card's place.
  zorvex_bench(bench_mpt_read
    KERNEL ${k}
    HOST ${ZORVEX_AHC_BENCH_DIR}/host/ahc_read_bench_host.cc
    LIBS ${libs} sim_board_iq80321)
  target_compile_definitions(bench_mpt_read PRIVATE BENCH_SCSI_ADAPTER="mpt")
  # And through the dual-bus ISP chip.
  zorvex_bench(bench_isp_read
    KERNEL ${k}
    HOST ${ZORVEX_AHC_BENCH_DIR}/host/ahc_read_bench_host.cc
    LIBS ${libs} sim_board_iq80321)
  target_compile_definitions(bench_isp_read PRIVATE BENCH_SCSI_ADAPTER="isp")
  # And through the Symbios chips: a 53c1010-66 with esiop, a 53c810a with
  # siop (a chip with LOAD/STORE goes to esiop).
  zorvex_bench(bench_esiop_read
    KERNEL ${k}
    HOST ${ZORVEX_AHC_BENCH_DIR}/host/ahc_read_bench_host.cc
    LIBS ${libs} sim_board_iq80321)
  target_compile_definitions(bench_esiop_read PRIVATE BENCH_SCSI_ADAPTER="siop,product=0x21"
    BENCH_SCSI_NAME="esiop")
  zorvex_bench(bench_siop_read
    KERNEL ${k}
    HOST ${ZORVEX_AHC_BENCH_DIR}/host/ahc_read_bench_host.cc
    LIBS ${libs} sim_board_iq80321)
  target_compile_definitions(bench_siop_read PRIVATE
    BENCH_SCSI_ADAPTER="siop,product=0x1,rev=0x10,noram" BENCH_SCSI_NAME="siop")
endfunction()
cmake_language(DEFER CALL zorvex_ahc_bench)
