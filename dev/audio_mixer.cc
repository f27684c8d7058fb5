// The audio mixer: the driver's numbered controls passed through the
// mixer minor, the status record's ports, gains and balances mapped onto
// controls found by name, the volume keys, and the controls saved across
// suspend.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/file.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_mixer.h"

namespace {

// Ties a control's label to the port bit used in the status record. A null name ends each table.
struct port_name {
	const char *name;
	u_int mask;
};
const port_name itable[] = {{"mic", AUDIO_MICROPHONE}, {"line", AUDIO_LINE_IN},
	{"cd", AUDIO_CD}, {nullptr, 0}};
const port_name otable[] = {{"speaker", AUDIO_SPEAKER}, {"headphones", AUDIO_HEADPHONE},
	{"line", AUDIO_LINE_OUT}, {nullptr, 0}};

// Clears the record before each query, so nothing from the previous control survives in fields the
// driver leaves unset. A false result is what ends the enumeration loops in this code.
bool
querydev(struct audio_softc *sc, int index, struct mixer_devinfo *mi)
{
	memset(mi, 0, sizeof(*mi));
	mi->index = index;
	return sc->sc_hwif->query_devinfo(sc->sc_hwhdl, mi) == 0;
}

// Matches a selector's members against a name table and records, for each hit, the port bit, the
// value that selects it and the level control of the same name. Ports are numbered in table order,
// not in the driver's member order. The caller must have run ports_reset() first, since entries
// are appended and -1 means "none".
void
au_setup_ports(struct audio_softc *sc, struct audio_ports *ports,
    const struct mixer_devinfo *mi, const port_name *tbl)
{
	ports->index = mi->index;
	if (mi->type == AUDIO_MIXER_ENUM) {
		ports->isenum = true;
		// Must run before the matching loop, which consults mixerout to decide whether the
		// selector is dual.
		for (int i = 0; i < mi->un.e.num_mem && i < MAX_AUDIO_DEV_MEMBERS; i++)
			if (strcmp(mi->un.e.member[i].label.name, "mixerout") == 0)
				ports->mixerout = mi->un.e.member[i].ord;
	}
	for (const port_name *t = tbl; t->name != nullptr; t++) {
		const int n = mi->type == AUDIO_MIXER_ENUM ? mi->un.e.num_mem : mi->un.s.num_mem;
		for (int i = 0; i < n && i < MAX_AUDIO_DEV_MEMBERS; i++) {
			const char *label = mi->type == AUDIO_MIXER_ENUM ?
			    mi->un.e.member[i].label.name : mi->un.s.member[i].label.name;
			// The record has room for three ports; further matches are dropped.
			if (strcmp(label, t->name) != 0 || ports->nports >= 3)
				continue;
			const int k = ports->nports++;
			ports->aumask[k] = t->mask;
			ports->misel[k] = (u_int)(mi->type == AUDIO_MIXER_ENUM ?
			    mi->un.e.member[i].ord : mi->un.s.member[i].mask);
			// Stays -1 when the class has no level control with this label. The port can still be
			// selected, but gain changes then go to the master control.
			ports->miport[k] = (u_int)au_portof(sc, label, mi->mixer_class);
			if (mi->type == AUDIO_MIXER_ENUM && ports->mixerout != -1 &&
			    (int)ports->miport[k] != -1)
				ports->isdual = true;
			ports->allports |= t->mask;
		}
	}
}

// Zero is a valid control index and a valid enum value, so the fields that can be absent start at
// -1 instead.
void
ports_reset(struct audio_ports *p)
{
	memset(p, 0, sizeof(*p));
	p->index = p->master = p->mixerout = p->cur_port = -1;
}

int
write_level(struct audio_softc *sc, int dev, int l, int r)
{
	return au_set_lr_value(sc, dev, l, r);
}

} // namespace

// Uses its own mixer_devinfo, so a caller in the middle of its own enumeration keeps its record.
// The first match wins.
int
au_portof(struct audio_softc *sc, const char *name, int mclass)
{
	struct mixer_devinfo mi;
	for (int i = 0; querydev(sc, i, &mi); i++)
		if (mi.mixer_class == mclass && strcmp(mi.label.name, name) == 0)
			return i;
	return -1;
}

