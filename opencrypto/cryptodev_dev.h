// The request handling of /dev/crypto on one open descriptor's record.
// The device switch and the cloned descriptor's file operations call
// these; the ioctl data is the command's record already in kernel memory.
#ifndef _OPENCRYPTO_CRYPTODEV_DEV_H_
#define _OPENCRYPTO_CRYPTODEV_DEV_H_

#include "opencrypto/cryptodev.h"
#include "opencrypto/cryptodev_user.h"

struct fcrypt;
struct cdevsw;
struct lwp;

// The device switch entry; opening clones a descriptor onto the crypto
// file operations (the answer is then EMOVEFD, the descriptor in l_dupfd).
extern const struct cdevsw crypto_cdevsw;
int	cryptoopen(dev_t, int, int, struct lwp *);

void	cryptoattach(int);
// What open and the clone command do once they have a descriptor: ENXIO
// when "usercrypto" is 0.
int	cryptodev_fcrypt_open(struct fcrypt **);
int	cryptof_ioctl(struct fcrypt *, u_long cmd, void *data);
// Read events ready (POLLIN | POLLRDNORM) or 0.
int	cryptof_poll(struct fcrypt *, int events);
int	cryptof_close(struct fcrypt *);

// The descriptor's times and next session number, for stat.
void	cryptodev_times(const struct fcrypt *, struct timespec *atime, struct timespec *mtime,
	    struct timespec *btime, uint32_t *sesn);

// For tests: requests of the record still in flight.
int	cryptodev_inflight(const struct fcrypt *);

#endif
