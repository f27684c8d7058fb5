// The System V virtual-terminal requests over the display class: screens
// queried and switched by 1-based number, the keyboard's raw mode, tones,
// the graphics mode, and process-controlled switching, where the kernel
// signals the screen's process before leaving or entering its screen and
// waits (at most five seconds) for its acknowledgement.

#include "dev/wscons/wsdisplay_usl.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_class.h"
#include "dev/wscons/wsdisplayvar.h"
#include "dev/wscons/wskbdvar.h"
#include "lib/libkern/libkern.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/timevar.h"

namespace {

// Translates System V console requests into calls on the display class and its keyboard.
// wsdisplay_usl_ioctl1 answers display-wide requests; wsdisplay_usl_ioctl2 answers those of one
// screen and rewrites the keyboard, tone and mode requests for wsdisplay_internal_ioctl.
// VT_SETMODE with VT_PROCESS hangs a usl_sync_record on the screen through usl_syncops. A detach
// or attach asked by the display class then sets a pending flag, signals the process and starts a
// timer. VT_RELDISP, the time-out or usl_sync_done clears that flag, and whichever does so calls
// the stored callback.
inline constexpr u_long WSKBDIO_SETLEDS = 0x8004570b;
inline constexpr u_long WSKBDIO_GETLEDS = 0x4004570c;

// Bits of s_flags, each set while the process still owes an answer in that direction.
inline constexpr int SIGNAL_RELEASE = 0x1, SIGNAL_ACQUIRE = 0x2;
// The PC's timer clock: tone counts divide it.
inline constexpr u_int TONE_CLOCK = 1193182;

struct usl_sync_record {
	struct wsscreen *s_scr;
	struct proc *s_proc;
	pid_t	s_pid;
	int	s_flags;
	// s_frsig is stored so that VT_GETMODE can report it; the other two are sent on attach and
	// detach.
	int	s_acqsig, s_relsig, s_frsig;
	// One slot serves both directions, so a new request replaces the callback of the one before.
	void	(*s_callback)(void *, int, int);
	void	*s_cbarg;
	callout_t s_attach_ch;
	callout_t s_detach_ch;
};

int usl_detachproc(void *, int, void (*)(void *, int, int), void *);
int usl_attachproc(void *, int, void (*)(void *, int, int), void *);
int usl_sync_check(void *);
void usl_sync_done(void *);

// usl_sync_get passes this table's address to the lookup to ask for a record of this kind.
const struct wscons_syncops usl_syncops = {
	usl_detachproc, usl_attachproc, usl_sync_check, usl_sync_done,
};

// False, and the record gone, when its process has died.
int
usl_sync_check_sig(struct usl_sync_record *sd, int sig, int flag)
{
	mutex_enter(proc_lock);
	// The pid may have been reused, so the process found must be the very one saved; s_proc is
	// only compared here, not followed.
	if (proc_find(sd->s_pid) != sd->s_proc) {
		mutex_exit(proc_lock);
		printf("usl_sync_check: process %d died\n", (int)sd->s_pid);
		// This frees sd, so a caller that gets 0 must not touch the record again.
		usl_sync_done(sd);
		return 0;
	}
	// The flag goes up before the signal, so an answer sent at once finds its request pending.
	sd->s_flags |= flag;
	// Signal 0 makes the call a plain test that the process is alive.
	if (sig)
		psignal(sd->s_proc, sig);
	mutex_exit(proc_lock);
	return 1;
}

void
usl_detachtimeout(void *arg)
{
	auto *sd = (struct usl_sync_record *)arg;
	printf("usl_detachtimeout\n");
	// An answer may have cleared the flag before the timer ran; the callback has then been called
	// already.
	if (!(sd->s_flags & SIGNAL_RELEASE)) {
		printf("usl_detachtimeout: not detaching\n");
		return;
	}
	// Clearing the flag before the callback makes a late VT_RELDISP fail with EINVAL, and keeps
	// usl_sync_done from reporting the same request twice. The check that follows may free sd, so
	// it comes last.
	sd->s_flags &= ~SIGNAL_RELEASE;
	(*sd->s_callback)(sd->s_cbarg, EIO, 0);
	(void)usl_sync_check_sig(sd, 0, 0);
}

void
usl_attachtimeout(void *arg)
{
	auto *sd = (struct usl_sync_record *)arg;
	printf("usl_attachtimeout\n");
	if (!(sd->s_flags & SIGNAL_ACQUIRE)) {
		printf("usl_attachtimeout: not attaching\n");
		return;
	}
	sd->s_flags &= ~SIGNAL_ACQUIRE;
	(*sd->s_callback)(sd->s_cbarg, EIO, 0);
	(void)usl_sync_check_sig(sd, 0, 0);
}

int
usl_detachproc(void *cookie, int waitok, void (*callback)(void *, int, int), void *cbarg)
{
	auto *sd = (struct usl_sync_record *)cookie;
	if (callback == nullptr)
		return EINVAL;
	sd->s_callback = callback;
	sd->s_cbarg = cbarg;
	// Without leave to wait the process is signalled all the same: a
	// pending switch must end by its answer or by the time-out.
	if (!usl_sync_check_sig(sd, sd->s_relsig, SIGNAL_RELEASE))
		return 0;
	(void)waitok;
	// Reached only with a live process. If it had died, 0 was returned above and the switch goes
	// on without an answer.
	callout_schedule(&sd->s_detach_ch, 5 * hz);
	// EAGAIN tells the display class that the result will come through the callback.
	return EAGAIN;
}

int
usl_attachproc(void *cookie, int, void (*callback)(void *, int, int), void *cbarg)
{
	auto *sd = (struct usl_sync_record *)cookie;
	if (callback == nullptr)
		return EINVAL;
	sd->s_callback = callback;
	sd->s_cbarg = cbarg;
	if (!usl_sync_check_sig(sd, sd->s_acqsig, SIGNAL_ACQUIRE))
		return 0;
	callout_schedule(&sd->s_attach_ch, 5 * hz);
	return EAGAIN;
}

int
usl_sync_check(void *cookie)
{
	return usl_sync_check_sig((struct usl_sync_record *)cookie, 0, 0);
}

void
usl_sync_done(void *cookie)
{
	auto *sd = (struct usl_sync_record *)cookie;
	// A process that goes away while asked to release has in effect let go, so that request
	// succeeds; a pending acquire below fails with ENXIO, as nobody is left to take the screen.
	if (sd->s_flags & SIGNAL_RELEASE) {
		callout_stop(&sd->s_detach_ch);
		sd->s_flags &= ~SIGNAL_RELEASE;
		(*sd->s_callback)(sd->s_cbarg, 0, 0);
	}
	if (sd->s_flags & SIGNAL_ACQUIRE) {
		callout_stop(&sd->s_attach_ch);
		sd->s_flags &= ~SIGNAL_ACQUIRE;
		(*sd->s_callback)(sd->s_cbarg, ENXIO, 0);
	}
	(void)wsscreen_detach_sync(sd->s_scr);
	// Comes last: the callbacks and the detach above still read the record.
	kmem_free(sd, sizeof(*sd));
}

struct usl_sync_record *
usl_sync_get(struct wsscreen *scr)
{
	void *cookie;
	if (wsscreen_lookup_sync(scr, &usl_syncops, &cookie) != 0)
		return nullptr;
	return (struct usl_sync_record *)cookie;
}

// Ends a pending release. A refusal (ack 0) gives the display class EIO, but the request itself
// still returns 0, since refusing is a valid answer.
int
usl_detachack(struct usl_sync_record *sd, int ack)
{
	if (!(sd->s_flags & SIGNAL_RELEASE)) {
		printf("usl_detachack: not detaching\n");
		return EINVAL;
	}
	callout_stop(&sd->s_detach_ch);
	sd->s_flags &= ~SIGNAL_RELEASE;
	(*sd->s_callback)(sd->s_cbarg, ack ? 0 : EIO, 1);
	return 0;
}

int
usl_attachack(struct usl_sync_record *sd)
{
	if (!(sd->s_flags & SIGNAL_ACQUIRE)) {
		printf("usl_attachack: not attaching\n");
		return EINVAL;
	}
	callout_stop(&sd->s_attach_ch);
	sd->s_flags &= ~SIGNAL_ACQUIRE;
	(*sd->s_callback)(sd->s_cbarg, 0, 1);
	return 0;
}

// Signal 0 and NSIG itself are both refused. VT_SETMODE tests all three signals this way, so a
// zero frsig also gives EINVAL.
inline bool
signal_ok(int sig)
{
	return sig >= 1 && sig < NSIG;
}

int
set_vt_mode(struct wsscreen *scr, const struct vt_mode *mode, struct lwp *l)
{
	struct usl_sync_record *sd = usl_sync_get(scr);
	// Any mode other than VT_PROCESS counts as automatic: the record goes, and a pending request
	// is settled on the way.
	if (mode->mode != VT_PROCESS) {
		if (sd != nullptr)
			usl_sync_done(sd);
		return 0;
	}
	// The signals are sent later, unchecked: refuse any outside the set.
	if (!signal_ok(mode->relsig) || !signal_ok(mode->acqsig) || !signal_ok(mode->frsig))
		return EINVAL;
	// Setting process mode again replaces the signals and leaves a pending request and its timer
	// running.
	if (sd != nullptr) {
		sd->s_relsig = mode->relsig;
		sd->s_acqsig = mode->acqsig;
		sd->s_frsig = mode->frsig;
		return 0;
	}
	sd = (struct usl_sync_record *)kmem_zalloc(sizeof(*sd), KM_SLEEP);
	if (sd == nullptr)
		return ENOMEM;
	sd->s_scr = scr;
	sd->s_proc = l->l_proc;
	sd->s_pid = l->l_proc->p_pid;
	sd->s_relsig = mode->relsig;
	sd->s_acqsig = mode->acqsig;
	sd->s_frsig = mode->frsig;
	// Both timers must be ready before the attach below, after which the display class may call
	// the sync operations.
	callout_init(&sd->s_attach_ch, 0);
	callout_setfunc(&sd->s_attach_ch, usl_attachtimeout, sd);
	callout_init(&sd->s_detach_ch, 0);
	callout_setfunc(&sd->s_detach_ch, usl_detachtimeout, sd);
	const int error = wsscreen_attach_sync(scr, &usl_syncops, sd);
	if (error != 0) {
		// The screen never took the record, so it is freed directly; usl_sync_done would also
		// detach the screen's sync.
		kmem_free(sd, sizeof(*sd));
		return error;
	}
	return 0;
}

} // namespace

