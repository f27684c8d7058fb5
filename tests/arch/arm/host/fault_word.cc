// A word on a read-only page whose first write faults into a handler that
// changes the word and lets the write through, as a mirror fault's handler
// runs kernel code at the faulting instruction. Hooks:
// "atomic_fault_word_arm" (arg: the word's value; returns its address; the
// handler adds 1000), "atomic_fault_word_faults" (faults taken since; the
// handler before is back).

#include <csignal>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

uint8_t *g_page;
int g_faults;
struct sigaction g_next;

void
on_fault(int sig, siginfo_t *si, void *uc)
{
	const long pg = sysconf(_SC_PAGESIZE);
	uint8_t *a = (uint8_t *)si->si_addr;
	if (g_page == nullptr || a < g_page || a >= g_page + pg) {
		if (g_next.sa_flags & SA_SIGINFO)
			g_next.sa_sigaction(sig, si, uc);
		else if (g_next.sa_handler != SIG_IGN && g_next.sa_handler != SIG_DFL)
			g_next.sa_handler(sig);
		else
			abort();
		return;
	}
	g_faults++;
	mprotect(g_page, (size_t)pg, PROT_READ | PROT_WRITE);
	volatile uint64_t *w = (volatile uint64_t *)g_page;
	*w = *w + 1000;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["atomic_fault_word_arm"] = [](int64_t v) -> int64_t {
		const long pg = sysconf(_SC_PAGESIZE);
		if (g_page == nullptr)
			g_page = (uint8_t *)mmap(nullptr, (size_t)pg, PROT_READ | PROT_WRITE,
			    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		struct sigaction sa{}, prev{};
		sa.sa_sigaction = on_fault;
		sa.sa_flags = SA_SIGINFO | SA_NODEFER;
		sigemptyset(&sa.sa_mask);
		sigaction(SIGSEGV, &sa, &prev);
		if (prev.sa_sigaction != on_fault)
			g_next = prev;
		mprotect(g_page, (size_t)pg, PROT_READ | PROT_WRITE);
		*(uint64_t *)g_page = (uint64_t)v;
		mprotect(g_page, (size_t)pg, PROT_READ);
		g_faults = 0;
		return (int64_t)(uintptr_t)g_page;
	};
	m.test_hooks["atomic_fault_word_faults"] = [](int64_t) -> int64_t {
		sigaction(SIGSEGV, &g_next, nullptr);
		return g_faults;
	};
}

ktest_host::TestSetup fault_word_setup(setup);

} // namespace
