/*
 * Ends a run that has stopped making progress, after printing where it is stuck. A detached thread
 * polls the current machine's progress counter and clock; once neither has counted as movement for
 * the set time, it signals the thread that called watchdog_start. The handler there prints the
 * machine's state and its own backtrace, then exits the process. If no exit follows within five
 * seconds, the polling thread ends the process itself.
 */
#include "sim/machine/watchdog.h"

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "sys/hw.h"

namespace sim {

namespace {

Machine *g_m;
pthread_t g_main;
unsigned g_seconds;
std::atomic<bool> g_started;

void
say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void
say(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	// vsnprintf returns the length it wanted: a message of 2000 characters gives 2000 and is cut
	// here to the 1023 that buf holds before its terminator.
	if ((size_t)n >= sizeof buf)
		n = sizeof buf - 1;
	// Bypasses stdio, whose lock the interrupted thread may be holding.
	ssize_t r = write(2, buf, (size_t)n);
	(void)r;
}

// The function of the executable's own symbol table that holds pc: the
// images are linked at fixed addresses, so a frame's address is the
// symbol's.
bool
symbolise(const uint8_t *img, size_t len, uintptr_t pc, const char **name, uintptr_t *off)
{
	if (len < sizeof(Elf64_Ehdr) || memcmp(img, ELFMAG, SELFMAG) != 0)
		return false;
	const auto *eh = (const Elf64_Ehdr *)img;
	if (eh->e_shoff == 0 || eh->e_shoff + (size_t)eh->e_shnum * sizeof(Elf64_Shdr) > len)
		return false;
	const auto *sh = (const Elf64_Shdr *)(img + eh->e_shoff);
	for (unsigned i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum)
			continue;
		const Elf64_Shdr &st = sh[sh[i].sh_link];
		if (sh[i].sh_offset + sh[i].sh_size > len || st.sh_offset + st.sh_size > len)
			return false;
		const auto *sym = (const Elf64_Sym *)(img + sh[i].sh_offset);
		const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
		for (size_t k = 0; k < n; k++) {
			if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_name >= st.sh_size)
				continue;
			// A symbol of size 0 is taken as one byte long, so it matches its exact address alone.
			if (pc >= sym[k].st_value && pc - sym[k].st_value < (sym[k].st_size ? sym[k].st_size : 1)) {
				*name = (const char *)(img + st.sh_offset + sym[k].st_name);
				*off = pc - sym[k].st_value;
				return true;
			}
		}
	}
	return false;
}

