// The console devices from an ARM program through the system calls: the
// test display (screen 0 made, the display's multiplexer holding test
// keyboard 0), a free test keyboard 1, and nodes for screens, the status
// and control minors, the keyboard and a multiplexer on tmpfs. The program
// (wscons_prog.c) prints one line per answer; the test checks them all.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/tty.h"
#include "sys/vnode.h"
#include "sys/syscallargs.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"
#include "dev/wscons/wsdisplay_class.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsmuxvar.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/dev/wscons/twsdisplay.h"
#include "tests/dev/wscons/twskbd.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"

namespace {

int majors[3] = {-1, -1, -1};

// Opens of the console nodes as the file system's permissions allow them:
// the environment's security models defer on raw access to any device
// that is not a disk.
int
nodes_cb(kauth_cred_t, int action, void *, void *, void *arg1, void *, void *)
{
	struct vnode *vp = (struct vnode *)arg1;
	if (action != KAUTH_DEVICE_RAWIO_SPEC || vp == nullptr || vp->v_type != VCHR)
		return KAUTH_RESULT_DEFER;
	for (int m : majors)
		if ((int)major(v_rdev(vp)) == m)
			return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

void
arm_boot(void)
{
	tmpfs_env_boot(0);
	softint_init(curcpu());
	tty_init();
	ttyldisc_init();
	static const struct vnodeopv_desc *const spec[] = {&spec_vnodeop_opv_desc, nullptr};
	vfs_opv_init(spec);
	struct wsdisplay_softc *sc = tws_attach(1);
	twskbd_attach(1, -1);
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 0, nullptr, nullptr), 0);
	const char *names[] = {"wsdisplay", "wskbd", "wsmux"};
	const struct cdevsw *sw[] = {&wsdisplay_cdevsw, &wskbd_cdevsw, &wsmux_cdevsw};
	for (int i = 0; i < 3; i++) {
		int b = -1, c = -1;
		KT_ASSERT_EQ(devsw_attach(names[i], nullptr, &b, sw[i], &c), 0);
		majors[i] = c;
	}
	KT_ASSERT(kauth_listen_scope(KAUTH_SCOPE_DEVICE, nodes_cb, nullptr) != nullptr);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	const struct {
		const char *path;
		int	sw, minor;
	} nodes[] = {
		{"/dev/ttyE0", 0, 0}, {"/dev/ttyE1", 0, 1}, {"/dev/ttyE3", 0, 3},
		{"/dev/ttyE8", 0, 8}, {"/dev/ttyEstat", 0, 254}, {"/dev/ttyEcfg", 0, 255},
		{"/dev/wskbd1", 1, 1}, {"/dev/wsmux5", 2, 5},
	};
	for (const auto &n : nodes)
		KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr(n.path), S_IFCHR | 0666,
		    (int64_t)makedev((uint32_t)majors[n.sw], (uint32_t)n.minor)}), 0);
	tmpfs_env_user_unmap();
}

} // namespace

KTEST(wscons_arm, console_devices_as_a_program_sees_them)
{
	arm_boot();
	struct trapframe *tf = tsup_prog_load("wscons");
	KT_ASSERT(tf != nullptr);
	KT_ASSERT(trap_fdout_install(curproc));
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);
	const char *const want[] = {
		"open screen 8: -6", "open screen 3: -6", "open control: 0", "add 1: 0",
		"add 1 again: -16", "add 9: -22", "add unknown type: -6",
		"add long type name: -63", "add unknown emulation: -6", "open screen 1: 0",
		"write screen 1: 2", "delete open 1: -16", "close screen 1: 0", "delete 1: 0",
		"delete 1 again: -6", "add 1 back: 0", "load font: 0", "load no glyphs: -22",
		"load wrapping size: -22", "load width 40: -22", "load short stride: -22",
		"open status: 0", "open screen 0: 0", "event version: 0", "focus: 0",
		"focus after the key: 1", "read 19: -40", "read: 20", "event type: 12",
		"event value: 1", "mode 3: -22", "mode now: 0", "mode 1 on screen 1: 0",
		"focus held: 1",
		"open keyboard: 0", "open keyboard again: -16", "map 65537: -22", "map 3: 0",
		"get map: 0", "map length: 3", "map entry 2: 122", "layout: 256",
		"unknown layout: -22", "keyboard version: 0", "keyboard read 19: -40",
		"keyboard read: 40", "key type: 2", "key code: 7",
		"open mux: 0", "mux into itself: -22", "held keyboard: -16", "free keyboard: 0",
		"list: 0", "listed: 32", "first member: 201", "last listed: 340",
		"injected: 255", "then: -28", "wscons: done",
	};
	// Every line, in order.
	trap_run.out[MIN(trap_run.outlen, sizeof(trap_run.out) - 1)] = 0;
	const char *at = trap_run.out;
	for (const char *w : want) {
		char l[64];
		snprintf(l, sizeof(l), "%s\n", w);
		const char *hit = strstr(at, l);
		if (hit == nullptr) {
			ktest_fail_strings(__FILE__, __LINE__, "line in output", l, at);
			break;
		}
		at = hit + strlen(l);
	}
	// The font reached the driver with the program's name.
	KT_EXPECT_EQ(td.fonts_loaded, 1);
	KT_EXPECT_STREQ(td.font_name, "tiny");
	// Screen 1 is back after its deletion.
	struct wsdisplay_softc *sc = (struct wsdisplay_softc *)device_private(td.wsdisplay);
	KT_EXPECT(sc->sc_scr[1] != nullptr);
}
