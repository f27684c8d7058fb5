// The socket layer for the interface layer's own tests, which run the
// routing and raw sockets' input without it: no socket to wake or change,
// no network lock.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"

__attribute__((weak)) kmutex_t *softnet_lock;

__attribute__((weak)) void
sorwakeup(struct socket *)
{
}

__attribute__((weak)) void
sofree(struct socket *)
{
}

__attribute__((weak)) void
sosetlock(struct socket *)
{
}

__attribute__((weak)) void
soisconnected(struct socket *)
{
}

__attribute__((weak)) void
soisdisconnected(struct socket *)
{
}