// Works in two passes because a control may be numbered before the class it belongs to: the first
// finds the class indices, the second assigns controls by class and label. Controls in the record
// class take precedence over those in the inputs class, whichever order they come in.
void
au_setup_ports_all(struct audio_softc *sc)
{
	struct mixer_devinfo mi;
	int iclass = -1, mclass = -1, oclass = -1, rclass = -1, n = 0;
	ports_reset(&sc->sc_inports);
	ports_reset(&sc->sc_outports);
	sc->sc_monitor_port = -1;
	for (int i = 0; querydev(sc, i, &mi); i++, n++) {
		if (mi.type != AUDIO_MIXER_CLASS)
			continue;
		if (strcmp(mi.label.name, "inputs") == 0)
			iclass = i;
		else if (strcmp(mi.label.name, "monitor") == 0)
			mclass = i;
		else if (strcmp(mi.label.name, "outputs") == 0)
			oclass = i;
		else if (strcmp(mi.label.name, "record") == 0)
			rclass = i;
	}
	// Counts class entries too, so that saved mixer state can be indexed directly by control
	// number.
	sc->sc_nmixer_states = n;
	bool record_master = false, record_source = false;
	for (int i = 0; querydev(sc, i, &mi); i++) {
		if (mi.type == AUDIO_MIXER_CLASS)
			continue;
		const char *l = mi.label.name;
		if (mi.mixer_class == iclass && iclass != -1) {
			if (strcmp(l, "master") == 0 && !record_master)
				sc->sc_inports.master = i;
			if (strcmp(l, "source") == 0 && !record_source)
				au_setup_ports(sc, &sc->sc_inports, &mi, itable);
			if (strcmp(l, "dac") == 0 && sc->sc_outports.master == -1)
				sc->sc_outports.master = i;
		} else if (mi.mixer_class == mclass && mclass != -1) {
			if (strcmp(l, "monitor") == 0)
				sc->sc_monitor_port = i;
		} else if (mi.mixer_class == oclass && oclass != -1) {
			if (strcmp(l, "master") == 0)
				sc->sc_outports.master = i;
			if (strcmp(l, "select") == 0)
				au_setup_ports(sc, &sc->sc_outports, &mi, otable);
		} else if (mi.mixer_class == rclass && rclass != -1) {
			if (strcmp(l, "master") == 0 || strcmp(l, "record") == 0 ||
			    strcmp(l, "volume") == 0) {
				sc->sc_inports.master = i;
				record_master = true;
			}
			if (strcmp(l, "source") == 0) {
				// A source from the inputs class was recorded earlier. Its ports are thrown away
				// so the two sets do not mix, but the master found so far is kept.
				if (sc->sc_inports.index != -1) {
					const int master = sc->sc_inports.master;
					ports_reset(&sc->sc_inports);
					sc->sc_inports.master = master;
				}
				au_setup_ports(sc, &sc->sc_inports, &mi, itable);
				record_source = true;
			}
		}
	}
}

// Tries two channels first and falls back to one when the driver refuses, writing the mean: 200
// and 101 become 150. Levels are cut to 8 bits, so l and r must lie between 0 and 255.
int
au_set_lr_value(struct audio_softc *sc, int dev, int l, int r)
{
	struct mixer_ctrl ct;
	memset(&ct, 0, sizeof(ct));
	ct.dev = dev;
	ct.type = AUDIO_MIXER_VALUE;
	ct.un.value.num_channels = 2;
	ct.un.value.level[AUDIO_MIXER_LEVEL_LEFT] = (uint8_t)l;
	ct.un.value.level[AUDIO_MIXER_LEVEL_RIGHT] = (uint8_t)r;
	if (sc->sc_hwif->set_port(sc->sc_hwhdl, &ct) == 0)
		return 0;
	ct.un.value.num_channels = 1;
	ct.un.value.level[AUDIO_MIXER_LEVEL_MONO] = (uint8_t)((l + r) / 2);
	return sc->sc_hwif->set_port(sc->sc_hwhdl, &ct);
}

// When both the stereo and the mono read fail, *l and *r are left as they were. au_get_gain()
// depends on this to keep its defaults.
int
au_get_lr_value(struct audio_softc *sc, int dev, int *l, int *r)
{
	struct mixer_ctrl ct;
	memset(&ct, 0, sizeof(ct));
	ct.dev = dev;
	ct.type = AUDIO_MIXER_VALUE;
	ct.un.value.num_channels = 2;
	if (sc->sc_hwif->get_port(sc->sc_hwhdl, &ct) == 0) {
		*l = ct.un.value.level[AUDIO_MIXER_LEVEL_LEFT];
		*r = ct.un.value.level[AUDIO_MIXER_LEVEL_RIGHT];
		return 0;
	}
	ct.un.value.num_channels = 1;
	int error = sc->sc_hwif->get_port(sc->sc_hwhdl, &ct);
	if (error == 0)
		*l = *r = ct.un.value.level[AUDIO_MIXER_LEVEL_MONO];
	return error;
}

