// The debugger's console output (columns, tab stops, wrapping) and its
// line input.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/cons.h"
#include "ddb/ddb.h"
#include "ddb/db_history.h"

#pragma weak db_history_recall
#pragma weak db_history_store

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
		db_check_interrupt();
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

void
db_check_interrupt(void)
{
}

int
db_print_position(void)
{
	return db_output_position;
}

void
db_end_line(void)
{
	if (db_output_position >= db_max_width)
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

// The line editor: the text is [db_lbuf_start, db_le), the cursor db_lc;
// echo goes straight to the console, outside the column tracking.
static char *db_lbuf_start, *db_lbuf_end, *db_lc, *db_le;

static void
db_echo(int c)
{
	cnputc(c);
}

// Deletes n characters after the cursor (before it when backward) and
// redraws the tail.
static void
db_delete(int n, bool backward)
{
	if (backward) {
		db_lc -= n;
		for (int i = 0; i < n; i++)
			db_echo('\b');
	}
	for (char *p = db_lc; p + n < db_le; p++) {
		*p = p[n];
		db_echo(*p);
	}
	for (int i = 0; i < n; i++)
		db_echo(' ');
	for (char *p = db_le; p > db_lc; p--)
		db_echo('\b');
	db_le -= n;
}

// Erases the whole line: the tail after the cursor, then the head before
// it, leaving cursor and end at the start.
void
db_delete_line(void)
{
	db_delete((int)(db_le - db_lc), false);
	db_delete((int)(db_lc - db_lbuf_start), true);
	db_le = db_lc = db_lbuf_start;
}

// The edit line becomes text (a recalled line), the cursor at its end.
void
db_line_replace(const char *text, int n)
{
	db_delete_line();
	for (int i = 0; i < n && db_le < db_lbuf_end; i++) {
		*db_le++ = text[i];
		db_echo(text[i]);
	}
	db_lc = db_le;
}

// Reads one line with the editing keys; the newline is kept.
int
db_readline(char *buf, int size)
{
	db_printf("db> ");
	db_force_whitespace();
	db_lbuf_start = db_lc = db_le = buf;
	db_lbuf_end = buf + size - 2;
	for (;;) {
		int c = cngetc();
		if (c < 0)
			c = '\r';
		switch (c) {
		case 1:		// Ctrl-A
			for (; db_lc > db_lbuf_start; db_lc--)
				db_echo('\b');
			continue;
		case 2:		// Ctrl-B
			if (db_lc > db_lbuf_start) {
				db_echo('\b');
				db_lc--;
			}
			continue;
		case 4:		// Ctrl-D
			if (db_lc < db_le)
				db_delete(1, false);
			continue;
		case 5:		// Ctrl-E
			for (; db_lc < db_le; db_lc++)
				db_echo(*db_lc);
			continue;
		case 6:		// Ctrl-F
			if (db_lc < db_le)
				db_echo(*db_lc++);
			continue;
		case 8:		// Ctrl-H
		case 127:
			if (db_lc > db_lbuf_start)
				db_delete(1, true);
			continue;
		case 11:	// Ctrl-K
			if (db_lc < db_le)
				db_delete((int)(db_le - db_lc), false);
			continue;
		case 18:	// Ctrl-R
			db_echo('^');
			db_echo('R');
			db_echo('\n');
			for (char *p = db_lbuf_start; p < db_le; p++)
				db_echo(*p);
			for (char *p = db_le; p > db_lc; p--)
				db_echo('\b');
			continue;
		case 20:	// Ctrl-T
			if (db_lc > db_lbuf_start && db_lc < db_le) {
				char t = db_lc[-1];
				db_lc[-1] = db_lc[0];
				db_lc[0] = t;
				db_echo('\b');
				db_echo(db_lc[-1]);
				db_echo(db_lc[0]);
				db_lc++;
			} else if (db_lc == db_le && db_le - db_lbuf_start >= 2) {
				char t = db_lc[-2];
				db_lc[-2] = db_lc[-1];
				db_lc[-1] = t;
				db_echo('\b');
				db_echo('\b');
				db_echo(db_lc[-2]);
				db_echo(db_lc[-1]);
			}
			continue;
		case 21:	// Ctrl-U
			db_delete_line();
			continue;
		case 14:	// Ctrl-N
		case 16:	// Ctrl-P
			if (db_history_recall != nullptr) {
				db_history_recall(c == 16 ? -1 : 1);
				continue;
			}
			break;
		case '\r':
		case '\n':
			if (db_history_store != nullptr)
				db_history_store(db_lbuf_start, (int)(db_le - db_lbuf_start));
			// Stored as a newline: the lexer ends the line there.
			*db_le++ = '\n';
			db_putchar('\n');
			*db_le = '\0';
			return (int)(db_le - db_lbuf_start);
		default:
			break;
		}
		if (db_le >= db_lbuf_end) {
			db_echo('\007');
			continue;
		}
		if (c < ' ' || c > '~')
			continue;
		for (char *p = db_le; p > db_lc; p--)
			*p = p[-1];
		*db_lc = (char)c;
		db_le++;
		for (char *p = db_lc; p < db_le; p++)
			db_echo(*p);
		for (char *p = db_le; p > db_lc + 1; p--)
			db_echo('\b');
		db_lc++;
	}
}
