/* The library-internal name of daemon(3); daemon is a weak alias of it. */
#ifndef USERLAND_LIBC_GEN_DAEMON_H
#define USERLAND_LIBC_GEN_DAEMON_H

#ifdef __cplusplus
extern "C" {
#endif

int _daemon(int nochdir, int noclose);

#ifdef __cplusplus
}
#endif

#endif
