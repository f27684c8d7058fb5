/*
 * form_driver: feed one character or one request to a posted form, then
 * bring the screen up to date.
 */

#include <ctype.h>
#include <stddef.h>

#include "internals.h"

#if defined(__arm__)
/* Takes one input code, treats it as a data character or a request, applies it to the current
   field and repaints what changed. Characters go through add_char; page and field moves run
   validation and the term hooks first and the init hooks afterwards; other requests go mostly to
   the field routines. The position lives in the form record, where cur_field indexes fields, and
   the common tail of form_driver draws from it. When a full field skips to the next one, add_char
   calls form_driver again. */
_Static_assert(sizeof(FIELD) == 52, "field record layout");
/* Twelve four-byte members precede alines, 12 * 4 = 48, and alines itself makes 52. A member added
   or moved in the header trips these checks on ARM. */
_Static_assert(offsetof(FIELD, alines) == 48, "field record layout");
_Static_assert(sizeof(FORM) == 60, "form record layout");
_Static_assert(offsetof(FORM, fields) == 56, "form record layout");
#endif

/* The C library's class table, indexed by character code + 1. */
extern const unsigned char *_ctype_;

enum {
	CTYPE_PRINTABLE = 0x97	/* upper, lower, digit, punctuation, blank */
};

static int
is_data_char(int c)
{
	/* The range test comes first because it bounds the table index: 'A' (65) reads entry 66, and
	   entry 0 belongs to EOF (-1). */
	if (c < 0 || c > 255)
		return 0;
	return ((_ctype_ + 1)[c] & CTYPE_PRINTABLE) != 0 || isblank(c);
}

static int
at_field_start(const FIELD *f)
{
	return f->start_char == 0 && f->start_line == NULL && f->row_xpos == 0;
}

/* Switch to a page; a page without a usable field keeps the old one. */
static int
change_page(FORM *form, int page)
{
	int old = form->page;

	/* The search is told nothing but the form, so the new page must be stored before the call and
	   put back if it fails. */
	form->page = page;
	if (_formi_pos_first_field(form) != E_OK) {
		form->page = old;
		return E_REQUEST_DENIED;
	}
	return E_OK;
}

static FIELD *
link_of(const FIELD *f, int c)
{
	switch (c) {
	case REQ_LEFT_FIELD:
		return f->left;
	case REQ_RIGHT_FIELD:
		return f->right;
	case REQ_UP_FIELD:
		return f->up;
	/* Stands for REQ_DOWN_FIELD, the one other code that traverse is called with. */
	default:
		return f->down;
	}
}

/*
 * Follow one direction until a field that can be entered.  More steps than
 * there are fields mean a loop that never passes the start again.
 */
static int
traverse(FORM *form, int c)
{
	FIELD *cur = form->fields[form->cur_field];
	FIELD *f = cur;
	int steps;

	/* With 3 fields at most 4 links are followed. cur_field is written on success alone, so a
	   denied move leaves the position as it was. */
	for (steps = 0; steps <= form->field_count; steps++) {
		f = link_of(f, c);
		if (f == NULL)
			return E_REQUEST_DENIED;
		if ((f->opts & (O_VISIBLE | O_ACTIVE)) == (O_VISIBLE | O_ACTIVE)) {
			form->cur_field = f->index;
			return E_OK;
		}
		/* Tested after the usability check: coming back round to a start field that is itself
		   usable succeeds and stays there. */
		if (f == cur)
			return E_REQUEST_DENIED;
	}
	return E_REQUEST_DENIED;
}