// Balance lowers one side and leaves the other at full gain. With a midpoint of 32 and a right end
// of 64, gain 200 at balance 16 gives l = 200 and r = 200 * 16 / 32 = 100. The levels then go to
// the control behind the selected port, or to the master when that port has none.
int
au_set_gain(struct audio_softc *sc, struct audio_ports *ports, int gain, int balance)
{
	int l = gain, r = gain;
	if (balance < AUDIO_MID_BALANCE)
		r = gain * balance / AUDIO_MID_BALANCE;
	else if (balance > AUDIO_MID_BALANCE)
		l = gain * (AUDIO_RIGHT_BALANCE - balance) / AUDIO_MID_BALANCE;
	int error = 0;
	// No selector: the master is the only candidate, and having none counts as success with
	// nothing written.
	if (ports->index == -1) {
		if (ports->master == -1)
			return 0;
		error = write_level(sc, ports->master, l, r);
		if (error == 0)
			mixer_signal(sc);
		return error;
	}
	struct mixer_ctrl ct;
	memset(&ct, 0, sizeof(ct));
	ct.dev = ports->index;
	if (ports->isenum) {
		ct.type = AUDIO_MIXER_ENUM;
		if (ports->isdual) {
			// On a dual selector the hardware value reads mixerout whichever port was chosen, so
			// cur_port says where the level belongs.
			if (ports->cur_port == -1 || (int)ports->miport[ports->cur_port] == -1)
				error = ports->master != -1 ? write_level(sc, ports->master, l, r) : 0;
			else
				error = write_level(sc, (int)ports->miport[ports->cur_port], l, r);
		} else {
			error = sc->sc_hwif->get_port(sc->sc_hwhdl, &ct);
			if (error != 0)
				return error;
			// Only the port whose value is currently selected is adjusted. If the hardware reports
			// a value that matches no known port, nothing is written.
			for (int i = 0; i < ports->nports; i++) {
				if (ports->misel[i] != (u_int)ct.un.ord)
					continue;
				if ((int)ports->miport[i] == -1 ||
				    write_level(sc, (int)ports->miport[i], l, r) != 0)
					error = ports->master != -1 ?
					    write_level(sc, ports->master, l, r) : 0;
				break;
			}
		}
	} else {
		ct.type = AUDIO_MIXER_SET;
		error = sc->sc_hwif->get_port(sc->sc_hwhdl, &ct);
		if (error != 0)
			return error;
		int written = 0;
		// Several ports can be selected at once, and each one with a level control gets the new
		// level. The master is used only when none of them took it.
		for (int i = 0; i < ports->nports; i++)
			if ((ports->misel[i] & (u_int)ct.un.mask) && (int)ports->miport[i] != -1 &&
			    write_level(sc, (int)ports->miport[i], l, r) == 0)
				written++;
		if (written == 0 && ports->master != -1)
			error = write_level(sc, ports->master, l, r);
	}
	mixer_signal(sc);
	return error;
}

