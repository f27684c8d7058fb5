// The record of one kernel-world test, shared by the kernel-world test
// bodies and the host-side runner (so it uses fixed-width types only).
#ifndef _TESTS_RUNNER_KTEST_RECORD_H_
#define _TESTS_RUNNER_KTEST_RECORD_H_

struct ktest {
	const char *kt_suite;
	const char *kt_name;
	void (*kt_fn)(void);
	const char *kt_file;
	int kt_line;
};

#endif