/* Insert a data character, skipping to the next field when one is full. */
static int
add_char(FORM *form, int c, int *field_index)
{
	FIELD *f = form->fields[form->cur_field];
	int status;

	/* If the field skipped to also denies the character, the loop goes round with that field,
	   whose own O_EDIT and O_AUTOSKIP then decide. */
	do {
		if ((f->opts & O_EDIT) == 0)
			return E_REQUEST_DENIED;
		status = _formi_add_char(f, f->start_char + f->row_xpos, (char)c);
		if (status == E_REQUEST_DENIED) {
			int before = form->cur_field;

			if ((f->opts & O_AUTOSKIP) == 0)
				return E_REQUEST_DENIED;
			/* The nested request validates the full field, runs the hooks, redraws and resets the
			   new field to its start. The caller's old field is then moved on too, so its final
			   update concerns the new field alone. */
			status = form_driver(form, REQ_NEXT_FIELD);
			if (status != E_OK)
				return status;
			/* The next field can be the same one; without this test the loop would retry a full
			   field forever. */
			if (form->cur_field == before)
				return E_REQUEST_DENIED;
			*field_index = form->cur_field;
			f = form->fields[form->cur_field];
			status = _formi_add_char(f, f->start_char + f->cursor_xpos,
			    (char)c);
		} else if (status == E_INVALID_FIELD) {
			return E_INVALID_FIELD;
		} else if (status == E_NO_ROOM) {
			return E_REQUEST_DENIED;
		}
	} while (status != E_OK);
	return E_OK;
}

static int
editable(const FORM *form)
{
	return (form->fields[form->cur_field]->opts & O_EDIT) != 0;
}

