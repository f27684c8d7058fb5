// Nickname authentication of the client: a full authenticator for a user
// from a user-space daemon through the mount's exchange area, a short
// nickname authenticator once the server handed one out, and recording
// such a nickname from a reply. Only a mount with the Kerberos flag would
// use them, and the mount call refuses that flag.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"

namespace {

constexpr uint32_t RPCAKN_NICKNAME = 1;
// A nickname is good this long after it was handed out, and only when
// the server's timestamp is this close to our clock.
constexpr time_t NFS_NICKLIFE = 1800;
constexpr time_t NFS_NICKSKEW = 300;

struct nfs_nickrec *
nickfind(struct nfsmount *nmp, uid_t uid)
{
	struct nfs_nickrec *nuidp;
	LIST_FOREACH(nuidp, &nmp->nm_nickhash[uid % NFS_NICKHASHSIZ], nu_hash) {
		if (kauth_cred_geteuid(nuidp->nu_cr) == uid)
			return nuidp;
	}
	return nullptr;
}

} // namespace

void
nfs_nickinit(struct nfsmount *nmp)
{
	cv_init(&nmp->nm_authcv, "nfsauth");
	for (int i = 0; i < NFS_NICKHASHSIZ; i++)
		LIST_INIT(&nmp->nm_nickhash[i]);
	TAILQ_INIT(&nmp->nm_nicklru);
	nmp->nm_nickcount = 0;
	nmp->nm_iflag |= NFSMNT_AUTHIDLE;
}

void
nfs_nickfree(struct nfsmount *nmp)
{
	struct nfs_nickrec *nuidp;
	while ((nuidp = TAILQ_FIRST(&nmp->nm_nicklru)) != nullptr) {
		TAILQ_REMOVE(&nmp->nm_nicklru, nuidp, nu_lru);
		LIST_REMOVE(nuidp, nu_hash);
		kauth_cred_free(nuidp->nu_cr);
		kmem_free(nuidp, sizeof(*nuidp));
	}
	nmp->nm_nickcount = 0;
}

int
nfs_getauth(struct nfsmount *nmp, struct nfsreq *rep, kauth_cred_t cred, char **auth_str,
    int *auth_len, char *verf_str, int *verf_len, uint8_t *key)
{
	int error = 0;
	mutex_enter(&nmp->nm_lock);
	while ((nmp->nm_iflag & NFSMNT_AUTHIDLE) == 0) {
		nmp->nm_iflag |= NFSMNT_AUTHWANTED;
		(void)cv_timedwait(&nmp->nm_authcv, &nmp->nm_lock, 2 * hz);
		mutex_exit(&nmp->nm_lock);
		error = nfs_sigintr(nmp, rep, curlwp);
		mutex_enter(&nmp->nm_lock);
		if (error != 0) {
			nmp->nm_iflag &= ~NFSMNT_AUTHWANTED;
			mutex_exit(&nmp->nm_lock);
			return error;
		}
	}
	nmp->nm_iflag &= ~(NFSMNT_AUTHIDLE | NFSMNT_AUTHWANTED);
	mutex_exit(&nmp->nm_lock);
	*auth_str = (char *)kmem_alloc(NFS_AUTHBUFSIZ, KM_SLEEP);
	mutex_enter(&nmp->nm_lock);
	nmp->nm_authbuf = *auth_str;
	nmp->nm_authlen = NFS_AUTHBUFSIZ;
	nmp->nm_verfbuf = verf_str;
	nmp->nm_verflen = *verf_len;
	nmp->nm_authuid = kauth_cred_geteuid(cred);
	cv_broadcast(&nmp->nm_authcv);
	// The daemon fills the area and says so.
	while ((nmp->nm_iflag & NFSMNT_AUTHREADY) == 0) {
		(void)cv_timedwait(&nmp->nm_authcv, &nmp->nm_lock, 2 * hz);
		mutex_exit(&nmp->nm_lock);
		error = nfs_sigintr(nmp, rep, curlwp);
		mutex_enter(&nmp->nm_lock);
		if (error != 0)
			break;
	}
	if (error == 0 && (nmp->nm_iflag & NFSMNT_AUTHFAILED)) {
		nmp->nm_iflag &= ~NFSMNT_AUTHFAILED;
		error = EAUTH;
	}
	if (error == 0) {
		*auth_len = nmp->nm_authlen;
		*verf_len = nmp->nm_verflen;
		memcpy(key, nmp->nm_authkey, sizeof(nmp->nm_authkey));
	}
	nmp->nm_authbuf = nullptr;
	nmp->nm_verfbuf = nullptr;
	nmp->nm_iflag &= ~NFSMNT_AUTHREADY;
	nmp->nm_iflag |= NFSMNT_AUTHIDLE;
	if (nmp->nm_iflag & NFSMNT_AUTHWANTED) {
		nmp->nm_iflag &= ~NFSMNT_AUTHWANTED;
		cv_broadcast(&nmp->nm_authcv);
	}
	mutex_exit(&nmp->nm_lock);
	if (error != 0) {
		kmem_free(*auth_str, NFS_AUTHBUFSIZ);
		*auth_str = nullptr;
	}
	return error;
}

