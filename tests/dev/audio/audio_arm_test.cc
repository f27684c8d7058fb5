// The audio device from an ARM program through the system calls: the test
// makes the nodes of the four minors (and one of a unit that is absent) on
// tmpfs, over the test driver with 16-bit stereo 44100/48000 Hz hardware
// played by a kernel thread (the environment has no clock); the program
// (audio_prog.c) checks what it sees and the test what the hardware played.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/mount.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/syscallargs.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"
#include "dev/audiovar.h"
#include "tests/dev/audio/audio_oracle.h"
#include "tests/dev/audio/taudio.h"
#include "tests/support/tsup_fs.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"

namespace {

int audio_major = -1;

// Opens of the audio nodes as the file system's permissions allow them:
// the environment's security models defer on raw access to any device
// that is not a disk, which would refuse every open by path.
int
audio_nodes_cb(kauth_cred_t, int action, void *, void *, void *arg1, void *, void *)
{
	struct vnode *vp = (struct vnode *)arg1;
	if (action == KAUTH_DEVICE_RAWIO_SPEC && vp != nullptr && vp->v_type == VCHR &&
	    (int)major(v_rdev(vp)) == audio_major)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

void
arm_boot(void)
{
	tmpfs_env_boot(0);
	// The class wakes its readers and writers from soft interrupts.
	softint_init(curcpu());
	static const struct vnodeopv_desc *const spec[] = {&spec_vnodeop_opv_desc, nullptr};
	vfs_opv_init(spec);
	taudio_attach_driver(taudio_stereo, 1, AUDIO_PROP_FULLDUPLEX | AUDIO_PROP_PLAYBACK |
	    AUDIO_PROP_CAPTURE | AUDIO_PROP_INDEPENDENT);
	KT_ASSERT(taudio_attach_audio() != nullptr);
	taudio_hardware_thread();
	int b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("audio", nullptr, &b, &audio_cdevsw, &c), 0);
	audio_major = c;
	KT_ASSERT(kauth_listen_scope(KAUTH_SCOPE_DEVICE, audio_nodes_cb, nullptr) != nullptr);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	const struct {
		const char *path;
		int minor;
	} nodes[] = {{"/dev/sound", SOUND_DEVICE}, {"/dev/audio", AUDIO_DEVICE},
		{"/dev/mixer", MIXER_DEVICE}, {"/dev/audioctl", AUDIOCTL_DEVICE},
		{"/dev/audio9", AUDIO_DEVICE | 9}};
	for (const auto &n : nodes)
		KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr(n.path), S_IFCHR | 0666,
		    (int64_t)makedev((uint32_t)c, (uint32_t)n.minor)}), 0);
	tmpfs_env_user_unmap();
}

uint8_t sine[48000 * 4];
uint8_t want[8000];
char rec[8192];

} // namespace

KTEST(audio_arm, a_program_opens_sets_plays_and_drains)
{
	arm_boot();
	taudio.sc_outlen = 0;
	struct trapframe *tf = tsup_prog_load("audio");
	KT_ASSERT(tf != nullptr);
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);
	// The program's two blocks, then the silence of the underrun.
	KT_ASSERT(taudio.sc_outlen >= (size_t)19200);
	size_t odd = 0;
	for (size_t i = 0; i < 19200; i++)
		odd += taudio.sc_out[i] != (uint8_t)(i * 7 + 1);
	KT_EXPECT_EQ(odd, (size_t)0);
	KT_EXPECT(!taudio.sc_prun);
}

// A 48000 Hz stereo signal as the hardware's input: the program reads
// 8000 Hz mono mu-law and writes it to a file, which equals the python
// transcription of the record path.
KTEST(audio_arm, a_program_records_mulaw_into_a_file)
{
	arm_boot();
	struct audio_oracle_req rq = {};
	strlcpy(rq.cmd, "sine", sizeof(rq.cmd));
	rq.nargs = 1;
	rq.args[0] = 48000;
	rq.out = sine;
	rq.outcap = sizeof(sine);
	KT_ASSERT_EQ(hw_test_hook("audio_oracle", (int64_t)(uintptr_t)&rq), 0);
	KT_ASSERT_EQ(rq.outlen, (uint32_t)sizeof(sine));
	taudio.sc_in = sine;
	taudio.sc_inlen = sizeof(sine);
	struct trapframe *tf = tsup_prog_load("audio");
	KT_ASSERT(tf != nullptr);
	tf->tf_r0 = 1;
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(tsup_namei(rootvnode->v_mount, "/rec", &vp), 0);
	KT_ASSERT_EQ(tsup_readall(vp, rec, sizeof(rec)), 8000);
	vrele(vp);
	struct audio_oracle_req tr = {};
	strlcpy(tr.cmd, "record", sizeof(tr.cmd));
	tr.in = sine;
	tr.inlen = sizeof(sine);
	tr.out = want;
	tr.outcap = sizeof(want);
	KT_ASSERT_EQ(hw_test_hook("audio_oracle", (int64_t)(uintptr_t)&tr), 0);
	KT_ASSERT_EQ(tr.outlen, 8000u);
	KT_EXPECT(memcmp(rec, want, 8000) == 0);
}
