#ifndef _DEV_RADIO_IF_H_
#define _DEV_RADIO_IF_H_

// The radio tuner class: the method table tuner drivers fill, and the
// record and request words programs pass through /dev/radio.

#include "sys/types.h"
#include "sys/device.h"

struct lwp;
struct uio;

// Passed unchanged between the program and the driver. The USB FM tuner
// uses mute, volume, frequency (kHz), caps and info; stereo and rfreq stay 0.
struct radio_info {
	int32_t mute;
	int32_t volume;
	int32_t stereo;
	int32_t rfreq;
	int32_t lock;
	uint32_t freq;
	uint32_t caps;
	uint32_t info;
};
static_assert(sizeof(struct radio_info) == 32, "radio information record is 32 bytes");

constexpr u_long RIOCGINFO = 0x40205215;	// get information (out)
constexpr u_long RIOCSINFO = 0xc0205216;	// set information (in and out)
constexpr u_long RIOCSSRCH = 0x80045217;	// search (int direction in)

struct radio_hw_if {
	int	(*open)(void *, int, int, struct lwp *);
	int	(*close)(void *, int, int, struct lwp *);
	int	(*get_info)(void *, struct radio_info *);
	int	(*set_info)(void *, struct radio_info *);
	int	(*search)(void *, int);
};

struct radio_attach_args {
	const struct radio_hw_if *hwif;
	void *hdl;
};

device_t radio_attach_mi(const struct radio_hw_if *, void *, device_t);

int	radioopen(dev_t, int, int, struct lwp *);
int	radioclose(dev_t, int, int, struct lwp *);
int	radioioctl(dev_t, u_long, void *, int, struct lwp *);
int	radiopoll(dev_t, int, struct lwp *);
extern const struct cdevsw radio_cdevsw;
extern struct cfattach radio_ca;
extern struct cfdriver radio_cd;

#endif
