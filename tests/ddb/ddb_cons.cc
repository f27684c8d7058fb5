// A captured console for the debugger's tests: typed input from a string,
// output into a buffer.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/cons.h"
#include "ddb/ddb.h"
#include "tests/ddb/ddb_cons.h"

namespace ddbt {

char seen[16384];
int seen_len;
const char *input;

void
cap_putc(dev_t, int c)
{
	if (c == '\r')
		return;
	if (seen_len < (int)sizeof(seen) - 1)
		seen[seen_len++] = (char)c;
	seen[seen_len] = '\0';
}

int
cap_getc(dev_t)
{
	if (input == nullptr || *input == '\0')
		return '\r';
	return (unsigned char)*input++;
}

struct consdev cap_cons = {
	nullptr, nullptr, cap_getc, cap_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

void
reset(const char *in)
{
	seen_len = 0;
	seen[0] = '\0';
	input = in;
	db_output_line = 0;
	cn_tab = &cap_cons;
}

struct db_jb {
	void *jb[5];
};

// Evaluates one expression; returns the error text, or "" with *val set.
const char *
eval(const char *text, db_expr_t *val)
{
	static db_jb jb;
	reset(nullptr);
	db_set_line(text, text + strlen(text));
	void *saved = db_recover;
	db_recover = &jb;
	if (__builtin_setjmp(jb.jb) != 0) {
		db_recover = saved;
		return seen;
	}
	if (!db_expression(val))
		*val = 0x7eadbeef;
	else if (db_read_token() != tEOL)
		*val = 0x7eadbeee;
	db_recover = saved;
	return seen;
}

} // namespace ddbt

namespace ddbt {

const char *
run(const char *line)
{
	static db_jb jb;
	static const struct db_command *last;
	// The loop ends a line before its prompt.
	reset(nullptr);
	if (db_print_position() != 0)
		db_printf("\n");
	reset(nullptr);
	db_set_line(line, line + strlen(line));
	void *saved = db_recover;
	db_recover = &jb;
	if (__builtin_setjmp(jb.jb) == 0)
		db_command(&last);
	db_recover = saved;
	return seen;
}

} // namespace ddbt
