/*
 * The forms library's records as the request driver sees them, and the
 * library routines it calls.
 */
#ifndef USERLAND_LIBFORM_INTERNALS_H
#define USERLAND_LIBFORM_INTERNALS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
enum {
	E_OK = 0,
	E_SYSTEM_ERROR = -1,
	E_BAD_ARGUMENT = -2,
	E_POSTED = -3,
	E_CONNECTED = -4,
	E_BAD_STATE = -5,
	E_NO_ROOM = -6,
	E_NOT_POSTED = -7,
	E_UNKNOWN_COMMAND = -8,
	E_NO_MATCH = -9,
	E_NOT_SELECTABLE = -10,
	E_NOT_CONNECTED = -11,
	E_REQUEST_DENIED = -12,
	E_INVALID_FIELD = -13,
	E_CURRENT = -14
};

/* Requests follow the last key code of curses. */
enum {
	REQ_MIN_REQUEST = 833,
	REQ_NEXT_PAGE = 833,
	REQ_PREV_PAGE = 834,
	REQ_FIRST_PAGE = 835,
	REQ_LAST_PAGE = 836,
	REQ_NEXT_FIELD = 837,
	REQ_PREV_FIELD = 838,
	REQ_FIRST_FIELD = 839,
	REQ_LAST_FIELD = 840,
	REQ_SNEXT_FIELD = 841,
	REQ_SPREV_FIELD = 842,
	REQ_SFIRST_FIELD = 843,
	REQ_SLAST_FIELD = 844,
	REQ_LEFT_FIELD = 845,
	REQ_RIGHT_FIELD = 846,
	REQ_UP_FIELD = 847,
	REQ_DOWN_FIELD = 848,
	REQ_NEXT_CHAR = 849,
	REQ_PREV_CHAR = 850,
	REQ_NEXT_LINE = 851,
	REQ_PREV_LINE = 852,
	REQ_NEXT_WORD = 853,
	REQ_PREV_WORD = 854,
	REQ_BEG_FIELD = 855,
	REQ_END_FIELD = 856,
	REQ_BEG_LINE = 857,
	REQ_END_LINE = 858,
	REQ_LEFT_CHAR = 859,
	REQ_RIGHT_CHAR = 860,
	REQ_UP_CHAR = 861,
	REQ_DOWN_CHAR = 862,
	REQ_NEW_LINE = 863,
	REQ_INS_CHAR = 864,
	REQ_INS_LINE = 865,
	REQ_DEL_CHAR = 866,
	REQ_DEL_PREV = 867,
	REQ_DEL_LINE = 868,
	REQ_DEL_WORD = 869,
	REQ_CLR_EOL = 870,
	REQ_CLR_EOF = 871,
	REQ_CLR_FIELD = 872,
	REQ_OVL_MODE = 873,
	REQ_INS_MODE = 874,
	REQ_SCR_FLINE = 875,
	REQ_SCR_BLINE = 876,
	REQ_SCR_FPAGE = 877,
	REQ_SCR_BPAGE = 878,
	REQ_SCR_FHPAGE = 879,
	REQ_SCR_BHPAGE = 880,
	REQ_SCR_FCHAR = 881,
	REQ_SCR_BCHAR = 882,
	REQ_SCR_HFLINE = 883,
	REQ_SCR_HBLINE = 884,
	REQ_SCR_HFHALF = 885,
	REQ_SCR_HBHALF = 886,
	REQ_VALIDATION = 887,
	REQ_NEXT_CHOICE = 888,
	REQ_PREV_CHOICE = 889,
	REQ_MAX_COMMAND = 889
};

/* Field options. */
enum {
	O_VISIBLE = 0x01,
	O_ACTIVE = 0x02,
	O_PUBLIC = 0x04,
	O_EDIT = 0x08,
	O_WRAP = 0x10,
	O_BLANK = 0x20,
	O_AUTOSKIP = 0x40
};

/* Form options. */
enum {
	O_BS_OVERLOAD = 0x01,
	O_NL_OVERLOAD = 0x02
};

/* Directions and orders of _formi_pos_new_field. */
enum {
	_FORMI_BACKWARD = 1,
	_FORMI_FORWARD = 2
};
enum {
	_FORMI_FIELD_ORDER = 0,
	_FORMI_SCREEN_ORDER = 1
};

typedef struct _formi_window WINDOW;
typedef struct _form_string FORM;
typedef struct _form_field FIELD;
typedef struct _formi_field_lines _FORMI_FIELD_LINES;
typedef void (*Form_Hook)(FORM *);

struct _form_field {
	int index;			/* in the form's field array */
	_FORMI_FIELD_LINES *cur_line;	/* line holding the cursor */
	unsigned int start_char;	/* horizontal scroll offset */
	_FORMI_FIELD_LINES *start_line;	/* first line shown */
	unsigned int row_xpos;		/* cursor character offset in its line */
	unsigned int cursor_xpos;	/* cursor screen column in the field */
	unsigned int cursor_ypos;	/* cursor row in the field */
	int opts;
	FIELD *up;
	FIELD *down;
	FIELD *left;
	FIELD *right;
	_FORMI_FIELD_LINES *alines;	/* first line of the field */
};

struct _form_string {
	int in_init;			/* a hook of the form is running */
	int posted;
	WINDOW *scrwin;
	int opts;
	Form_Hook form_init;
	Form_Hook form_term;
	Form_Hook field_init;
	Form_Hook field_term;
	int field_count;
	int cur_field;
	int page;
	int max_page;
	FIELD *sorted_first;		/* first field in screen order */
	FIELD *sorted_last;
	FIELD **fields;
};

int form_driver(FORM *form, int c);

int _formi_add_char(FIELD *field, unsigned int pos, char c);
int _formi_validate_field(FORM *form);
int _formi_manipulate_field(FORM *form, int c);
int _formi_pos_new_field(FORM *form, unsigned direction, unsigned use_sorted);
int _formi_pos_first_field(FORM *form);
int _formi_field_choice(FORM *form, int c);
void _formi_init_field_xpos(FIELD *field);
int _formi_update_field(FORM *form, int old_field);
void _formi_draw_page(FORM *form);
int pos_form_cursor(FORM *form);
int wrefresh(WINDOW *win);

#ifdef __cplusplus
}
#endif

#endif
