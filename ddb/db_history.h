// The line editor's command history, in the kernels built with one.
#ifndef _DDB_DB_HISTORY_H_
#define _DDB_DB_HISTORY_H_

enum { DB_HISTORY_SIZE = 100 };

extern char db_history[DB_HISTORY_SIZE];
extern int db_history_last;	// where the next line is written
extern int db_history_curr;	// the start of the line being browsed
extern int db_history_prev;	// the start of the line last stored, or -1

// Ctrl-P (dir -1) and Ctrl-N (dir 1): the edit line becomes the stored
// line before or after the one being browsed.
void	db_history_recall(int dir);
// Return: the finished line (without its newline) joins the history.
void	db_history_store(const char *line, int len);

#endif
