/* What ncurses' libform says, in plain integers (its headers clash with ours). */
#ifndef TESTS_USERLAND_FORM_NCURSES_H
#define TESTS_USERLAND_FORM_NCURSES_H

#ifdef __cplusplus
extern "C" {
#endif

extern const int ncurses_requests[];
extern const int ncurses_request_count;
extern const int ncurses_min_request;
extern const int ncurses_max_request;
extern const int ncurses_errors[];	/* E_OK down to E_CURRENT */
extern const int ncurses_field_opts[];	/* O_VISIBLE up to O_AUTOSKIP */

struct ncurses_results {
	int null_form;
	int above_max;
	int validation;
};

/* form_driver results on a one-field form; 0 when the screen could be set up. */
int ncurses_driver_results(struct ncurses_results *r);

#ifdef __cplusplus
}
#endif

#endif
