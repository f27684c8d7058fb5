#ifndef _DEV_IC_MC146818VAR_H_
#define _DEV_IC_MC146818VAR_H_

// The MC146818-compatible clock chip as the time of day: a front end
// fills the record (its register access, the year the chip's 0 stands
// for, whether the chip keeps BCD) and attaches it.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/clock_subr.h"

struct mc146818_softc {
	device_t	 sc_dev;
	struct todr_chip_handle sc_handle;
	u_int		 sc_year0;	// what the chip's year 0 stands for
	u_int		 sc_flag;
	u_int		(*sc_mcread)(struct mc146818_softc *, u_int);
	void		(*sc_mcwrite)(struct mc146818_softc *, u_int, u_int);
	u_int		(*sc_getcent)(struct mc146818_softc *);
	void		(*sc_setcent)(struct mc146818_softc *, u_int);
};

enum : u_int {
	MC146818_NO_CENT_ADJUST = 0x1,
	MC146818_BCD = 0x2,
};

// The chip's registers.
enum : u_int {
	MC_SEC = 0, MC_MIN = 2, MC_HOUR = 4, MC_DOW = 6, MC_DOM = 7, MC_MONTH = 8, MC_YEAR = 9,
	MC_REGA = 10, MC_REGB = 11,
	MC_REGA_UIP = 0x80,
	MC_REGB_SET = 0x80,
	MC_REGB_24HR = 0x02,
};

void	mc146818_attach(struct mc146818_softc *sc);
int	mc146818_gettime_ymdhms(todr_chip_handle_t handle, struct clock_ymdhms *dt);
int	mc146818_settime_ymdhms(todr_chip_handle_t handle, struct clock_ymdhms *dt);

#endif
