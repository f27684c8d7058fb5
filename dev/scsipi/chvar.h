// The medium changer's record, shared with its tests.
#pragma once

#include "sys/types.h"
#include "sys/select.h"

struct scsipi_periph;
struct scsipi_xfer;
struct ch_element_status;

struct ch_softc {
	device_t sc_dev;
	struct scsipi_periph *sc_periph;
	uint32_t sc_events;		// CHEV_*, pending until read
	struct selinfo sc_sel;
	int	sc_picker;		// the current picker's element address
	int	sc_firsts[4];		// per element type: first address
	int	sc_counts[4];		// and count
	uint8_t	sc_movemask[4];		// bit t: may move to an element of type t
	uint8_t	sc_exchangemask[4];
	int	sc_settle;		// seconds waited at attachment
};

int	ch_get_params(struct ch_softc *, int);
int	ch_interpret_sense(struct scsipi_xfer *);
// The records of a READ ELEMENT STATUS reply of len bytes for count
// elements from reqfirst, with each record's vendor data in the reply.
int	ch_element_records(struct ch_softc *, const uint8_t *, int, int, int,
	    struct ch_element_status *, const uint8_t **, uint32_t *);
// The busy wait of the settle time, in microseconds.
extern void (*ch_settle_delay)(unsigned int);
