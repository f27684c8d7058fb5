#ifndef _TESTS_RUNNER_CLOCK_STANDIN_H_
#define _TESTS_RUNNER_CLOCK_STANDIN_H_

// The machine's clock as a timecounter (1 MHz, quality 100), for test
// kernels that have the timecounters but no board timer: register it with
// tc_init after inittimecounter and uptime follows the machine's clock.

struct timecounter;
extern struct timecounter ktest_machine_timecounter;

#endif