// On the machine's thread, in place of whatever the kernel was doing.
void
report(int)
{
	Machine &m = *g_m;
	say("\nzorvex machine: watchdog: no progress for %u s of wall time, virtual time %llu ns\n",
	    g_seconds, (unsigned long long)m.clock.published_ns());
	if (m.where != nullptr) {
		hw_where w{};
		m.where(&w);
		w.wmesg[sizeof w.wmesg - 1] = '\0';
		w.comm[sizeof w.comm - 1] = '\0';
		say("zorvex machine: watchdog: lwp %d/%d (%s) stat %d wchan 0x%08x wmesg \"%s\"\n",
		    w.pid, w.lid, w.comm, w.stat, w.wchan, w.wmesg);
	}
	say("zorvex machine: watchdog: cpsr 0x%08x, irq line %d, fiq line %d\n", m.cpu.cpsr,
	    m.cpu.irq_line, m.cpu.fiq_line);
	void *pcs[64];
	const int n = backtrace(pcs, 64);
	const uint8_t *img = nullptr;
	size_t len = 0;
	// Section headers and the symbol table are read from the file, as they need not be loaded in
	// memory. If this fails, img stays null and frames print as bare addresses.
	int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
	struct stat sb;
	if (fd >= 0 && fstat(fd, &sb) == 0) {
		void *p = mmap(nullptr, (size_t)sb.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
		if (p != MAP_FAILED) {
			img = (const uint8_t *)p;
			len = (size_t)sb.st_size;
		}
	}
	say("zorvex machine: watchdog: kernel stack (host frames, innermost first):\n");
	// Frame 0 is this handler; 1 the signal's return.
	for (int i = 2; i < n; i++) {
		const uintptr_t pc = (uintptr_t)pcs[i];
		const char *name = nullptr;
		uintptr_t off = 0;
		// Outer frames hold return addresses, which may lie just past their function when the call
		// is its last instruction. With a function at 0x1000 of size 0x20 and pc 0x1020, looking
		// up 0x101f finds it, and the printed offset is put back to 0x20. Frame 2 is the
		// interrupted instruction itself and is looked up unchanged.
		if (img != nullptr && symbolise(img, len, pc - (i > 2 ? 1 : 0), &name, &off)) {
			int st = -1;
			char *dm = abi::__cxa_demangle(name, nullptr, nullptr, &st);
			say("  #%d 0x%lx %s+0x%lx\n", i - 2, (unsigned long)pc, st == 0 && dm ? dm : name,
			    (unsigned long)(off + (i > 2 ? 1 : 0)));
			free(dm);
		} else {
			say("  #%d 0x%lx ?\n", i - 2, (unsigned long)pc);
		}
	}
	say("zorvex machine: watchdog: the run ends\n");
	// Skips atexit handlers and static destructors, which could block on whatever is stuck.
	_exit(kWatchdogStatus);
}

void
watch()
{
	using clock = std::chrono::steady_clock;
	Machine *mp = Machine::current();
	uint64_t last_p = 0, last_t = 0;
	auto since = clock::now();
	const auto bound = std::chrono::seconds(g_seconds);
	for (;;) {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		Machine *now_m = Machine::current();
		// No machine, or a different one, restarts the period.
		if (now_m == nullptr || now_m != mp) {
			mp = now_m;
			since = clock::now();
			continue;
		}
		Machine &m = *mp;
		const uint64_t p = m.progress.load(std::memory_order_relaxed);
		const uint64_t t = m.clock.published_ns();
		// Virtual time counts as progress in Deterministic mode only; otherwise the progress
		// counter alone decides.
		const bool timed = m.clock.mode() == Clock::Mode::Deterministic;
		if (p != last_p || (timed && t != last_t) || m.waiting_host.load(std::memory_order_relaxed)) {
			last_p = p;
			last_t = t;
			since = clock::now();
			continue;
		}
		if (clock::now() - since < bound)
			continue;
		// Set before the signal, since report reads it.
		g_m = mp;
		pthread_kill(g_main, SIGRTMIN);
		// A machine thread that cannot even report still ends.
		std::this_thread::sleep_for(std::chrono::seconds(5));
		say("\nzorvex machine: watchdog: no progress for %u s and no report; the run ends\n",
		    g_seconds);
		_exit(kWatchdogStatus);
	}
}

} // namespace

unsigned
watchdog_seconds(unsigned dflt)
{
	const char *e = getenv("ZORVEX_WATCHDOG");
	if (e == nullptr || *e == '\0')
		return dflt;
	// Base 0 accepts hex and octal: 0x10 is 16, 010 is 8. Text that is no number gives 0, which
	// turns the watchdog off.
	return (unsigned)strtoul(e, nullptr, 0);
}

void
watchdog_start(Machine &m, unsigned seconds)
{
	// Zero is tested first, so a disabled call does not use up the single start.
	if (seconds == 0 || g_started.exchange(true))
		return;
	(void)m;
	// Must run on the machine's thread, the one to be signalled and traced.
	g_main = pthread_self();
	g_seconds = seconds;
	// The first backtrace loads the unwinder; not in the handler.
	void *pcs[2];
	(void)backtrace(pcs, 2);
	struct sigaction sa{};
	sa.sa_handler = report;
	sa.sa_flags = SA_ONSTACK;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGRTMIN, &sa, nullptr);
	// Comes last: the thread reads g_main and g_seconds, and SIGRTMIN without the handler would
	// kill the process unreported.
	std::thread(watch).detach();
}

} // namespace sim
