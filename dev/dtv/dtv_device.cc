// The digital-TV unit: attachment at "dtvbus" and the character device
// whose minor picks the frontend, a new demultiplexer filter or the DVR
// stream of the unit.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/module.h"
#include "sys/event.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvvar.h"

namespace {

// The personality bits of the minor take no part in the lookup: minor 0x21 finds unit 1 here,
// while dtv_kind_of reads kind 2, the DVR, from the same number.
struct dtv_softc *
dtv_unit(dev_t dev)
{
	return (struct dtv_softc *)device_lookup_private(&dtv_cd, dtv_unit_of(dev));
}

int
dtv_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
dtv_attach(device_t, device_t self, void *aux)
{
	struct dtv_softc *sc = (struct dtv_softc *)device_private(self);
	const struct dtv_attach_args *daa = (const struct dtv_attach_args *)aux;
	struct dtv_stream *ds = &sc->sc_stream;
	sc->sc_dev = self;
	sc->sc_hw = daa->hw;
	sc->sc_priv = daa->priv;
	// sc_lock is held across the driver's open and close calls, so it sits at IPL_NONE; the stream
	// and filter-list locks below block interrupts up to IPL_VM while held.
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ds->ds_ingress_lock, MUTEX_DEFAULT, IPL_VM);
	mutex_init(&ds->ds_egress_lock, MUTEX_DEFAULT, IPL_VM);
	mutex_init(&sc->sc_demux_lock, MUTEX_DEFAULT, IPL_VM);
	cv_init(&ds->ds_sample_cv, "dtv");
	selinit(&ds->ds_sel);
	SIMPLEQ_INIT(&ds->ds_ingress);
	SIMPLEQ_INIT(&ds->ds_egress);
	TAILQ_INIT(&sc->sc_demux_list);
	dtv_scatter_buf_init(&ds->ds_data);
	// The ring needs the page pool made by dtv_scatter_buf_init just above. Attachment cannot
	// report failure, so a unit without its ring stays attached but marked dying, and dtvopen
	// answers ENODEV for it.
	if (dtv_buffer_realloc(sc, DTV_RING) != 0) {
		aprint_error(": no memory\n");
		sc->sc_dying = true;
		return;
	}
	struct dvb_frontend_info info;
	// The driver fills the record, but the name is printed with %s below, so the record starts
	// zeroed and its last name byte is forced to NUL.
	memset(&info, 0, sizeof(info));
	sc->sc_hw->get_devinfo(sc->sc_priv, &info);
	info.name[sizeof(info.name) - 1] = '\0';
	aprint_naive("\n");
	aprint_normal(": %s", info.name);
	static const char *const type_name[] = {" [QPSK]", " [QAM]", " [OFDM]", " [ATSC]"};
	// The type comes from the driver and indexes a four-entry table: 3 prints " [ATSC]", while 4
	// or more prints no suffix.
	if (info.type < 4)
		aprint_normal("%s", type_name[info.type]);
	aprint_normal("\n");
}

int
dtv_detach(device_t self, int)
{
	struct dtv_softc *sc = (struct dtv_softc *)device_private(self);
	struct dtv_stream *ds = &sc->sc_stream;
	cv_destroy(&ds->ds_sample_cv);
	mutex_destroy(&ds->ds_ingress_lock);
	mutex_destroy(&ds->ds_egress_lock);
	mutex_destroy(&sc->sc_demux_lock);
	mutex_destroy(&sc->sc_lock);
	seldestroy(&ds->ds_sel);
	(void)dtv_buffer_realloc(sc, 0);
	dtv_scatter_buf_destroy(&ds->ds_data);
	return 0;
}

int
dtvopen(dev_t dev, int flags, int mode, struct lwp *l)
{
	struct dtv_softc *sc = dtv_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return ENODEV;
	mutex_enter(&sc->sc_lock);
	// Only the first opener opens the receiver and clears the PID filter table. If the receiver
	// refuses, sc_open is still 0, so the next open tries again from the start.
	if (sc->sc_open == 0) {
		const int error = sc->sc_hw->open(sc->sc_priv, flags);
		if (error != 0) {
			mutex_exit(&sc->sc_lock);
			return error;
		}
		memset(sc->sc_ts_pidfilter, 0, sizeof(sc->sc_ts_pidfilter));
	}
	sc->sc_open++;
	mutex_exit(&sc->sc_lock);
	if (dtv_kind_of(dev) != DTV_DEMUX)
		return 0;
	// EMOVEFD is how a cloning open reports success, so the count taken above stays with the new
	// filter. Any other error gives the count back through dtv_common_close, which may also shut
	// the receiver down.
	const int error = dtv_demux_open(sc, flags, mode, l);
	if (error != EMOVEFD && error != 0)
		dtv_common_close(sc);
	return error;
}

