#ifndef _BRIMOS_HDLG_OBIOVAR_H_
#define _BRIMOS_HDLG_OBIOVAR_H_

// The HDL-G's on-board bus (the I/O-processor boards' one) and the
// button driver's record.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "arch/brimos/iopobio/obiovar.h"

#include "dev/sysmon/sysmonvar.h"
#include "dev/sysmon/sysmon_taskq.h"

enum : u_int {
	BTN_POWER_REGISTERED = 0x01,
	BTN_RESET_REGISTERED = 0x10,
};
enum : uint8_t {
	BTN_STATUS_POWER = 0x01,	// 0: pressed
	BTN_STATUS_RESET = 0x10,
	BTN_STATUS_NONE = 0xFF,
	BTN_ENABLE_POWER = 0x01,
	BTN_ENABLE_RESET = 0x02,
};

struct btn_obio_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	void		*sc_ih;
	struct sysmon_pswitch sc_smpsw[2];	// power, reset
	u_int		 sc_mask;
};

int	btn_intr(void *arg);
void	btn_sysmon_pressed_event(void *arg);

#endif
