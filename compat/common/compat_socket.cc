// The release-4.3 socket calls whose addresses carry a 16-bit family in
// place of the length and family bytes.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/socketvar.h"
#include "sys/mbuf.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "compat/common/compat_socket.h"

// Serves the old socket calls by running the current ones and rewriting addresses between two
// forms: a length byte and a family byte now, a 16-bit family then. This helper patches an address
// already in user memory and serves the calls that return a plain address. The message calls
// cannot use it, since their whole header differs; they move names and rights through packet
// buffers instead, which they must free or hand on along each path.
int
compat_43_fix_sockaddr(uint32_t uaddr)
{
	uint8_t b[2];
	int error = copyin(syscallarg_uptr(uaddr), b, sizeof(b));
	if (error != 0)
		return error;
	// Bytes {16, 2}, length 16 and family 2, become {2, 0}, which a little-endian program reads as
	// the 16-bit family 2.
	const uint8_t out[2] = {b[1], 0};
	return copyout(out, syscallarg_uptr(uaddr), sizeof(out));
}

int
compat_43_sys_accept(struct lwp *l, const struct compat_43_sys_accept_args *uap,
    register_t *retval)
{
	const struct sys_accept_args a = {uap->s, uap->name, uap->anamelen};
	int error = sys_accept(l, &a, retval);
	// Without a name buffer there is no address to rewrite, and the accepted descriptor is already
	// in the result.
	if (error != 0 || uap->name == 0)
		return error;
	return compat_43_fix_sockaddr(uap->name);
}

int
compat_43_sys_getpeername(struct lwp *l, const struct compat_43_sys_getpeername_args *uap,
    register_t *retval)
{
	const struct sys_getpeername_args a = {uap->fdes, uap->asa, uap->alen};
	int error = sys_getpeername(l, &a, retval);
	// The rewrite must wait for success, because only then does the buffer hold an address in the
	// current form.
	return error != 0 ? error : compat_43_fix_sockaddr(uap->asa);
}

int
compat_43_sys_getsockname(struct lwp *l, const struct compat_43_sys_getsockname_args *uap,
    register_t *retval)
{
	const struct sys_getsockname_args a = {uap->fdes, uap->asa, uap->alen};
	int error = sys_getsockname(l, &a, retval);
	return error != 0 ? error : compat_43_fix_sockaddr(uap->asa);
}

int
compat_43_sys_recv(struct lwp *l, const struct compat_43_sys_recv_args *uap, register_t *retval)
{
	// The two zeros stand for the sender's address and its length pointer, which this call does
	// not offer.
	const struct sys_recvfrom_args a = {uap->s, uap->buf, uap->len, uap->flags, 0, 0};
	return sys_recvfrom(l, &a, retval);
}

int
compat_43_sys_recvfrom(struct lwp *l, const struct compat_43_sys_recvfrom_args *uap,
    register_t *retval)
{
	const struct sys_recvfrom_args a = {uap->s, uap->buf, uap->len, uap->flags, uap->from,
		uap->fromlenaddr};
	int error = sys_recvfrom(l, &a, retval);
	// The address is optional here as in accept, so a zero pointer ends the call early.
	if (error != 0 || uap->from == 0)
		return error;
	return compat_43_fix_sockaddr(uap->from);
}

int
compat_43_sys_send(struct lwp *l, const struct compat_43_sys_send_args *uap, register_t *retval)
{
	// The trailing zeros mean no destination address and no length.
	const struct sys_sendto_args a = {uap->s, uap->buf, uap->len, uap->flags, 0, 0};
	return sys_sendto(l, &a, retval);
}

