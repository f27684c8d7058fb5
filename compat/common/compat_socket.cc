// The release-4.3 socket calls whose addresses carry a 16-bit family in
// place of the length and family bytes.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/socketvar.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "compat/common/compat_socket.h"

int
compat_43_fix_sockaddr(uint32_t uaddr)
{
	uint8_t b[2];
	int error = copyin(syscallarg_uptr(uaddr), b, sizeof(b));
	if (error != 0)
		return error;
	const uint8_t out[2] = {b[1], 0};
	return copyout(out, syscallarg_uptr(uaddr), sizeof(out));
}

int
compat_43_sys_accept(struct lwp *l, const struct compat_43_sys_accept_args *uap,
    register_t *retval)
{
	const struct sys_accept_args a = {uap->s, uap->name, uap->anamelen};
	int error = sys_accept(l, &a, retval);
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
	if (error != 0 || uap->from == 0)
		return error;
	return compat_43_fix_sockaddr(uap->from);
}

int
compat_43_sys_send(struct lwp *l, const struct compat_43_sys_send_args *uap, register_t *retval)
{
	const struct sys_sendto_args a = {uap->s, uap->buf, uap->len, uap->flags, 0, 0};
	return sys_sendto(l, &a, retval);
}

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
