// The line editor's command history: recall back and forth, what is not
// stored, and lines that cross the end of the ring.

#include "sys/types.h"
#include "sys/systm.h"
#include "ddb/ddb.h"
#include "ddb/db_history.h"
#include "tests/ddb/ddb_cons.h"
#include "tests/runner/ktest.h"

using namespace ddbt;

// Types one line; returns it without its newline.
static const char *
typed(const char *keys)
{
	static char buf[DB_LINE_SIZE];
	reset(keys);
	int n = db_readline(buf, sizeof(buf));
	KT_EXPECT(n >= 1 && buf[n - 1] == '\n');
	buf[n - 1] = '\0';
	return buf;
}

// An empty ring, then the lines typed one after another.
static void
seed(const char *const *lines, int n)
{
	memset(db_history, 0, sizeof(db_history));
	db_history_last = db_history_curr = 0;
	db_history_prev = -1;
	for (int i = 0; i < n; i++) {
		char keys[DB_LINE_SIZE];
		snprintf(keys, sizeof(keys), "%s\r", lines[i]);
		typed(keys);
	}
}

KTEST(ddb_history, ctrl_p_and_ctrl_n_browse_the_stored_lines)
{
	static const char *const lines[] = {"show all procs", "x/x 0", "trace"};
	static const struct {
		const char *keys;
		const char *line;
	} cases[] = {
		{"\020\r", "trace"},			// the last line
		{"\020\020\r", "x/x 0"},
		{"\020\020\020\r", "show all procs"},
		{"\020\020\016\r", "trace"},		// back two, forward one
		{"\020\016\r", ""},			// forward to the write position
		{"\016\r", ""},				// at it already
		{"ab\020\r", "trace"},			// the edit line is replaced
		{"\020c\r", "tracec"},			// the cursor at its end
		{"\020\020\025q\r", "q"},		// Ctrl-U erases a recalled line
		{"\020\001\013\r", ""},		// a recalled line is edited as typed
	};
	for (const auto &c : cases) {
		seed(lines, 3);
		KT_EXPECT_STREQ(typed(c.keys), c.line);
	}
}

KTEST(ddb_history, empty_and_repeated_lines_are_not_stored)
{
	seed(nullptr, 0);
	typed("\r");
	KT_EXPECT_EQ(db_history_last, 0);
	typed("ps\r");
	KT_EXPECT_EQ(db_history_last, 3);
	typed("\020\r");			// recalled as it was
	KT_EXPECT_EQ(db_history_last, 3);
	typed("ps\r");				// typed again: stored
	KT_EXPECT_EQ(db_history_last, 6);
	KT_EXPECT_EQ(db_history_prev, 3);
	KT_EXPECT_EQ(db_history_curr, 6);
	// Longer than the ring: left out rather than overwriting itself.
	static char longline[DB_LINE_SIZE];
	memset(longline, 'y', DB_HISTORY_SIZE);
	longline[DB_HISTORY_SIZE] = '\r';
	typed(longline);
	KT_EXPECT_EQ(db_history_last, 6);
	KT_EXPECT_STREQ(typed("\020\r"), "ps");
}

KTEST(ddb_history, lines_cross_the_end_of_the_ring_and_overwrite_the_oldest)
{
	// Seven lines of 14 bytes with their terminators: 98 bytes.
	seed(nullptr, 0);
	static char lines[8][16];
	for (int i = 0; i < 8; i++) {
		snprintf(lines[i], sizeof(lines[i]), "examine/x 0x%d", i);
		char keys[20];
		snprintf(keys, sizeof(keys), "%s\r", lines[i]);
		typed(keys);
	}
	// The eighth starts at 98 and ends at 11: the first is gone in part.
	KT_EXPECT_EQ(db_history_prev, 98);
	KT_EXPECT_EQ(db_history_last, 12);
	KT_EXPECT_STREQ(typed("\020\r"), lines[7]);
	// An older line recalled and sent is stored again, at 12-25: it
	// overwrites the rest of the first line and most of the second.
	KT_EXPECT_STREQ(typed("\020\020\r"), lines[6]);
	KT_EXPECT_EQ(db_history_prev, 12);
	KT_EXPECT_EQ(db_history_last, 26);
	// Back through the newest, the whole lines 7 to 2, to what is left of
	// the second line; one more wraps round to the newest.
	KT_EXPECT_STREQ(typed("\020\020\020\020\020\020\020\r"), lines[2]);
	KT_EXPECT_EQ(db_history_last, 40);
}

KTEST(ddb_history, browsing_past_the_oldest_wraps_to_the_newest)
{
	// After eight lines, lines 1 to 7 are whole and the first has its
	// last byte left at 12.
	static const struct {
		int presses;
		const char *line;
	} cases[] = {
		{1, "examine/x 0x7"}, {7, "examine/x 0x1"}, {8, "0"},
		{9, "examine/x 0x7"},
	};
	static char names[8][16];
	static const char *lines[8];
	for (int i = 0; i < 8; i++) {
		snprintf(names[i], sizeof(names[i]), "examine/x 0x%d", i);
		lines[i] = names[i];
	}
	for (const auto &c : cases) {
		seed(lines, 8);
		char keys[16];
		memset(keys, '\020', c.presses);
		keys[c.presses] = '\r';
		keys[c.presses + 1] = '\0';
		KT_EXPECT_STREQ(typed(keys), c.line);
	}
}
