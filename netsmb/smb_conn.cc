// Circuits and shares: reference-counted, lockable objects under one root.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "netsmb/iconv.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_iod.h"
#include "netsmb/smb_smb.h"
#include "netsmb/smb_subr.h"
#include "netsmb/smb_tran.h"

// Keeps a three-level tree: smb_vclist at the root, circuits below it and shares below those. Each
// object embeds a smb_connobj with a use count and a recursive lock, both guarded by co_interlock.
// A child holds a use of its parent, so dropping the last use of a share can cascade upwards
// through smb_co_gone. smb_sm_lookup finds or creates a circuit and share under the list lock and
// hands them back referenced and locked. smb_sm_init must run first, and smb_sm_done refuses while
// circuits remain.
MALLOC_DEFINE(M_SMBCONN, "SMB conn", "SMB connection objects");

struct smb_connobj smb_vclist;

namespace {

// Advanced in smb_vc_create, which smb_sm_lookup calls with the list locked.
int smb_vcnext = 1;

// Leaves the object with one use and locked by the calling lwp. It does not set co_parent,
// co_flags, co_gone or co_free, so the memory must arrive zeroed; smb_co_lock tests co_flags
// straight away.
void
smb_co_init(struct smb_connobj *cp, int level)
{
	cp->co_children = nullptr;
	cp->co_next = nullptr;
	cv_init(&cp->co_lock, "smblock");
	mutex_init(&cp->co_interlock, MUTEX_DEFAULT, IPL_NONE);
	cp->co_level = level;
	cp->co_usecount = 1;
	cp->co_locker = nullptr;
	cp->co_lockcount = 0;
	mutex_enter(&cp->co_interlock);
	smb_co_lock(cp);
	mutex_exit(&cp->co_interlock);
}

void
smb_co_done(struct smb_connobj *cp)
{
	mutex_destroy(&cp->co_interlock);
	cv_destroy(&cp->co_lock);
}

// The caller must hold the parent's lock, which guards the child list, but not its co_interlock,
// which smb_co_ref enters.
void
smb_co_addchild(struct smb_connobj *parent, struct smb_connobj *child)
{
	smb_co_ref(parent);
	child->co_next = parent->co_children;
	parent->co_children = child;
	child->co_parent = parent;
}

// Tears down an object whose last use is gone, in three steps: the co_gone callback, unlinking
// from the parent, then co_free. The caller has already released the object's own lock and
// interlock.
void
smb_co_gone(struct smb_connobj *cp, struct smb_cred *scred)
{
	struct smb_connobj *parent = cp->co_parent;
	// Runs while the object is still linked and still holds its use of the parent, so the callback
	// can rely on the parent being there.
	if (cp->co_gone != nullptr)
		cp->co_gone(cp, scred != nullptr ? scred->scr_cred : nullptr);
	if (parent != nullptr) {
		mutex_enter(&parent->co_interlock);
		// Cannot fail with EINVAL: the use taken in smb_co_addchild keeps the parent from being
		// marked SMBO_GONE. If this lwp already holds the parent, the lock just nests.
		smb_co_lock(parent);
		for (struct smb_connobj **pp = &parent->co_children; *pp != nullptr;
		     pp = &(*pp)->co_next) {
			if (*pp == cp) {
				*pp = cp->co_next;
				break;
			}
		}
		mutex_exit(&parent->co_interlock);
		// Releases both the lock taken above and the use from smb_co_addchild, which may in turn
		// tear down the parent.
		smb_co_put(parent, scred);
	}
	if (cp->co_free != nullptr)
		cp->co_free(cp);
}

// Drops one use under the interlock; true when that was the last.
bool
smb_co_unuse(struct smb_connobj *cp)
{
	if (cp->co_usecount > 1) {
		cp->co_usecount--;
	} else if (cp->co_usecount == 1) {
		cp->co_usecount = 0;
		// Set under the interlock, so an lwp that tries the lock afterwards gets EINVAL instead of
		// a dying object.
		cp->co_flags |= SMBO_GONE;
	}
	return (cp->co_flags & SMBO_GONE) != 0;
}

bool
smb_suser(struct kauth_cred *cred)
{
	return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

bool
smb_groupmember(gid_t gid, struct kauth_cred *cred)
{
	int ismember = 0;
	// A failed membership query counts as not being a member.
	if (kauth_cred_ismember_gid(cred, gid, &ismember) != 0)
		return false;
	return ismember != 0;
}

// Checks a wanted mode, written in owner bits, against an object's mode. The superuser and the
// owner pass whatever the bits say.
int
smb_access(struct kauth_cred *cred, uid_t uid, gid_t grp, mode_t objmode, mode_t mode)
{
	if (smb_suser(cred) || kauth_cred_geteuid(cred) == uid)
		return 0;
	// One shift selects the group bits, a second the bits for others. Wanting 0500 on an object of
	// mode 0750, a group member needs 050 and passes, while an outsider needs 05 and gets EACCES.
	mode >>= 3;
	if (!smb_groupmember(grp, cred))
		mode >>= 3;
	return (objmode & mode) == mode ? 0 : EACCES;
}

// Whether the caller may give a new object this owner and group.
int
smb_owner_allowed(struct kauth_cred *cred, uid_t uid, gid_t gid)
{
	if (smb_suser(cred))
		return 0;
	// An id of -1 means unspecified and is accepted; the create functions then fill in the
	// caller's own.
	if (uid != (uid_t)-1 && uid != kauth_cred_geteuid(cred))
		return EPERM;
	if (gid != (gid_t)-1 && !smb_groupmember(gid, cred))
		return EPERM;
	return 0;
}

// Owner and group match, and the wanted mode is exact or allowed.
bool
smb_owner_matches(uid_t objuid, gid_t objgrp, mode_t objmode, uid_t uid, gid_t gid,
    mode_t mode)
{
	// Here -1 matches any owner or group, except under SMBM_EXACT, where both must be given.
	// Without that flag the mode is not compared here; the lookups use smb_access for it.
	if (uid != (uid_t)-1 && uid != objuid)
		return false;
	if (gid != (gid_t)-1 && gid != objgrp)
		return false;
	if (mode & SMBM_EXACT) {
		if (uid == (uid_t)-1 || gid == (gid_t)-1)
			return false;
		if (objmode != (mode & SMBM_MASK))
			return false;
	}
	return true;
}

void
smb_vc_gone(struct smb_connobj *cp, struct kauth_cred *)
{
	struct smb_vc *vcp = CPTOVC(cp);
	// Null when smb_vc_create failed before the iod existed.
	if (vcp->vc_iod != nullptr)
		smb_iod_request(vcp->vc_iod, SMBIOD_EV_DISCONNECT | SMBIOD_EV_SYNC, nullptr);
}

// Each field is tested because smb_vc_create can give up halfway and still end here.
void
smb_vc_free(struct smb_connobj *cp)
{
	struct smb_vc *vcp = CPTOVC(cp);
	if (vcp->vc_iod != nullptr)
		smb_iod_destroy(vcp->vc_iod);
	if (vcp->vc_srvname != nullptr)
		smb_strfree(vcp->vc_srvname);
	if (vcp->vc_username != nullptr)
		smb_strfree(vcp->vc_username);
	if (vcp->vc_pass != nullptr) {
		// The password is wiped while its length can still be measured, before the memory goes
		// back to the allocator.
		smb_zero_secret(vcp->vc_pass, strlen(vcp->vc_pass));
		smb_strfree(vcp->vc_pass);
	}
	if (vcp->vc_domain != nullptr)
		smb_strfree(vcp->vc_domain);
	if (vcp->vc_paddr != nullptr)
		free(vcp->vc_paddr, M_SMBSTR);
	if (vcp->vc_laddr != nullptr)
		free(vcp->vc_laddr, M_SMBSTR);
	if (vcp->vc_tolower != nullptr)
		iconv_close(vcp->vc_tolower);
	if (vcp->vc_toupper != nullptr)
		iconv_close(vcp->vc_toupper);
	if (vcp->vc_tolocal != nullptr)
		iconv_close(vcp->vc_tolocal);
	if (vcp->vc_toserver != nullptr)
		iconv_close(vcp->vc_toserver);
	mutex_destroy(&vcp->vc_stlock);
	smb_co_done(VCTOCP(vcp));
	free(vcp, M_SMBCONN);
}

void
smb_share_gone(struct smb_connobj *cp, struct kauth_cred *cred)
{
	struct smb_share *ssp = CPTOSS(cp);
	// smb_co_gone passes a null credential when its caller had none; the current lwp's is used
	// then.
	struct smb_cred scred = {curlwp, cred != nullptr ? cred : curlwp->l_cred};
	smb_smb_treedisconnect(ssp, &scred);
}

void
smb_share_free(struct smb_connobj *cp)
{
	struct smb_share *ssp = CPTOSS(cp);
	if (ssp->ss_name != nullptr)
		smb_strfree(ssp->ss_name);
	if (ssp->ss_pass != nullptr) {
		smb_zero_secret(ssp->ss_pass, strlen(ssp->ss_pass));
		smb_strfree(ssp->ss_pass);
	}
	mutex_destroy(&ssp->ss_stlock);
	smb_co_done(SSTOCP(ssp));
	free(ssp, M_SMBCONN);
}

bool
smb_addr_equal(const struct sockaddr *a, const struct sockaddr *b)
{
	if (a == nullptr || b == nullptr)
		return a == b;
	// The lengths are compared first, so memcmp reads no further than either address claims to
	// extend.
	return a->sa_len == b->sa_len && memcmp(a, b, a->sa_len) == 0;
}

// Walks the circuits with the list lock held by the caller. A match comes back locked and with an
// extra use; with a shspec it must also contain a matching share, which is left locked and
// referenced in vcspec->ssp.
int
smb_sm_lookupint(struct smb_vcspec *vcspec, struct smb_sharespec *shspec,
    struct smb_cred *scred, struct smb_vc **vcpp)
{
	struct kauth_cred *cred = scred->scr_cred;
	vcspec->shspec = shspec;
	for (struct smb_connobj *cp = smb_vclist.co_children; cp != nullptr;
	     cp = cp->co_next) {
		struct smb_vc *vcp = CPTOVC(cp);
		mutex_enter(&cp->co_interlock);
		// Fails only for an object already marked gone, which is skipped.
		if (smb_co_lock(cp) != 0) {
			mutex_exit(&cp->co_interlock);
			continue;
		}
		mutex_exit(&cp->co_interlock);
		bool match = (cp->co_flags & SMBV_PRIVATE) == 0 &&
		    smb_addr_equal(vcp->vc_paddr, vcspec->sap) &&
		    strcmp(vcp->vc_username, vcspec->username) == 0 &&
		    smb_owner_matches(vcp->vc_uid, vcp->vc_grp, vcp->vc_mode, vcspec->owner,
			vcspec->group, vcspec->mode) &&
		    smb_access(cred, vcp->vc_uid, vcp->vc_grp, vcp->vc_mode, vcspec->mode) == 0;
		if (match && shspec != nullptr)
			match = smb_vc_lookupshare(vcp, shspec, scred, &vcspec->ssp) == 0;
		if (match) {
			smb_vc_ref(vcp);
			*vcpp = vcp;
			return 0;
		}
		smb_vc_unlock(vcp);
	}
	return EPERM;
}

} // namespace

int
smb_sm_init(void)
{
	memset(&smb_vclist, 0, sizeof(smb_vclist));
	// smb_co_init returns with the root locked, hence the unlock that follows.
	smb_co_init(&smb_vclist, 0);
	mutex_enter(&smb_vclist.co_interlock);
	smb_co_unlock(&smb_vclist);
	mutex_exit(&smb_vclist.co_interlock);
	return 0;
}

int
smb_sm_done(void)
{
	if (smb_vclist.co_children != nullptr)
		return EBUSY;
	smb_co_done(&smb_vclist);
	return 0;
}

int
smb_sm_lookup(struct smb_vcspec *vcspec, struct smb_sharespec *shspec, struct smb_cred *scred,
    struct smb_vc **vcpp)
{
	struct smb_vc *vcp = nullptr;
	struct smb_share *ssp = nullptr;
	*vcpp = nullptr;
	// The list stays locked across search and creation, so two callers cannot both miss and create
	// the same circuit.
	mutex_enter(&smb_vclist.co_interlock);
	int error = smb_co_lock(&smb_vclist);
	mutex_exit(&smb_vclist.co_interlock);
	if (error)
		return error;
	error = smb_sm_lookupint(vcspec, shspec, scred, vcpp);
	if (error == 0 || (vcspec->flags & SMBV_CREATE) == 0) {
		error = 0;
		goto out;
	}
	// Circuit and share together were not found, so look for the circuit alone; a match is reused
	// without connecting again.
	error = smb_sm_lookupint(vcspec, nullptr, scred, &vcp);
	if (error) {
		error = smb_vc_create(vcspec, scred, &vcp);
		if (error)
			goto out;
		error = smb_vc_connect(vcp, scred);
		if (error)
			goto out;
	}
	if (shspec == nullptr)
		goto out;
	error = smb_share_create(vcp, shspec, scred, &ssp);
	if (error)
		goto out;
	error = smb_smb_treeconnect(ssp, scred);
	if (error == 0)
		vcspec->ssp = ssp;
	else
		smb_share_put(ssp, scred);
// The list is unlocked before a failed circuit is dropped, so the circuit's co_gone callback does
// not run with the list held.
out:
	mutex_enter(&smb_vclist.co_interlock);
	smb_co_unlock(&smb_vclist);
	mutex_exit(&smb_vclist.co_interlock);
	if (vcp != nullptr) {
		if (error == 0)
			*vcpp = vcp;
		else
			smb_vc_put(vcp, scred);
	}
	return error;
}

void
smb_co_ref(struct smb_connobj *cp)
{
	mutex_enter(&cp->co_interlock);
	cp->co_usecount++;
	mutex_exit(&cp->co_interlock);
}

// The caller must hold the object's lock: one lock level is released along with one use.
void
smb_co_rele(struct smb_connobj *cp, struct smb_cred *scred)
{
	mutex_enter(&cp->co_interlock);
	smb_co_unlock(cp);
	const bool gone = smb_co_unuse(cp);
	mutex_exit(&cp->co_interlock);
	if (gone)
		smb_co_gone(cp, scred);
}

int
smb_co_get(struct smb_connobj *cp, struct smb_cred *)
{
	mutex_enter(&cp->co_interlock);
	// Counted before locking because smb_co_lock may sleep and let go of the interlock; the extra
	// use keeps the object alive meanwhile. It is taken back if the lock fails.
	cp->co_usecount++;
	int error = smb_co_lock(cp);
	if (error)
		cp->co_usecount--;
	mutex_exit(&cp->co_interlock);
	return error;
}

void
smb_co_put(struct smb_connobj *cp, struct smb_cred *scred)
{
	mutex_enter(&cp->co_interlock);
	const bool gone = smb_co_unuse(cp);
	smb_co_unlock(cp);
	mutex_exit(&cp->co_interlock);
	// Teardown waits until the interlock is released, because it may sleep and finally destroys
	// that mutex.
	if (gone)
		smb_co_gone(cp, scred);
}

// Called with co_interlock held. Waits while another lwp is the holder and returns EINVAL once the
// object is gone.
int
smb_co_lock(struct smb_connobj *cp)
{
	KASSERT(mutex_owned(&cp->co_interlock));
	for (;;) {
		if (cp->co_flags & SMBO_GONE)
			return EINVAL;
		if (cp->co_locker == nullptr) {
			cp->co_locker = curlwp;
			return 0;
		}
		if (cp->co_locker == curlwp) {
			// Counts only the nested levels: the first lock leaves 0, a second by the same lwp
			// makes it 1, and two unlocks are then needed.
			cp->co_lockcount++;
			return 0;
		}
		// cv_wait drops the interlock while asleep, so the loop tests the gone flag and the holder
		// afresh on waking.
		cv_wait(&cp->co_lock, &cp->co_interlock);
	}
}

void
smb_co_unlock(struct smb_connobj *cp)
{
	KASSERT(mutex_owned(&cp->co_interlock));
	KASSERT(cp->co_locker == curlwp);
	if (cp->co_lockcount > 0) {
		cp->co_lockcount--;
		return;
	}
	cp->co_locker = nullptr;
	cv_signal(&cp->co_lock);
}

// Builds a circuit and returns it locked with one use. The caller must hold the list lock, since
// the new circuit is linked into smb_vclist.
int
smb_vc_create(struct smb_vcspec *vcspec, struct smb_cred *scred, struct smb_vc **vcpp)
{
	struct kauth_cred *cred = scred->scr_cred;
	uid_t uid = vcspec->owner;
	gid_t gid = vcspec->group;
	int error = smb_owner_allowed(cred, uid, gid);
	if (error)
		return error;
	if (uid == (uid_t)-1)
		uid = kauth_cred_geteuid(cred);
	if (gid == (gid_t)-1)
		gid = kauth_cred_getgid(cred);

	struct smb_vc *vcp = (struct smb_vc *)smb_zmalloc(sizeof(*vcp), M_SMBCONN);
	smb_co_init(VCTOCP(vcp), 1);
	vcp->obj.co_free = smb_vc_free;
	vcp->obj.co_gone = smb_vc_gone;
	vcp->vc_number = smb_vcnext++;
	vcp->vc_smbuid = 0xffff;
	vcp->vc_mode = vcspec->rights & SMBM_MASK;
	vcp->obj.co_flags = vcspec->flags & (SMBV_PRIVATE | SMBV_SINGLESHARE);
	vcp->vc_tdesc = &smb_tran_nbtcp_desc;
	vcp->vc_uid = uid;
	vcp->vc_grp = gid;
	mutex_init(&vcp->vc_stlock, MUTEX_DEFAULT, IPL_NONE);

	error = ENOMEM;
	if (vcspec->sap == nullptr)
		goto fail;
	vcp->vc_paddr = dup_sockaddr(vcspec->sap, 1);
	if (vcp->vc_paddr == nullptr)
		goto fail;
	if (vcspec->lap != nullptr) {
		vcp->vc_laddr = dup_sockaddr(vcspec->lap, 1);
		if (vcp->vc_laddr == nullptr)
			goto fail;
	}
	vcp->vc_pass = smb_strdup(vcspec->pass);
	vcp->vc_domain = smb_strdup(vcspec->domain != nullptr && vcspec->domain[0] != '\0' ?
		vcspec->domain : "NODOMAIN");
	vcp->vc_srvname = smb_strdup(vcspec->srvname);
	vcp->vc_username = smb_strdup(vcspec->username);
	// These calls leave the handles null, which makes later conversions plain copies.
	iconv_open("tolower", vcspec->localcs, &vcp->vc_tolower);
	iconv_open("toupper", vcspec->localcs, &vcp->vc_toupper);
	if (vcspec->servercs != nullptr && vcspec->servercs[0] != '\0') {
		iconv_open(vcspec->servercs, vcspec->localcs, &vcp->vc_toserver);
		iconv_open(vcspec->localcs, vcspec->servercs, &vcp->vc_tolocal);
	}
	error = smb_iod_create(vcp);
	if (error)
		goto fail;
	// Linked only once everything else has succeeded, so on the failure path there is no parent to
	// unlink from.
	smb_co_addchild(&smb_vclist, VCTOCP(vcp));
	*vcpp = vcp;
	return 0;
fail:
	smb_vc_put(vcp, scred);
	return error;
}

int
smb_vc_access(struct smb_vc *vcp, struct smb_cred *scred, mode_t mode)
{
	return smb_access(scred->scr_cred, vcp->vc_uid, vcp->vc_grp, vcp->vc_mode, mode);
}

void
smb_vc_ref(struct smb_vc *vcp)
{
	smb_co_ref(VCTOCP(vcp));
}

void
smb_vc_rele(struct smb_vc *vcp, struct smb_cred *scred)
{
	smb_co_rele(VCTOCP(vcp), scred);
}

int
smb_vc_get(struct smb_vc *vcp, struct smb_cred *scred)
{
	return smb_co_get(VCTOCP(vcp), scred);
}

void
smb_vc_put(struct smb_vc *vcp, struct smb_cred *scred)
{
	smb_co_put(VCTOCP(vcp), scred);
}

int
smb_vc_lock(struct smb_vc *vcp)
{
	mutex_enter(&vcp->obj.co_interlock);
	int error = smb_co_lock(VCTOCP(vcp));
	mutex_exit(&vcp->obj.co_interlock);
	return error;
}

void
smb_vc_unlock(struct smb_vc *vcp)
{
	mutex_enter(&vcp->obj.co_interlock);
	smb_co_unlock(VCTOCP(vcp));
	mutex_exit(&vcp->obj.co_interlock);
}

// The circuit must be locked by the caller so that its child list holds still. A share that
// matches is returned locked and with one more use, to be dropped with smb_share_put.
int
smb_vc_lookupshare(struct smb_vc *vcp, struct smb_sharespec *dp, struct smb_cred *scred,
    struct smb_share **sspp)
{
	struct kauth_cred *cred = scred->scr_cred;
	dp->scred = scred;
	for (struct smb_connobj *cp = vcp->obj.co_children; cp != nullptr; cp = cp->co_next) {
		struct smb_share *ssp = CPTOSS(cp);
		mutex_enter(&cp->co_interlock);
		if (smb_co_lock(cp) != 0) {
			mutex_exit(&cp->co_interlock);
			continue;
		}
		bool match = strcmp(ssp->ss_name, dp->name) == 0 &&
		    smb_owner_matches(ssp->ss_uid, ssp->ss_grp, ssp->ss_mode, dp->owner, dp->group,
			dp->mode) &&
		    ((dp->mode & SMBM_EXACT) != 0 ||
			smb_access(cred, ssp->ss_uid, ssp->ss_grp, ssp->ss_mode, dp->mode) == 0);
		if (match) {
			// Raised directly because smb_share_ref would enter the interlock already held here.
			cp->co_usecount++;
			mutex_exit(&cp->co_interlock);
			*sspp = ssp;
			return 0;
		}
		smb_co_unlock(cp);
		mutex_exit(&cp->co_interlock);
	}
	return ENOENT;
}

const char *
smb_vc_getpass(struct smb_vc *vcp)
{
	return vcp->vc_pass != nullptr ? vcp->vc_pass : "";
}

uint16_t
smb_vc_nextmid(struct smb_vc *vcp)
{
	// The interlock gives concurrent callers separate increments, so it must not be held on entry.
	mutex_enter(&vcp->obj.co_interlock);
	const uint16_t r = vcp->vc_mid++;
	mutex_exit(&vcp->obj.co_interlock);
	return r;
}

int
smb_vc_connect(struct smb_vc *vcp, struct smb_cred *)
{
	return smb_iod_request(vcp->vc_iod, SMBIOD_EV_CONNECT | SMBIOD_EV_SYNC, nullptr);
}

int
smb_share_create(struct smb_vc *vcp, struct smb_sharespec *shspec, struct smb_cred *scred,
    struct smb_share **sspp)
{
	struct kauth_cred *cred = scred->scr_cred;
	uid_t uid = shspec->owner;
	gid_t gid = shspec->group;
	int error = smb_owner_allowed(cred, uid, gid);
	if (error)
		return error;
	struct smb_share *ssp = nullptr;
	// A found share comes back locked and referenced, so it is put back before EEXIST is returned.
	if (smb_vc_lookupshare(vcp, shspec, scred, &ssp) == 0) {
		smb_share_put(ssp, scred);
		return EEXIST;
	}
	if (uid == (uid_t)-1)
		uid = kauth_cred_geteuid(cred);
	if (gid == (gid_t)-1)
		gid = kauth_cred_getgid(cred);
	ssp = (struct smb_share *)smb_zmalloc(sizeof(*ssp), M_SMBCONN);
	smb_co_init(SSTOCP(ssp), 2);
	ssp->obj.co_free = smb_share_free;
	ssp->obj.co_gone = smb_share_gone;
	mutex_init(&ssp->ss_stlock, MUTEX_DEFAULT, IPL_NONE);
	ssp->ss_name = smb_strdup(shspec->name);
	if (shspec->pass != nullptr && shspec->pass[0] != '\0')
		ssp->ss_pass = smb_strdup(shspec->pass);
	ssp->ss_type = shspec->stype;
	// 0xffff marks a share without a tree connection; smb_share_valid rejects it.
	ssp->ss_tid = 0xffff;
	ssp->ss_uid = uid;
	ssp->ss_grp = gid;
	ssp->ss_mode = shspec->rights & SMBM_MASK;
	smb_co_addchild(VCTOCP(vcp), SSTOCP(ssp));
	*sspp = ssp;
	return 0;
}

int
smb_share_access(struct smb_share *ssp, struct smb_cred *scred, mode_t mode)
{
	return smb_access(scred->scr_cred, ssp->ss_uid, ssp->ss_grp, ssp->ss_mode, mode);
}

void
smb_share_ref(struct smb_share *ssp)
{
	smb_co_ref(SSTOCP(ssp));
}

void
smb_share_rele(struct smb_share *ssp, struct smb_cred *scred)
{
	smb_co_rele(SSTOCP(ssp), scred);
}

int
smb_share_get(struct smb_share *ssp, struct smb_cred *scred)
{
	return smb_co_get(SSTOCP(ssp), scred);
}

void
smb_share_put(struct smb_share *ssp, struct smb_cred *scred)
{
	smb_co_put(SSTOCP(ssp), scred);
}

int
smb_share_lock(struct smb_share *ssp)
{
	mutex_enter(&ssp->obj.co_interlock);
	int error = smb_co_lock(SSTOCP(ssp));
	mutex_exit(&ssp->obj.co_interlock);
	return error;
}

void
smb_share_unlock(struct smb_share *ssp)
{
	mutex_enter(&ssp->obj.co_interlock);
	smb_co_unlock(SSTOCP(ssp));
	mutex_exit(&ssp->obj.co_interlock);
}

// The share's own password wins; otherwise the circuit's is used, or an empty string if that is
// missing too. The pointer belongs to the object and must not be freed.
const char *
smb_share_getpass(struct smb_share *ssp)
{
	if (ssp->ss_pass != nullptr)
		return ssp->ss_pass;
	return smb_vc_getpass(SSTOVC(ssp));
}

// A tid alone is not enough: the share must also carry the circuit's present vc_genid, so one
// stamped with a different value counts as invalid.
int
smb_share_valid(struct smb_share *ssp)
{
	return ssp->ss_tid != 0xffff && ssp->ss_vcgenid == SSTOVC(ssp)->vc_genid;
}