int
wsdisplay_usl_ioctl1(struct device *dv, u_long cmd, void *data, int, struct lwp *)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dv);
	switch (cmd) {
	case VT_OPENQRY:
		// Finds the lowest screen in state 0; index 2 is reported as screen 3.
		for (int i = 0; i <= wsdisplay_maxscreenidx(sc); i++)
			if (wsdisplay_screenstate(sc, i) == 0) {
				*(int *)data = i + 1;
				return 0;
			}
		return ENXIO;
	case VT_GETACTIVE:
		*(int *)data = wsdisplay_getactivescreen(sc) + 1;
		return 0;
	case VT_ACTIVATE: {
		const int n = *(int *)data;
		if (n < 1)
			return EINVAL;
		return wsdisplay_switch(dv, n - 1, 1);
	}
	case VT_WAITACTIVE: {
		const int n = *(int *)data;
		if (n < 1)
			return EINVAL;
		return wsscreen_switchwait(sc, n - 1);
	}
	case VT_GETSTATE: {
		auto *ss = (struct vt_stat *)data;
		ss->v_active = (uint16_t)(wsdisplay_getactivescreen(sc) + 1);
		ss->v_state = 0;
		// Bit i stands for index i, while v_active counts from 1: with indexes 0 and 2 busy
		// v_state is 0x5. The 16-bit mask cannot show screens past index 15.
		for (int i = 0; i <= wsdisplay_maxscreenidx(sc) && i < 16; i++)
			if (wsdisplay_screenstate(sc, i) == EBUSY)
				ss->v_state |= (uint16_t)(1u << i);
		return 0;
	}
	}
	return EPASSTHROUGH;
}

