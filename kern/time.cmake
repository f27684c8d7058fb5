# Time: timecounters, the clock interrupt, the time calls and the
# per-process timers, the NTP discipline, ticks and rate checks, calendar
# conversion and the time-of-day clock.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_time SOURCES
  ${d}/kern_tc.cc
  ${d}/kern_clock.cc
  ${d}/kern_ntptime.cc
  ${d}/kern_time.cc
  ${d}/kern_time_calls.cc
  ${d}/../dev/clock_subr.cc
  ${d}/../dev/clockctl.cc
  DEPS kern_timeconv kern_thread kern_proc kern_mem kern_sync kern_prf)
# Times and timeouts in ticks and the rate checks; the signal and LWP calls
# use them in kernels without the clock subsystem too.
zorvex_kernel_library(kern_timeconv SOURCES ${d}/subr_time.cc)
