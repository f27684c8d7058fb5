// Writes the disassembler test's corpus lines to the file named by
// DDB_DISASM_OUT, for the comparison against objdump.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// The host's monotonic clock, for the disassembly rate the dump carries.
uint64_t
ddb_host_now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The passes over the corpus the rate is timed over: DDB_DISASM_PASSES
// (the benchmark asks for a phase long enough to time), or 20.
int
ddb_disasm_passes()
{
	const char *p = getenv("DDB_DISASM_PASSES");
	int n = p != nullptr ? atoi(p) : 0;
	return n > 0 ? n : 20;
}

bool
ddb_disasm_dump(const char *text)
{
	const char *path = getenv("DDB_DISASM_OUT");
	if (path == nullptr)
		return false;
	FILE *f = fopen(path, "w");
	if (f == nullptr)
		return false;
	fputs(text, f);
	fclose(f);
	return true;
}
