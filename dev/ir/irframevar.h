#ifndef _DEV_IR_IRFRAMEVAR_H_
#define _DEV_IR_IRFRAMEVAR_H_

// The IrDA frame device: the methods a driver gives it, its state, and the
// SIR framing routine for drivers that send raw SIR bytes.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/ir/irdaio.h"

struct lwp;
struct uio;
struct knote;

struct irframe_methods {
	int	(*im_open)(void *, int, int, struct lwp *);
	int	(*im_close)(void *, int, int, struct lwp *);
	int	(*im_read)(void *, struct uio *, int);
	int	(*im_write)(void *, struct uio *, int);
	int	(*im_poll)(void *, int, struct lwp *);
	int	(*im_kqfilter)(void *, struct knote *);
	int	(*im_set_params)(void *, struct irda_params *);
	int	(*im_get_speeds)(void *, int *);
	int	(*im_get_turnarounds)(void *, int *);
};

struct irframe_softc {
	device_t sc_dev;
	const struct irframe_methods *sc_methods;
	void *sc_handle;
	char sc_open;
	struct irda_params sc_params;
	unsigned int sc_speedmask;
};

// One SIR frame of the caller's data with `ebofs` extra flags, into `buf`:
// its length (always below `bufsize`), or a negative error number.
int	irda_sir_frame(uint8_t *buf, size_t bufsize, struct uio *, int ebofs);
// The 256 entries of the 16-bit frame check sequence the framer uses.
extern const uint16_t *const irda_fcstab;

int	irframeopen(dev_t, int, int, struct lwp *);
int	irframeclose(dev_t, int, int, struct lwp *);
int	irframeread(dev_t, struct uio *, int);
int	irframewrite(dev_t, struct uio *, int);
int	irframeioctl(dev_t, u_long, void *, int, struct lwp *);
int	irframepoll(dev_t, int, struct lwp *);
int	irframekqfilter(dev_t, struct knote *);
extern const struct cdevsw irframe_cdevsw;
extern struct cfattach irframe_ca;
extern struct cfdriver irframe_cd;

#endif