void
au_get_gain(struct audio_softc *sc, struct audio_ports *ports, u_int *pgain, u_char *pbal)
{
	// Reported as half gain with centred balance if no control can be read.
	int l = AUDIO_MAX_GAIN / 2, r = AUDIO_MAX_GAIN / 2;
	auto master = [&] {
		if (ports->master != -1)
			(void)au_get_lr_value(sc, ports->master, &l, &r);
	};
	if (ports->index == -1) {
		master();
	} else {
		struct mixer_ctrl ct;
		memset(&ct, 0, sizeof(ct));
		ct.dev = ports->index;
		ct.type = ports->isenum ? AUDIO_MIXER_ENUM : AUDIO_MIXER_SET;
		if (ports->isenum && ports->isdual) {
			if (ports->cur_port == -1 || (int)ports->miport[ports->cur_port] == -1)
				master();
			else
				(void)au_get_lr_value(sc, (int)ports->miport[ports->cur_port], &l, &r);
		} else if (sc->sc_hwif->get_port(sc->sc_hwhdl, &ct) == 0) {
			if (ports->isenum) {
				// The control the gain is written to: a value no known
				// port has gets no write, so it reads as untouched.
				int k = -1;
				for (int i = 0; i < ports->nports && k < 0; i++)
					if (ports->misel[i] == (u_int)ct.un.ord)
						k = i;
				if (k >= 0 && ((int)ports->miport[k] == -1 ||
				    au_get_lr_value(sc, (int)ports->miport[k], &l, &r) != 0))
					master();
			} else {
				// Averages the levels of the selected ports: 100 and 200 read as 150. A single
				// failed read discards the partial sums and uses the master, so a mean over only
				// some of the ports is not reported.
				int n = 0, lsum = 0, rsum = 0;
				bool failed = false;
				for (int i = 0; i < ports->nports; i++) {
					if (!(ports->misel[i] & (u_int)ct.un.mask) ||
					    (int)ports->miport[i] == -1)
						continue;
					int pl, pr;
					if (au_get_lr_value(sc, (int)ports->miport[i], &pl, &pr) != 0) {
						failed = true;
						break;
					}
					lsum += pl, rsum += pr, n++;
				}
				if (n > 0 && !failed)
					l = lsum / n, r = rsum / n;
				else
					master();
			}
		}
	}
	// Inverse of the split in au_set_gain(): the louder side is the gain and the ratio gives the
	// balance. With a midpoint of 32 and a right end of 64, l = 50 and r = 200 give gain 200 and
	// balance 64 - 50 * 32 / 200 = 56. Equal sides, including both zero, are handled first, so
	// neither division can be by zero.
	if (l == r) {
		*pgain = (u_int)l;
		*pbal = AUDIO_MID_BALANCE;
	} else if (l < r) {
		*pgain = (u_int)r;
		*pbal = (u_char)(AUDIO_RIGHT_BALANCE - (l * AUDIO_MID_BALANCE) / r);
	} else {
		*pgain = (u_int)l;
		*pbal = (u_char)((r * AUDIO_MID_BALANCE) / l);
	}
}

int
au_set_port(struct audio_softc *sc, struct audio_ports *ports, u_int port)
{
	bool skip_dual = false;
	// Port 0 means "no port". On a dual selector this leaves mixerout and selects the remembered
	// port's own value directly; on a set selector it goes on to write an empty mask.
	if (port == 0) {
		if (ports->nports == 0)
			return 0;
		if (ports->isdual) {
			if (ports->cur_port == -1)
				return 0;
			port = ports->aumask[ports->cur_port];
			ports->cur_port = -1;
			skip_dual = true;
		}
	}
	if (ports->index == -1)
		return EINVAL;
	struct mixer_ctrl ct;
	memset(&ct, 0, sizeof(ct));
	ct.dev = ports->index;
	if (!ports->isenum) {
		ct.type = AUDIO_MIXER_SET;
		u_int mask = 0;
		for (int i = 0; i < ports->nports; i++)
			if (ports->aumask[i] & port)
				mask |= ports->misel[i];
		// Unknown bits are ignored as long as at least one requested port exists; a request
		// matching none is refused.
		if (port != 0 && mask == 0)
			return EINVAL;
		ct.un.mask = (int32_t)mask;
	} else {
		ct.type = AUDIO_MIXER_ENUM;
		// An enum selects one thing, so more than one bit is refused: 6 & 5 is 4, while 4 & 3 is 0
		// and passes.
		if (port & (port - 1))
			return EINVAL;
		int k = -1;
		for (int i = 0; i < ports->nports; i++)
			if (ports->aumask[i] == port) {
				k = i;
				break;
			}
		if (k < 0)
			return EINVAL;
		// The hardware is switched to mixerout and the real choice is kept only in cur_port, where
		// au_get_port() and the gain routines look for it.
		if (ports->isdual && !skip_dual) {
			ct.un.ord = ports->mixerout;
			ports->cur_port = k;
		} else {
			ct.un.ord = (int32_t)ports->misel[k];
		}
	}
	int error = sc->sc_hwif->set_port(sc->sc_hwhdl, &ct);
	if (error == 0)
		mixer_signal(sc);
	return error;
}

