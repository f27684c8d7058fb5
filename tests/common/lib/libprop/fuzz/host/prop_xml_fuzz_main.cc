// libFuzzer entry points: one machine for the whole run, then every input
// handed to the kernel side.
//
// The input text ends right before an inaccessible page, so that reading
// past its NUL faults at once: kernel memory is all mapped, and
// AddressSanitizer cannot watch it (its shadow lies over the kernel range).

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

// The kernel side (tests/common/lib/libprop/fuzz/prop_xml_fuzz.h); its
// header is the kernel world's, so it is declared here again.
void prop_xml_fuzz_init(void);
void prop_xml_fuzz_one(const char *);

namespace {

char *region;		// text pages, then the guard page
size_t region_text;	// bytes before the guard
struct sigaction machine_segv;
size_t page_size;

void
on_segv(int sig, siginfo_t *si, void *uc)
{
	char *a = (char *)si->si_addr;
	if (region != nullptr && a >= region + region_text && a < region + region_text + page_size) {
		static const char msg[] = "prop fuzz: read past the end of the text\n";
		(void)!write(2, msg, sizeof(msg) - 1);
		abort();	// the fuzzer reports the input on SIGABRT
	}
	machine_segv.sa_sigaction(sig, si, uc);
}

// Room for n bytes that end at the guard page.
char *
text_room(size_t n)
{
	if (n > region_text) {
		if (region != nullptr)
			munmap(region, region_text + page_size);
		region_text = (n + page_size - 1) / page_size * page_size;
		region = (char *)mmap(nullptr, region_text + page_size, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (region == MAP_FAILED)
			abort();
		mprotect(region + region_text, page_size, PROT_NONE);
	}
	return region + region_text - n;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	const sim::BoardDesc *b = sim::board_find("DE2120");
	if (b == nullptr) {
		fprintf(stderr, "prop fuzz: no DE2120 board\n");
		abort();
	}
	sim::Machine &m = sim::machine_create(*b);
	// A panic resets the machine, which ends the process: show its
	// console first, so that the fuzzer's report says why.
	m.on_reset = [&m](uint32_t) {
		fwrite(m.console_out.data(), 1, m.console_out.size(), stderr);
	};
	page_size = (size_t)sysconf(_SC_PAGESIZE);
	// In front of the machine's handler, which serves the kernel range.
	struct sigaction sa {};
	sa.sa_sigaction = on_segv;
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGSEGV, &sa, &machine_segv);
	prop_xml_fuzz_init();
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text = text_room(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';
	prop_xml_fuzz_one(text);
	return 0;
}