int
wsdisplay_usl_ioctl2(struct device *dv, struct wsscreen *scr, u_long cmd, void *data,
    int flag, struct lwp *l)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dv);
	u_long req;
	int intarg = 0;
	struct wskbd_bell_data bd;
	// Requests that break out of the switch go on with a kernel integer as argument, which the get
	// requests read back after the call.
	void *arg = &intarg;
	switch (cmd) {
	case VT_SETMODE:
		return set_vt_mode(scr, (const struct vt_mode *)data, l);
	case VT_GETMODE: {
		auto *m = (struct vt_mode *)data;
		struct usl_sync_record *sd = usl_sync_get(scr);
		memset(m, 0, sizeof(*m));
		if (sd == nullptr)
			m->mode = VT_AUTO;
		else {
			m->mode = VT_PROCESS;
			m->relsig = (int16_t)sd->s_relsig;
			m->acqsig = (int16_t)sd->s_acqsig;
			m->frsig = (int16_t)sd->s_frsig;
		}
		return 0;
	}
	case VT_RELDISP: {
		struct usl_sync_record *sd = usl_sync_get(scr);
		const int v = *(int *)data;
		if (sd == nullptr || v < 0)
			return EINVAL;
		if (v == VT_FALSE || v == VT_TRUE)
			return usl_detachack(sd, v == VT_TRUE);
		if (v == VT_ACKACQ)
			return usl_attachack(sd);
		return EINVAL;
	}
	// Accepted with no effect, so programs that issue them carry on.
	case KDENABIO:
	case KDDISABIO:
	case KDSETRAD:
		return 0;
	case KDSKBMODE: {
		const int m = *(int *)data;
		if (m != K_RAW && m != K_XLATE)
			return EINVAL;
		intarg = m == K_RAW ? WSKBD_RAW : WSKBD_TRANSLATED;
		req = WSKBDIO_SETMODE;
		break;
	}
	case KDGKBMODE:
		req = WSKBDIO_GETMODE;
		break;
	case KDMKTONE: {
		const u_int v = *(u_int *)data;
		memset(&bd, 0, sizeof(bd));
		if (v != 0) {
			// The low half is the clock count and the high half the length: 0x006404a9 gives count
			// 1193 and 100 ms, so the pitch is 1193182 / 1193 = 1000. A zero half leaves its bit
			// in which unset, which also avoids dividing by zero.
			const u_int count = v & 0xffff, ms = v >> 16;
			if (ms != 0) {
				bd.which |= 0x2;
				bd.period = ms;
			}
			if (count != 0) {
				bd.which |= 0x1;
				bd.pitch = TONE_CLOCK / count;
			}
		}
		req = v == 0 ? WSKBDIO_BELL : WSKBDIO_COMPLEXBELL;
		arg = v == 0 ? nullptr : &bd;
		break;
	}
	case KDSETMODE: {
		const int m = *(int *)data;
		if (m != KD_TEXT && m != KD_GRAPHICS)
			return EINVAL;
		intarg = m == KD_TEXT ? WSDISPLAYIO_MODE_EMUL : WSDISPLAYIO_MODE_MAPPED;
		req = WSDISPLAYIO_SMODE;
		break;
	}
	case KDSETLED:
		intarg = *(int *)data & 0x7;
		req = WSKBDIO_SETLEDS;
		break;
	case KDGETLED:
		req = WSKBDIO_GETLEDS;
		break;
	default:
		return EPASSTHROUGH;
	}
	const int error = wsdisplay_internal_ioctl(sc, scr, req, arg, flag, l);
	if (error != 0)
		return error;
	// Any mode but WSKBD_RAW reads as K_XLATE.
	if (cmd == KDGKBMODE)
		*(int *)data = intarg == WSKBD_RAW ? K_RAW : K_XLATE;
	else if (cmd == KDGETLED)
		*(int *)data = intarg & 0x7;
	return 0;
}