int
nfs_getnickauth(struct nfsmount *nmp, kauth_cred_t cred, char **auth_str, int *auth_len,
    char *verf_str, int verf_len)
{
	if (verf_len < 4 * NFSX_UNSIGNED)
		return EACCES;
	struct nfs_nickrec *nuidp = nickfind(nmp, kauth_cred_geteuid(cred));
	if (nuidp == nullptr || nuidp->nu_expire < time_second)
		return EACCES;
	TAILQ_REMOVE(&nmp->nm_nicklru, nuidp, nu_lru);
	TAILQ_INSERT_TAIL(&nmp->nm_nicklru, nuidp, nu_lru);
	uint32_t *nickp = (uint32_t *)kmem_alloc(2 * NFSX_UNSIGNED, KM_SLEEP);
	nickp[0] = htonl(RPCAKN_NICKNAME);
	nickp[1] = htonl(nuidp->nu_nickname);
	*auth_str = (char *)nickp;
	*auth_len = 2 * NFSX_UNSIGNED;
	// Every use carries a later timestamp than the one before.
	struct timeval ktv;
	getmicrotime(&ktv);
	const struct timeval *last = &nuidp->nu_timestamp;
	if (ktv.tv_sec > last->tv_sec || (ktv.tv_sec == last->tv_sec && ktv.tv_usec > last->tv_usec)) {
		nuidp->nu_timestamp = ktv;
	} else if (++nuidp->nu_timestamp.tv_usec >= 1000000) {
		nuidp->nu_timestamp.tv_usec = 0;
		nuidp->nu_timestamp.tv_sec++;
	}
	// No cipher here: the verifier carries the kind and zeros.
	uint32_t *tl = (uint32_t *)verf_str;
	tl[0] = htonl(RPCAKN_NICKNAME);
	tl[1] = tl[2] = tl[3] = 0;
	return 0;
}

int
nfs_savenickauth(struct nfsmount *nmp, kauth_cred_t cred, int len, const uint8_t *key,
    struct mbuf **mdp, char **dposp, struct mbuf *mrep)
{
	if (len == 3 * NFSX_UNSIGNED) {
		const uint32_t *tl = (const uint32_t *)nfsm_dissect(mdp, dposp, 3 * NFSX_UNSIGNED);
		if (tl == nullptr) {
			m_freem(mrep);
			return EBADRPC;
		}
		// The timestamp is ciphered, and no cipher is applied here.
		const time_t stamp = 0;
		const time_t skew = time_second > stamp ? time_second - stamp : stamp - time_second;
		if (skew <= NFS_NICKSKEW) {
			struct nfs_nickrec *nuidp;
			if (nmp->nm_nickcount < NFS_MAXNICKS) {
				nuidp = (struct nfs_nickrec *)kmem_zalloc(sizeof(*nuidp), KM_SLEEP);
				nmp->nm_nickcount++;
			} else {
				nuidp = TAILQ_FIRST(&nmp->nm_nicklru);
				LIST_REMOVE(nuidp, nu_hash);
				TAILQ_REMOVE(&nmp->nm_nicklru, nuidp, nu_lru);
				kauth_cred_free(nuidp->nu_cr);
			}
			nuidp->nu_flag = 0;
			kauth_cred_hold(cred);
			nuidp->nu_cr = cred;
			nuidp->nu_expire = time_second + NFS_NICKLIFE;
			nuidp->nu_timestamp.tv_sec = stamp;
			nuidp->nu_timestamp.tv_usec = 0;
			nuidp->nu_nickname = ntohl(tl[2]);
			memcpy(nuidp->nu_key, key, sizeof(nuidp->nu_key));
			TAILQ_INSERT_TAIL(&nmp->nm_nicklru, nuidp, nu_lru);
			LIST_INSERT_HEAD(&nmp->nm_nickhash[kauth_cred_geteuid(cred) % NFS_NICKHASHSIZ],
			    nuidp, nu_hash);
		}
		return 0;
	}
	const int skip = (int)nfsm_rndup((uint32_t)len);
	if (len < 0 || nfs_adv(mdp, dposp, skip,
	    (int)(mtod(*mdp, char *) + (*mdp)->m_len - *dposp)) != 0) {
		m_freem(mrep);
		return EBADRPC;
	}
	return 0;
}