namespace {

// The name as a packet buffer, its old 16-bit family made a length byte
// and a family byte.
int
compat43_name(const struct omsghdr *om, struct mbuf **namep)
{
	*namep = nullptr;
	// No name is a success with a null buffer, not an error.
	if (om->msg_name == 0)
		return 0;
	// At least 2 bytes are needed because both are rewritten below, and at most MLEN because the
	// name must fit in one small buffer. The length is unsigned, so a negative one from the user
	// is refused as too large.
	if (om->msg_namelen < 2 || om->msg_namelen > (uint32_t)MLEN)
		return EINVAL;
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	uint8_t *sa = mtod(m, uint8_t *);
	int error = copyin(syscallarg_uptr(om->msg_name), sa, om->msg_namelen);
	if (error != 0) {
		// The buffer has not been handed to the caller yet, so it is released here.
		m_free(m);
		return error;
	}
	m->m_len = (int)om->msg_namelen;
	// The family must move before its byte is overwritten by the length. With length 16, bytes {2,
	// 0} become {2, 2} and then {16, 2}.
	sa[1] = sa[0];
	sa[0] = (uint8_t)om->msg_namelen;
	*namep = m;
	return 0;
}

} // namespace

int
compat_43_sys_sendmsg(struct lwp *l, const struct compat_43_sys_sendmsg_args *uap,
    register_t *retval)
{
	struct omsghdr om;
	int error = copyin(syscallarg_uptr(uap->msg), &om, sizeof(om));
	if (error != 0)
		return error;
	struct mbuf *name;
	if ((error = compat43_name(&om, &name)) != 0)
		return error;
	struct mbuf *control;
	if ((error = compat43_set_accrights(&om, &control)) != 0) {
		// The rights failed after the name was built, so the name is still owned here.
		if (name != nullptr)
			m_free(name);
		return error;
	}
	struct msghdr msg;
	// Clears the name and control pointers, which stay zero because both travel as packet buffers.
	memset(&msg, 0, sizeof(msg));
	msg.msg_namelen = om.msg_namelen;
	msg.msg_iov = om.msg_iov;
	msg.msg_iovlen = om.msg_iovlen;
	msg.msg_controllen = control != nullptr ? (uint32_t)control->m_len : 0;
	// Tells the worker that the data vector lies in user space while the name, and the control
	// data if present, are packet buffers.
	msg.msg_flags = MSG_IOVUSRSPACE | MSG_NAMEMBUF | (control != nullptr ? MSG_CONTROLMBUF : 0);
	// Both buffers are passed on here and not touched again by this function.
	return sendmsg_mbufs(l, uap->s, &msg, uap->flags, name, control, retval);
}

