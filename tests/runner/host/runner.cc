// Host side of the kernel-world test framework: registers every record of
// the ktests link set as a GoogleTest test, each on a freshly made machine.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/boards/boards.h"
#include "sim/machine/watchdog.h"
#include "tests/runner/host/runner.h"
#include "tests/runner/ktest_record.h"

// Kernel-world state tied to one machine (tests/runner/kvm.cc).
void	ktest_kvm_forget();

extern "C" const ktest *const __start_link_set_ktests[] __attribute__((weak));
extern "C" const ktest *const __stop_link_set_ktests[] __attribute__((weak));

namespace {

std::vector<void (*)(sim::Machine &)> &
setups()
{
	static std::vector<void (*)(sim::Machine &)> v;
	return v;
}

// ZORVEX_FUZZ_SEED as a 32-bit number (decimal or 0x hex), or -1.
int64_t
fuzz_seed()
{
	const char *s = getenv("ZORVEX_FUZZ_SEED");
	if (s == nullptr || *s == '\0')
		return -1;
	char *end;
	const unsigned long long v = strtoull(s, &end, 0);
	return *end == '\0' && v <= 0xffffffffull ? (int64_t)v : -1;
}

class KernelTest : public testing::Test {
public:
	explicit KernelTest(const ktest *t) : t_(t) {}

	// The kernel world boots once per process (its fixtures, pools and
	// lists live in host statics), so with more than one case to run each
	// runs in a process of its own, as it does when run alone.
	// ZORVEX_KTEST_ONE_PROCESS keeps them in one, for the test sets that
	// show their environment resets its own statics.
	void SetUp() override
	{
		forked_ = testing::UnitTest::GetInstance()->test_to_run_count() > 1 &&
		    getenv("ZORVEX_KTEST_ONE_PROCESS") == nullptr;
		if (!forked_)
			start();
	}
	void TearDown() override
	{
		if (!forked_)
			sim::machine_destroy();
	}
	void TestBody() override
	{
		if (!forked_) {
			t_->kt_fn();
			return;
		}
		fflush(stdout);
		fflush(stderr);
		const pid_t pid = fork();
		ASSERT_GE(pid, 0) << "fork failed";
		if (pid == 0) {
			// A run stopped from outside (a timeout) takes its case along.
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			start();
			if (!HasFatalFailure())
				t_->kt_fn();
			sim::machine_destroy();
			fflush(stdout);
			fflush(stderr);
			_exit(HasFailure() ? 1 : 0);
		}
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		if (WIFSIGNALED(status))
			ADD_FAILURE() << "the case died of signal " << WTERMSIG(status);
		else if (WEXITSTATUS(status) != 0)
			ADD_FAILURE() << "the case ended with status " << WEXITSTATUS(status);
	}

private:
	void start()
	{
		const char *name = getenv("ZORVEX_TEST_BOARD");
		const char *board = name ? name : "DE2120";
		std::string why;
		ASSERT_TRUE(sim::board_options_check(board, &why)) << why;
		const sim::BoardDesc *b = sim::board_find(board);
		ASSERT_NE(b, nullptr) << "unknown board";
		sim::Machine &m = sim::machine_create(*b);
		ktest_kvm_forget();
		m.test_hooks["ktest.seed"] = [](int64_t) -> int64_t { return fuzz_seed(); };
		for (auto fn : setups())
			fn(m);
		// Only when asked: a case may compute for long without an interrupt.
		sim::watchdog_start(m, sim::watchdog_seconds(0));
	}

	const ktest *t_;
	bool forked_ = false;
};

} // namespace

namespace ktest_host {

TestSetup::TestSetup(void (*fn)(sim::Machine &))
{
	setups().push_back(fn);
}

BoardOptionPreset::BoardOptionPreset(const char *name, const char *value)
{
	sim::board_option_set(name, value);
}

} // namespace ktest_host

extern "C" void
hw_test_fail(const char *file, uint32_t line, const char *msg)
{
	ADD_FAILURE_AT(file, (int)line) << msg;
}

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	for (int i = 1; i + 1 < argc; i++) {
		if (std::string(argv[i]) != "--board-opt")
			continue;
		std::string why;
		if (std::string(argv[i + 1]).find(';') != std::string::npos ||
		    !sim::board_options_parse(argv[i + 1], &why)) {
			fprintf(stderr, "%s: --board-opt takes NAME=VALUE, not \"%s\"\n", argv[0],
			    argv[i + 1]);
			return 2;
		}
		i++;
	}
	for (const ktest *const *p = __start_link_set_ktests; p < __stop_link_set_ktests; p++) {
		const ktest *t = *p;
		testing::RegisterTest(t->kt_suite, t->kt_name, nullptr, nullptr, t->kt_file,
		    t->kt_line, [t]() -> testing::Test * { return new KernelTest(t); });
	}
	return RUN_ALL_TESTS();
}
