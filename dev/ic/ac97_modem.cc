// The modem codec's start-up and its lines' off-hook controls, one
// read/write sysctl node per line under hw.<device>.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ac97reg.h"
#include "dev/ic/ac97var.h"
#include "dev/ic/ac97_internal.h"

namespace {

const char ext_modem_bits[] = "\20\1LINE1\2LINE2\3HANDSET\4CID1\5CID2";

int
ac97_sysctl_verify(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	struct ac97_softc *as = (struct ac97_softc *)node.sysctl_data;
	int *state;
	uint16_t bit;
	if (node.sysctl_num == as->offhook_line1_mib) {
		state = &as->offhook_line1;
		bit = AC97_GPIO_LINE1_OH;
	} else if (node.sysctl_num == as->offhook_line2_mib) {
		state = &as->offhook_line2;
		bit = AC97_GPIO_LINE2_OH;
	} else {
		return EINVAL;
	}
	// sysctl_lookup works on a local copy through the copied node, so a value that is refused
	// below never reaches the softc.
	int tmp = *state;
	node.sysctl_data = &tmp;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A plain read has no new value and ends here without touching the hardware.
	if (error != 0 || newp == nullptr)
		return error;
	if (tmp < 0 || tmp > 1)
		return EINVAL;
	*state = tmp;
	mutex_enter(as->lock);
	ac97_modem_offhook_set(as, bit, tmp);
	mutex_exit(as->lock);
	return 0;
}

int
create_line(struct ac97_softc *as, const struct sysctlnode *parent, const char *name,
    int *mib)
{
	const struct sysctlnode *node;
	int error = sysctl_createv(&as->log, 0, &parent, &node, CTLFLAG_READWRITE, CTLTYPE_INT,
	    name, nullptr, ac97_sysctl_verify, 0, as, 0, CTL_CREATE, CTL_EOL);
	// The number is stored only on success, since node is not set otherwise.
	if (error == 0)
		*mib = node->sysctl_num;
	return error;
}

} // namespace

void
ac97_modem_offhook_set(struct ac97_softc *as, uint16_t bits, int state)
{
	// Starts from the shadow copy, so the other GPIO bits keep what was last written. Registers
	// are 16 bits wide at even offsets, hence the shift. A state other than 0 or 1 rewrites the
	// value unchanged.
	uint16_t v = as->shadow_reg[AC97_REG_GPIO_STATUS >> 1];
	if (state == 1)
		v |= bits;
	else if (state == 0)
		v &= ~bits;
	ac97_write(as, AC97_REG_GPIO_STATUS, v);
}

int
ac97_modem_attach(struct ac97_softc *as)
{
	uint16_t mid;
	ac97_read(as, AC97_REG_EXT_MODEM_ID, &mid);
	as->ext_mid = mid;
	if (mid == 0 || mid == 0xffff) {
		aprint_normal_dev(as->dev, "no modem codec found\n");
		return ENXIO;
	}
	char buf[64];
	snprintb(buf, sizeof(buf), ext_modem_bits, mid);
	aprint_normal_dev(as->dev, "ac97: ext mid %s", buf);
	aprint_normal(", %s codec\n", mid < 0x4000 ? "primary" : "secondary");

	const struct sysctlnode *hw, *node;
	sysctl_createv(&as->log, 0, nullptr, &hw, 0, CTLTYPE_NODE, "hw", nullptr, nullptr, 0,
	    nullptr, 0, CTL_HW, CTL_EOL);
	int error = sysctl_createv(&as->log, 0, &hw, &node, 0, CTLTYPE_NODE,
	    device_xname(as->dev), nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	// Without the parent node the codec still comes up, only without line controls.
	if (error != 0)
		node = nullptr;

	mutex_enter(as->lock);
	ac97_write(as, AC97_REG_EXT_MODEM_ID, 1);
	if (mid & AC97_EXT_MODEM_LINE1)
		ac97_write(as, AC97_REG_LINE1_RATE, 8000);
	if (mid & AC97_EXT_MODEM_LINE2)
		ac97_write(as, AC97_REG_LINE2_RATE, 8000);
	if (mid & AC97_EXT_MODEM_HANDSET)
		ac97_write(as, AC97_REG_HANDSET_RATE, 8000);
	ac97_write(as, AC97_REG_EXT_MODEM_CTRL, 0);
	uint16_t stat = 0;
	bool ready = false;
	for (int i = 0; i < 5000; i++) {
		ac97_read(as, AC97_REG_EXT_MODEM_CTRL, &stat);
		// All four low status bits must be set together; with 5000 tries 1 microsecond apart, the
		// wait lasts at least 5 ms.
		if ((stat & 0xf) == 0xf) {
			ready = true;
			break;
		}
		delay(1);
	}
	if (!ready) {
		// The lock is dropped before the message and the sysctl teardown.
		mutex_exit(as->lock);
		printf("%s: codec not responding, status=0x%x\n", device_xname(as->dev), stat);
		ac97_modem_detach(as);
		return ENXIO;
	}
	uint16_t v;
	if (mid & AC97_EXT_MODEM_LINE1) {
		ac97_read(as, AC97_REG_GPIO_CFG, &v);
		// Clears only this line's pin and keeps the others as read.
		ac97_write(as, AC97_REG_GPIO_CFG, (uint16_t)(v & ~AC97_GPIO_LINE1_OH));
		ac97_read(as, AC97_REG_GPIO_POLARITY, &v);
		ac97_write(as, AC97_REG_GPIO_POLARITY, (uint16_t)(v & ~AC97_GPIO_LINE1_OH));
		if (node != nullptr)
			create_line(as, node, "line1", &as->offhook_line1_mib);
	}
	if (mid & AC97_EXT_MODEM_LINE2) {
		ac97_read(as, AC97_REG_GPIO_CFG, &v);
		ac97_write(as, AC97_REG_GPIO_CFG, (uint16_t)(v & ~AC97_GPIO_LINE2_OH));
		ac97_read(as, AC97_REG_GPIO_POLARITY, &v);
		ac97_write(as, AC97_REG_GPIO_POLARITY, (uint16_t)(v & ~AC97_GPIO_LINE2_OH));
		if (node != nullptr)
			create_line(as, node, "line2", &as->offhook_line2_mib);
	}
	ac97_write(as, AC97_REG_GPIO_STICKY, 0xffff);
	ac97_write(as, AC97_REG_GPIO_WAKEUP, 0);
	ac97_write(as, AC97_REG_MISC_AFE, 0);
	mutex_exit(as->lock);
	return 0;
}

void
ac97_modem_detach(struct ac97_softc *as)
{
	if (as->log != nullptr)
		sysctl_teardown(&as->log);
}
