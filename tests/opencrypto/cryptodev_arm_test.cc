// /dev/crypto from an ARM program through the system-call table: the
// test opens the device through the device switch, which clones the
// program's descriptor 3 onto the crypto file operations (this test has
// no file system with device nodes to open it by path); the program
// turns "kern.cryptodevallowsoft" down through sysctl, runs a cipher and
// a MAC request, and its results are compared with python's.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/conf.h"
#include "sys/stat.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/uio.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "opencrypto/cryptodev_dev.h"
#include "opencrypto/cryptosoft.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/kern/thread/thread_env.h"
#include "opencrypto_arm_vectors.inc"

// The random pool is not part of this test: a fixed stream stands in.
struct rndsink;
uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t next = 0x3c;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = next++;
	return len;
}
void rndsink_attach(struct rndsink *) {}
void rndsink_detach(struct rndsink *) {}

namespace {

const struct sysctlnode *
kern_child(const char *name)
{
	const struct sysctlnode *kern = nullptr;
	for (u_int i = 0; i < sysctl_root.sysctl_clen; i++)
		if (strcmp(sysctl_root.sysctl_child[i].sysctl_name, "kern") == 0)
			kern = &sysctl_root.sysctl_child[i];
	if (kern == nullptr)
		return nullptr;
	for (u_int i = 0; i < kern->sysctl_clen; i++)
		if (strcmp(kern->sysctl_child[i].sysctl_name, name) == 0)
			return &kern->sysctl_child[i];
	return nullptr;
}

} // namespace

KTEST(cryptodev_arm, cipher_and_mac_from_user_mode)
{
	struct trapframe *tf = tsup_prog_load("crypto");
	KT_ASSERT(tf != nullptr);
	thread_boot();
	kauth_init();
	sysctl_init();
	mutex_obj_init();
	fd_sys_init();
	devsw_init();
	cryptoattach(1);
	swcryptoattach(1);
	struct lwp *l = curlwp;
	struct proc *p = tsup_prog_own_process();
	KT_ASSERT(trap_fdout_install(p));

	// The knobs, at their defaults.
	const struct sysctlnode *allowsoft = kern_child("cryptodevallowsoft");
	KT_ASSERT(allowsoft != nullptr);
	KT_ASSERT(kern_child("usercrypto") != nullptr);
	KT_ASSERT(kern_child("userasymcrypto") != nullptr);
	KT_EXPECT_EQ(crypto_devallowsoft, 1);

	// The major comes from the configuration's table.
	const int cmaj = devsw_name2chr("crypto", nullptr, 0);
	KT_EXPECT_EQ(cmaj, 160);
	const dev_t dev = makedev((uint32_t)cmaj, 0);
	KT_ASSERT(cdevsw_lookup(dev) == &crypto_cdevsw);
	crypto_usercrypto = 0;
	KT_EXPECT_EQ(cdev_open(dev, FREAD | FWRITE, S_IFCHR, l), ENXIO);
	crypto_usercrypto = 1;
	KT_ASSERT(cdev_open(dev, FREAD | FWRITE, S_IFCHR, l) == EMOVEFD);
	KT_ASSERT(l->l_dupfd == 3);
	KT_EXPECT_EQ(cdev_read(dev, nullptr, 0), EIO);
	KT_EXPECT_EQ(cdev_ioctl(dev, 0, nullptr, 0, l), ENODEV);

	lwp_getpcb(l)->pcb_tf = tf;
	tf->tf_r0 = (uint32_t)allowsoft->sysctl_num;
	p->p_emul = &emul_zorvex;
	syscall_intern(p);
	KT_EXPECT_EQ(tsup_prog_enter(l, tf), 0);
	// EINVAL while only hardware may serve; sysctl read 1 and wrote 0;
	// then sessions 1 (AES-CBC) and 2 (HMAC-SHA1).
	KT_EXPECT(trap_run_out_has("sessions 00000016 00000000 00000001 00000000 00000001 00000000 "
				   "00000002 \n"));
	KT_EXPECT(trap_run_out_has("results 00000000 00000000 \n"));
	KT_EXPECT(trap_run_out_has(expect_cbc));
	KT_EXPECT(trap_run_out_has(expect_hmac));
	// 262141 bytes: E2BIG; a MAC destination on a cipher-only session: EINVAL.
	KT_EXPECT(trap_run_out_has("limits 00000007 00000016 \n"));
	// Device (160, next session number 3).
	KT_EXPECT(trap_run_out_has("stat 00000000 0000a003 00000000 \n"));
	// CAST-128 under every key length it takes, as openssl computes it.
	for (const char *want : expect_cast)
		KT_EXPECT(trap_run_out_has(want));
	// The knob set to -1; the clone is descriptor 4 with sessions from 1,
	// accepted at -1; a freed session is gone; both descriptors close.
	KT_EXPECT(trap_run_out_has("clone 00000000 00000000 00000004 00000000 00000001 00000000 "
				   "00000016 00000000 00000000 \n"));
	KT_EXPECT_EQ(crypto_devallowsoft, -1);
	crypto_devallowsoft = 1;
}
