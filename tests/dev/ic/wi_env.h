// The wi tests' card: the HFA384x model behind a bus tag of test hooks,
// a state over a fresh card, and the console captured.
#pragma once

#include "sys/types.h"
#include "dev/ic/wivar.h"

extern char console[16384];
extern size_t console_len;
bool	printed(const char *);
int	count_printed(const char *);
void	capture_on();
void	capture_off();
// A card of a family, card id and station firmware version.
int64_t	card_desc(int, uint16_t, int, int, int);
// A state over a fresh card, not yet identified; one identified.
struct wi_softc *fresh(int64_t);
struct wi_softc *identified(int64_t, int *);
