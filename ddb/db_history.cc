// The command history: past lines as NUL-terminated strings in a ring
// that overwrites its oldest bytes.

#include "sys/types.h"
#include "sys/systm.h"
#include "ddb/ddb.h"
#include "ddb/db_history.h"

char db_history[DB_HISTORY_SIZE];
int db_history_last;
int db_history_curr;
int db_history_prev = -1;

static int
hist_next(int i)
{
	return i + 1 == DB_HISTORY_SIZE ? 0 : i + 1;
}

static int
hist_back(int i)
{
	return i == 0 ? DB_HISTORY_SIZE - 1 : i - 1;
}

// The stored line starting at i, bounded by the ring: a line that filled
// the whole ring has no terminator before its own start.
static int
hist_copy(int i, char *out)
{
	int n = 0;
	while (n < DB_HISTORY_SIZE - 1 && db_history[i] != '\0') {
		out[n++] = db_history[i];
		i = hist_next(i);
	}
	return n;
}

void
db_history_recall(int dir)
{
	char line[DB_HISTORY_SIZE];
	int n = 0;
	if (dir < 0) {
		// Over the terminator of the line before, then to its start.
		int p = hist_back(db_history_curr);
		for (int k = 0; k < DB_HISTORY_SIZE - 1 &&
		    db_history[hist_back(p)] != '\0'; k++)
			p = hist_back(p);
		db_history_curr = p;
		n = hist_copy(p, line);
	} else if (db_history_curr != db_history_last) {
		int p = db_history_curr;
		for (int k = 0; k < DB_HISTORY_SIZE - 1 && db_history[p] != '\0'; k++)
			p = hist_next(p);
		db_history_curr = p = hist_next(p);
		if (p != db_history_last)
			n = hist_copy(p, line);
	}
	db_line_replace(line, n);
}

void
db_history_store(const char *line, int len)
{
	char recalled[DB_HISTORY_SIZE];
	bool same = false;
	if (db_history_prev >= 0 && db_history_curr == db_history_prev) {
		int n = hist_copy(db_history_prev, recalled);
		same = n == len && memcmp(recalled, line, len) == 0;
	}
	// A line longer than the ring would overwrite its own start.
	if (len > 0 && len < DB_HISTORY_SIZE && !same) {
		db_history_prev = db_history_last;
		for (int i = 0; i < len; i++) {
			db_history[db_history_last] = line[i];
			db_history_last = hist_next(db_history_last);
		}
		db_history[db_history_last] = '\0';
		db_history_last = hist_next(db_history_last);
	}
	db_history_curr = db_history_last;
}
