#ifndef _DEV_I2C_IICVAR_H_
#define _DEV_I2C_IICVAR_H_

// The iic bus device and /dev/iic.

#include "sys/types.h"
#include "dev/i2c/i2cvar.h"

struct lwp;
struct i2c_ioctl_exec;

enum : int { IIC_MAXUNITS = 8 };

struct iic_softc {
	i2c_tag_t sc_tag;
	int	 sc_type;
	void	*sc_devices[I2C_MAX_ADDR + 1];	// the child at each address
};

// What the bus's attachment does besides autoconfiguration's part.
void	iic_attach_common(struct iic_softc *, int unit, i2c_tag_t, int type, const char *name);
void	iic_detach_common(int unit);

extern const struct cdevsw iic_cdevsw;

int	iic_open(dev_t, int, int, struct lwp *);
int	iic_close(dev_t, int, int, struct lwp *);
int	iic_ioctl(dev_t, u_long, void *, int, struct lwp *);
int	iic_ioctl_exec(struct iic_softc *, struct i2c_ioctl_exec *, int, struct lwp *);

#endif
