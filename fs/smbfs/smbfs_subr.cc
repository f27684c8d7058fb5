// Paths of nodes as the server names them, and time conversion between the
// system's times and the server's DOS and NT forms.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "netsmb/mchain.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_subr.h"
#include "netsmb/iconv.h"
#include "fs/smbfs/smbfs.h"

namespace {

constexpr int64_t DIFF1970TO1601 = 11644473600LL;
constexpr uint32_t DOS_EPOCH = 315532800;	// 1980-01-01 in seconds since 1970

const uint16_t regyear[] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const uint16_t leapyear[] = {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

} // namespace

uint32_t
smb_time_local2server(const struct timespec *tsp, int tzoff)
{
	return (uint32_t)(tsp->tv_sec - tzoff * 60);
}

void
smb_time_server2local(uint32_t seconds, int tzoff, struct timespec *tsp)
{
	tsp->tv_sec = (time_t)seconds + tzoff * 60;
}

void
smb_time_NT2local(int64_t nsec, int, struct timespec *tsp)
{
	tsp->tv_sec = (time_t)(uint32_t)(nsec / 10000000 - DIFF1970TO1601);
}

void
smb_time_local2NT(const struct timespec *tsp, int, int64_t *nsec)
{
	*nsec = (int64_t)(uint32_t)tsp->tv_sec * 10000000 + DIFF1970TO1601 * 10000000;
}

// Each call computes afresh: nothing cached is shared between callers.
void
smb_time_unix2dos(const struct timespec *tsp, int tzoff, uint16_t *ddp, uint16_t *dtp,
    uint8_t *dhp)
{
	uint32_t t = (uint32_t)(tsp->tv_sec - tzoff * 60);
	t &= ~1u;
	*dtp = (uint16_t)(((t / 2) % 30) | (((t / 60) % 60) << 5) | (((t / 3600) % 24) << 11));
	uint32_t days = t / (24 * 60 * 60);
	uint32_t year = 1970;
	for (;;) {
		const uint32_t inyear = (year & 3) ? 365 : 366;
		if (days < inyear)
			break;
		days -= inyear;
		year++;
	}
	const uint16_t *months = (year & 3) ? regyear : leapyear;
	uint32_t month = 0;
	while (month < 11 && days >= months[month])
		month++;
	if (month > 0)
		days -= months[month - 1];
	const uint32_t yfield = year > 1980 ? year - 1980 : 0;
	*ddp = (uint16_t)((days + 1) | ((month + 1) << 5) | (yfield << 9));
	if (dhp != nullptr)
		*dhp = (uint8_t)(tsp->tv_nsec / 10000000 + 100 * (tsp->tv_sec & 1));
}

void
smb_dos2unixtime(u_int dd, u_int dt, u_int dh, int tzoff, struct timespec *tsp)
{
	if (dd == 0) {
		tsp->tv_sec = 0;
		tsp->tv_nsec = 0;
		return;
	}
	const u_int year = (dd >> 9) & 0x7f;
	const u_int month = (dd >> 5) & 0xf;
	const u_int day = dd & 0x1f;
	uint32_t days = 365 * year + (year + 3) / 4;
	const uint16_t *months = (year & 3) ? regyear : leapyear;
	if (month > 1 && month <= 12)
		days += months[month - 2];
	if (day > 0)
		days += day - 1;
	const uint32_t secs = ((dt >> 11) & 0x1f) * 3600 + ((dt >> 5) & 0x3f) * 60 +
	    2 * (dt & 0x1f) + dh / 100;
	tsp->tv_sec = (time_t)DOS_EPOCH + (time_t)days * 86400 + secs + tzoff * 60;
	tsp->tv_nsec = (long)(dh % 100) * 10000000;
}

// The name hash of node tables and inode numbers.
uint32_t
smbfs_hash(const char *name, int nmlen)
{
	uint32_t h = 5381;
	for (int i = 0; i < nmlen && name[i] != 0; i++)
		h = h * 33 + (uint8_t)name[i];
	return h + (h >> 5);
}

// A received name in local form, in place, through the circuit's
// server-to-local handle when there is one. The case option is not used.
int
smbfs_fname_tolocal(struct smb_vc *vcp, char *name, int *nmlen, int)
{
	if (vcp->vc_tolocal == nullptr || *nmlen <= 0)
		return 0;
	char buf[256];
	const size_t len = (size_t)*nmlen < sizeof(buf) ? (size_t)*nmlen : sizeof(buf) - 1;
	const char *in = name;
	char *out = buf;
	size_t inleft = len, outleft = sizeof(buf) - 1;
	int error = iconv_conv(vcp->vc_tolocal, &in, &inleft, &out, &outleft);
	if (error)
		return error;
	const size_t got = (size_t)(out - buf);
	if (got > len)
		return ENAMETOOLONG;	// the name's buffer holds no more
	memcpy(name, buf, got);
	*nmlen = (int)got;
	return 0;
}

// A stack per call: threads of one mount build paths at the same time.
int
smbfs_fullpath(struct mbchain *mbp, struct smb_vc *vcp, struct smbnode *dnp,
    const char *name, int nmlen)
{
	struct smbnode *stack[SMBFS_MAXPATHCOMP];
	int depth = 0;
	for (struct smbnode *np = dnp; np != nullptr && np->n_parent != nullptr;) {
		if (depth == SMBFS_MAXPATHCOMP)
			return ENAMETOOLONG;
		stack[depth++] = np;
		np = VTOSMB(np->n_parent);
	}
	int error;
	while (depth > 0) {
		struct smbnode *np = stack[--depth];
		if ((error = mb_put_uint8(mbp, '\\')) != 0 ||
		    (error = smb_put_dmem(mbp, vcp, np->n_name, np->n_nmlen, 0)) != 0)
			return error;
	}
	if (name != nullptr) {
		if ((error = mb_put_uint8(mbp, '\\')) != 0 ||
		    (error = smb_put_dmem(mbp, vcp, name, (size_t)nmlen, 0)) != 0)
			return error;
	}
	return mb_put_uint8(mbp, 0);
}
