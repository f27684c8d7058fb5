/* ncurses' libform, for comparing codes and driver results with ours. */

#include <form.h>
#include <stdio.h>

#include "form_ncurses.h"

const int ncurses_requests[] = {
	REQ_NEXT_PAGE, REQ_PREV_PAGE, REQ_FIRST_PAGE, REQ_LAST_PAGE,
	REQ_NEXT_FIELD, REQ_PREV_FIELD, REQ_FIRST_FIELD, REQ_LAST_FIELD,
	REQ_SNEXT_FIELD, REQ_SPREV_FIELD, REQ_SFIRST_FIELD, REQ_SLAST_FIELD,
	REQ_LEFT_FIELD, REQ_RIGHT_FIELD, REQ_UP_FIELD, REQ_DOWN_FIELD,
	REQ_NEXT_CHAR, REQ_PREV_CHAR, REQ_NEXT_LINE, REQ_PREV_LINE,
	REQ_NEXT_WORD, REQ_PREV_WORD, REQ_BEG_FIELD, REQ_END_FIELD,
	REQ_BEG_LINE, REQ_END_LINE, REQ_LEFT_CHAR, REQ_RIGHT_CHAR,
	REQ_UP_CHAR, REQ_DOWN_CHAR, REQ_NEW_LINE, REQ_INS_CHAR,
	REQ_INS_LINE, REQ_DEL_CHAR, REQ_DEL_PREV, REQ_DEL_LINE,
	REQ_DEL_WORD, REQ_CLR_EOL, REQ_CLR_EOF, REQ_CLR_FIELD,
	REQ_OVL_MODE, REQ_INS_MODE, REQ_SCR_FLINE, REQ_SCR_BLINE,
	REQ_SCR_FPAGE, REQ_SCR_BPAGE, REQ_SCR_FHPAGE, REQ_SCR_BHPAGE,
	REQ_SCR_FCHAR, REQ_SCR_BCHAR, REQ_SCR_HFLINE, REQ_SCR_HBLINE,
	REQ_SCR_HFHALF, REQ_SCR_HBHALF, REQ_VALIDATION, REQ_NEXT_CHOICE,
	REQ_PREV_CHOICE,
};
const int ncurses_request_count = sizeof ncurses_requests / sizeof ncurses_requests[0];
const int ncurses_min_request = MIN_FORM_COMMAND;
const int ncurses_max_request = MAX_FORM_COMMAND;

const int ncurses_errors[] = {
	E_OK, E_SYSTEM_ERROR, E_BAD_ARGUMENT, E_POSTED, E_CONNECTED,
	E_BAD_STATE, E_NO_ROOM, E_NOT_POSTED, E_UNKNOWN_COMMAND, E_NO_MATCH,
	E_NOT_SELECTABLE, E_NOT_CONNECTED, E_REQUEST_DENIED, E_INVALID_FIELD,
	E_CURRENT,
};

const int ncurses_field_opts[] = {
	O_VISIBLE, O_ACTIVE, O_PUBLIC, O_EDIT, O_WRAP, O_BLANK, O_AUTOSKIP,
};

int
ncurses_driver_results(struct ncurses_results *r)
{
	FILE *out = fopen("/dev/null", "w");
	FILE *in = fopen("/dev/null", "r");
	SCREEN *scr;
	FIELD *fields[2];
	FORM *form;

	if (out == NULL || in == NULL)
		return -1;
	scr = newterm("vt100", out, in);
	if (scr == NULL)
		return -1;
	set_term(scr);

	fields[0] = new_field(1, 10, 0, 0, 0, 0);
	fields[1] = NULL;
	form = new_form(fields);
	if (fields[0] == NULL || form == NULL)
		return -1;

	r->null_form = form_driver(NULL, REQ_NEXT_FIELD);
	post_form(form);
	r->above_max = form_driver(form, MAX_FORM_COMMAND + 1);
	r->validation = form_driver(form, REQ_VALIDATION);
	unpost_form(form);

	free_form(form);
	free_field(fields[0]);
	endwin();
	delscreen(scr);
	fclose(out);
	fclose(in);
	return 0;
}
