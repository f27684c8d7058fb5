// Writes the disassembler test's corpus lines to the file named by
// DDB_DISASM_OUT, for the comparison against objdump.

#include <cstdio>
#include <cstdlib>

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
