#ifndef _DEV_IR_CIRVAR_H_
#define _DEV_IR_CIRVAR_H_

// The consumer-IR class: the methods a receiver driver gives it and its
// state. A driver that queues items itself counts them in `sc_rdframes`
// and notifies `sc_rdsel` when one arrives.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/select.h"
#include "dev/ir/cirio.h"

struct lwp;
struct uio;

struct cir_methods {
	int	(*im_open)(void *, int, int, struct lwp *);
	int	(*im_close)(void *, int, int, struct lwp *);
	int	(*im_read)(void *, struct uio *, int);
	int	(*im_write)(void *, struct uio *, int);
	int	(*im_setparams)(void *, struct cir_params *);
};

struct cir_softc {
	device_t sc_dev;
	const struct cir_methods *sc_methods;
	void *sc_handle;
	char sc_open;
	int sc_rdframes;
	struct selinfo sc_rdsel;
	struct cir_params sc_params;
};

int	ciropen(dev_t, int, int, struct lwp *);
int	circlose(dev_t, int, int, struct lwp *);
int	cirread(dev_t, struct uio *, int);
int	cirwrite(dev_t, struct uio *, int);
int	cirioctl(dev_t, u_long, void *, int, struct lwp *);
int	cirpoll(dev_t, int, struct lwp *);
int	cir_modcmd(int, void *);
extern const struct cdevsw cir_cdevsw;
extern struct cfattach cir_ca;
extern struct cfdriver cir_cd;

#endif
