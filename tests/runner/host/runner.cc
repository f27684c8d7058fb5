// Host side of the kernel-world test framework: registers every record of
// the ktests link set as a GoogleTest test, each on a freshly made machine.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The kernel world's writable statics, placed by the link script of the
// kernel-test programs (zorvex_kworld_script in cmake/zorvex.cmake).
extern "C" char zorvex_kworld_data_start[], zorvex_kworld_data_end[];
extern "C" char zorvex_kworld_bss_start[], zorvex_kworld_bss_end[];

extern "C" const ktest *const __start_link_set_ktests[] __attribute__((weak));
extern "C" const ktest *const __stop_link_set_ktests[] __attribute__((weak));

namespace {

std::vector<void (*)(sim::Machine &)> &
setups()
{
	static std::vector<void (*)(sim::Machine &)> v;
	return v;
}

// Each machine boots a fresh kernel world, as a board boots its image from
// its data and a zeroed bss: the kernel world's statics are kept as the
// first machine found them (the host's constructors run, no kernel code yet)
// and put back before each later one is made. The machine world's are not:
// it ends what it holds with its machine.
void
kworld_fresh()
{
	static std::vector<char> data, bss;
	static bool kept;
	if (!kept) {
		data.assign(zorvex_kworld_data_start, zorvex_kworld_data_end);
		bss.assign(zorvex_kworld_bss_start, zorvex_kworld_bss_end);
		kept = true;
		return;
	}
	sim::machine_destroy();
	memcpy(zorvex_kworld_data_start, data.data(), data.size());
	memcpy(zorvex_kworld_bss_start, bss.data(), bss.size());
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

	// With more than one case to run each runs in a process of its own,
	// as it does when run alone, so that a case that leaves the machine
	// world or the host in a bad state takes only itself down.
	// ZORVEX_KTEST_ONE_PROCESS keeps them in one (each on a fresh kernel
	// world, kworld_fresh), which shows what a case leaves behind.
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
		// A forked case is the only one its process runs.
		if (!forked_)
			kworld_fresh();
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
		if (!sim::board_option_parse(argv[i + 1])) {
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
