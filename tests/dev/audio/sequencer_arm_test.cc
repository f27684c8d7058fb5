// The sequencer from an ARM program through the system calls
// (sequencer_prog.c), on a device node on tmpfs over the test's pair of
// MIDI units; the test then checks what each unit was sent.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/syscallargs.h"
#include "arch/arm/include/trap.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/audio/tmidi_pair.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"

namespace {

// Opens of character devices as the file system's permissions allow them
// (the environment's security models defer on raw access to devices).
int
nodes_cb(kauth_cred_t, int action, void *, void *, void *arg1, void *, void *)
{
	struct vnode *vp = (struct vnode *)arg1;
	if (action == KAUTH_DEVICE_RAWIO_SPEC && vp != nullptr && vp->v_type == VCHR)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

} // namespace

KTEST(sequencer_arm, a_program_plays_records_and_is_refused)
{
	tmpfs_env_boot(0);
	softint_init(curcpu());
	static const struct vnodeopv_desc *const spec[] = {&spec_vnodeop_opv_desc, nullptr};
	vfs_opv_init(spec);
	const int c = tmidi_pair_attach();
	tm[0].loopback = true;
	KT_ASSERT(kauth_listen_scope(KAUTH_SCOPE_DEVICE, nodes_cb, nullptr) != nullptr);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr("/dev/sequencer"),
	    S_IFCHR | 0666, (int64_t)makedev((uint32_t)c, 0)}), 0);
	tmpfs_env_user_unmap();
	struct trapframe *tf = tsup_prog_load("sequencer");
	KT_ASSERT(tf != nullptr);
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);
	// After each open's reset of 16 channels (8 bytes each in running
	// status): the note on to unit 0, system exclusive to unit 1.
	KT_ASSERT(tm[0].nsent >= 128 + 3);
	const uint8_t on[] = {0x93, 0x3c, 0x40};
	KT_EXPECT(memcmp(tm[0].sent + 128, on, 3) == 0);
	KT_ASSERT(tm[1].nsent >= 128 + 3);
	const uint8_t sx[] = {0xf0, 0x43, 0x10};
	KT_EXPECT(memcmp(tm[1].sent + 128, sx, 3) == 0);
}
