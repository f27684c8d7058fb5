// The enclosure-services record and its two back ends, shared with tests.
#pragma once

#include "sys/types.h"

struct scsipi_periph;
struct ses_softc;

enum ses_kind : int {
	SES_NONE = 0, SES_SES_SCSI2 = 1, SES_SES = 2, SES_SES_PASSTHROUGH = 3, SES_SEN = 4,
	SES_SAFT = 5,
};

struct ses_encobj {
	uint8_t	enctype;
	uint8_t	subenclosure;
	uint16_t svalid : 1;	// status cached
	uint16_t priv : 15;	// the back end's
	uint8_t	encstat[4];
};

struct ses_encops {
	int	(*softc_init)(struct ses_softc *, int);	// 1 set up, 0 release
	int	(*init_enc)(struct ses_softc *);
	int	(*get_encstat)(struct ses_softc *);
	int	(*set_encstat)(struct ses_softc *, uint8_t);
	int	(*get_objstat)(struct ses_softc *, uint32_t, uint8_t *);
	int	(*set_objstat)(struct ses_softc *, uint32_t, const uint8_t *);
};

inline constexpr int SES_FLAG_OPEN = 0x02, SES_FLAG_INITIALIZED = 0x04;

struct ses_softc {
	device_t sc_dev;
	struct scsipi_periph *sc_periph;
	enum ses_kind ses_type;
	const struct ses_encops *ses_vec;
	void	*ses_private;
	struct ses_encobj *ses_objmap;
	uint32_t ses_nobjects;
	uint8_t	ses_encstat;	// SES_ENCSTAT_*, 0x80: read since the last get
	int	ses_flags;
	int	ses_resid;	// bytes the last command did not move
};

enum ses_kind ses_device_type(const uint8_t *inq, int len);
// A command of the enclosure: *len < 0 sends -*len bytes, > 0 receives;
// afterwards *len is what was not moved.
int	ses_runcmd(struct ses_softc *, const uint8_t *, int, uint8_t *, int *);
void	ses_log(struct ses_softc *, const char *, ...) __printflike(2, 3);
extern const struct ses_encops ses_ses_ops, ses_safte_ops;
