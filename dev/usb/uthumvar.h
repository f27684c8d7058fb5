#ifndef _DEV_USB_UTHUMVAR_H_
#define _DEV_USB_UTHUMVAR_H_

// The HID thermometer and hygrometer's record.

#include "sys/types.h"
#include "dev/usb/uhidev.h"
#include "dev/sysmon/sysmon_envsysvar.h"

enum : int { UTHUM_TYPE_UNKNOWN = 0, UTHUM_TYPE_SHT1X = 1, UTHUM_TYPE_TEMPER = 2 };
enum : int { UTHUM_TEMP = 0, UTHUM_HUMIDITY = 1 };
// Commands are built in, and answers read into, buffers of these sizes.
constexpr int UTHUM_MAX_OUTPUT = 32, UTHUM_MAX_FEATURE = 256;

struct uthum_softc {
	struct uhidev_child sc_hdev;
	struct usb_device *sc_udev;
	uint8_t	sc_dying;
	int	sc_sensortype;
	int	sc_ilen, sc_olen, sc_flen;
	struct sysmon_envsys *sc_sme;
	int	sc_num_sensors;
	envsys_data_t sc_sensor[2];
};

extern struct cfattach uthum_ca;

// A command and its answer: the first len bytes of the feature report,
// after need_delay ms when that is over 1.
int	uthum_read_data(struct uthum_softc *, uint8_t, uint8_t *, size_t, int);
void	uthum_refresh(struct sysmon_envsys *, envsys_data_t *);

#endif