int
form_driver(FORM *form, int c)
{
	FIELD *fieldp;
	int old_field, status, update, update_page;

	if (form == NULL)
		return E_BAD_ARGUMENT;
	if (form->fields == NULL || form->fields[0] == NULL)
		return E_INVALID_FIELD;
	if (form->posted != 1)
		return E_NOT_POSTED;
	if (form->in_init == 1)
		return E_BAD_STATE;

	/* Saved before anything moves, because the update at the end needs the field that was left as
	   well as the current one. */
	old_field = form->cur_field;
	fieldp = form->fields[old_field];
	update = 0;
	update_page = 0;
	status = E_OK;

	/* REQ_MIN_REQUEST equals REQ_NEXT_PAGE (833), so 832 and below count as characters. A code
	   such as 300 is therefore denied, not reported as unknown. */
	if (c < REQ_MIN_REQUEST) {
		if (!is_data_char(c))
			return E_REQUEST_DENIED;
		status = add_char(form, c & 0xff, &old_field);
		if (status != E_OK)
			return status;
		update = 1;
		goto finish;
	}

	if (c > REQ_MAX_COMMAND)
		return E_UNKNOWN_COMMAND;

	/* Relies on the numbering: 833 to 848 are the moves, and the page moves, 833 to 836, come
	   first and also run the form hooks. New requests must not break these ranges. */
	if (c >= REQ_NEXT_PAGE && c <= REQ_DOWN_FIELD) {
		/* An invalid field cannot be left; no hook sees the attempt. */
		if (_formi_validate_field(form) != E_OK)
			return E_INVALID_FIELD;
		if (form->field_term != NULL)
			form->field_term(form);
		if (c <= REQ_LAST_PAGE && form->form_term != NULL)
			form->form_term(form);
	}

	/* Moves report through status, edits through update, where a negative value is an error code. */
	switch (c) {
	case REQ_NEXT_PAGE:
		if (form->page + 1 < form->max_page)
			status = change_page(form, form->page + 1);
		else
			status = E_REQUEST_DENIED;
		/* Set even when the switch was denied, because the status test after the init hooks
		   returns before any drawing. */
		update_page = 1;
		break;
	case REQ_PREV_PAGE:
		if (form->page > 0)
			status = change_page(form, form->page - 1);
		else
			status = E_REQUEST_DENIED;
		update_page = 1;
		break;
	case REQ_FIRST_PAGE:
		status = change_page(form, 0);
		update_page = 1;
		break;
	/* Pages count from 0: with max_page 3 the last is 2, and REQ_NEXT_PAGE there is denied since 2
	   + 1 is not below 3. */
	case REQ_LAST_PAGE:
		status = change_page(form, form->max_page - 1);
		update_page = 1;
		break;

	case REQ_NEXT_FIELD:
		status = _formi_pos_new_field(form, _FORMI_FORWARD, _FORMI_FIELD_ORDER);
		update = 1;
		break;
	case REQ_PREV_FIELD:
		status = _formi_pos_new_field(form, _FORMI_BACKWARD, _FORMI_FIELD_ORDER);
		update = 1;
		break;
	case REQ_SNEXT_FIELD:
		status = _formi_pos_new_field(form, _FORMI_FORWARD, _FORMI_SCREEN_ORDER);
		update = 1;
		break;
	case REQ_SPREV_FIELD:
		status = _formi_pos_new_field(form, _FORMI_BACKWARD, _FORMI_SCREEN_ORDER);
		update = 1;
		break;
	case REQ_FIRST_FIELD:
		form->cur_field = 0;
		update = 1;
		break;
	case REQ_LAST_FIELD:
		form->cur_field = form->field_count - 1;
		update = 1;
		break;
	case REQ_SFIRST_FIELD:
		/* Screen order can differ from array order, so the field's own index leads back to its
		   array slot. */
		form->cur_field = form->sorted_first->index;
		update = 1;
		break;
	case REQ_SLAST_FIELD:
		form->cur_field = form->sorted_last->index;
		update = 1;
		break;
	case REQ_LEFT_FIELD:
	case REQ_RIGHT_FIELD:
	case REQ_UP_FIELD:
	case REQ_DOWN_FIELD:
		status = traverse(form, c);
		update = 1;
		break;

	case REQ_NEW_LINE:
		if ((form->opts & O_NL_OVERLOAD) && at_field_start(fieldp)) {
			update = _formi_manipulate_field(form, REQ_NEXT_FIELD);
			break;
		}
		if (!editable(form))
			return E_REQUEST_DENIED;
		update = _formi_manipulate_field(form, c);
		break;
	case REQ_DEL_PREV:
		if ((form->opts & O_BS_OVERLOAD) && at_field_start(fieldp)) {
			update = _formi_manipulate_field(form, REQ_PREV_FIELD);
			break;
		}
		if ((form->opts & O_NL_OVERLOAD) && at_field_start(fieldp)) {
			update = _formi_manipulate_field(form, REQ_NEXT_FIELD);
			break;
		}
		if (!editable(form))
			return E_REQUEST_DENIED;
		update = _formi_manipulate_field(form, c);
		break;
	case REQ_INS_CHAR:
	case REQ_INS_LINE:
	case REQ_DEL_CHAR:
	case REQ_DEL_LINE:
	case REQ_DEL_WORD:
	case REQ_CLR_EOL:
	case REQ_CLR_EOF:
	case REQ_CLR_FIELD:
	case REQ_OVL_MODE:
	case REQ_INS_MODE:
		if (!editable(form))
			return E_REQUEST_DENIED;
		update = _formi_manipulate_field(form, c);
		break;

	case REQ_VALIDATION:
		/* Returns the result as it is, with no hooks and no redraw. */
		return _formi_validate_field(form);

	case REQ_NEXT_CHOICE:
	case REQ_PREV_CHOICE:
		update = _formi_field_choice(form, c);
		if (update == 1) {
			_formi_init_field_xpos(fieldp);
			fieldp->row_xpos = 0;
		}
		break;

	default:
		/* Cursor movement and scrolling inside the field. */
		update = _formi_manipulate_field(form, c);
		break;
	}

	if (c >= REQ_NEXT_PAGE && c <= REQ_DOWN_FIELD) {
		/* The init hooks run whatever became of the movement. */
		if (form->field_init != NULL)
			form->field_init(form);
		if (c <= REQ_LAST_PAGE && form->form_init != NULL)
			form->form_init(form);
		if (status != E_OK)
			return status;
		/* Fetched again because fieldp still points to the field that was left. The entered field
		   starts unscrolled with its cursor on the first line. */
		fieldp = form->fields[form->cur_field];
		fieldp->start_char = 0;
		fieldp->start_line = fieldp->alines;
		fieldp->cur_line = fieldp->alines;
		fieldp->row_xpos = 0;
		fieldp->cursor_ypos = 0;
		_formi_init_field_xpos(fieldp);
	}

finish:
	/* Edits that failed leave here undrawn. An update of 0 with no page change skips the refresh
	   and just places the cursor. */
	if (update < 0)
		return update;
	if (update == 1)
		update_page |= _formi_update_field(form, old_field);
	/* The flag may come from a page request or from _formi_update_field, whose result can turn a
	   field update into a full page draw. */
	if (update_page == 1)
		_formi_draw_page(form);
	pos_form_cursor(form);
	if (update == 1 || update_page == 1)
		wrefresh(form->scrwin);
	return E_OK;
}
