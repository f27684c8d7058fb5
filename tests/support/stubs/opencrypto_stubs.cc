// Mbuf chains for the software crypto driver in a test without them: no
// request can carry one there, so each answer is that of an empty chain.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

__attribute__((weak)) int
m_length(const struct mbuf *)
{
	return 0;
}

__attribute__((weak)) void
m_copydata(struct mbuf *, int, int, void *)
{
}

__attribute__((weak)) void
m_copyback(struct mbuf *, int, int, const void *)
{
}

__attribute__((weak)) int
m_apply(struct mbuf *, int, int, int (*)(void *, void *, unsigned int), void *)
{
	return EINVAL;
}

__attribute__((weak)) void
m_adj(struct mbuf *, int)
{
}
