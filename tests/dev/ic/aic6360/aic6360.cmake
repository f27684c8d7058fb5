# The AIC-6360 core's edge cases on the chip model and a disk of the SCSI
# bus model.
set(ZORVEX_AIC6360_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_aic6360_test)
  zorvex_ktest(aic6360_test SOURCES ${ZORVEX_AIC6360_TEST_DIR}/aic6360_test.cc
    ${ZORVEX_AIC6360_TEST_DIR}/aic_env.cc
    LIBS dev_aic6360 dev_scsibus dev_scsipi ${DISK_TEST_LIBS}
    HOST ${ZORVEX_AIC6360_TEST_DIR}/host/aic_model.cc)
  target_link_libraries(aic6360_test PRIVATE sim_aic6360)
endfunction()
cmake_language(DEFER CALL zorvex_aic6360_test)
# Bounded fuzzing of the core's interrupt path on a chip of random answers.
function(zorvex_aic6360_fuzz_test)
  zorvex_ktest(aic6360_fuzz_test SOURCES ${ZORVEX_AIC6360_TEST_DIR}/aic6360_fuzz_test.cc
    ${ZORVEX_AIC6360_TEST_DIR}/aic_env.cc
    LIBS dev_aic6360 dev_scsibus dev_scsipi ${DISK_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_aic6360_fuzz_test)