// Returns the selected port bits, or 0 when there is no selector or it cannot be read. Not a pure
// read: it can reset cur_port.
int
au_get_port(struct audio_softc *sc, struct audio_ports *ports)
{
	if (ports->index == -1)
		return 0;
	struct mixer_ctrl ct;
	memset(&ct, 0, sizeof(ct));
	ct.dev = ports->index;
	ct.type = ports->isenum ? AUDIO_MIXER_ENUM : AUDIO_MIXER_SET;
	if (sc->sc_hwif->get_port(sc->sc_hwhdl, &ct) != 0)
		return 0;
	int aumask = 0;
	if (!ports->isenum) {
		for (int i = 0; i < ports->nports; i++)
			if ((u_int)ct.un.mask & ports->misel[i])
				aumask |= (int)ports->aumask[i];
		return aumask;
	}
	if (ports->isdual && ports->cur_port != -1) {
		if (ct.un.ord == ports->mixerout)
			return (int)ports->aumask[ports->cur_port];
		// The selector no longer shows mixerout, so it was moved by other means, such as a direct
		// mixer write. The remembered port is stale and the hardware value decides instead.
		ports->cur_port = -1;
	}
	for (int i = 0; i < ports->nports; i++)
		if ((u_int)ct.un.ord == ports->misel[i])
			aumask = (int)ports->aumask[i];
	return aumask;
}

namespace {

// Acts only when outputs have a master and no selector; otherwise the key press does nothing. The
// step size comes from the master control's own delta.
void
volume_step(device_t dv, int dir)
{
	struct audio_softc *sc = (struct audio_softc *)device_private(dv);
	if (sc->sc_hwif == nullptr)
		return;
	mutex_enter(sc->sc_lock);
	struct audio_ports *p = &sc->sc_outports;
	if (p->index == -1 && p->master != -1) {
		struct mixer_devinfo mi;
		if (querydev(sc, p->master, &mi)) {
			u_int gain;
			u_char bal;
			au_get_gain(sc, p, &gain, &bal);
			// Computed as a signed int because gain is unsigned: gain 5 with a delta of 8
			// downwards gives -3, which is then clamped to the minimum instead of wrapping to a
			// huge value.
			int g = (int)gain + dir * mi.un.v.delta;
			g = g < AUDIO_MIN_GAIN ? AUDIO_MIN_GAIN : g > AUDIO_MAX_GAIN ? AUDIO_MAX_GAIN : g;
			(void)au_set_gain(sc, p, g, bal);
		}
	}
	mutex_exit(sc->sc_lock);
}

} // namespace

void
audio_volume_up(device_t dv)
{
	volume_step(dv, 1);
}

void
audio_volume_down(device_t dv)
{
	volume_step(dv, -1);
}

void
audio_volume_toggle(device_t dv)
{
	struct audio_softc *sc = (struct audio_softc *)device_private(dv);
	if (sc->sc_hwif == nullptr)
		return;
	mutex_enter(sc->sc_lock);
	u_int gain;
	u_char bal;
	au_get_gain(sc, &sc->sc_outports, &gain, &bal);
	// sc_lastgain is replaced only when muting from a nonzero gain, so the next toggle finds the
	// level to return to.
	if (gain != 0) {
		sc->sc_lastgain = gain;
		gain = 0;
	} else {
		gain = sc->sc_lastgain;
	}
	(void)au_set_gain(sc, &sc->sc_outports, (int)gain, bal);
	mutex_exit(sc->sc_lock);
}

// Slots are indexed by control number and those of classes are skipped, since they have no value.
// Does nothing until sc_mixer_state has been allocated.
void
audio_mixer_capture(struct audio_softc *sc)
{
	if (sc->sc_mixer_state == nullptr)
		return;
	struct mixer_devinfo mi;
	for (int i = 0; i < sc->sc_nmixer_states && querydev(sc, i, &mi); i++) {
		if (mi.type == AUDIO_MIXER_CLASS)
			continue;
		struct mixer_ctrl *mc = &sc->sc_mixer_state[i];
		memset(mc, 0, sizeof(*mc));
		mc->dev = i;
		mc->type = mi.type;
		// The channel count is an input to get_port for level controls, so it has to be filled in
		// before the call.
		if (mi.type == AUDIO_MIXER_VALUE)
			mc->un.value.num_channels = mi.un.v.num_channels;
		(void)sc->sc_hwif->get_port(sc->sc_hwhdl, mc);
	}
}

// Writes back what audio_mixer_capture() stored, so a capture must have come first. Settings are
// committed once, after the last control.
void
audio_mixer_restore(struct audio_softc *sc)
{
	if (sc->sc_mixer_state == nullptr)
		return;
	struct mixer_devinfo mi;
	for (int i = 0; i < sc->sc_nmixer_states && querydev(sc, i, &mi); i++) {
		if (mi.type == AUDIO_MIXER_CLASS)
			continue;
		(void)sc->sc_hwif->set_port(sc->sc_hwhdl, &sc->sc_mixer_state[i]);
	}
	if (sc->sc_hwif->commit_settings != nullptr)
		(void)sc->sc_hwif->commit_settings(sc->sc_hwhdl);
}

