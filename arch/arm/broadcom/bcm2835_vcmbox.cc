// The VideoCore firmware's services behind the mailbox: the SoC's
// temperature as a sensor and the ARM clock as machdep.cpu.frequency
// nodes (target, current, min, max in MHz). Each request is one 40-byte
// property buffer with one tag.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/sysctl.h"
#include "dev/sysmon/sysmon_envsysvar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/vcprop.h"

namespace {

// The clock rates are kept in Hz as read at attach, and the nodes show them in MHz. The node
// numbers are given out at creation, and the shared sysctl handler tells its four nodes apart by
// them.
struct vcmbox_softc {
	device_t	 sc_dev;
	struct sysmon_envsys *sc_sme;
	envsys_data_t	 sc_sensor;
	struct sysctllog *sc_log;
	uint32_t	 sc_cpu_minrate, sc_cpu_maxrate;
	int		 sc_node_target, sc_node_current, sc_node_min, sc_node_max;
};

// {size, code, tag, value bytes, tag code, id, value, end, padding}
int
vcmbox_request(uint32_t tag, uint32_t id, uint32_t *val)
{
	// The value word goes both ways: *val is sent as the argument and replaced by the answer, but
	// only on success. Callers must therefore set it beforehand. The size of 8 covers the id and
	// the value.
	uint32_t buf[10] = {sizeof(buf), VCPROP_PROCESS_REQUEST, tag, 8, 0, id, *val, 0, 0, 0};
	uint32_t res;
	const int error = bcmmbox_request(BCM2835_MBOX_CHAN_TAGS_ARM, buf, sizeof(buf), &res);
	if (error)
		return error;
	// Two checks, as the firmware answers for the whole buffer and for the tag separately; a tag
	// it did not answer would leave the sent value in place.
	if (!(buf[1] & VCPROP_REQ_SUCCESS) || !(buf[4] & VCPROPTAG_RESPONSE))
		return EIO;
	*val = buf[6];
	return 0;
}

// The firmware's temperature id of each sensor.
const uint32_t vcmbox_sensor_id[] = {0};

// Thousandths of a degree Celsius to microkelvin.
int32_t
vcmbox_microkelvin(uint32_t mc)
{
	// 48000 becomes 48000000 + 273150000 = 321150000, which is 321.15 K.
	return (int32_t)(mc * 1000 + 273150000u);
}

int
vcmbox_read_temp(uint32_t tag, uint32_t id, uint32_t *val)
{
	*val = 0;
	return vcmbox_request(tag, id, val);
}

// Marks the reading invalid first, so that a failed request leaves no old value looking current.
void
vcmbox_sensor_refresh(struct sysmon_envsys *, envsys_data_t *edata)
{
	edata->ed_state = ENVSYS_SINVALID;
	if (edata->ed_index != 0)
		return;
	uint32_t mc;
	if (vcmbox_read_temp(VCPROPTAG_GET_TEMPERATURE, vcmbox_sensor_id[edata->ed_index], &mc) ==
	    0) {
		edata->ed_cur = vcmbox_microkelvin(mc);
		edata->ed_state = ENVSYS_SVALID;
	}
}

// Reports no limit unless the firmware gives its maximum, which then serves as the critical one.
void
vcmbox_sensor_get_limits(struct sysmon_envsys *, envsys_data_t *edata,
    sysmon_envsys_lim_t *limits, uint32_t *props)
{
	*props = 0;
	if (edata->ed_index != 0)
		return;
	uint32_t mc;
	if (vcmbox_read_temp(VCPROPTAG_GET_MAX_TEMPERATURE, vcmbox_sensor_id[edata->ed_index],
	    &mc) == 0) {
		limits->sel_critmax = vcmbox_microkelvin(mc);
		*props = PROP_CRITMAX;
	}
}

// A maximum that cannot be read only leaves ed_max unmarked. If attaching or registering fails,
// the sysmon object is destroyed and the pointer cleared, and the clock nodes stay.
void
vcmbox_create_sensors(struct vcmbox_softc *sc)
{
	sc->sc_sme = sysmon_envsys_create();
	sc->sc_sme->sme_name = device_xname(sc->sc_dev);
	sc->sc_sme->sme_cookie = sc;
	sc->sc_sme->sme_refresh = vcmbox_sensor_refresh;
	sc->sc_sme->sme_get_limits = vcmbox_sensor_get_limits;
	sc->sc_sensor.ed_units = ENVSYS_STEMP;
	sc->sc_sensor.ed_state = ENVSYS_SINVALID;
	strlcpy(sc->sc_sensor.ed_desc, "temperature", sizeof(sc->sc_sensor.ed_desc));
	uint32_t mc;
	if (vcmbox_read_temp(VCPROPTAG_GET_MAX_TEMPERATURE, vcmbox_sensor_id[0], &mc) == 0) {
		sc->sc_sensor.ed_max = vcmbox_microkelvin(mc);
		sc->sc_sensor.ed_flags |= ENVSYS_FVALID_MAX;
	}
	if (sysmon_envsys_sensor_attach(sc->sc_sme, &sc->sc_sensor) != 0 ||
	    sysmon_envsys_register(sc->sc_sme) != 0) {
		aprint_error_dev(sc->sc_dev, "unable to register with sysmon\n");
		sysmon_envsys_destroy(sc->sc_sme);
		sc->sc_sme = nullptr;
	}
}

int
vcmbox_read_clockrate(uint32_t tag, uint32_t id, uint32_t *rate)
{
	*rate = 0;
	return vcmbox_request(tag, id, rate);
}

// Serves all four nodes. It works out the present value in MHz, lets sysctl_lookup copy it out and
// any new one in, and goes on to the firmware only for a changed target.
int
vcmbox_cpufreq_sysctl_helper(SYSCTLFN_ARGS)
{
	// Works on a copy of the node, whose data pointer is first the softc and then the local value;
	// the registered node must keep its softc.
	struct sysctlnode node = *rnode;
	struct vcmbox_softc *sc = (struct vcmbox_softc *)node.sysctl_data;
	int cur, val, oldval;
	uint32_t rate;

	if (rnode->sysctl_num == sc->sc_node_target || rnode->sysctl_num == sc->sc_node_current) {
		int error = vcmbox_read_clockrate(VCPROPTAG_GET_CLOCKRATE, VCPROP_CLK_ARM, &rate);
		if (error)
			return error;
		// Target and current both show the rate the firmware reports now. For the target it is
		// also the old value, so writing the same number of MHz sends no request.
		val = (int)(rate / 1000000);
		oldval = rnode->sysctl_num == sc->sc_node_target ? val : 0;
	} else if (rnode->sysctl_num == sc->sc_node_min) {
		val = (int)(sc->sc_cpu_minrate / 1000000);
		oldval = 0;
	} else if (rnode->sysctl_num == sc->sc_node_max) {
		val = (int)(sc->sc_cpu_maxrate / 1000000);
		oldval = 0;
	} else {
		return EOPNOTSUPP;
	}
	node.sysctl_data = &val;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	if (val == oldval || rnode->sysctl_num != sc->sc_node_target)
		return 0;
	cur = val;
	// An out-of-range target is moved to the nearest limit, not refused: with limits of 700 and
	// 1000, a request for 1200 sets 1000.
	const int lo = (int)(sc->sc_cpu_minrate / 1000000), hi = (int)(sc->sc_cpu_maxrate / 1000000);
	if (cur < lo)
		cur = lo;
	if (cur > hi)
		cur = hi;
	// Back to Hz. The product fits in 32 bits, as the target is no higher than a maximum that was
	// itself a 32-bit rate in Hz. The rate the firmware answers with is not looked at; a later
	// read of the node shows it.
	uint32_t buf[10] = {sizeof(buf), VCPROP_PROCESS_REQUEST, VCPROPTAG_SET_CLOCKRATE, 8, 0,
	    VCPROP_CLK_ARM, (uint32_t)cur * 1000000, 0, 0, 0};
	uint32_t res;
	error = bcmmbox_request(BCM2835_MBOX_CHAN_TAGS_ARM, buf, sizeof(buf), &res);
	if (error)
		return error;
	if (!(buf[1] & VCPROP_REQ_SUCCESS) || !(buf[4] & VCPROPTAG_RESPONSE))
		return EIO;
	return 0;
}

// Builds machdep.cpu.frequency from the top, each step only if the one before worked, as it needs
// the parent node. Any failure tears down what is in the log, so the nodes exist together or not
// at all.
void
vcmbox_create_sysctl(struct vcmbox_softc *sc)
{
	const struct sysctlnode *node, *cpunode, *freqnode;
	int error = sysctl_createv(&sc->sc_log, 0, nullptr, &node, CTLFLAG_PERMANENT,
	    CTLTYPE_NODE, "machdep", nullptr, nullptr, 0, nullptr, 0, CTL_MACHDEP, CTL_EOL);
	if (error == 0)
		error = sysctl_createv(&sc->sc_log, 0, &node, &cpunode, 0, CTLTYPE_NODE, "cpu",
		    nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	if (error == 0)
		error = sysctl_createv(&sc->sc_log, 0, &cpunode, &freqnode, 0, CTLTYPE_NODE,
		    "frequency", nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	const struct {
		const char *name;
		int flags;
		int *num;
	} leaves[] = {
		{"target", CTLFLAG_READWRITE, &sc->sc_node_target},
		{"current", 0, &sc->sc_node_current},
		{"min", 0, &sc->sc_node_min},
		{"max", 0, &sc->sc_node_max},
	};
	for (const auto &f : leaves) {
		if (error)
			break;
		const struct sysctlnode *leaf;
		error = sysctl_createv(&sc->sc_log, 0, &freqnode, &leaf, f.flags, CTLTYPE_INT, f.name,
		    nullptr, vcmbox_cpufreq_sysctl_helper, 0, (void *)sc, 0, CTL_CREATE, CTL_EOL);
		// The number is known only after creation, and the handler answers EOPNOTSUPP for a node
		// whose number matches none of the four.
		if (error == 0)
			*f.num = leaf->sysctl_num;
	}
	if (error) {
		aprint_error_dev(sc->sc_dev, "couldn't create sysctl nodes (%d)\n", error);
		sysctl_teardown(&sc->sc_log);
	}
}

int
vcmbox_match(device_t, cfdata_t, void *)
{
	return 1;
}

// Both rate limits are read before the nodes are made, because the handler shows them and clamps
// to them. If either read fails, the attach stops with neither nodes nor sensor.
void
vcmbox_attach(device_t, device_t self, void *)
{
	struct vcmbox_softc *sc = (struct vcmbox_softc *)device_private(self);

	sc->sc_dev = self;
	aprint_naive("\n");
	aprint_normal("\n");
	int error = vcmbox_read_clockrate(VCPROPTAG_GET_MIN_CLOCKRATE, VCPROP_CLK_ARM,
	    &sc->sc_cpu_minrate);
	if (error) {
		aprint_error_dev(self, "couldn't read min clkrate (%d)\n", error);
		return;
	}
	error = vcmbox_read_clockrate(VCPROPTAG_GET_MAX_CLOCKRATE, VCPROP_CLK_ARM,
	    &sc->sc_cpu_maxrate);
	if (error) {
		aprint_error_dev(self, "couldn't read max clkrate (%d)\n", error);
		return;
	}
	vcmbox_create_sysctl(sc);
	vcmbox_create_sensors(sc);
}

} // namespace

struct cfattach vcmbox_ca = {
	"vcmbox", {nullptr, nullptr}, sizeof(struct vcmbox_softc), DEV_PRIV_SEPARATE,
	vcmbox_match, vcmbox_attach, nullptr, nullptr, nullptr, nullptr,
};
