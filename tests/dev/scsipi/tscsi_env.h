// A software adapter with one target at id 0 whose answers a test's model
// gives, and a peripheral driver attached to it by hand.
#pragma once

#include "sys/types.h"
#include "sys/device.h"

struct scsipi_xfer;
struct scsipi_periph;
struct cfattach;

// The model's answer to a command: the data-in length, or -1 for a
// CHECK CONDITION with the sense key and code below.
extern int (*tscsi_command)(struct scsipi_xfer *);
extern uint8_t tscsi_key, tscsi_asc, tscsi_ascq;

// Data in of n bytes, no more than the command asked for; the length.
int	tscsi_reply(struct scsipi_xfer *, const void *data, int n);

// The target's peripheral (the adapter and its bus set up at the first call).
struct scsipi_periph *tscsi_periph(void);

// The driver of ca attached as name (unit 0 of its cfdriver) to the target
// with the inquiry data inq (74 bytes) and the pattern of its strings;
// match's result in *prio; the console's lines of the attachment.
const char *tscsi_attach(struct cfattach *ca, struct device *self, void *softc, size_t size,
    const char *name, const uint8_t *inq, const char *vendor, const char *product,
    const char *revision, int *prio);