void
mixer_signal(struct audio_softc *sc)
{
	// Held across both lookup and signal so that the process found cannot go away in between. A
	// pid that no longer exists is skipped. The volume keys arrive here holding sc_lock, so the
	// lock order is sc_lock, then proc_lock.
	mutex_enter(proc_lock);
	for (struct mixer_asyncs *m = sc->sc_async_mixer; m != nullptr; m = m->next) {
		struct proc *p = proc_find(m->pid);
		if (p != nullptr)
			psignal(p, SIGIO);
	}
	mutex_exit(proc_lock);
}

void
mixer_remove(struct audio_softc *sc)
{
	const pid_t pid = curproc->p_pid;
	// Walks the links rather than the nodes, so removing the head needs no special case. A process
	// that never registered falls through with no effect.
	for (struct mixer_asyncs **pm = &sc->sc_async_mixer; *pm != nullptr; pm = &(*pm)->next) {
		if ((*pm)->pid == pid) {
			struct mixer_asyncs *m = *pm;
			*pm = m->next;
			kmem_free(m, sizeof(*m));
			return;
		}
	}
}

int
mixer_open(dev_t, struct audio_softc *sc, int, int, struct lwp *)
{
	return sc->sc_hwif == nullptr ? ENXIO : 0;
}

int
mixer_close(struct audio_softc *sc, int, int, struct lwp *)
{
	mixer_remove(sc);
	return 0;
}

int
mixer_ioctl(struct audio_softc *sc, u_long cmd, void *addr, int flag, struct lwp *l)
{
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (hw == nullptr)
		return ENXIO;
	// Reading a level does not count as device activity; the other commands do.
	if (cmd != AUDIO_MIXER_READ)
		device_active(sc->sc_self, DVA_SYSTEM);
	switch (cmd) {
	case FIOASYNC: {
		const pid_t pid = curproc->p_pid;
		if (*(int *)addr) {
			for (struct mixer_asyncs *m = sc->sc_async_mixer; m != nullptr; m = m->next)
				if (m->pid == pid)
					return 0;
			// A KM_SLEEP allocation may sleep, so sc_lock is dropped around it; the caller must
			// therefore hold that lock on entry. The list can change meanwhile, which is why its
			// head is read only after the lock is taken again.
			mutex_exit(sc->sc_lock);
			struct mixer_asyncs *m =
			    (struct mixer_asyncs *)kmem_alloc(sizeof(*m), KM_SLEEP);
			mutex_enter(sc->sc_lock);
			m->pid = pid;
			m->next = sc->sc_async_mixer;
			sc->sc_async_mixer = m;
		} else {
			mixer_remove(sc);
		}
		return 0;
	}
	case AUDIO_GETDEV:
		return hw->getdev(sc->sc_hwhdl, (struct audio_device *)addr);
	case AUDIO_MIXER_DEVINFO: {
		struct mixer_devinfo *mi = (struct mixer_devinfo *)addr;
		// A driver that sets no delta then reports 0 rather than whatever the caller's buffer
		// held.
		mi->un.v.delta = 0;
		return hw->query_devinfo(sc->sc_hwhdl, mi);
	}
	case AUDIO_MIXER_READ: {
		struct mixer_ctrl *mc = (struct mixer_ctrl *)addr;
		if (device_is_active(sc->sc_hwdev))
			return hw->get_port(sc->sc_hwhdl, mc);
		// Suspended: from the saved state. The index is the caller's.
		if (mc->dev < 0 || mc->dev >= sc->sc_nmixer_states || sc->sc_mixer_state == nullptr)
			return ENXIO;
		*mc = sc->sc_mixer_state[mc->dev];
		return 0;
	}
	case AUDIO_MIXER_WRITE: {
		int error = hw->set_port(sc->sc_hwhdl, (struct mixer_ctrl *)addr);
		// Listeners are signalled only after both the write and the commit succeed; a failed
		// commit becomes the result of the ioctl.
		if (error == 0 && hw->commit_settings != nullptr)
			error = hw->commit_settings(sc->sc_hwhdl);
		if (error == 0)
			mixer_signal(sc);
		return error;
	}
	default:
		if (hw->dev_ioctl != nullptr)
			return hw->dev_ioctl(sc->sc_hwhdl, cmd, addr, flag, l);
		return EINVAL;
	}
}