int
compat_43_sys_recvmsg(struct lwp *l, const struct compat_43_sys_recvmsg_args *uap,
    register_t *retval)
{
	struct omsghdr om;
	int error = copyin(syscallarg_uptr(uap->msg), &om, sizeof(om));
	if (error != 0)
		return error;
	// Without a rights address the length is forced to 0. The upper limit is tested before
	// receiving, so an oversized request consumes no message.
	if (om.msg_accrights == 0)
		om.msg_accrightslen = 0;
	else if (om.msg_accrightslen > OLD_ACCRIGHTS_MAX)
		return EINVAL;
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = om.msg_iov;
	msg.msg_iovlen = om.msg_iovlen;
	// Flags outside MSG_USERFLAGS are dropped, so a caller cannot set the kernel's own bits such
	// as MSG_NAMEMBUF unless the mask includes them.
	msg.msg_flags = (uap->flags & MSG_USERFLAGS) | MSG_IOVUSRSPACE;
	struct mbuf *from = nullptr, *control = nullptr;
	// A rights length of 0 or less passes a null pointer, so no control data is requested.
	error = recvmsg_mbufs(l, uap->s, &msg, &from, om.msg_accrightslen > 0 ? &control : nullptr,
	    retval);
	if (error != 0)
		return error;

	// The descriptors of a first rights message whose descriptors fit the
	// caller's room; anything else is released (descriptors in it closed).
	if (control != nullptr) {
		const struct cmsghdr *cmsg = mtod(control, const struct cmsghdr *);
		bool taken = false;
		// The buffer must hold a full header before its fields are read, and the stated length
		// must lie between the header size and the bytes present. That keeps the subtraction from
		// going below zero and the copy inside the buffer.
		if (control->m_len >= (int)sizeof(*cmsg) && cmsg->cmsg_level == OLD_ACCRIGHTS_LEVEL &&
		    cmsg->cmsg_type == OLD_ACCRIGHTS_TYPE && cmsg->cmsg_len >= sizeof(*cmsg) &&
		    cmsg->cmsg_len <= (uint32_t)control->m_len &&
		    (int)(cmsg->cmsg_len - sizeof(*cmsg)) <= om.msg_accrightslen) {
			// The payload without its header: with a 12-byte header, a message length of 20 leaves
			// 8 bytes, which is two descriptors.
			const int n = (int)(cmsg->cmsg_len - sizeof(*cmsg));
			// A failed copy is not returned as an error; the rights count as not taken and are
			// released below.
			if (copyout(cmsg + 1, syscallarg_uptr(om.msg_accrights), (size_t)n) == 0) {
				om.msg_accrightslen = n;
				taken = true;
			}
		}
		if (taken) {
			// The descriptors in the first buffer now belong to the program and must stay open, so
			// only the buffers after it go through the releasing routine.
			control_mbufs_free(l, control->m_next);
			// Unlinked because the rest of the chain has just been freed.
			control->m_next = nullptr;
			m_free(control);
		} else {
			om.msg_accrightslen = 0;
			control_mbufs_free(l, control);
		}
	} else {
		om.msg_accrightslen = 0;
	}

	// The sender's address with its family as 16 bits.
	if (om.msg_name != 0) {
		uint32_t len = 0;
		if (from != nullptr) {
			uint8_t *sa = mtod(from, uint8_t *);
			// Copies no more than the caller's room or the address itself; with room for 8 and a
			// 16-byte address, 8 bytes go out.
			len = MIN(om.msg_namelen, (uint32_t)from->m_len);
			// Both bytes must exist before they are rewritten; {16, 2} becomes {2, 0}.
			if (from->m_len >= 2) {
				sa[0] = sa[1];
				sa[1] = 0;
			}
			// An error is kept rather than returned at once, so that the address buffer is freed
			// first.
			error = copyout(sa, syscallarg_uptr(om.msg_name), len);
		}
		// Reports the copied length, or 0 when the message came without an address.
		om.msg_namelen = len;
	}
	if (from != nullptr)
		m_freem(from);
	if (error != 0)
		return error;
	// Written last, so the program sees the final name and rights lengths. The old header has no
	// flags member, so the message flags are not reported.
	return copyout(&om, syscallarg_uptr(uap->msg), sizeof(om));
}

// The argument type named here must match the block that the handler reads.
SYSCALL_RECORD(SYS_compat_43_recvmsg, compat_43_sys_recvmsg,
    const struct compat_43_sys_recvmsg_args *);
SYSCALL_RECORD(SYS_compat_43_sendmsg, compat_43_sys_sendmsg,
    const struct compat_43_sys_sendmsg_args *);
SYSCALL_RECORD(SYS_compat_43_accept, compat_43_sys_accept,
    const struct compat_43_sys_accept_args *);
SYSCALL_RECORD(SYS_compat_43_getpeername, compat_43_sys_getpeername,
    const struct compat_43_sys_getpeername_args *);
SYSCALL_RECORD(SYS_compat_43_getsockname, compat_43_sys_getsockname,
    const struct compat_43_sys_getsockname_args *);
SYSCALL_RECORD(SYS_compat_43_recv, compat_43_sys_recv, const struct compat_43_sys_recv_args *);
SYSCALL_RECORD(SYS_compat_43_recvfrom, compat_43_sys_recvfrom,
    const struct compat_43_sys_recvfrom_args *);
SYSCALL_RECORD(SYS_compat_43_send, compat_43_sys_send, const struct compat_43_sys_send_args *);
