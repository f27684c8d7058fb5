// Old access rights as the control message the native send takes: one
// block of descriptors after its header, in one small packet buffer.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/syscallargs.h"
#include "compat/common/compat_socket.h"

int
compat43_set_accrights(const struct omsghdr *om, struct mbuf **controlp)
{
	*controlp = nullptr;
	if (om->msg_accrights == 0 || om->msg_accrightslen == 0)
		return 0;
	if (om->msg_accrightslen < 0)
		return EINVAL;
	const int len = om->msg_accrightslen;
	// Refused before rounding: a length near the top would overflow it.
	if (len > OLD_ACCRIGHTS_MAX)
		return EINVAL;
	const int block = ((len + 3) & ~3) + (int)sizeof(struct cmsghdr);
	if (block > OLD_ACCRIGHTS_MAX || block > MLEN)
		return EINVAL;
	struct mbuf *m = m_get(M_WAIT, MT_CONTROL);
	struct cmsghdr *cmsg = mtod(m, struct cmsghdr *);
	cmsg->cmsg_len = (uint32_t)block;
	cmsg->cmsg_level = OLD_ACCRIGHTS_LEVEL;
	cmsg->cmsg_type = OLD_ACCRIGHTS_TYPE;
	memset(cmsg + 1, 0, (size_t)block - sizeof(*cmsg));
	int error = copyin(syscallarg_uptr(om->msg_accrights), cmsg + 1, (size_t)len);
	if (error != 0) {
		m_free(m);
		return error;
	}
	m->m_len = block;
	*controlp = m;
	return 0;
}
