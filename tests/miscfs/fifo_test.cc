// FIFO vnodes while local-domain sockets are not configured: opening fails
// as a failed socket creation does and leaves no state; the operations
// that need no sockets answer as for any FIFO.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "miscfs/fifofs/fifo.h"
#include "tests/runner/ktest.h"
#include "tests/kern/bio/bio_env.h"

KTEST(fifofs, without_local_sockets_an_open_fails_and_leaves_nothing)
{
	bio_boot(8192);
	struct vnode *vp;
	KT_ASSERT(getnewvnode(VT_NON, nullptr, fifo_vnodeop_p, nullptr, &vp) == 0);
	vp->v_type = VFIFO;
	KT_EXPECT_EQ(VOP_OPEN(vp, FREAD | FNONBLOCK, curlwp->l_cred), EPROTONOSUPPORT);
	KT_EXPECT(vp->v_un.vu_fifoinfo == nullptr);

	struct {
		int name;
		int error;
		register_t value;
	} const conf[] = {{1, 0, 32767}, {6, 0, 512}, {7, 0, 1}, {10, 0, 1}, {2, EINVAL, -1}};
	for (const auto &c : conf) {
		register_t v = -1;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, c.name, &v), c.error);
		KT_EXPECT_EQ(v, c.value);
	}
	KT_EXPECT_EQ(VOP_IOCTL(vp, 0x8004667e, nullptr, FREAD, curlwp->l_cred), 0);
	struct vnode *found = vp, *mapped = nullptr;
	KT_EXPECT_EQ(VOP_LOOKUP(vp, &found, nullptr), ENOTDIR);
	KT_EXPECT(found == nullptr);
	daddr_t bn = -1;
	int run = -1;
	KT_EXPECT_EQ(VOP_BMAP(vp, 12, &mapped, &bn, &run), 0);
	KT_EXPECT(mapped == vp);
	KT_EXPECT_EQ(bn, 12);
	KT_EXPECT_EQ(run, 0);
	KT_EXPECT_EQ(VOP_ADVLOCK(vp, nullptr, 0, nullptr, 0), EINVAL);
}
