// Hook "xscale_cksum_oracle" (argument: a struct cksum_cases pointer):
// fills each case's expected checksum from the python RFC 1071 sum.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "tests/arch/arm/xscale/cksum_cases.h"
#include "tests/runner/host/runner.h"

namespace {

int64_t
oracle(int64_t arg)
{
	auto *cs = reinterpret_cast<struct cksum_cases *>(arg);
	char path[] = "/tmp/zorvex-cksum-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	FILE *f = fdopen(fd, "w");
	for (uint32_t i = 0; i < cs->n; i++) {
		const struct cksum_case &c = cs->c[i];
		// An empty span has no hex digits, so a dash holds its field: bytes 01 ff with initial 5
		// give "01ff 5", no bytes give "- 5".
		if (c.len == 0)
			fputc('-', f);
		for (uint32_t k = 0; k < c.len; k++)
			fprintf(f, "%02x", c.bytes[k]);
		fprintf(f, " %u\n", c.initial);
	}
	fclose(f);
	std::string cmd = std::string("python3 ") + ZORVEX_CKSUM_ORACLE + " " + path;
	FILE *p = popen(cmd.c_str(), "r");
	uint32_t got = 0;
	// Answers pair with cases by position. A failed read breaks out before the increment, so got
	// counts only the cases filled in.
	for (; p != nullptr && got < cs->n; got++)
		if (fscanf(p, "%u", &cs->c[got].want) != 1)
			break;
	int st = p != nullptr ? pclose(p) : -1;
	unlink(path);
	// Both tests matter: the script may exit nonzero after printing every answer, or exit zero
	// having printed too few.
	return st == 0 && got == cs->n ? 0 : -1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["xscale_cksum_oracle"] = oracle;
}

ktest_host::TestSetup cksum_setup(setup);

} // namespace