int
dtvclose(dev_t dev, int, int, struct lwp *)
{
	struct dtv_softc *sc = dtv_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	dtv_common_close(sc);
	return 0;
}

int
dtvread(dev_t dev, struct uio *uio, int ioflag)
{
	struct dtv_softc *sc = dtv_unit(dev);
	if (sc == nullptr || dtv_kind_of(dev) != DTV_DVR)
		return ENXIO;
	return dtv_buffer_read(sc, uio, ioflag);
}

int
dtvwrite(dev_t, struct uio *, int)
{
	return ENODEV;
}

int
dtvioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *)
{
	struct dtv_softc *sc = dtv_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	// Requests are answered on the frontend minor alone; a DVR or demultiplexer minor gets EINVAL
	// whatever the command.
	if (dtv_kind_of(dev) != DTV_FRONTEND)
		return EINVAL;
	const struct dtv_hw_if *hw = sc->sc_hw;
	switch (cmd) {
	case FE_GET_INFO:
		hw->get_devinfo(sc->sc_priv, (struct dvb_frontend_info *)data);
		return 0;
	case FE_READ_STATUS:
		*(uint32_t *)data = hw->get_status(sc->sc_priv);
		return 0;
	// The driver's method table has no slot for an error rate, so programs read a constant 0.
	case FE_READ_BER:
		*(uint32_t *)data = 0;
		return 0;
	case FE_READ_SNR:
		*(uint16_t *)data = hw->get_snr(sc->sc_priv);
		return 0;
	case FE_READ_SIGNAL_STRENGTH:
		*(uint16_t *)data = hw->get_signal_strength(sc->sc_priv);
		return 0;
	case FE_SET_FRONTEND:
		return hw->set_tuner(sc->sc_priv, (const struct dvb_frontend_parameters *)data);
	default:
		return EINVAL;
	}
}

int
dtvpoll(dev_t dev, int events, struct lwp *l)
{
	struct dtv_softc *sc = dtv_unit(dev);
	if (sc == nullptr)
		return POLLERR;
	switch (dtv_kind_of(dev)) {
	// The frontend reports itself readable whatever events were asked for, and never records the
	// caller for a later wakeup.
	case DTV_FRONTEND:
		return POLLIN | POLLPRI;
	case DTV_DVR:
		return dtv_buffer_poll(sc, events, l);
	default:
		return POLLERR;
	}
}

void
dtv_nostop(struct tty *, int)
{
}

paddr_t
dtv_nommap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

// Undoes one count of dtvopen, for a close as well as for a failed filter open. The last one
// closes the receiver and then empties the ring, both under sc_lock, so a new first open cannot
// start in between.
void
dtv_common_close(struct dtv_softc *sc)
{
	mutex_enter(&sc->sc_lock);
	KASSERT(sc->sc_open > 0);
	if (--sc->sc_open == 0) {
		sc->sc_hw->close(sc->sc_priv);
		dtv_buffer_flush(sc);
	}
	mutex_exit(&sc->sc_lock);
}

const struct cdevsw dtv_cdevsw = {
	dtvopen, dtvclose, dtvread, dtvwrite, dtvioctl, dtv_nostop, nullptr, dtvpoll, dtv_nommap,
	seltrue_kqfilter, D_OTHER | D_MPSAFE,
};
DEVSW_RECORD(dtv, nullptr, &dtv_cdevsw);

struct cfattach dtv_ca = {
	"dtv", {nullptr, nullptr}, sizeof(struct dtv_softc), DEV_PRIV_SEPARATE, dtv_match,
	dtv_attach, dtv_detach, nullptr, nullptr, nullptr,
};

// Linked in and attached by configuration: nothing to register.
int
dtv_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_DRIVER, dtv, nullptr);
