// The debugger's console output (columns, tab stops, wrapping) and its
// line input.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/cons.h"
#include "ddb/ddb.h"

int db_output_line;
static int db_output_position;	// the column the console is at
static int db_last_non_space;	// the column after the last printed non-blank

void
db_force_whitespace(void)
{
	int last_print = db_last_non_space;
	while (last_print < db_output_position) {
		cnputc(' ');
		last_print++;
	}
	db_last_non_space = db_output_position;
}

// Stops after a screenful; "q" or "c" abandons the output.
static void
db_more(void)
{
	if (db_max_line <= 2 || db_output_line < db_max_line - 1)
		return;
	for (const char *p = "--db_more--"; *p != '\0'; p++)
		cnputc(*p);
	int c = cngetc();
	bool quit = false;
	if (c == ' ')
		db_output_line = 0;
	else if (c == 'q' || c == 'c') {
		db_output_line = 0;
		quit = true;
	} else
		db_output_line--;
	for (int i = 0; i < 11; i++)
		cnputc('\b');
	for (int i = 0; i < 11; i++)
		cnputc(' ');
	for (int i = 0; i < 11; i++)
		cnputc('\b');
	if (quit)
		db_error(nullptr);
}

void
db_putchar(int c)
{
	db_more();
	if (c > ' ' && c <= '~') {
		// Blanks are sent only when something follows them on the line.
		db_force_whitespace();
		cnputc(c);
		db_output_position++;
		if (db_max_width >= 20 && db_output_position >= db_max_width) {
			cnputc('\n');
			db_output_position = 0;
			db_last_non_space = 0;
			db_output_line++;
		}
		db_last_non_space = db_output_position;
	} else if (c == '\n') {
		cnputc(c);
		db_output_position = 0;
		db_last_non_space = 0;
		db_output_line++;
	} else if (c == '\r') {
		cnputc(c);
		db_output_position = 0;
		db_last_non_space = 0;
	} else if (c == '\t') {
		if (db_tab_stop_width > 0)
			db_output_position = ((db_output_position / db_tab_stop_width) + 1) *
			    db_tab_stop_width;
		else
			db_output_position++;
	} else if (c == ' ') {
		db_output_position++;
	} else if (c == '\007') {
		cnputc(c);
	}
}

int
db_print_position(void)
{
	return db_output_position;
}

void
db_end_line(void)
{
	if (db_output_position != 0)
		db_printf("\n");
}

void
db_printf(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	for (const char *cp = buf; *cp != '\0'; cp++)
		db_putchar((unsigned char)*cp);
}

// Reads one line with echo and the erase keys; the newline is kept.
int
db_readline(char *buf, int size)
{
	int n = 0;
	db_force_whitespace();
	for (;;) {
		int c = cngetc();
		if (c < 0)
			c = '\r';
		if (c == '\r' || c == '\n') {
			db_putchar('\n');
			if (n < size)
				buf[n++] = '\n';
			return n;
		}
		if (c == '\b' || c == 0x7f) {
			if (n > 0) {
				n--;
				cnputc('\b');
				cnputc(' ');
				cnputc('\b');
				db_output_position--;
				db_last_non_space = db_output_position;
			}
			continue;
		}
		if (n >= size - 2) {
			// No room for the character and the newline.
			cnputc('\007');
			continue;
		}
		buf[n++] = (char)c;
		db_putchar(c);
	}
}
